import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { BottomBar } from './BottomBar';
import { NewsCarousel } from './NewsCarousel';
import { DATE_LOCALES, slidesOf, socialOf } from './news';
import * as shell from './shell';
import { IN_SHELL } from './shell';
import { TopBar } from './TopBar';
import type { LauncherUpdate, NewsFeed, PatchProgress, PatchStatus } from './types';

export const STAGE_WIDTH = 1280;
export const STAGE_HEIGHT = 720;
export const RECHECK_MS = 1_800_000;
export const WAIT_POLL_MS = 3000;
export const PUBLISH_BYTES = 512 * 1024;
export const PREVIEW_VERSION = '1.2.0';
export const NOTIFICATION_TITLE = 'Brimholt2 Launcher';
export const NOTIFICATION_BODY = 'Download complete!';

const PLACEHOLDER_PROGRESS: PatchProgress = {
  status: 'complete',
  current_file: '',
  files_total: 0,
  files_done: 0,
  bytes_downloaded: 0,
  bytes_total: 0,
  speed_bps: 0,
  percent: 100,
  eta_seconds: 0,
};

const text = (e: unknown) => String(e);
const failureMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

function stageScale(): number {
  return Math.min(window.innerWidth / STAGE_WIDTH, window.innerHeight / STAGE_HEIGHT);
}

interface Handlers {
  handlePatch: () => Promise<void>;
  selfUpdate: () => Promise<boolean>;
  status: PatchStatus;
}

const busy = (s: PatchStatus) => s === 'checking' || s === 'downloading';

