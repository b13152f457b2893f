import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import i18n from '../src/i18n';
import { LanguageSelector } from '../src/LanguageSelector';

afterEach(async () => {
  vi.restoreAllMocks();
  await act(() => i18n.changeLanguage('en'));
  window.localStorage.setItem('app_lang', 'en');
});

function selector() {
  const view = render(
    <div>
      <LanguageSelector />
      <p className="outside">news</p>
    </div>,
  );
  const q = (sel: string) => view.container.querySelector(sel) as HTMLElement | null;
  return { ...view, q, open: () => fireEvent.click(q('.b2-lang-btn')!), isOpen: () => q('.b2-lang-menu') !== null };
}

describe('language menu', () => {
  it('opens and closes on its button, with the chevron turning', () => {
    const s = selector();
    expect(s.q('.b2-lang-btn i')!.className).toBe('fa-solid fa-chevron-up');
    s.open();
    expect([s.isOpen(), s.q('.b2-lang')!.classList.contains('open'), s.q('.b2-lang-btn i')!.className]).toEqual([
      true, true, 'fa-solid fa-chevron-down',
    ]);
    s.open();
    expect(s.isOpen()).toBe(false);
  });

  it.each([
    ['a press outside', (s: ReturnType<typeof selector>) => fireEvent.mouseDown(s.q('.outside')!)],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ])('%s closes it without choosing', (_, close) => {
    const s = selector();
    s.open();
    fireEvent.mouseDown(s.q('.b2-lang-menu')!);
    expect(s.isOpen()).toBe(true);
    close(s);
    expect([s.isOpen(), i18n.language]).toEqual([false, 'en']);
  });

  it('lists the twelve languages in order and marks the current one', () => {
    const s = selector();
    s.open();
    const items = [...s.container.querySelectorAll('.b2-lang-item')];
    expect(items.map((i) => i.lastChild!.textContent)).toEqual([
      'Română', 'English', 'Deutsch', 'Español', 'Français', 'Italiano', 'Português', 'Polski', 'Türkçe', 'Magyar', 'Čeština', 'Ελληνικά',
    ]);
    expect(items.filter((i) => i.classList.contains('on')).map((i) => i.lastChild!.textContent)).toEqual(['English']);
  });

  it('choosing stores the code; a storage that refuses still switches', async () => {
    const s = selector();
    s.open();
    await act(async () => void fireEvent.click(s.container.querySelectorAll('.b2-lang-item')[2]));
    expect([i18n.language, window.localStorage.getItem('app_lang'), s.isOpen()]).toEqual(['de', 'de', false]);

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    s.open();
    await act(async () => void fireEvent.click(s.container.querySelectorAll('.b2-lang-item')[11]));
    expect([i18n.language, window.localStorage.getItem('app_lang'), s.isOpen()]).toEqual(['gr', 'de', false]);
    expect(s.q('.b2-lang-btn .b2-flag')!.textContent).toBe('GR');
    expect(s.q('.b2-lang-btn .b2-flag img')).toBeNull();
  });

  it('an unknown code shows its letters, marks nothing and falls back to English texts', async () => {
    await act(() => i18n.changeLanguage('xx'));
    const s = selector();
    expect(s.q('.b2-lang-btn')!.textContent).toBe('XXXX');
    s.open();
    expect(s.container.querySelectorAll('.b2-lang-item.on')).toHaveLength(0);
    expect(i18n.t('buttons.play')).toBe('START');
  });

  it('a language with a flag shows its picture', async () => {
    await act(() => i18n.changeLanguage('ro'));
    const s = selector();
    expect(s.q('.b2-lang-btn .b2-flag img')!.getAttribute('src')).toBe('/brimholt/flags/ro.png');
  });
});
