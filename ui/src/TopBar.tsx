import { Fragment } from 'react';
import { useTranslation } from 'react-i18next';
import { openExternal, SITE_LINKS, SOCIAL_ICONS, SOCIAL_NETWORKS, type SocialLinks } from './links';
import { closeWindow, minimizeWindow } from './shell';

// The shell's script starts a window move on a press whose target itself
// carries this attribute, so only the bar's empty parts are handles.
const DRAG = { 'data-b2-drag-region': '' };

export interface TopBarProps {
  social: SocialLinks;
  onHome: () => void;
}

export function TopBar({ social, onHome }: TopBarProps) {
  const { t } = useTranslation();
  const nav = [
    { key: 'home', icon: 'fa-house', on: true, click: onHome },
    { key: 'register', icon: 'fa-user-plus', on: false, click: () => openExternal(SITE_LINKS.register) },
    { key: 'shop', icon: 'fa-cart-shopping', on: false, click: () => openExternal(SITE_LINKS.shop) },
    { key: 'support', icon: 'fa-headset', on: false, click: () => openExternal(SITE_LINKS.support) },
  ];
  const shown = SOCIAL_NETWORKS.filter((n) => !!social[n]);

  return (
    <>
      <header className="b2-top" {...DRAG}>
        <nav className="b2-nav" {...DRAG}>
          {nav.map((item, i) => (
            <Fragment key={item.key}>
              {i > 0 && <span className="b2-nav-dot" aria-hidden="true" />}
              <button type="button" className={item.on ? 'b2-nav-item on' : 'b2-nav-item'} onClick={item.click}>
                <i className={`fa-solid ${item.icon}`} aria-hidden="true" />
                <span>{t(`nav.${item.key}`)}</span>
              </button>
            </Fragment>
          ))}
        </nav>
        <div className="b2-top-right" {...DRAG}>
          {shown.map((n) => (
            <button key={n} type="button" className="b2-social" title={n} aria-label={n} onClick={() => openExternal(social[n])}>
              <i className={SOCIAL_ICONS[n]} aria-hidden="true" />
            </button>
          ))}
          {shown.length > 0 && <span className="b2-top-sep" />}
          <button
            type="button"
            className="b2-win"
            title={t('buttons.minimize')}
            aria-label={t('buttons.minimize')}
            onClick={() => minimizeWindow().catch(() => {})}
          >
            <i className="fa-solid fa-minus" aria-hidden="true" />
          </button>
          <button
            type="button"
            className="b2-win b2-win-close"
            title={t('buttons.close')}
            aria-label={t('buttons.close')}
            onClick={() => closeWindow().catch(() => {})}
          >
            <i className="fa-solid fa-xmark" aria-hidden="true" />
          </button>
        </div>
      </header>
      <img className="b2-logo" src="/brimholt/logo.png" alt="Brimholt2" draggable={false} />
    </>
  );
}
