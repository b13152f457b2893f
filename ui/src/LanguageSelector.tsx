import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FlagIcon } from './FlagIcon';
import { storeLanguage, UI_LANGUAGES } from './i18n';

export function LanguageSelector() {
  const { i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const current = i18n.language;

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (code: string) => {
    void i18n.changeLanguage(code);
    storeLanguage(code);
    setOpen(false);
  };

  return (
    <div className={open ? 'b2-lang open' : 'b2-lang'} ref={root}>
      <button type="button" className="b2-lang-btn" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <FlagIcon code={current} />
        <span className="b2-lang-code">{current.toUpperCase()}</span>
        <i className={`fa-solid fa-chevron-${open ? 'down' : 'up'}`} aria-hidden="true" />
      </button>
      {open && (
        <div className="b2-lang-menu" role="menu">
          {UI_LANGUAGES.map((l) => (
            <button
              key={l.code}
              type="button"
              role="menuitem"
              className={l.code === current ? 'b2-lang-item on' : 'b2-lang-item'}
              onClick={() => choose(l.code)}
            >
              <FlagIcon code={l.code} />
              <span>{l.name}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
