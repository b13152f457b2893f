import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import cz from './locales/cz';
import de from './locales/de';
import en from './locales/en';
import es from './locales/es';
import fr from './locales/fr';
import gr from './locales/gr';
import hu from './locales/hu';
import it from './locales/it';
import pl from './locales/pl';
import pt from './locales/pt';
import ro from './locales/ro';
import tr from './locales/tr';

export const UI_LANGUAGES = [
  { code: 'ro', name: 'Română' },
  { code: 'en', name: 'English' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'pt', name: 'Português' },
  { code: 'pl', name: 'Polski' },
  { code: 'tr', name: 'Türkçe' },
  { code: 'hu', name: 'Magyar' },
  { code: 'cz', name: 'Čeština' },
  { code: 'gr', name: 'Ελληνικά' },
] as const;

/** Every code but "gr" has a flag picture. */
export const FLAG_CODES: readonly string[] = ['ro', 'en', 'de', 'es', 'fr', 'it', 'pt', 'pl', 'tr', 'hu', 'cz'];

export const TRANSLATIONS = { ro, en, de, es, fr, it, pt, pl, tr, hu, cz, gr };

export const LANGUAGE_KEY = 'app_lang';

export function storedLanguage(): string {
  try {
    return window.localStorage.getItem(LANGUAGE_KEY) || 'ro';
  } catch {
    return 'ro';
  }
}

/** Remembers the choice; a storage that refuses only loses it for the next start. */
export function storeLanguage(code: string): void {
  try {
    window.localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // The language still changes for this run.
  }
}

void i18n.use(initReactI18next).init({
  resources: Object.fromEntries(Object.entries(TRANSLATIONS).map(([code, table]) => [code, { translation: table }])),
  lng: storedLanguage(),
  fallbackLng: 'en',
  ns: ['translation'],
  defaultNS: 'translation',
  // "cz" and "gr" are the program's own codes, not standard tags.
  supportedLngs: false,
  nonExplicitSupportedLngs: false,
  load: 'currentOnly',
  interpolation: { escapeValue: false },
  initAsync: false,
  react: { useSuspense: false },
});

export default i18n;
