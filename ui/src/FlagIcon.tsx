import { FLAG_CODES } from './i18n';

/** The round flag badge of a language; a code without a picture shows its letters. */
export function FlagIcon({ code }: { code: string }) {
  if (FLAG_CODES.includes(code)) {
    return (
      <span className="b2-flag">
        <img src={`/brimholt/flags/${code}.png`} alt="" draggable={false} />
      </span>
    );
  }
  return <span className="b2-flag is-text">{code.toUpperCase()}</span>;
}
