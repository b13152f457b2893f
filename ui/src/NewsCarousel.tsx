import { useEffect, useState, type SyntheticEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { openExternal, SITE_ROOT } from './links';
import { CARD_BOXES, DATE_LOCALES, DEFAULT_NEWS_IMAGE, formatNewsDate, localizeEntry, placeCard } from './news';
import type { NewsSlide } from './types';

export const AUTOPLAY_MS = 7000;

// Each text is keyed by the language it is written in: the tables of most
// languages have no welcome texts, so those show in English, and the product
// name is nobody's translation.
function useWelcome(): NewsSlide {
  const { t, i18n } = useTranslation();
  const written = (key: string) => ({
    [i18n.getResource(i18n.language, 'translation', key) === undefined ? 'en' : i18n.language]: t(key),
  });
  return {
    tag: { en: 'Brimholt2' },
    title: written('news.welcomeTitle'),
    description: written('news.welcomeText'),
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
  // A text in another language than the page's is marked with its own, so
  // that the faces' language forms (the Turkish dotted capital I of Cinzel's
  // small capitals, for one) do not reach English words.
  const localized = (value: NewsSlide['title']) => {
    const [text, code] = localizeEntry(value, lang);
    return { text, lang: code && code !== lang ? (DATE_LOCALES[code] ?? code) : undefined };
  };

  return (
    <section className="b2-news" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      {cards.map((slide, n) => {
        const box = CARD_BOXES[placeCard(n, current, count)];
        const isCenter = box.style === 'is-center';
        const tagText = localized(slide.tag);
        const tag = tagText.text ? tagText : { text: t('news.tag'), lang: undefined };
        const title = localized(slide.title);
        const description = localized(slide.description);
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
            <div className="b2-card-tag" lang={tag.lang}>
              {tag.text}
            </div>
            <div className="b2-orn" aria-hidden="true" />
            <div className="b2-card-img">
              <img key={image} src={image} alt="" draggable={false} onError={onPictureError} />
            </div>
            <h3 className="b2-card-title" lang={title.lang}>
              {title.text}
            </h3>
            {isCenter && date && <div className="b2-card-date">{date}</div>}
            <p className="b2-card-desc" lang={description.lang}>
              {description.text}
            </p>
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