export function App() {
  const [status, setStatus] = useState<PatchStatus>('complete');
  const [progress, setProgress] = useState<PatchProgress>(PLACEHOLDER_PROGRESS);
  const [errorMessage, setErrorMessage] = useState('');
  const [sawDownloading, setSawDownloading] = useState(false);
  const [launcherUpdate, setLauncherUpdate] = useState<LauncherUpdate | null>(null);
  const [news, setNews] = useState<NewsFeed>({});
  const [scale, setScale] = useState(1);
  const [appVersion, setAppVersion] = useState(IN_SHELL ? '' : PREVIEW_VERSION);
  const selfUpdating = useRef(false);
  const { i18n } = useTranslation();

  const isPatching = busy(status);

  // The patch check acts on the status of the render it belongs to.
  const handlePatch = async (): Promise<void> => {
    if (status === 'checking' || status === 'downloading' || status === 'waiting_for_game') return;
    try {
      const installed = (await shell.invoke<boolean>('is_game_installed')) === true;
      const running = installed && (await shell.invoke<boolean>('is_game_running')) === true;
      if (installed && running) {
        const pending = await shell.invoke<boolean>('has_pending_updates').then(
          (v) => v === true,
          () => false,
        );
        setStatus(pending ? 'waiting_for_game' : 'complete');
        setErrorMessage('');
        return;
      }
      setStatus('checking');
      setErrorMessage('');
      await shell.invoke('start_patching');
    } catch (e) {
      const message = text(e);
      // Another pass runs and reports through the events.
      if (message.includes('already in progress')) return;
      setStatus('error');
      setErrorMessage(message);
    }
  };

  // Resolves true when the caller must not start the patch check.
  const selfUpdate = async (): Promise<boolean> => {
    if (selfUpdating.current) return true;
    selfUpdating.current = true;
    try {
      await shell.log('info', 'Self-update: calling check()');
      const update = await shell.checkForUpdate();
      await shell.log('info', `Self-update: check() returned ${update ? `update v${update.version}` : 'null (no update)'}`);
      if (!update) return false;
      const version = update.version;
      const running = await shell.invoke<boolean>('is_game_running').then(
        (v) => v === true,
        () => false,
      );
      if (running) {
        await shell.log('info', `Self-update: v${version} waits until the game is closed`);
        return false;
      }
      setLauncherUpdate({ version, done: 0, total: 0 });
      let total = 0;
      let received = 0;
      let published = 0;
      await shell.downloadAndInstallUpdate((report) => {
        if (report.event === 'Started') {
          total = report.data.contentLength ?? 0;
          shell.log('info', `Self-update: downloading v${version} (${total} bytes)`).catch(() => {});
        } else if (report.event === 'Progress') {
          received += report.data.chunkLength;
          if (received - published >= PUBLISH_BYTES || received >= total) {
            published = received;
            setLauncherUpdate({ version, done: received, total });
          }
        } else if (report.event === 'Finished') {
          shell.log('info', 'Self-update: download finished, installing').catch(() => {});
        }
      });
      await shell.log('info', 'Self-update: install complete, relaunching');
      await shell.restartProcess();
      return true;
    } catch (e) {
      await shell.log('warn', `Self-update check failed: ${failureMessage(e)}`).catch(() => {});
      setLauncherUpdate(null);
      return false;
    } finally {
      selfUpdating.current = false;
    }
  };

  // Timers and events outlive the render that set them up; they act through
  // this reference on the latest render's handlers and status.
  const current = useRef<Handlers>({ handlePatch, selfUpdate, status });
  useEffect(() => {
    current.current = { handlePatch, selfUpdate, status };
  });

  useEffect(() => {
    const cleanups: (() => void)[] = [];
    const subscribe = <T,>(event: string, handler: (payload: T) => void) => {
      let stopped = false;
      let stop: (() => void) | null = null;
      shell.listen<T>(event, handler).then(
        (off) => (stopped ? off() : (stop = off)),
        () => {},
      );
      cleanups.push(() => {
        stopped = true;
        stop?.();
      });
    };

    if (IN_SHELL) {
      subscribe<PatchProgress>('patch-progress', (p) => {
        setProgress(p);
        setStatus(p.status);
        if (p.status === 'downloading') setSawDownloading(true);
      });

      shell.invoke<NewsFeed | null>('fetch_news').then(
        (feed) => {
          if (feed !== null && typeof feed === 'object') setNews(feed);
        },
        () => {},
      );

      void current.current.selfUpdate().then((skip) => {
        if (!skip) void current.current.handlePatch();
      });

      subscribe('app-reactivated', () => {
        if (busy(current.current.status)) return;
        void current.current.selfUpdate().then((skip) => {
          if (!skip) void current.current.handlePatch();
        });
      });
      const recheck = setInterval(() => {
        if (!busy(current.current.status)) void current.current.selfUpdate();
      }, RECHECK_MS);
      cleanups.push(() => clearInterval(recheck));
    }

    const onResize = () => setScale(stageScale());
    onResize();
    window.addEventListener('resize', onResize);
    cleanups.push(() => window.removeEventListener('resize', onResize));

    if (IN_SHELL) {
      shell.appVersion().then(
        (v) => setAppVersion(String(v)),
        () => {},
      );
    }
    return () => cleanups.forEach((f) => f());
  }, []);

  // Waiting loop: polls while the game that holds pending updates runs.
  useEffect(() => {
    if (status !== 'waiting_for_game') return;
    let stopped = false;
    const timer = setInterval(() => {
      shell.invoke<boolean>('is_game_running').then(
        (running) => {
          if (stopped || running !== false) return;
          stopped = true;
          clearInterval(timer);
          // "idle" and "checking" land in one render, so "idle" never shows.
          setStatus('idle');
          setStatus('checking');
          shell.invoke('start_patching').catch((e: unknown) => {
            setStatus('error');
            setErrorMessage(text(e));
          });
        },
        () => {},
      );
    }, WAIT_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [status]);

  useEffect(() => {
    if (status !== 'complete' || !sawDownloading) return;
    void (async () => {
      try {
        let permitted = (await shell.isNotificationPermitted()) === true;
        if (!permitted) permitted = (await shell.requestNotificationPermission()) === 'granted';
        if (permitted) await shell.showNotification(NOTIFICATION_TITLE, NOTIFICATION_BODY);
      } catch {
        // A missing notification is not worth bothering the user about.
      }
    })();
  }, [status, sawDownloading]);

  const onPlay = (multiClient: boolean) => {
    setErrorMessage('');
    shell.invoke('launch_game', { multiClient }).catch((e: unknown) => setErrorMessage(text(e)));
  };

  const onConfig = () => {
    if (!IN_SHELL) return;
    shell.invoke('launch_config').catch((e: unknown) => setErrorMessage(text(e)));
  };

  // The stage carries the UI language (the document's stays "en") so that
  // upper-cased Greek drops its accents as it should.
  return (
    <div className="b2-app" lang={DATE_LOCALES[i18n.language] ?? i18n.language} style={{ transform: `scale(${scale})` }}>
      <video className="b2-video" autoPlay loop muted playsInline poster="/brimholt/poster.jpg">
        <source src="/brimholt/hero.webm" type="video/webm" />
        <source src="/brimholt/hero.mp4" type="video/mp4" />
      </video>
      <div className="b2-blur" />
      <div className="b2-shade" />
      <div className="b2-fade" />
      <TopBar social={socialOf(news)} onHome={() => {}} />
      <NewsCarousel slides={slidesOf(news)} />
      <BottomBar
        status={status}
        progress={progress}
        launcherUpdate={launcherUpdate}
        errorMessage={errorMessage}
        isPatching={isPatching}
        version={appVersion}
        onPlay={onPlay}
        onRepatch={handlePatch}
        onConfig={onConfig}
      />
      <div className="b2-frame" />
    </div>
  );
}
