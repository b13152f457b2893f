import { fake } from './shellInstalled';
import { act, fireEvent, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, RECHECK_MS, WAIT_POLL_MS } from '../src/App';
import { deferred, type Answer } from './fakeShell';

const UPDATE = { version: '1.3.0', currentVersion: '1.2.1', date: null, body: null };
const refuse = (text: unknown) => () => {
  throw text;
};

async function flush() {
  await act(async () => {
    for (let i = 0; i < 40; i++) await Promise.resolve();
  });
}
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await flush();
}
async function emit(event: string, payload: unknown = null) {
  act(() => fake.emit(event, payload));
  await flush();
}
const progress = (status: string) => ({
  status,
  current_file: '',
  files_total: 1,
  files_done: 0,
  bytes_downloaded: 0,
  bytes_total: 0,
  speed_bps: 0,
  percent: 0,
  eta_seconds: 0,
});

function start(answers: Record<string, Answer> = {}) {
  for (const [cmd, a] of Object.entries(answers)) fake.answer(cmd, a);
  const view = render(<App />);
  const q = (sel: string) => view.container.querySelector(sel) as HTMLElement;
  const bar = () => ({
    pct: q('.b2-pct').textContent,
    pill: q('.b2-state').textContent,
    line: q('.b2-status-text').textContent,
    right: q('.b2-speed').textContent,
    start: `${q('.b2-start').textContent}${(q('.b2-start') as HTMLButtonElement).disabled ? ' (disabled)' : ''}`,
  });
  return { view, q, bar };
}

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('shows ready before any answer, then subscribes, fetches, checks and patches in order', async () => {
    const { bar, q } = start();
    expect(bar()).toEqual({ pct: '100%', pill: 'Ready', line: 'All files up to date!', right: '', start: 'START' });
    expect(fake.calls.map((c) => [c.cmd, c.args.event ?? c.args.message ?? ''].join(' '))).toEqual([
      'event|listen patch-progress',
      'fetch_news ',
      'log|log Self-update: calling check()',
      'event|listen app-reactivated',
      'app|version ',
    ]);
    await flush();
    expect(fake.commands()).toEqual([
      'fetch_news',
      'app|version',
      'updater|check',
      'is_game_installed',
      'is_game_running',
      'start_patching',
    ]);
    expect(fake.logs()).toEqual(['info Self-update: calling check()', 'info Self-update: check() returned null (no update)']);
    expect(bar().pill).toBe('Checking');
    expect(q('.b2-ver').textContent).toBe('v1.2.1');
  });

  // [case, answers, queries of the patch check, pill, status line, START]
  it.each<[string, Record<string, Answer>, string, string, string, string]>([
    ['not installed', { is_game_installed: false }, 'is_game_installed start_patching', 'Checking', 'Checking files...', 'UPDATING... (disabled)'],
    ['running, updates pending', { is_game_running: true, has_pending_updates: true },
      'is_game_installed is_game_running has_pending_updates', 'Waiting', 'Waiting for game to close...', 'START (disabled)'],
    ['running, nothing pending', { is_game_running: true }, 'is_game_installed is_game_running has_pending_updates',
      'Ready', 'All files up to date!', 'START'],
    ['running, pending query refused', { is_game_running: true, has_pending_updates: refuse('db locked') },
      'is_game_installed is_game_running has_pending_updates', 'Ready', 'All files up to date!', 'START'],
    ['install query refused', { is_game_installed: refuse('Disk gone.') }, 'is_game_installed', 'Error', 'Disk gone.', 'RETRY'],
    ['running query refused', { is_game_running: refuse(new Error('no ps')) }, 'is_game_installed is_game_running',
      'Error', 'Error: no ps', 'RETRY'],
    ['pass already running', { start_patching: refuse('Patching already in progress.') }, 'is_game_installed is_game_running start_patching',
      'Checking', 'Checking files...', 'UPDATING... (disabled)'],
    ['pass refused', { start_patching: refuse('All mirrors failed.') }, 'is_game_installed is_game_running start_patching',
      'Error', 'All mirrors failed.', 'RETRY'],
  ])('%s', async (_, answers, queries, pill, line, label) => {
    const { bar } = start(answers);
    await flush();
    expect(fake.commands().filter((c) => !['fetch_news', 'app|version', 'updater|check'].includes(c)).join(' ')).toBe(queries);
    expect(bar()).toMatchObject({ pill, line, start: label });
  });

  it('the news document fills the carousel and overlays the social links; other answers are ignored', async () => {
    const { view } = start({
      fetch_news: { slides_big: [{ title: 'a' }, { title: '' }], slides_small: [{ title: 'b' }], social: { discord: '', tiktok: 'https://t' } },
    });
    const titles = () => [...view.container.querySelectorAll('.b2-card-title')].map((t) => t.textContent);
    expect(titles()).toEqual(['Welcome to Brimholt2']);
    await flush();
    expect(titles()).toEqual(['a', 'b']);
    expect([...view.container.querySelectorAll('.b2-social')].map((b) => b.getAttribute('title'))).toEqual(['tiktok', 'facebook']);
  });

  it.each([null, 'text', refuse('offline')])('a news answer %s leaves the welcome card', async (answer) => {
    const { view } = start({ fetch_news: answer });
    await flush();
    expect(view.container.querySelectorAll('.b2-card')).toHaveLength(1);
  });

  it('strict mode runs the start-up effects twice but starts one check and one pass', async () => {
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await flush();
    expect([fake.count('updater|check'), fake.count('start_patching')]).toEqual([1, 1]);
    expect([fake.listening('patch-progress'), fake.listening('app-reactivated')]).toEqual([true, true]);
  });

  it('RETRY runs the patch check again', async () => {
    const { bar, q } = start({ start_patching: refuse('All mirrors failed.') });
    await flush();
    fake.answer('start_patching', null);
    fireEvent.click(q('.b2-start'));
    await flush();
    expect(fake.count('start_patching')).toBe(2);
    expect(bar()).toMatchObject({ pill: 'Checking', line: 'Checking files...' });
  });
});

