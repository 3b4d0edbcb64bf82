// The two rich-text renderers: store text (game descriptions, with video
// blocks, inline videos and colour markers) and plain text (news bodies and
// changelog sections). Both read a Markdown subset (headings, paragraphs
// with hard breaks, lists with task items, quotes, fenced code, rules, pipe
// tables, emphasis, code, links, images and bare web addresses). Raw HTML is
// always escaped; links keep only http, https, mailto and tel targets (or a
// target without a scheme), images only http, https and "data:image/".
import { isVideoUrl, mediaConfig, resolveImageUrl, type MediaConfig } from "@/format/media";
import { playerFrameHtml } from "@/format/player-frame";

interface Options {
  store: boolean;
  config: MediaConfig;
}

const COLOURS: Record<string, string> = {
  copper: "--pq-copper-100",
  patina: "--pq-patina-100",
  brass: "--pq-brass",
  ivory: "--pq-text",
  muted: "--pq-text-3",
  danger: "--pq-danger",
};

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

/** A link target stripped of control characters and blanks; null when its
 *  scheme is not one a link may use. */
export function safeLinkTarget(raw: string): string | null {
  // eslint-disable-next-line no-control-regex
  const target = raw.replace(/[\u0000-\u0020\u007f-\u009f]/g, "");
  if (target === "") return null;
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(target);
  if (!scheme) return target;
  return ["http", "https", "mailto", "tel"].includes(scheme[1]!.toLowerCase()) ? target : null;
}

function safeImageSource(raw: string, config: MediaConfig): string | null {
  const src = raw.trim();
  if (/^https?:\/\//i.test(src)) return resolveImageUrl(src, { preset: "gallery" }, config);
  if (/^data:image\//i.test(src)) return src;
  return null;
}

/** The player frame address of a streaming provider's video, or null. */
export function playerFrameUrl(address: string, config: MediaConfig = mediaConfig): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username || url.password) return null;
  if (!config.videoDomains.some((d) => url.hostname === d || url.hostname.endsWith(`.${d}`))) return null;
  let path = url.pathname.replace(/\/?manifest\/video\.m3u8$/, "/iframe");
  if (!path.endsWith("/iframe")) path = `/${path.split("/").filter(Boolean)[0] ?? ""}/iframe`;
  return `${url.origin}${path}`;
}

function videoHtml(address: string, config: MediaConfig): string | null {
  const src = address.trim();
  const allowed = /^https?:\/\//i.test(src) || /^data:video\//i.test(src);
  if (!allowed) return null;
  const frame = isVideoUrl(src, config) ? playerFrameUrl(src, config) : null;
  if (frame) return playerFrameHtml(frame);
  return `<video src="${escapeHtml(src)}" controls playsinline preload="metadata"></video>`;
}

// ---- inlines ----

