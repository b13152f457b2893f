/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_B2_SITE_ROOT?: string;
  readonly VITE_B2_DISCORD_URL?: string;
  readonly VITE_B2_FACEBOOK_URL?: string;
  readonly VITE_B2_WEBFONT_URL?: string;
  readonly VITE_B2_WEBFONT_FILES_URL?: string;
}
