import { fake } from './shellInstalled';
import { act, fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import '../src/i18n';
import { DEFAULT_SOCIAL_LINKS, SITE_LINKS } from '../src/links';
import { socialOf } from '../src/news';
import { TopBar } from '../src/TopBar';
import type { NewsFeed } from '../src/types';

beforeEach(() => fake.reset());

const opened = () => fake.calls.filter((c) => c.cmd === 'shell|open').map((c) => c.args.path);

function bar(news: NewsFeed) {
  const { container } = render(<TopBar social={socialOf(news)} onHome={() => {}} />);
  return {
    container,
    social: () => [...container.querySelectorAll('.b2-social')].map((b) => b.getAttribute('title')),
    sep: () => container.querySelector('.b2-top-sep') !== null,
  };
}

describe('header', () => {
  it.each<[string, NewsFeed, string[]]>([
    ['no news', {}, ['discord', 'facebook']],
    ['two more networks', { social: { youtube: 'https://y', instagram: 'https://i' } }, ['discord', 'instagram', 'youtube', 'facebook']],
    ['built-ins removed', { social: { discord: '', facebook: null } }, []],
  ])('%s: social buttons %j', (_, news, want) => {
    const b = bar(news);
    expect(b.social()).toEqual(want);
    expect(b.sep()).toBe(want.length > 0);
  });

  it.each([
    ['https://y.example/c', ['https://y.example/c']],
    ['HTTP://Y.EXAMPLE', ['HTTP://Y.EXAMPLE']],
    ['javascript:alert(1)', []],
    ['file:///etc/passwd', []],
    ['y.example', []],
  ])('a social link %s opens %j', async (link, want) => {
    const { container } = bar({ social: { discord: '', facebook: '', youtube: link } });
    fireEvent.click(container.querySelector('.b2-social')!);
    await act(async () => {});
    expect(opened()).toEqual(want);
  });

  it('navigation opens the site; only the bar itself is a drag handle', async () => {
    const { container } = bar({});
    const items = [...container.querySelectorAll('.b2-nav-item')];
    expect(items.map((i) => i.textContent)).toEqual(['Home', 'Register', 'Shop', 'Support']);
    expect(items[0].classList.contains('on')).toBe(true);
    items.slice(1).forEach((i) => fireEvent.click(i));
    fireEvent.click(container.querySelector('.b2-social')!);
    await act(async () => {});
    expect(opened()).toEqual([SITE_LINKS.register, SITE_LINKS.shop, SITE_LINKS.support, DEFAULT_SOCIAL_LINKS.discord]);
    const marked = [...container.querySelectorAll('[data-b2-drag-region]')].map((e) => e.className);
    expect(marked).toEqual(['b2-top', 'b2-nav', 'b2-top-right']);
  });

  it('minimises and closes the window', async () => {
    const { container } = bar({});
    fireEvent.click(container.querySelector('.b2-win:not(.b2-win-close)')!);
    fireEvent.click(container.querySelector('.b2-win-close')!);
    await act(async () => {});
    expect(fake.commands().filter((c) => c.startsWith('window|'))).toEqual(['window|minimize', 'window|close']);
  });
});
