import type { MarketPlaceGamePoint } from "@/ipc/types";

// The price history chart's model: points in date order in major units, the
// trend of the second half against the first, the y domain and the x ticks.

export interface ChartPoint {
  at: number;
  price: number;
  label: string;
}
export type Trend = "down" | "up" | "flat";

export function chartPoints(points: MarketPlaceGamePoint[], label: (at: number) => string): ChartPoint[] {
  return points
    .map((p) => ({ at: Date.parse(p.computed_at), price: p.computed_price / 100 }))
    .filter((p) => Number.isFinite(p.at))
    .sort((a, b) => a.at - b.at)
    .map((p) => ({ ...p, label: label(p.at) }));
}

const mean = (xs: number[]) => xs.reduce((s, x) => s + x, 0) / xs.length;

export function trendOf(points: ChartPoint[]): Trend {
  const half = Math.floor(points.length / 2);
  const first = points.slice(0, half).map((p) => p.price);
  const second = points.slice(points.length - half).map((p) => p.price);
  if (first.length === 0 || second.length === 0) return "flat";
  const a = mean(first);
  const b = mean(second);
  return b < a ? "down" : b > a ? "up" : "flat";
}

export function yDomain(points: ChartPoint[]): [number, number] {
  if (points.length === 0) return [0, 1];
  let lo = Math.min(...points.map((p) => p.price));
  let hi = Math.max(...points.map((p) => p.price));
  if (lo === hi) {
    lo -= 1;
    hi += 1;
  }
  return [Math.floor(lo), Math.ceil(hi)];
}

/** At most six tick positions spread evenly over the points. */
export function xTicks(count: number, most = 6): number[] {
  if (count <= most) return Array.from({ length: count }, (_, i) => i);
  return Array.from({ length: most }, (_, i) => Math.round((i * (count - 1)) / (most - 1)));
}
