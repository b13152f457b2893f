import { DEFAULT_SOCIAL_LINKS, type SocialLinks } from './links';
import type { LocalizedText, NewsFeed, NewsSlide } from './types';

export const DEFAULT_NEWS_IMAGE = '/brimholt/news_default.jpg';

/** Date locales of the UI codes that are not standard language tags. */
export const DATE_LOCALES: Record<string, string> = { cz: 'cs', gr: 'el' };

/** The text of a localised value and the code of the language it was written in (none for a plain text). */
export function localizeEntry(value: LocalizedText | null | undefined, language: string): [string, string | undefined] {
  if (value === null || value === undefined) return ['', undefined];
  if (typeof value === 'string') return [value, undefined];
  if (typeof value !== 'object') return ['', undefined];
  const first = Object.keys(value)[0];
  for (const code of [language, 'en', 'ro', first]) {
    const candidate = code === undefined ? undefined : value[code];
    if (typeof candidate === 'string' && candidate !== '') return [candidate, code];
  }
  return ['', undefined];
}

/** The text of a localised value for one language, falling back to English, Romanian, then the first text. */
export function localizeText(value: LocalizedText | null | undefined, language: string): string {
  return localizeEntry(value, language)[0];
}

/** A "YYYY-MM-DD" date as the long local form; a text that is no date stays as written. */
export function formatNewsDate(date: string | null | undefined, language: string): string {
  if (!date) return '';
  const d = new Date(`${date}T00:00:00`);
  if (Number.isNaN(d.getTime())) return date;
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric' };
  try {
    return d.toLocaleDateString(DATE_LOCALES[language] ?? language, options);
  } catch {
    // A stored language code that is no language tag at all ("en_US") would
    // otherwise take the page down; its texts are English, and so is the date.
    return d.toLocaleDateString('en', options);
  }
}

export type BoxKey = 'center' | 'left' | 'right' | 'offLeft' | 'offRight';

export interface CardBox {
  left: number;
  top: number;
  width: number;
  height: number;
  style: 'is-center' | 'is-side' | 'is-hidden';
  z: number;
}

export const CARD_BOXES: Record<BoxKey, CardBox> = {
  center: { left: 230, top: 0, width: 300, height: 444, style: 'is-center', z: 3 },
  left: { left: 8, top: 48, width: 208, height: 348, style: 'is-side', z: 2 },
  right: { left: 544, top: 48, width: 208, height: 348, style: 'is-side', z: 2 },
  offLeft: { left: -40, top: 68, width: 180, height: 308, style: 'is-hidden', z: 1 },
  offRight: { left: 620, top: 68, width: 180, height: 308, style: 'is-hidden', z: 1 },
};

/** The box of card n of count when card current is in the middle; the card opposite goes ahead. */
export function placeCard(n: number, current: number, count: number): BoxKey {
  let r = (n - current) % count;
  if (r < 0) r += count;
  if (r > count / 2) r -= count;
  if (r === 0) return 'center';
  if (r === 1) return 'right';
  if (r === -1) return 'left';
  return r < -1 ? 'offLeft' : 'offRight';
}

/** The slides to show: the big ones, then the small ones, each with a title. */
export function slidesOf(news: NewsFeed): NewsSlide[] {
  // A document with something else than a list there would otherwise take the
  // whole page down with it; it counts as no slides.
  const list = (v: unknown) => (Array.isArray(v) ? (v as (NewsSlide | null)[]) : []);
  return [...list(news.slides_big), ...list(news.slides_small)].filter(
    (s): s is NewsSlide => !!s && !!s.title,
  );
}

/** The built-in social links overlaid key by key with the news document's. */
export function socialOf(news: NewsFeed): SocialLinks {
  return { ...DEFAULT_SOCIAL_LINKS, ...(news.social ?? {}) };
}
