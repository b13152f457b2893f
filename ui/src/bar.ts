import type { TFunction } from 'i18next';
import { formatEta, formatSize, formatSpeed } from './format';
import type { LauncherUpdate, PatchProgress, PatchStatus } from './types';

export interface BarInput {
  status: PatchStatus;
  progress: PatchProgress;
  launcherUpdate: LauncherUpdate | null;
  errorMessage: string;
  isPatching: boolean;
}

export type PillStyle = 'busy' | 'error' | 'ready' | 'plain';

export interface BarView {
  percent: number;
  moving: boolean;
  pillKey: string;
  pillStyle: PillStyle;
  statusLine: string;
  rightLine: string;
  startEnabled: boolean;
  startLabel: string;
  startLong: boolean;
  optionsEnabled: boolean;
  startTooltip: string;
}

export const RIGHT_SEPARATOR = '  \u00b7  ';

/** The last segment of a path written with "/" or "\". */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** Everything the status bar shows, from its properties alone. */
export function deriveBar(p: BarInput, t: TFunction): BarView {
  const update = p.launcherUpdate;
  const updatePercent = update && update.total > 0 ? Math.min(100, (update.done * 100) / update.total) : 0;
  const errorShown = p.errorMessage !== '' && !update;

  let percent = 0;
  if (update) percent = updatePercent;
  else if (errorShown) percent = 0;
  else if (p.status === 'complete') percent = 100;
  else if (p.status === 'downloading') percent = Math.min(p.progress.percent ?? 0, 100);

  const moving = !update && !errorShown && (p.status === 'checking' || p.status === 'waiting_for_game');

  let pillKey: string;
  let pillStyle: PillStyle;
  if (update) [pillKey, pillStyle] = ['state.updating', 'busy'];
  else if (errorShown) [pillKey, pillStyle] = ['state.error', 'error'];
  else if (p.status === 'checking') [pillKey, pillStyle] = ['state.checking', 'busy'];
  else if (p.status === 'downloading') [pillKey, pillStyle] = ['state.updating', 'busy'];
  else if (p.status === 'complete') [pillKey, pillStyle] = ['state.ready', 'ready'];
  else [pillKey, pillStyle] = ['state.waiting', p.status === 'waiting_for_game' ? 'busy' : 'plain'];

  const file = p.progress.current_file ? baseName(p.progress.current_file) : '';

  let statusLine: string;
  if (update) statusLine = t('status.launcherUpdate', { version: update.version });
  else if (errorShown) statusLine = p.errorMessage;
  else if (p.status === 'checking') statusLine = t('status.checking');
  else if (p.status === 'downloading') statusLine = file || t('status.downloading', { file: '' }).replace(/[:\s]+$/u, '');
  else if (p.status === 'complete') statusLine = t('status.complete');
  else if (p.status === 'waiting_for_game') statusLine = t('status.waiting_for_game');
  else statusLine = t('status.waiting');

  let rightLine = '';
  if (update) {
    rightLine = update.total > 0 ? `${formatSize(update.done)} / ${formatSize(update.total)}` : '';
  } else if (!errorShown && p.status === 'downloading') {
    const pr = p.progress;
    rightLine = [
      `${formatSize(pr.bytes_downloaded)} / ${formatSize(pr.bytes_total)}`,
      formatSpeed(pr.speed_bps),
      formatEta(pr.eta_seconds),
    ]
      .filter((part) => part !== '')
      .join(RIGHT_SEPARATOR);
  }

  const startEnabled =
    (p.status === 'complete' || p.status === 'idle' || p.status === 'error') && !p.isPatching && !update;
  const startLabel = t(update || p.isPatching ? 'buttons.updating' : p.status === 'error' ? 'buttons.retry' : 'buttons.play');

  return {
    percent,
    moving,
    pillKey,
    pillStyle,
    statusLine,
    rightLine,
    startEnabled,
    startLabel,
    startLong: [...startLabel].length > 8,
    optionsEnabled: !p.isPatching && !update,
    startTooltip: startEnabled && p.status !== 'error' ? t('tooltip.multiClient') : '',
  };
}
