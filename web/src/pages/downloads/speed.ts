// The downloads page's speed graph and speed texts.

export const GRAPH_WIDTH = 120;
export const GRAPH_HEIGHT = 40;

/** The polyline of recent speeds in a 120 x 40 box, scaled to the highest
 *  value (at least 1); null with fewer than two points. */
export function speedGraph(speeds: number[]): string | null {
  if (speeds.length < 2) return null;
  const top = Math.max(1, ...speeds);
  const step = GRAPH_WIDTH / (speeds.length - 1);
  return speeds
    .map((v, i) => `${(i * step).toFixed(1)},${(GRAPH_HEIGHT - (Math.max(0, v) / top) * GRAPH_HEIGHT).toFixed(1)}`)
    .join(" ");
}

/** Bytes per second in MiB/s with one decimal. */
export const mibPerSecond = (bps: number) => (Math.max(0, bps) / 1048576).toFixed(1);
