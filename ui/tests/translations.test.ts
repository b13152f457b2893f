import { describe, expect, it } from 'vitest';
import i18n, { TRANSLATIONS, UI_LANGUAGES } from '../src/i18n';

type Table = Record<string, unknown>;

function keys(table: Table, prefix = ''): string[] {
  return Object.entries(table).flatMap(([k, v]) =>
    typeof v === 'object' && v !== null ? keys(v as Table, `${prefix}${k}.`) : [`${prefix}${k}`],
  );
}

const group = (name: string, names: string) => names.split(' ').map((k) => `${name}.${k}`);
const ALL_KEYS = [
  'title',
  'subtitle',
  ...group('nav', 'register support forum home shop'),
  ...group('news', 'title loading error welcomeTitle welcomeText readMore tag'),
  ...group('status', 'waiting checking downloading complete error waiting_for_game verified launcherUpdate'),
  ...group('buttons', 'play retry updating settings repair discord website account options minimize close'),
  ...group('tooltip', 'multiClient'),
  ...group(
    'config',
    'title resolution windowMode windowed fullscreen brightness shadows shadowNone shadowGround shadowAll effects ' +
      'effectsLow effectsMedium effectsHigh musicVolume soundVolume language save cancel loading hint gameRunning saveError loadError',
  ),
  ...group('language', 'cz de en es fr gr hu it pl pt ro tr'),
  ...group('labels', 'files total'),
  ...group('state', 'updating checking ready error waiting'),
];
const ONLY_EN_RO = ['buttons.account', 'buttons.options', 'labels.files', 'labels.total', 'news.welcomeTitle', 'news.welcomeText'];

const START_LABELS: Record<string, [string, string, string]> = {
  ro: ['JOACĂ', 'REÎNCEARCĂ', 'ACTUALIZARE...'],
  en: ['START', 'RETRY', 'UPDATING...'],
  de: ['SPIEL STARTEN', 'ERNEUT', 'AKTUALISIERUNG...'],
  es: ['EMPEZAR JUEGO', 'REINTENTAR', 'ACTUALIZANDO...'],
  fr: ['DÉMARRER LE JEU', 'RÉESSAYER', 'MISE À JOUR...'],
  it: ['INIZIA GIOCO', 'RIPROVA', 'AGGIORNAMENTO...'],
  pt: ['COMEÇAR JOGO', 'TENTAR NOVAMENTE', 'A ATUALIZAR...'],
  pl: ['ROZPOCZNIJ GRĘ', 'PONÓW', 'AKTUALIZACJA...'],
  tr: ['OYUNU BAŞLAT', 'TEKRAR DENE', 'GÜNCELLENİYOR...'],
  hu: ['JÁTÉK INDÍTÁSA', 'ÚJRA', 'FRISSÍTÉS...'],
  cz: ['SPUSTIT HRU', 'ZKUSIT ZNOVU', 'AKTUALIZACE...'],
  gr: ['ΞΕΚΙΝΑ', 'ΕΠΑΝΑΛΗΨΗ', 'ΕΝΗΜΕΡΩΣΗ...'],
};

describe('translation tables', () => {
  it('there is one table per menu language', () => {
    expect(Object.keys(TRANSLATIONS).sort()).toEqual(UI_LANGUAGES.map((l) => l.code).sort());
  });

  it.each(Object.entries(TRANSLATIONS))('%s has exactly its keys, each a non-empty text', (code, table) => {
    const want = code === 'en' || code === 'ro' ? ALL_KEYS : ALL_KEYS.filter((k) => !ONLY_EN_RO.includes(k));
    expect(want.length).toBe(code === 'en' || code === 'ro' ? 77 : 71);
    expect(keys(table)).toEqual(want);
    for (const k of want) expect(k.split('.').reduce<unknown>((t, p) => (t as Table)[p], table)).toMatch(/\S/);
    expect(table.title).toBe('Brimholt2');
    const b = table.buttons as Record<string, string>;
    expect([b.play, b.retry, b.updating]).toEqual(START_LABELS[code]);
  });

  it.each(Object.entries(TRANSLATIONS))('%s keeps the placeholders', (_, table) => {
    expect(table.status.downloading).toContain('{{file}}');
    expect(table.status.launcherUpdate).toContain('{{version}}');
  });

  it('a key the table lacks shows the English text', () => {
    const de = i18n.getFixedT('de');
    expect([de('buttons.play'), de('buttons.options'), de('news.welcomeTitle')]).toEqual(['SPIEL STARTEN', 'Options', 'Welcome to Brimholt2']);
  });
});
