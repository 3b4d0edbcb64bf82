// External-link interception: links to this page's own origin go to the
// router; any other link opens in the system browser (http and https only).

export type OpenLink = (url: string) => unknown;

export function interceptLinkClick(event: MouseEvent, pageUrl: string, open: OpenLink): void {
  if (event.defaultPrevented) return;
  if (event.button !== 0 && event.button !== 1) return;
  const start = event.target as Element | null;
  const anchor = start?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!anchor) return;
  let url: URL;
  let page: URL;
  try {
    page = new URL(pageUrl);
    url = new URL(anchor.getAttribute("href")!, page);
  } catch {
    event.preventDefault();
    return;
  }
  if (url.protocol === page.protocol && url.host === page.host) return;
  event.preventDefault();
  if (url.protocol === "https:" || url.protocol === "http:") {
    try {
      void Promise.resolve(open(url.href)).catch(() => undefined);
    } catch {
      // ignored
    }
  }
}

export function installLinkInterception(open: OpenLink): void {
  const handler = (e: MouseEvent) => interceptLinkClick(e, window.location.href, open);
  document.addEventListener("click", handler);
  document.addEventListener("auxclick", handler);
}
