// The page's one way to the desktop shell. The shell injects
// `__B2_INTERNALS__` (the command channel) and `__B2__` (its public
// interface, built on the channel) into every page before the page's
// scripts run. Event handlers live in the injected script's own listener
// map, which only `__B2__.event.listen` can add to; everything else goes
// straight through `__B2_INTERNALS__.invoke`.

export type UnlistenFn = () => void;

interface ShellInternals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}
interface ShellEvent {
  payload: unknown;
}
interface ShellPublic {
  event: { listen(event: string, handler: (e: ShellEvent) => void): Promise<() => unknown> };
}

declare global {
  interface Window {
    __B2_INTERNALS__?: ShellInternals;
    __B2__?: ShellPublic;
  }
}

export const IN_SHELL: boolean = typeof window !== 'undefined' && window.__B2_INTERNALS__ !== undefined;

export const NOT_IN_SHELL = 'The launcher is not running inside its window.';

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = window.__B2_INTERNALS__;
  if (!internals) return Promise.reject(NOT_IN_SHELL);
  try {
    return internals.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a shell event; the promise gives the function that stops it. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const api = window.__B2__;
  if (!api) throw NOT_IN_SHELL;
  const off = await api.event.listen(event, (e) => handler(e.payload as T));
  return () => {
    void Promise.resolve(off()).catch(() => {});
  };
}

export const minimizeWindow = () => invoke<void>('window|minimize');
export const closeWindow = () => invoke<void>('window|close');
export const showWindow = () => invoke<void>('window|show');

export const appVersion = () => invoke<string>('app|version');

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';
export const log = (level: LogLevel, message: string) => invoke<void>('log|log', { level, message });

export const openUrl = (url: string) => invoke<void>('shell|open', { path: url });

export const restartProcess = () => invoke<void>('process|restart');

export const isNotificationPermitted = () => invoke<boolean>('notification|is_permission_granted');
export const requestNotificationPermission = () => invoke<string>('notification|request_permission');
export const showNotification = (title: string, body: string) => invoke<void>('notification|show', { title, body });

export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type UpdaterProgress =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

export const checkForUpdate = () => invoke<AvailableUpdate | null>('updater|check');

/** Downloads and installs the update the last check found, reporting its progress. */
export async function downloadAndInstallUpdate(onProgress: (p: UpdaterProgress) => void): Promise<void> {
  const stop = await listen<UpdaterProgress>('b2://updater-progress', onProgress);
  try {
    await invoke<null>('updater|download_and_install');
  } finally {
    stop();
  }
}