const AUTOLINK = /https?:\/\/[^\s"<>`]+/gi;

function autolink(text: string): string {
  let out = "";
  let last = 0;
  for (const m of text.matchAll(AUTOLINK)) {
    let url = m[0];
    while (url.length && ".,;:!?)]".includes(url[url.length - 1]!)) url = url.slice(0, -1);
    const start = m.index ?? 0;
    out += escapeHtml(text.slice(last, start));
    out += `<a href="${escapeHtml(url)}">${escapeHtml(url)}</a>`;
    last = start + url.length;
  }
  return out + escapeHtml(text.slice(last));
}

/** Emphasis on already-escaped text (no HTML can appear in it). */
function emphasis(html: string): string {
  return html
    .replace(/\*\*(?=\S)([\s\S]*?\S)\*\*/g, "<strong>$1</strong>")
    .replace(/__(?=\S)([\s\S]*?\S)__/g, "<strong>$1</strong>")
    .replace(/(^|[^*\w])\*(?=\S)([^*]*?\S)\*(?!\*)/g, "$1<em>$2</em>")
    .replace(/(^|[^_\w])_(?=\S)([^_]*?\S)_(?![_\w])/g, "$1<em>$2</em>")
    .replace(/~~(?=\S)([\s\S]*?\S)~~/g, "<del>$1</del>");
}

function colourMarkers(html: string): string {
  // Innermost pairs first, so markers of one colour nest.
  let prev = "";
  let out = html;
  while (prev !== out) {
    prev = out;
    out = out.replace(
      /\{(copper|patina|brass|ivory|muted|danger)\}((?:(?!\{\/?\1\})[\s\S])*?)\{\/\1\}/g,
      (_m, id: string, inner: string) =>
        `<span class="md-c md-c-${id}" style="color:var(${COLOURS[id]})">${inner}</span>`,
    );
  }
  return out;
}

// [text](target), ![alt](src), @[video](src), `code`, <http://...>
const INLINE =
  /(@?)(!?)\[([^\]]*)\]\(\s*([^()\s]*(?:\([^()\s]*\)[^()\s]*)*)(?:\s+"[^"]*")?\s*\)|`([^`]+)`|<(https?:\/\/[^\s<>]+)>/g;

function inline(text: string, opts: Options): string {
  let out = "";
  let last = 0;
  const plain = (s: string) => emphasis(autolink(s));
  for (const m of text.matchAll(INLINE)) {
    const start = m.index ?? 0;
    out += plain(text.slice(last, start));
    last = start + m[0].length;
    const [, at, bang, label, target, code, angle] = m;
    if (code !== undefined) {
      out += `<code>${escapeHtml(code)}</code>`;
    } else if (angle !== undefined) {
      out += `<a href="${escapeHtml(angle)}">${escapeHtml(angle)}</a>`;
    } else if (bang) {
      const src = safeImageSource(target ?? "", opts.config);
      out +=
        (at ? escapeHtml(at) : "") +
        (src
          ? `<img src="${escapeHtml(src)}" alt="${escapeHtml(label ?? "")}" loading="lazy">`
          : escapeHtml(label ?? ""));
    } else if (at && opts.store && (label ?? "").trim().toLowerCase() === "video") {
      out += videoHtml(target ?? "", opts.config) ?? escapeHtml(label ?? "");
    } else {
      const href = safeLinkTarget(target ?? "");
      const inner = emphasis(escapeHtml(label ?? ""));
      out += (at ? "@" : "") + (href ? `<a href="${escapeHtml(href)}">${inner}</a>` : inner);
    }
  }
  out += plain(text.slice(last));
  return opts.store ? colourMarkers(out) : out;
}

// ---- blocks ----

const VIDEO_LINE = /^\s*@\[video\]\(\s*(\S+?)\s*\)\s*$/i;
const LIST_ITEM = /^(\s*)([-*+]|\d{1,9}[.)])\s+(.*)$/;

function paragraph(lines: string[], opts: Options): string {
  return `<p>${lines.map((l) => inline(l.trim(), opts)).join("<br>\n")}</p>`;
}

function tableRow(line: string): string[] {
  let l = line.trim();
  if (l.startsWith("|")) l = l.slice(1);
  if (l.endsWith("|")) l = l.slice(0, -1);
  return l.split("|").map((c) => c.trim());
}

