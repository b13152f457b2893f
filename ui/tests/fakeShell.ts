// A stand-in for what the shell injects: `__B2_INTERNALS__` with its command
// channel and `__B2__.event.listen` on the same listener map. Answers are
// data: a value, or a function of the arguments that may throw (a refusal)
// or return a promise.

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export const DEFAULT_ANSWERS: Record<string, Answer> = {
  'log|log': null,
  'event|unlisten': null,
  'updater|check': null,
  'app|version': '1.2.1',
  fetch_news: null,
  is_game_installed: true,
  is_game_running: false,
  has_pending_updates: false,
  start_patching: null,
  launch_game: null,
  launch_config: null,
  'notification|is_permission_granted': true,
  'notification|request_permission': 'granted',
  'notification|show': null,
  'process|restart': () => new Promise(() => {}),
};

export function installFakeShell() {
  const calls: Call[] = [];
  let answers: Record<string, Answer> = { ...DEFAULT_ANSWERS };
  const listeners = new Map<string, Map<number, (e: { payload: unknown }) => void>>();
  let nextId = 0;

  function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    calls.push({ cmd, args });
    if (cmd === 'event|listen') return Promise.resolve(++nextId);
    if (!(cmd in answers)) return Promise.reject(`unknown command ${cmd}`);
    const answer = answers[cmd];
    return Promise.resolve().then(() => (typeof answer === 'function' ? (answer as (a: typeof args) => unknown)(args) : answer));
  }
  function emit(event: string, payload: unknown) {
    listeners.get(event)?.forEach((h) => h({ payload }));
  }
  window.__B2_INTERNALS__ = { invoke, dispatchEvent: emit } as Window['__B2_INTERNALS__'];
  window.__B2__ = {
    event: {
      listen: (event, handler) =>
        invoke('event|listen', { event }).then((id) => {
          if (!listeners.has(event)) listeners.set(event, new Map());
          listeners.get(event)!.set(id as number, handler);
          return () => {
            listeners.get(event)?.delete(id as number);
            return invoke('event|unlisten', { event, eventId: id });
          };
        }),
    },
  };

  return {
    calls,
    emit,
    /** Commands called so far, without the event and log plumbing unless asked. */
    commands: (all = false) =>
      calls.filter((c) => all || !['event|listen', 'event|unlisten', 'log|log'].includes(c.cmd)).map((c) => c.cmd),
    count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length,
    logs: () => calls.filter((c) => c.cmd === 'log|log').map((c) => `${c.args.level} ${c.args.message}`),
    listening: (event: string) => (listeners.get(event)?.size ?? 0) > 0,
    answer(cmd: string, a: Answer) {
      answers[cmd] = a;
    },
    reset() {
      calls.length = 0;
      answers = { ...DEFAULT_ANSWERS };
      listeners.clear();
    },
  };
}

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
