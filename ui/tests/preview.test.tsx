import { act, fireEvent, render } from '@testing-library/react';
import { expect, it } from 'vitest';
import { App } from '../src/App';
import { IN_SHELL, NOT_IN_SHELL } from '../src/shell';

it('in an ordinary browser the page only shows itself, and START reports why it cannot start', async () => {
  expect(IN_SHELL).toBe(false);
  const { container } = render(<App />);
  const q = (sel: string) => container.querySelector(sel) as HTMLElement;
  expect(q('.b2-ver').textContent).toBe('v1.2.0');
  expect(q('.b2-state').textContent).toBe('Ready');
  fireEvent.click(q('.b2-start'));
  await act(async () => {});
  expect(q('.b2-status-text').textContent).toBe(NOT_IN_SHELL);
  expect(q('.b2-start').textContent).toBe('START');
});

it.each([
  [1280, 720, 1],
  [640, 360, 0.5],
  [1920, 720, 1],
  [1280, 1440, 1],
  [1000, 720, 1000 / 1280],
])('a %dx%d window scales the stage by %f', async (width, height, scale) => {
  Object.assign(window, { innerWidth: width, innerHeight: height });
  const { container } = render(<App />);
  expect((container.querySelector('.b2-app') as HTMLElement).style.transform).toBe(`scale(${scale})`);
  Object.assign(window, { innerWidth: 640, innerHeight: 360 });
  act(() => void window.dispatchEvent(new Event('resize')));
  expect((container.querySelector('.b2-app') as HTMLElement).style.transform).toBe('scale(0.5)');
});
