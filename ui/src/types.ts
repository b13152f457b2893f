export type PatchStatus = 'checking' | 'downloading' | 'complete' | 'idle' | 'waiting_for_game' | 'error';

/** The payload of a "patch-progress" event. */
export interface PatchProgress {
  status: PatchStatus;
  current_file: string;
  files_total: number;
  files_done: number;
  bytes_downloaded: number;
  bytes_total: number;
  speed_bps: number;
  percent: number | null;
  eta_seconds: number;
}

/** The launcher's own update while it downloads. */
export interface LauncherUpdate {
  version: string;
  done: number;
  total: number;
}

/** A text for every language, or one object of texts keyed by language code. */
export type LocalizedText = string | Record<string, string | null | undefined>;

export interface NewsSlide {
  title?: LocalizedText | null;
  tag?: LocalizedText | null;
  description?: LocalizedText | null;
  url?: string | null;
  image?: string | null;
  date?: string | null;
}

export interface NewsFeed {
  slides_big?: (NewsSlide | null)[];
  slides_small?: (NewsSlide | null)[];
  social?: Record<string, string | null>;
}
