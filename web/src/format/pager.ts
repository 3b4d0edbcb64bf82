export type PageItem = number | "gap";

/**
 * The pages a pager shows: all when there are at most `visible` + 2 pages;
 * otherwise page 1, a window of `visible` pages around the current one
 * (pushed against either end), and the last page, with gaps where pages are
 * skipped.
 */
export function pageItems(current: number, total: number, visible = 5): PageItem[] {
  if (total <= 0) return [];
  const page = Math.min(Math.max(1, current), total);
  if (total <= visible + 2) return Array.from({ length: total }, (_, i) => i + 1);
  const r = Math.floor(visible / 2);
  let start = Math.max(2, page - r);
  let end = Math.min(total - 1, page + r);
  if (page <= r + 1) {
    start = 2;
    end = visible;
  } else if (page >= total - r) {
    start = total - visible + 1;
    end = total - 1;
  }
  const items: PageItem[] = [1];
  if (start > 2) items.push("gap");
  for (let p = start; p <= end; p++) items.push(p);
  if (end < total - 1) items.push("gap");
  items.push(total);
  return items;
}
