// Short texts for the numbers of a progress record. A half rounds up, so a
// value just under a unit boundary can read as the boundary itself.

function fixed(value: number, decimals: number): string {
  const f = 10 ** decimals;
  return (Math.round(value * f) / f).toFixed(decimals);
}

/** Bytes per second in 1000-based units. */
export function formatSpeed(bps: number): string {
  if (bps >= 1_000_000) return `${fixed(bps / 1_000_000, 1)} MB/s`;
  if (bps >= 1000) return `${fixed(bps / 1000, 0)} KB/s`;
  return `${bps} B/s`;
}

/** Bytes in 1024-based units. */
export function formatSize(bytes: number): string {
  if (bytes >= 2 ** 30) return `${fixed(bytes / 2 ** 30, 2)} GB`;
  if (bytes >= 2 ** 20) return `${fixed(bytes / 2 ** 20, 1)} MB`;
  if (bytes >= 1024) return `${fixed(bytes / 1024, 0)} KB`;
  return `${bytes} B`;
}

/** Remaining time; hours drop the seconds. */
export function formatEta(seconds: number): string {
  if (!(seconds > 0)) return '';
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}