describe('waiting for the game', () => {
  it('polls until the game closes, skipping refused ticks, then starts one pass', async () => {
    const { bar } = start({ is_game_running: true, has_pending_updates: true });
    await flush();
    fake.answer('is_game_running', refuse('ps failed'));
    await advance(WAIT_POLL_MS);
    fake.answer('is_game_running', true);
    await advance(WAIT_POLL_MS);
    expect(bar().pill).toBe('Waiting');
    expect(fake.count('start_patching')).toBe(0);
    fake.answer('is_game_running', false);
    await advance(WAIT_POLL_MS);
    expect(fake.count('start_patching')).toBe(1);
    expect(bar()).toMatchObject({ pill: 'Checking', line: 'Checking files...' });
    const polls = fake.count('is_game_running');
    await advance(3 * WAIT_POLL_MS);
    expect(fake.count('is_game_running')).toBe(polls);
  });

  it('a refused pass is an error even when another one runs', async () => {
    const { bar } = start({ is_game_running: true, has_pending_updates: true });
    await flush();
    fake.answer('is_game_running', false);
    fake.answer('start_patching', refuse('Patching already in progress.'));
    await advance(WAIT_POLL_MS);
    expect(bar()).toMatchObject({ pill: 'Error', line: 'Patching already in progress.', start: 'RETRY' });
  });

  it('an error text set while waiting stays through the pass the loop starts', async () => {
    const { bar, q } = start({ is_game_running: true, has_pending_updates: true, launch_config: refuse('No config tool.') });
    await flush();
    fireEvent.click(q('.b2-icon-btn'));
    await flush();
    expect(bar().line).toBe('No config tool.');
    fake.answer('is_game_running', false);
    await advance(WAIT_POLL_MS);
    expect(bar()).toMatchObject({ pill: 'Error', line: 'No config tool.', start: 'UPDATING... (disabled)' });
  });
});

describe('re-checks', () => {
  it('reactivation and the 30-minute timer check again unless a pass runs', async () => {
    start();
    await flush();
    await emit('patch-progress', progress('complete'));
    await emit('app-reactivated');
    expect([fake.count('updater|check'), fake.count('is_game_installed')]).toEqual([2, 2]);

    await emit('patch-progress', progress('checking'));
    await emit('app-reactivated');
    await advance(RECHECK_MS);
    expect([fake.count('updater|check'), fake.count('is_game_installed')]).toEqual([2, 2]);

    await emit('patch-progress', progress('complete'));
    await advance(RECHECK_MS);
    expect([fake.count('updater|check'), fake.count('is_game_installed')]).toEqual([3, 2]);
  });

  it('an update found while the game runs waits; the patch check follows except after the timer', async () => {
    start({ 'updater|check': UPDATE, is_game_running: true });
    await flush();
    expect(fake.logs()).toContain('info Self-update: v1.3.0 waits until the game is closed');
    expect(fake.count('updater|download_and_install')).toBe(0);
    expect(fake.count('is_game_installed')).toBe(1);
    await advance(RECHECK_MS);
    expect([fake.count('updater|check'), fake.count('is_game_installed')]).toEqual([2, 1]);
    await emit('app-reactivated');
    expect([fake.count('updater|check'), fake.count('is_game_installed')]).toEqual([3, 2]);
  });
});

