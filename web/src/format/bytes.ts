const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** Byte sizes in powers of 1000: one decimal under 10 of a unit beyond
 *  bytes, none otherwise; "0 B" for zero, "—" for negative or non-finite. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes === 0) return "0 B";
  let unit = 0;
  let value = bytes;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  // Rounding may carry into the next unit (999.96 KB is 1.0 MB).
  if (Math.round(value) >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value).toString()} ${UNITS[unit]}`;
}
