import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { CLOSE_AFTER_MS, SplashPage } from '../src/splash';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function shell() {
  const calls: string[] = [];
  return { calls, core: { invoke: (cmd: string) => (calls.push(cmd), Promise.reject('refused')) } };
}

it.each([
  ['already loaded', true, null],
  ['loads later', false, 'load'],
  ['fails to load', false, 'error'],
])('logo %s: shows the window once ready and closes the splash 2.5 s later, once', (_, complete, event) => {
  const s = shell();
  const img = document.createElement('img');
  Object.defineProperty(img, 'complete', { value: complete });
  SplashPage(img, s);
  if (event) {
    expect(s.calls).toEqual([]);
    img.dispatchEvent(new Event(event));
    img.dispatchEvent(new Event('load'));
  }
  expect(s.calls).toEqual(['window|show']);
  vi.advanceTimersByTime(CLOSE_AFTER_MS - 1);
  expect(s.calls).toEqual(['window|show']);
  vi.advanceTimersByTime(CLOSE_AFTER_MS);
  expect(s.calls).toEqual(['window|show', 'close_splashscreen']);
});

it('outside the shell nothing is called, and a call that throws is only reported', () => {
  expect(() => SplashPage(null, undefined)).not.toThrow();
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  SplashPage(null, { core: { invoke: () => { throw new Error('gone'); } } });
  expect(error).toHaveBeenCalledWith('splash: window|show failed', expect.any(Error));
});