function renderBlocks(lines: string[], opts: Options): string {
  const out: string[] = [];
  let para: string[] = [];
  const flush = () => {
    if (para.length) out.push(paragraph(para, opts));
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (line.trim() === "") {
      flush();
      continue;
    }
    const fence = /^\s*(```|~~~)(.*)$/.exec(line);
    if (fence) {
      flush();
      const body: string[] = [];
      for (i++; i < lines.length && !lines[i]!.trim().startsWith(fence[1]!); i++) body.push(lines[i]!);
      out.push(`<pre><code>${escapeHtml(body.join("\n"))}</code></pre>`);
      continue;
    }
    if (opts.store) {
      const video = VIDEO_LINE.exec(line);
      const html = video ? videoHtml(video[1]!, opts.config) : null;
      if (html) {
        flush();
        out.push(`<p class="md-video">${html}</p>`);
        continue;
      }
    }
    const heading = /^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    if (heading) {
      flush();
      const level = heading[1]!.length;
      out.push(`<h${level}>${inline(heading[2]!, opts)}</h${level}>`);
      continue;
    }
    if (/^\s{0,3}([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      out.push("<hr>");
      continue;
    }
    if (/^\s{0,3}>/.test(line)) {
      flush();
      const quoted: string[] = [];
      for (; i < lines.length && /^\s{0,3}>/.test(lines[i]!); i++) quoted.push(lines[i]!.replace(/^\s{0,3}>\s?/, ""));
      i--;
      out.push(`<blockquote>${renderBlocks(quoted, opts)}</blockquote>`);
      continue;
    }
    if (
      line.includes("|") &&
      i + 1 < lines.length &&
      /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/.test(lines[i + 1]!)
    ) {
      flush();
      const head = tableRow(line);
      const rows: string[][] = [];
      for (i += 2; i < lines.length && lines[i]!.includes("|") && lines[i]!.trim() !== ""; i++)
        rows.push(tableRow(lines[i]!));
      i--;
      const cells = (r: string[], tag: string) => r.map((c) => `<${tag}>${inline(c, opts)}</${tag}>`).join("");
      out.push(
        `<table><thead><tr>${cells(head, "th")}</tr></thead><tbody>` +
          rows.map((r) => `<tr>${cells(r, "td")}</tr>`).join("") +
          "</tbody></table>",
      );
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item && (para.length === 0 || !/^\d/.test(item[2]!))) {
      flush();
      const ordered = /^\d/.test(item[2]!);
      const items: string[][] = [];
      for (; i < lines.length; i++) {
        const l = lines[i]!;
        const it = LIST_ITEM.exec(l);
        if (it && /^\d/.test(it[2]!) === ordered && it[1]!.length < 2) items.push([it[3]!]);
        else if (l.trim() !== "" && /^\s+/.test(l) && items.length)
          items[items.length - 1]!.push(l.replace(/^\s{1,4}/, ""));
        else break;
      }
      i--;
      const tag = ordered ? "ol" : "ul";
      const li = items.map((parts) => {
        const task = /^\[([ xX])\]\s+(.*)$/.exec(parts[0]!);
        if (task) parts[0] = task[2]!;
        const box = task ? `<input type="checkbox" disabled${task[1] === " " ? "" : " checked"}> ` : "";
        const nested = parts.length > 1 && LIST_ITEM.test(parts[1]!) ? renderBlocks(parts.slice(1), opts) : "";
        const text = nested ? parts[0]! : parts.join("\n");
        return `<li>${box}${text
          .split("\n")
          .map((t) => inline(t.trim(), opts))
          .join("<br>\n")}${nested}</li>`;
      });
      out.push(`<${tag}>${li.join("")}</${tag}>`);
      continue;
    }
    para.push(line);
  }
  flush();
  return out.join("\n");
}

function render(text: string | null | undefined, opts: Options): string {
  const t = (text ?? "").replace(/\r\n?/g, "\n");
  if (t.trim() === "") return "";
  return renderBlocks(t.split("\n"), opts);
}

/** Store text as HTML (empty for an empty or blank text). */
export function renderStoreText(text: string | null | undefined, config: MediaConfig = mediaConfig): string {
  return render(text, { store: true, config });
}

/** News bodies and changelog sections as HTML: trimmed, empty when blank. */
export function renderPlainText(text: string | null | undefined, config: MediaConfig = mediaConfig): string {
  return render((text ?? "").trim(), { store: false, config });
}

/** One line of plain text for cards: the blocks' text, without images,
 *  videos or markup, white space collapsed. */
export function storeTextToPlain(text: string | null | undefined): string {
  const lines = (text ?? "").replace(/\r\n?/g, "\n").split("\n");
  const kept: string[] = [];
  let inFence = false;
  for (const raw of lines) {
    if (/^\s*(```|~~~)/.test(raw)) {
      inFence = !inFence;
      continue;
    }
    if (!inFence && VIDEO_LINE.test(raw)) continue;
    let l = raw;
    if (!inFence) {
      l = l
        .replace(/^\s{0,3}#{1,6}\s+/, "")
        .replace(/^\s*>\s?/, "")
        .replace(LIST_ITEM, "$3")
        .replace(/^\[[ xX]\]\s+/, "")
        .replace(/^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/, "")
        .replace(/@\[video\]\([^)]*\)/gi, "")
        .replace(/!\[[^\]]*\]\([^)]*\)/g, "")
        .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
        .replace(/<[^>]*>/g, "")
        .replace(/\{\/?(copper|patina|brass|ivory|muted|danger)\}/g, "")
        .replace(/[*_~`]+/g, "")
        .replace(/\|/g, " ");
    }
    kept.push(l);
  }
  return kept.join(" ").replace(/\s+/g, " ").trim();
}
