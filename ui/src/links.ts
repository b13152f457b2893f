import { openUrl } from './shell';

// Build settings (ui/.env holds the release values).
export const SITE_ROOT: string = (import.meta.env.VITE_B2_SITE_ROOT ?? '').replace(/\/+$/, '');

export const SITE_LINKS = {
  register: `${SITE_ROOT}/users/register`,
  shop: `${SITE_ROOT}/shop/`,
  support: `${SITE_ROOT}/support`,
} as const;

export const SOCIAL_NETWORKS = ['discord', 'instagram', 'tiktok', 'youtube', 'facebook'] as const;
export type SocialNetwork = (typeof SOCIAL_NETWORKS)[number];

export const SOCIAL_ICONS: Record<SocialNetwork, string> = {
  discord: 'fa-brands fa-discord',
  instagram: 'fa-brands fa-instagram',
  tiktok: 'fa-brands fa-tiktok',
  youtube: 'fa-brands fa-youtube',
  facebook: 'fa-brands fa-facebook-f',
};

export type SocialLinks = Record<string, string | null | undefined>;

export const DEFAULT_SOCIAL_LINKS: SocialLinks = {
  discord: import.meta.env.VITE_B2_DISCORD_URL ?? '',
  facebook: import.meta.env.VITE_B2_FACEBOOK_URL ?? '',
};

/** Opens a web address in the system's browser; no other scheme is ever opened. */
export function openExternal(address: string | null | undefined): void {
  if (!address || !/^https?:\/\//i.test(address)) return;
  openUrl(address).catch(() => {});
}
