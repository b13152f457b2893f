import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../src/i18n';
import { SITE_ROOT } from '../src/links';
import { AUTOPLAY_MS, NewsCarousel } from '../src/NewsCarousel';
import { DEFAULT_NEWS_IMAGE } from '../src/news';
import type { NewsSlide } from '../src/types';

const slides = (n: number): NewsSlide[] =>
  Array.from({ length: n }, (_, i) => ({ title: `s${i}`, date: '2026-12-01', url: i === 0 ? 'https://x.example' : '' }));

function carousel(list: NewsSlide[]) {
  const view = render(<NewsCarousel slides={list} />);
  const cards = () => [...view.container.querySelectorAll('.b2-card')] as HTMLElement[];
  return {
    ...view,
    cards,
    center: () => cards().find((c) => c.classList.contains('is-center'))!.querySelector('.b2-card-title')!.textContent,
    area: () => view.container.querySelector('.b2-news')!,
  };
}
const tick = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('news carousel', () => {
  it('without slides shows the welcome card alone, without arrows, dots or autoplay', () => {
    const c = carousel([]);
    expect(c.cards()).toHaveLength(1);
    const card = c.cards()[0];
    expect([
      card.className,
      card.querySelector('.b2-card-tag')!.textContent,
      card.querySelector('.b2-card-title')!.textContent,
      card.querySelector('.b2-card-date'),
      card.querySelector('.b2-card-foot button')!.textContent,
      card.querySelector('img')!.getAttribute('src'),
    ]).toEqual(['b2-card is-center', 'Brimholt2', 'Welcome to Brimholt2', null, 'Read more', DEFAULT_NEWS_IMAGE]);
    expect(SITE_ROOT).toMatch(/^https:\/\/[^/]+$/);
    expect(c.container.querySelectorAll('.b2-arrow, .b2-dots')).toHaveLength(0);
  });

  it('places the cards in their boxes and steps with arrows, dots and side cards', () => {
    const c = carousel(slides(5));
    const boxes = () => c.cards().map((e) => e.className.replace('b2-card ', '')).join(' ');
    expect(boxes()).toBe('is-center is-side is-hidden is-hidden is-side');
    expect(c.cards()[0].style.cssText).toBe('left: 230px; top: 0px; width: 300px; height: 444px; z-index: 3;');
    fireEvent.click(c.container.querySelector('.b2-arrow.is-prev')!);
    expect(c.center()).toBe('s4');
    fireEvent.click(c.container.querySelector('.b2-arrow.is-next')!);
    fireEvent.click(c.container.querySelector('.b2-arrow.is-next')!);
    expect(c.center()).toBe('s1');
    fireEvent.click(c.container.querySelectorAll('.b2-dot')[3]);
    expect([c.center(), c.container.querySelector('.b2-dot.on') === c.container.querySelectorAll('.b2-dot')[3]]).toEqual(['s3', true]);
    fireEvent.click(c.cards()[4]);
    expect(c.center()).toBe('s4');
    fireEvent.click(c.cards()[4]);
    expect(c.center()).toBe('s4');
  });

  it('the large card has the button when there is an address; side cards show the date and an arrow', () => {
    const c = carousel(slides(2));
    expect(c.cards()[0].querySelector('.b2-card-date')!.textContent).toBe('December 1, 2026');
    expect(c.cards()[1].querySelector('.b2-card-foot')!.textContent).toBe('December 1, 2026');
    expect(c.cards()[1].querySelector('.fa-arrow-right')).not.toBeNull();
    fireEvent.click(c.cards()[1]);
    expect(c.cards()[1].querySelector('.b2-card-foot')!.textContent).toBe('');
  });

  it('steps every 7 seconds, holds while the pointer is over it, and restarts in full after', () => {
    const c = carousel(slides(3));
    tick(AUTOPLAY_MS - 1);
    expect(c.center()).toBe('s0');
    tick(1);
    expect(c.center()).toBe('s1');
    fireEvent.mouseEnter(c.area());
    tick(3 * AUTOPLAY_MS);
    expect(c.center()).toBe('s1');
    fireEvent.mouseLeave(c.area());
    tick(AUTOPLAY_MS - 1);
    expect(c.center()).toBe('s1');
    tick(1);
    tick(AUTOPLAY_MS);
    expect(c.center()).toBe('s0');
  });

  it('a clicked arrow does not restart the timer', () => {
    const c = carousel(slides(3));
    tick(AUTOPLAY_MS - 100);
    fireEvent.click(c.container.querySelector('.b2-arrow.is-next')!);
    tick(100);
    expect(c.center()).toBe('s2');
  });

  it('a picture that fails falls back to the default once', () => {
    const c = carousel([{ title: 't', image: '/brimholt/gone.jpg' }]);
    const img = c.container.querySelector('.b2-card-img img') as HTMLImageElement;
    fireEvent.error(img);
    expect(img.getAttribute('src')).toBe(DEFAULT_NEWS_IMAGE);
    img.setAttribute('src', DEFAULT_NEWS_IMAGE);
    fireEvent.error(img);
    expect(img.getAttribute('src')).toBe(DEFAULT_NEWS_IMAGE);
  });

  it('marks a text written in another language than the page\'s with that language', async () => {
    await act(() => i18n.changeLanguage('tr'));
    try {
      const welcome = carousel([]);
      const marks = (card: Element) =>
        ['.b2-card-tag', '.b2-card-title', '.b2-card-desc'].map((sel) => card.querySelector(sel)!.getAttribute('lang'));
      expect(marks(welcome.cards()[0])).toEqual(['en', 'en', 'en']);
      welcome.unmount();
      const c = carousel([{ title: { tr: 'Kış şenliği', en: 'Winter festival' }, tag: { cz: 'Akce' }, description: 'plain' }]);
      expect(marks(c.cards()[0])).toEqual(['cs', null, null]);
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });
});
