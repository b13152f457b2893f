import { useEffect, useState, type SyntheticEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { openExternal, SITE_ROOT } from './links';
import { CARD_BOXES, DEFAULT_NEWS_IMAGE, formatNewsDate, localizeText, placeCard } from './news';
import type { NewsSlide } from './types';

export const AUTOPLAY_MS = 7000;

function useWelcome(): NewsSlide {
  const { t } = useTranslation();
  return {
    tag: 'Brimholt2',
    title: t('news.welcomeTitle'),
    description: t('news.welcomeText'),
    url: SITE_ROOT,
    image: '',
    date: '',
  };
}

// A missing picture falls back to the default one, but the default itself is
// not retried.
function onPictureError(e: SyntheticEvent<HTMLImageElement>) {
  const img = e.currentTarget;
  if (!img.src.endsWith(DEFAULT_NEWS_IMAGE)) img.src = DEFAULT_NEWS_IMAGE;
}

export function NewsCarousel({ slides }: { slides: NewsSlide[] }) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const welcome = useWelcome();
  const cards = slides.length > 0 ? slides : [welcome];
  const count = cards.length;
  const [stored, setIndex] = useState(0);
  const [hover, setHover] = useState(false);
  const current = Math.min(stored, count - 1);

  useEffect(() => {
    if (count < 2 || hover) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), AUTOPLAY_MS);
    return () => clearInterval(timer);
  }, [count, hover]);

  const step = (by: number) => setIndex((current + by + count) % count);

  return (
    <section className="b2-news" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      {cards.map((slide, n) => {
        const box = CARD_BOXES[placeCard(n, current, count)];
        const isCenter = box.style === 'is-center';
        const tag = localizeText(slide.tag, lang) || t('news.tag');
        const date = formatNewsDate(slide.date, lang);
        const image = slide.image || DEFAULT_NEWS_IMAGE;
        return (
          <article
            key={n}
            className={`b2-card ${box.style}`}
            style={{ left: box.left, top: box.top, width: box.width, height: box.height, zIndex: box.z }}
            aria-hidden={box.style === 'is-hidden'}
            onClick={box.style === 'is-side' ? () => setIndex(n) : undefined}
          >
            <div className="b2-card-tag">{tag}</div>
            <div className="b2-orn" aria-hidden="true" />
            <div className="b2-card-img">
              <img key={image} src={image} alt="" draggable={false} onError={onPictureError} />
            </div>
            <h3 className="b2-card-title">{localizeText(slide.title, lang)}</h3>
            {isCenter && date && <div className="b2-card-date">{date}</div>}
            <p className="b2-card-desc">{localizeText(slide.description, lang)}</p>
            <div className="b2-card-foot">
              {isCenter ? (
                slide.url && (
                  <button type="button" className="b2-btn b2-btn-gold b2-read" onClick={() => openExternal(slide.url)}>
                    {t('news.readMore')}
                  </button>
                )
              ) : (
                <>
                  <span className="b2-card-foot-date">{date}</span>
                  <i className="fa-solid fa-arrow-right" aria-hidden="true" />
                </>
              )}
            </div>
          </article>
        );
      })}
      {count >= 2 && (
        <>
          <button type="button" className="b2-arrow is-prev" aria-label="previous" onClick={() => step(-1)}>
            <i className="fa-solid fa-chevron-left" aria-hidden="true" />
          </button>
          <button type="button" className="b2-arrow is-next" aria-label="next" onClick={() => step(1)}>
            <i className="fa-solid fa-chevron-right" aria-hidden="true" />
          </button>
          <div className="b2-dots">
            {cards.map((_, n) => (
              <button
                key={n}
                type="button"
                className={n === current ? 'b2-dot on' : 'b2-dot'}
                aria-label={String(n + 1)}
                onClick={() => setIndex(n)}
              />
            ))}
          </div>
        </>
      )}
    </section>
  );
}
