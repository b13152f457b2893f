import { describe, expect, it } from 'vitest';
import { DEFAULT_SOCIAL_LINKS } from '../src/links';
import { formatNewsDate, localizeText, placeCard, slidesOf, socialOf } from '../src/news';

describe('news', () => {
  it.each([
    ['plain text', 'Hello', 'cz', 'Hello'],
    ['own language', { en: 'Hi', cz: 'Ahoj' }, 'cz', 'Ahoj'],
    ['English next', { ro: 'Salut', en: 'Hi' }, 'gr', 'Hi'],
    ['Romanian next', { de: 'Hallo', ro: 'Salut', en: '' }, 'gr', 'Salut'],
    ['first value last', { de: 'Hallo' }, 'cz', 'Hallo'],
    ['only the first value counts after en and ro', { gr: '', de: 'Hallo' }, 'gr', ''],
    ['missing', undefined, 'en', ''],
    ['empty object', {}, 'en', ''],
  ])('localizeText: %s', (_, value, lang, want) => expect(localizeText(value, lang)).toBe(want));

  it.each([
    ['2026-12-01', 'cz', new Date(2026, 11, 1).toLocaleDateString('cs', { day: 'numeric', month: 'long', year: 'numeric' })],
    ['2026-12-01', 'gr', new Date(2026, 11, 1).toLocaleDateString('el', { day: 'numeric', month: 'long', year: 'numeric' })],
    ['2026-12-01', 'en', 'December 1, 2026'],
    ['soon', 'cz', 'soon'],
    ['', 'gr', ''],
    ['2026-12-01', 'en_US', 'December 1, 2026'],
  ])('formatNewsDate(%j, %s)', (date, lang, want) => expect(formatNewsDate(date, lang)).toBe(want));

  it('Czech and Greek dates use the month names of cs and el', () => {
    expect(formatNewsDate('2026-12-01', 'cz')).toMatch(/prosince/);
    expect(formatNewsDate('2026-12-01', 'gr')).toMatch(/Δεκεμβρίου/);
  });

  // count, current, boxes of cards 0..count-1
  it.each([
    [1, 0, 'center'],
    [2, 0, 'center right'],
    [2, 1, 'right center'],
    [3, 0, 'center right left'],
    [4, 0, 'center right offRight left'],
    [5, 0, 'center right offRight offLeft left'],
    [5, 2, 'offLeft left center right offRight'],
    [6, 0, 'center right offRight offRight offLeft left'],
  ])('%d cards, current %d: %s', (count, current, boxes) => {
    expect(Array.from({ length: count }, (_, n) => placeCard(n, current, count)).join(' ')).toBe(boxes);
  });

  it('keeps slides with a title, big ones first', () => {
    const slides = slidesOf({
      slides_big: [{ title: 'a' }, null, { title: '' }, { title: { de: 'b' } }],
      slides_small: [{ title: 'c' }, { description: 'no title' }],
    });
    expect(slides.map((s) => localizeText(s.title, 'en'))).toEqual(['a', 'b', 'c']);
    expect(slidesOf({})).toEqual([]);
    expect(slidesOf({ slides_big: { title: 'x' }, slides_small: 'y' } as never)).toEqual([]);
  });

  it('overlays the built-in social links key by key', () => {
    expect(socialOf({})).toEqual(DEFAULT_SOCIAL_LINKS);
    expect(socialOf({ social: { discord: '', youtube: 'https://y' } })).toEqual({ ...DEFAULT_SOCIAL_LINKS, discord: '', youtube: 'https://y' });
  });
});
