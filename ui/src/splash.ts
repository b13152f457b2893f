// The splash window's own script: it uses the shell's public interface, not
// the page's shell module, so that it stays a few lines of its own.

export const CLOSE_AFTER_MS = 2500;

interface PublicShell {
  core?: { invoke?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> };
}

function call(shell: PublicShell, cmd: string) {
  try {
    shell.core!.invoke!(cmd, {})?.catch?.(() => {});
  } catch (e) {
    console.error(`splash: ${cmd} failed`, e);
  }
}

/** Shows the splash window once the logo is ready, then hands over to the main window. */
export function SplashPage(logo: HTMLImageElement | null, shell: PublicShell | undefined) {
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    if (!shell?.core?.invoke) return;
    call(shell, 'window|show');
    setTimeout(() => call(shell, 'close_splashscreen'), CLOSE_AFTER_MS);
  };
  if (!logo || logo.complete) start();
  else {
    logo.addEventListener('load', start, { once: true });
    logo.addEventListener('error', start, { once: true });
  }
}

if (typeof document !== 'undefined' && document.getElementById('splash')) {
  SplashPage(document.getElementById('splash') as HTMLImageElement, (window as { __B2__?: PublicShell }).__B2__);
}