describe('self-update', () => {
  it('downloads with a size, publishing every 512 KiB and at the end, then restarts', async () => {
    const download = deferred();
    const { bar, q } = start({ 'updater|check': UPDATE, 'updater|download_and_install': () => download.promise });
    await flush();
    expect(fake.listening('b2://updater-progress')).toBe(true);
    await emit('b2://updater-progress', { event: 'Started', data: { contentLength: 1_048_576 } });
    await emit('b2://updater-progress', { event: 'Progress', data: { chunkLength: 300_000 } });
    expect(bar()).toEqual({ pct: '0%', pill: 'Updating', line: 'Updating the launcher to v1.3.0...', right: '', start: 'UPDATING... (disabled)' });
    expect((q('.b2-icon-btn') as HTMLButtonElement).disabled).toBe(true);
    await emit('b2://updater-progress', { event: 'Progress', data: { chunkLength: 300_000 } });
    expect(bar()).toMatchObject({ pct: '57%', right: '586 KB / 1.0 MB' });
    await emit('b2://updater-progress', { event: 'Progress', data: { chunkLength: 448_576 } });
    await emit('b2://updater-progress', { event: 'Finished', data: {} });
    expect(bar()).toMatchObject({ pct: '100%', right: '1.0 MB / 1.0 MB' });
    act(() => download.resolve(null));
    await flush();
    expect(fake.listening('b2://updater-progress')).toBe(false);
    expect(fake.logs()).toEqual([
      'info Self-update: calling check()',
      'info Self-update: check() returned update v1.3.0',
      'info Self-update: downloading v1.3.0 (1048576 bytes)',
      'info Self-update: download finished, installing',
      'info Self-update: install complete, relaunching',
    ]);
    expect(fake.count('process|restart')).toBe(1);
    expect(fake.count('is_game_installed')).toBe(0);
  });

  it('without a size every chunk counts, the bar stays empty, and a failure falls back to the patch check', async () => {
    const download = deferred();
    const { bar } = start({ 'updater|check': UPDATE, 'updater|download_and_install': () => download.promise });
    await flush();
    await emit('b2://updater-progress', { event: 'Started', data: { contentLength: null } });
    await emit('b2://updater-progress', { event: 'Progress', data: { chunkLength: 10 } });
    expect(bar()).toMatchObject({ pct: '0%', pill: 'Updating', right: '' });
    expect(fake.logs()).toContain('info Self-update: downloading v1.3.0 (0 bytes)');
    act(() => download.reject('signature mismatch'));
    await flush();
    expect(fake.logs().at(-1)).toBe('warn Self-update check failed: signature mismatch');
    expect(bar().pill).toBe('Checking');
    expect(fake.count('is_game_installed')).toBe(1);
  });

  it('a failed check logs the error message and the patch check runs', async () => {
    start({ 'updater|check': refuse(new Error('every endpoint failed')) });
    await flush();
    expect(fake.logs().at(-1)).toBe('warn Self-update check failed: every endpoint failed');
    expect(fake.count('start_patching')).toBe(1);
  });

  it('a second reactivation during the download starts nothing', async () => {
    const download = deferred();
    start({ 'updater|check': UPDATE, 'updater|download_and_install': () => download.promise });
    await flush();
    await emit('app-reactivated');
    await advance(RECHECK_MS);
    expect([fake.count('updater|check'), fake.count('updater|download_and_install'), fake.count('is_game_installed')]).toEqual([1, 1, 0]);
  });
});

describe('completion notification', () => {
  it('notifies at every completion once a download was seen', async () => {
    start();
    await flush();
    await emit('patch-progress', progress('complete'));
    expect(fake.count('notification|show')).toBe(0);
    await emit('patch-progress', progress('downloading'));
    await emit('patch-progress', progress('complete'));
    await emit('patch-progress', progress('checking'));
    await emit('patch-progress', progress('complete'));
    expect(fake.calls.filter((c) => c.cmd === 'notification|show').map((c) => c.args)).toEqual([
      { title: 'Brimholt2 Launcher', body: 'Download complete!' },
      { title: 'Brimholt2 Launcher', body: 'Download complete!' },
    ]);
  });

  it.each([
    ['granted', 1],
    ['denied', 0],
  ])('asks for permission when it is missing (%s)', async (answer, shown) => {
    start({ 'notification|is_permission_granted': false, 'notification|request_permission': answer });
    await flush();
    await emit('patch-progress', progress('downloading'));
    await emit('patch-progress', progress('complete'));
    expect([fake.count('notification|request_permission'), fake.count('notification|show')]).toEqual([1, shown]);
  });
});

describe('START', () => {
  it('a refused launch shows its text, keeps START, and the next click clears it first', async () => {
    const { bar, q } = start({ is_game_running: true, launch_game: refuse('Client missing.') });
    await flush();
    fireEvent.click(q('.b2-start'), { ctrlKey: true });
    await flush();
    expect(bar()).toMatchObject({ pct: '0%', pill: 'Error', line: 'Client missing.', right: '', start: 'START' });
    fake.answer('launch_game', null);
    fireEvent.click(q('.b2-start'));
    expect(bar().line).toBe('All files up to date!');
    expect(fake.calls.filter((c) => c.cmd === 'launch_game').map((c) => c.args)).toEqual([{ multiClient: true }, { multiClient: false }]);
  });
});
