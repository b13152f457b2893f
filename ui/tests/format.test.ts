import { describe, expect, it } from 'vitest';
import { formatEta, formatSize, formatSpeed } from '../src/format';

describe('formatters', () => {
  it.each([
    [999, '999 B/s'],
    [1000, '1 KB/s'],
    [999_999, '1000 KB/s'],
    [1_000_000, '1.0 MB/s'],
    [12_450_000, '12.5 MB/s'],
    [0, '0 B/s'],
  ])('formatSpeed(%d) = %s', (v, want) => expect(formatSpeed(v)).toBe(want));

  it.each([
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [1_073_741_824, '1.00 GB'],
    [1_288_490_189, '1.20 GB'],
  ])('formatSize(%d) = %s', (v, want) => expect(formatSize(v)).toBe(want));

  it.each([
    [0, ''],
    [-5, ''],
    [59, '59s'],
    [60, '1m 0s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [3661, '1h 1m'],
  ])('formatEta(%d) = %j', (v, want) => expect(formatEta(v)).toBe(want));
});
