import { describe, expect, it } from 'vitest';
import { deriveBar, RIGHT_SEPARATOR, type BarInput } from '../src/bar';
import i18n from '../src/i18n';
import type { PatchProgress, PatchStatus } from '../src/types';

const en = i18n.getFixedT('en');

const progress = (p: Partial<PatchProgress> = {}): PatchProgress => ({
  status: 'downloading',
  current_file: 'data\\maps/ember.pak',
  files_total: 10,
  files_done: 3,
  bytes_downloaded: 1_048_576,
  bytes_total: 2 * 1_048_576,
  speed_bps: 2_500_000,
  percent: 50,
  eta_seconds: 61,
  ...p,
});

const input = (status: PatchStatus, more: Partial<BarInput> = {}): BarInput => ({
  status,
  progress: progress(),
  launcherUpdate: null,
  errorMessage: '',
  isPatching: status === 'checking' || status === 'downloading',
  ...more,
});

const upd = (done: number, total: number) => ({ launcherUpdate: { version: '1.3.0', done, total } });

describe('status bar values', () => {
  // [case, input, percent, moving, pill, style, status line, right line, START enabled, START label]
  it.each<[string, BarInput, number, boolean, string, string, string, string, boolean, string]>([
    ['checking', input('checking'), 0, true, 'state.checking', 'busy', 'Checking files...', '', false, 'UPDATING...'],
    ['downloading', input('downloading'), 50, false, 'state.updating', 'busy', 'ember.pak',
      ['1.0 MB / 2.0 MB', '2.5 MB/s', '1m 1s'].join(RIGHT_SEPARATOR), false, 'UPDATING...'],
    ['downloading, no file', input('downloading', { progress: progress({ current_file: '', percent: null }) }), 0, false,
      'state.updating', 'busy', 'Downloading', ['1.0 MB / 2.0 MB', '2.5 MB/s', '1m 1s'].join(RIGHT_SEPARATOR), false, 'UPDATING...'],
    ['downloading, stalled', input('downloading', { progress: progress({ speed_bps: 0, eta_seconds: 0, percent: 140 }) }), 100,
      false, 'state.updating', 'busy', 'ember.pak', `1.0 MB / 2.0 MB${RIGHT_SEPARATOR}0 B/s`, false, 'UPDATING...'],
    ['complete', input('complete'), 100, false, 'state.ready', 'ready', 'All files up to date!', '', true, 'START'],
    ['idle', input('idle'), 0, false, 'state.waiting', 'plain', 'Waiting...', '', true, 'START'],
    ['waiting for the game', input('waiting_for_game'), 0, true, 'state.waiting', 'busy', 'Waiting for game to close...', '', false, 'START'],
    ['error without text', input('error'), 0, false, 'state.waiting', 'plain', 'Waiting...', '', true, 'RETRY'],
    ['error', input('error', { errorMessage: 'Disk full.' }), 0, false, 'state.error', 'error', 'Disk full.', '', true, 'RETRY'],
    ['error text while complete', input('complete', { errorMessage: 'No client.' }), 0, false, 'state.error', 'error', 'No client.', '', true, 'START'],
    ['error text while checking', input('checking', { errorMessage: 'x' }), 0, false, 'state.error', 'error', 'x', '', false, 'UPDATING...'],
    ['self-update with size', input('complete', { errorMessage: 'hidden', ...upd(786_432, 1_048_576) }), 75, false,
      'state.updating', 'busy', 'Updating the launcher to v1.3.0...', '768 KB / 1.0 MB', false, 'UPDATING...'],
    ['self-update without size', input('waiting_for_game', upd(786_432, 0)), 0, false, 'state.updating', 'busy',
      'Updating the launcher to v1.3.0...', '', false, 'UPDATING...'],
    ['self-update overshoot', input('complete', upd(3, 2)), 100, false, 'state.updating', 'busy',
      'Updating the launcher to v1.3.0...', '3 B / 2 B', false, 'UPDATING...'],
  ])('%s', (_, p, percent, moving, pill, style, line, right, enabled, label) => {
    const v = deriveBar(p, en);
    expect([v.percent, v.moving, v.pillKey, v.pillStyle, v.statusLine, v.rightLine, v.startEnabled, v.startLabel]).toEqual([
      percent, moving, pill, style, line, right, enabled, label,
    ]);
  });

  it.each<[PatchStatus, boolean, string]>([
    ['complete', true, 'Hold CTRL + click to open 2 clients'],
    ['error', true, ''],
    ['checking', false, ''],
    ['waiting_for_game', true, ''],
  ])('while %s the options button is enabled=%s and START says %j', (status, options, tooltip) => {
    const v = deriveBar(input(status), en);
    expect([v.optionsEnabled, v.startTooltip]).toEqual([options, tooltip]);
  });

  it('a self-update disables the options button', () => {
    expect(deriveBar(input('complete', upd(0, 0)), en).optionsEnabled).toBe(false);
  });

  it('French downloading without a file drops the colon and the blank', () => {
    const v = deriveBar(input('downloading', { progress: progress({ current_file: '' }) }), i18n.getFixedT('fr'));
    expect(v.statusLine).toBe('Téléchargement');
  });

  it.each<[string, PatchStatus, string, boolean]>([
    ['en', 'complete', 'START', false],
    ['en', 'checking', 'UPDATING...', true],
    ['en', 'error', 'RETRY', false],
    ['de', 'complete', 'SPIEL STARTEN', true],
    ['de', 'error', 'ERNEUT', false],
    ['ro', 'complete', 'JOACĂ', false],
    ['hu', 'error', 'ÚJRA', false],
    ['gr', 'complete', 'ΞΕΚΙΝΑ', false],
    ['gr', 'error', 'ΕΠΑΝΑΛΗΨΗ', true],
  ])('%s %s: START reads %s, long style %s', (lang, status, label, long) => {
    const v = deriveBar(input(status), i18n.getFixedT(lang));
    expect([v.startLabel, v.startLong]).toEqual([label, long]);
  });
});
