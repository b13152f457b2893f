import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { deriveBar } from './bar';
import { LanguageSelector } from './LanguageSelector';
import type { LauncherUpdate, PatchProgress, PatchStatus } from './types';

export interface BottomBarProps {
  status: PatchStatus;
  progress: PatchProgress;
  launcherUpdate: LauncherUpdate | null;
  errorMessage: string;
  isPatching: boolean;
  version: string;
  onPlay: (multiClient: boolean) => void;
  onRepatch: () => void;
  onConfig: () => void;
}

export function BottomBar(props: BottomBarProps) {
  const { t } = useTranslation();
  const v = deriveBar(props, t);

  const onStart = (e: MouseEvent<HTMLButtonElement>) => {
    if (!v.startEnabled) return;
    if (props.status === 'error') props.onRepatch();
    else props.onPlay(e.ctrlKey);
  };

  const pillClass = v.pillStyle === 'plain' ? 'b2-state' : `b2-state is-${v.pillStyle}`;

  return (
    <footer className="b2-bottom">
      <div className="b2-prog">
        <div className="b2-prog-row">
          <div className="b2-pct">
            {Math.round(v.percent)}
            <small>%</small>
          </div>
          <div className={pillClass}>
            <span className="b2-state-dot" />
            <span>{t(v.pillKey)}</span>
          </div>
          <div className="b2-status-text" title={v.statusLine}>
            {v.statusLine}
          </div>
          <div className="b2-speed">{v.rightLine}</div>
        </div>
        <div className="b2-track">
          {v.moving ? <div className="b2-fill-busy" /> : <div className="b2-fill" style={{ width: `${v.percent}%` }} />}
        </div>
      </div>
      <div className="b2-actions">
        <LanguageSelector />
        <button
          type="button"
          className="b2-icon-btn"
          title={t('buttons.options')}
          aria-label={t('buttons.options')}
          disabled={!v.optionsEnabled}
          onClick={props.onConfig}
        >
          <i className="fa-solid fa-gear" aria-hidden="true" />
        </button>
        <button
          type="button"
          className={v.startLong ? 'b2-btn b2-btn-gold b2-start is-long' : 'b2-btn b2-btn-gold b2-start'}
          title={v.startTooltip}
          disabled={!v.startEnabled}
          onClick={onStart}
        >
          {v.startLabel}
        </button>
      </div>
      {props.version && <div className="b2-ver">v{props.version}</div>}
    </footer>
  );
}
