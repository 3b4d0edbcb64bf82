// The two rich-text renderers: store text (game descriptions, with video
// blocks, inline videos and colour markers) and plain text (news bodies and
// changelog sections). Both read a Markdown subset (headings, paragraphs
// with hard breaks, lists with task items, quotes, fenced code, rules, pipe
// tables, emphasis, code, links, images and bare web addresses). Raw HTML is
// always escaped; links keep only http, https, mailto and tel targets (or a
// target without a scheme), images only http, https and "data:image/".
import { isVideoUrl, mediaConfig, resolveImageUrl, type MediaConfig } from "@/format/media";
import { playerFrameHtml } from "@/format/player-frame";
import { visibleText } from "@/format/visible-text";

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
//
// Every step below reads its text once from left to right (a search that
// fails remembers where it failed, so later starts do not repeat it): a
// description of any size and shape renders in time linear in its length.

/** How deep colour markers, quotes and nested lists may go; markers past it
 *  stay literal text and deeper quote or list lines stay plain lines. */
export const NESTING_LIMIT = 32;

const SPACE = /\s/;
/** White space as regular expressions read `\s`. */
function isSpace(ch: string | undefined): boolean {
  if (ch === undefined) return false;
  const c = ch.charCodeAt(0);
  if (c === 32 || (c >= 9 && c <= 13)) return true;
  return c >= 128 && SPACE.test(ch);
}

const AUTOLINK = /https?:\/\/[^\s"<>`]+/gi;

function autolink(text: string): string {
  let out = "";
  let last = 0;
  for (const m of text.matchAll(AUTOLINK)) {
    let end = m[0].length;
    while (end && ".,;:!?)]".includes(m[0][end - 1]!)) end--;
    const url = m[0].slice(0, end);
    const start = m.index ?? 0;
    out += escapeHtml(text.slice(last, start));
    out += `<a href="${escapeHtml(url)}">${escapeHtml(url)}</a>`;
    last = start + url.length;
  }
  return out + escapeHtml(text.slice(last));
}

/** A doubled delimiter ("**", "__", "~~") around text that neither begins
 *  nor ends with white space, the closer the first one that can close. */
function pairedRun(html: string, mark: string, tag: string): string {
  const twice = mark + mark;
  let out = "";
  let last = 0;
  // The first closer found so far (-2 before any search, -1 when none is
  // left); the openers only move right, so neither does the search.
  let closer = -2;
  const closerAt = (from: number): number => {
    if (closer === -1 || closer >= from) return closer;
    closer = -1;
    for (let k = html.indexOf(twice, from); k !== -1; k = html.indexOf(twice, k + 1))
      if (!isSpace(html[k - 1])) {
        closer = k;
        break;
      }
    return closer;
  };
  for (let p = html.indexOf(twice); p !== -1;) {
    const first = html[p + 2];
    if (first === undefined || isSpace(first)) {
      p = html.indexOf(twice, p + 1);
      continue;
    }
    const k = closerAt(p + 3);
    if (k === -1) break;
    out += `${html.slice(last, p)}<${tag}>${html.slice(p + 2, k)}</${tag}>`;
    last = k + 2;
    p = html.indexOf(twice, last);
  }
  return out + html.slice(last);
}

const WORD = /\w/;

/** A single delimiter ("*" or "_") around text without that delimiter. */
function singleRun(html: string, mark: "*" | "_"): string {
  // Characters that may not stand before an opener or after a closer.
  const blocksBefore = (ch: string) => ch === mark || WORD.test(ch);
  const blocksAfter = (ch: string | undefined) =>
    ch !== undefined && (mark === "*" ? ch === "*" : ch === "_" || WORD.test(ch));
  let out = "";
  let last = 0;
  for (let s = html.indexOf(mark); s !== -1;) {
    const next = html.indexOf(mark, s + 1);
    if (next === -1) break;
    const first = html[s + 1];
    if ((s === 0 || !blocksBefore(html[s - 1]!)) && first !== undefined && !isSpace(first)) {
      // The text ends right before the next delimiter, or takes that
      // delimiter as its last character when a second one follows it.
      let closer = -1;
      if (next >= s + 2 && !isSpace(html[next - 1]) && !blocksAfter(html[next + 1])) closer = next;
      else if (html[next + 1] === mark && !blocksAfter(html[next + 2])) closer = next + 1;
      if (closer !== -1) {
        out += `${html.slice(last, s)}<em>${html.slice(s + 1, closer)}</em>`;
        last = closer + 1;
        s = html.indexOf(mark, last);
        continue;
      }
    }
    s = next;
  }
  return out + html.slice(last);
}

/** Emphasis on already-escaped text (no HTML can appear in it). */
function emphasis(html: string): string {
  let out = pairedRun(html, "*", "strong");
  out = pairedRun(out, "_", "strong");
  out = singleRun(out, "*");
  out = singleRun(out, "_");
  return pairedRun(out, "~", "del");
}

const MARKER = /\{(\/?)(copper|patina|brass|ivory|muted|danger)\}/g;

interface Marker {
  start: number;
  end: number;
  id: string;
  close: boolean;
  partner: number;
  kept: boolean;
}

/** Colour markers in the text of rendered HTML (never inside a tag or its
 *  attributes): a closer takes the nearest open marker of its id, and pairs
 *  deeper than the nesting limit stay literal. */
function colourMarkers(html: string): string {
  const marks: Marker[] = [];
  for (let i = 0; i < html.length;) {
    const lt = html.indexOf("<", i);
    const textEnd = lt === -1 ? html.length : lt;
    for (const m of html.slice(i, textEnd).matchAll(MARKER)) {
      const start = i + (m.index ?? 0);
      marks.push({ start, end: start + m[0].length, id: m[2]!, close: m[1] === "/", partner: -1, kept: false });
    }
    if (lt === -1) break;
    // Our own tags: attribute values are quoted and hold no quote.
    let j = lt + 1;
    for (let quoted = false; j < html.length && (quoted || html[j] !== ">"); j++) if (html[j] === '"') quoted = !quoted;
    i = j + 1;
  }
  if (marks.length === 0) return html;
  const open = new Map<string, number[]>();
  marks.forEach((m, n) => {
    const stack = open.get(m.id) ?? [];
    open.set(m.id, stack);
    if (!m.close) stack.push(n);
    else if (stack.length) {
      m.partner = stack.pop()!;
      marks[m.partner]!.partner = n;
    }
  });
  let depth = 0;
  let out = "";
  let last = 0;
  for (const m of marks) {
    if (m.partner !== -1) {
      if (!m.close && depth < NESTING_LIMIT) {
        m.kept = true;
        depth++;
      } else if (m.close && marks[m.partner]!.kept) {
        m.kept = true;
        depth--;
      }
    }
    if (!m.kept) continue;
    out += html.slice(last, m.start);
    out += m.close ? "</span>" : `<span class="md-c md-c-${m.id}" style="color:var(${COLOURS[m.id]})">`;
    last = m.end;
  }
  return out + html.slice(last);
}

interface Link {
  end: number;
  target: string;
}

/** The "(target "title")" after a link's label, from `from` just past its
 *  opening parenthesis: a target of plain runs and balanced parenthesised
 *  runs without blanks, an optional quoted title, then the closing one. */
function linkTail(text: string, from: number): Link | null {
  const runEnd = (i: number) => {
    while (i < text.length && !isSpace(text[i]) && text[i] !== "(" && text[i] !== ")") i++;
    return i;
  };
  const skipSpace = (i: number) => {
    while (isSpace(text[i])) i++;
    return i;
  };
  const titleThenClose = (i: number): number => {
    if (text[i] !== '"') return -1;
    const quote = text.indexOf('"', i + 1);
    if (quote === -1) return -1;
    const close = skipSpace(quote + 1);
    return text[close] === ")" ? close + 1 : -1;
  };
  const begin = skipSpace(from);
  let end = runEnd(begin);
  while (text[end] === "(") {
    const inner = runEnd(end + 1);
    if (text[inner] !== ")") break;
    end = runEnd(inner + 1);
  }
  if (isSpace(text[end])) {
    const close = titleThenClose(skipSpace(end));
    if (close !== -1) return { end: close, target: text.slice(begin, end) };
  }
  const close = skipSpace(end);
  if (text[close] === ")") return { end: close + 1, target: text.slice(begin, end) };
  // No target but a title.
  if (begin > from) {
    const titled = titleThenClose(begin);
    if (titled !== -1) return { end: titled, target: "" };
  }
  return null;
}

const INLINE_START = /[@![`<]/g;

// [text](target), ![alt](src), @[video](src), `code`, <http://...>
function inline(text: string, opts: Options): string {
  let out = "";
  let last = 0;
  const plain = (s: string) => emphasis(autolink(s));
  // What the last searches found, reused while they still lie ahead.
  let bracket = -2;
  let tail: { at: number; link: Link | null } = { at: -1, link: null };
  let tick = -2;
  const render = (p: number): { end: number; html: string } | null => {
    const ch = text[p];
    if (ch === "`") {
      if (tick !== -1 && tick <= p) tick = text.indexOf("`", p + 1);
      if (tick === -1 || tick === p + 1) return null;
      return { end: tick + 1, html: `<code>${escapeHtml(text.slice(p + 1, tick))}</code>` };
    }
    if (ch === "<") {
      const begin = text.startsWith("<http://", p) ? p + 8 : text.startsWith("<https://", p) ? p + 9 : -1;
      if (begin === -1) return null;
      let e = begin;
      while (e < text.length && !isSpace(text[e]) && text[e] !== "<" && text[e] !== ">") e++;
      if (e === begin || text[e] !== ">") return null;
      const url = text.slice(p + 1, e);
      return { end: e + 1, html: `<a href="${escapeHtml(url)}">${escapeHtml(url)}</a>` };
    }
    let q = p;
    const at = text[q] === "@";
    if (at) q++;
    const bang = text[q] === "!";
    if (bang) q++;
    if (text[q] !== "[") return null;
    if (bracket !== -1 && bracket <= q) bracket = text.indexOf("]", q + 1);
    if (bracket === -1 || text[bracket + 1] !== "(") return null;
    if (tail.at !== bracket) tail = { at: bracket, link: linkTail(text, bracket + 2) };
    if (!tail.link) return null;
    const label = text.slice(q + 1, bracket);
    const target = tail.link.target;
    let html: string;
    if (bang) {
      const src = safeImageSource(target, opts.config);
      html =
        (at ? escapeHtml("@") : "") +
        (src ? `<img src="${escapeHtml(src)}" alt="${escapeHtml(label)}" loading="lazy">` : escapeHtml(label));
    } else if (at && opts.store && label.trim().toLowerCase() === "video") {
      html = videoHtml(target, opts.config) ?? escapeHtml(label);
    } else {
      const href = safeLinkTarget(target);
      const inner = emphasis(escapeHtml(label));
      html = (at ? "@" : "") + (href ? `<a href="${escapeHtml(href)}">${inner}</a>` : inner);
    }
    return { end: tail.link.end, html };
  };
  const starts = new RegExp(INLINE_START);
  for (let m = starts.exec(text); m; m = starts.exec(text)) {
    const found = render(m.index);
    if (!found) continue;
    out += plain(text.slice(last, m.index)) + found.html;
    last = found.end;
    starts.lastIndex = found.end;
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

/** A heading line's level and text (trailing "#"s dropped), or null. */
function headingLine(line: string): { level: number; text: string } | null {
  let i = 0;
  while (isSpace(line[i])) i++;
  if (i > 3) return null;
  let h = i;
  while (line[h] === "#") h++;
  const level = h - i;
  if (level < 1 || level > 6 || !isSpace(line[h])) return null;
  let begin = h;
  while (isSpace(line[begin])) begin++;
  let end = line.length;
  while (end > begin && isSpace(line[end - 1])) end--;
  while (end > begin && line[end - 1] === "#") end--;
  while (end > begin && isSpace(line[end - 1])) end--;
  const text = line.slice(begin, end);
  // A line or paragraph separator inside the text makes it no heading.
  return /[\u2028\u2029]/.test(text) ? null : { level, text };
}

/** Three or more of one of "-", "*" or "_", blanks between them allowed. */
function ruleLine(line: string): boolean {
  let i = 0;
  while (isSpace(line[i])) i++;
  const mark = line[i];
  if (i > 3 || (mark !== "-" && mark !== "*" && mark !== "_")) return false;
  let count = 1;
  for (i++; i < line.length; i++)
    if (line[i] === mark) count++;
    else if (!isSpace(line[i])) return false;
  return count >= 3;
}

/** The line under a table's head: cells of dashes with optional colons,
 *  split by "|", with optional outer pipes. */
function separatorLine(line: string): boolean {
  const skipSpace = (i: number) => {
    while (isSpace(line[i])) i++;
    return i;
  };
  let i = skipSpace(0);
  if (line[i] === "|") i++;
  for (;;) {
    i = skipSpace(i);
    if (line[i] === ":") i++;
    if (line[i] !== "-") return false;
    while (line[i] === "-") i++;
    if (line[i] === ":") i++;
    i = skipSpace(i);
    if (i === line.length) return true;
    if (line[i] !== "|") return false;
    if (skipSpace(i + 1) === line.length) return true;
    i++;
  }
}

function tableRow(line: string): string[] {
  let l = line.trim();
  if (l.startsWith("|")) l = l.slice(1);
  if (l.endsWith("|")) l = l.slice(0, -1);
  return l.split("|").map((c) => c.trim());
}

function renderBlocks(lines: string[], opts: Options, depth = 0): string {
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
    const heading = headingLine(line);
    if (heading) {
      flush();
      out.push(`<h${heading.level}>${inline(heading.text, opts)}</h${heading.level}>`);
      continue;
    }
    if (ruleLine(line)) {
      flush();
      out.push("<hr>");
      continue;
    }
    if (depth < NESTING_LIMIT && /^\s{0,3}>/.test(line)) {
      flush();
      const quoted: string[] = [];
      for (; i < lines.length && /^\s{0,3}>/.test(lines[i]!); i++) quoted.push(lines[i]!.replace(/^\s{0,3}>\s?/, ""));
      i--;
      out.push(`<blockquote>${renderBlocks(quoted, opts, depth + 1)}</blockquote>`);
      continue;
    }
    if (line.includes("|") && i + 1 < lines.length && separatorLine(lines[i + 1]!)) {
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
      // Items stand at most one blank right of the first (0 or 1 of them
      // left of the margin); lines further in continue an item.
      const inset = Math.max(2, item[1]!.length + 1);
      const items: string[][] = [];
      for (; i < lines.length; i++) {
        const l = lines[i]!;
        const it = LIST_ITEM.exec(l);
        if (it && /^\d/.test(it[2]!) === ordered && it[1]!.length < inset) items.push([it[3]!]);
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
        const nested =
          depth < NESTING_LIMIT && parts.length > 1 && LIST_ITEM.test(parts[1]!)
            ? renderBlocks(parts.slice(1), opts, depth + 1)
            : "";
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

// ---- grouping ----
//
// The window's engine, with an assistive technology listening, spends time
// on each child of an element that grows with the number of its siblings: a
// paragraph of 80,000 code spans froze the page for most of a minute. Runs of
// more than RUN_GROUP inline nodes in one element are therefore wrapped in
// plain spans, RUN_GROUP a span and spans of spans again while a level still
// has more, so no element has more than RUN_GROUP inline children. A plain
// span changes neither the look nor what is read out.

/** The most inline children one element of rendered text keeps. */
export const RUN_GROUP = 64;

const VOID_TAGS = new Set(["br", "hr", "img", "input"]);
const BLOCK_TAGS = new Set([
  "blockquote",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "hr",
  "li",
  "ol",
  "p",
  "pre",
  "table",
  "tbody",
  "td",
  "th",
  "thead",
  "tr",
  "ul",
]);

interface HtmlNode {
  /** A text or a void element, as written. */
  html?: string;
  open?: string;
  close?: string;
  name: string;
  children?: HtmlNode[];
}

/** The renderers' own HTML as a tree (it is well formed: every element
 *  closed in order, attribute values quoted). */
function htmlTree(html: string): HtmlNode {
  const root: HtmlNode = { name: "", open: "", close: "", children: [] };
  const stack = [root];
  for (let i = 0; i < html.length;) {
    const top = stack[stack.length - 1]!;
    if (html[i] !== "<") {
      const lt = html.indexOf("<", i);
      const end = lt === -1 ? html.length : lt;
      top.children!.push({ html: html.slice(i, end), name: "" });
      i = end;
      continue;
    }
    let j = i + 1;
    for (let quoted = false; j < html.length && (quoted || html[j] !== ">"); j++) if (html[j] === '"') quoted = !quoted;
    const tag = html.slice(i, j + 1);
    i = j + 1;
    const name = /^<\/?([a-z0-9]+)/i.exec(tag)?.[1]?.toLowerCase() ?? "";
    if (tag.startsWith("</")) {
      if (stack.length > 1) stack.pop()!.close = tag;
    } else if (VOID_TAGS.has(name)) {
      top.children!.push({ html: tag, name });
    } else {
      const node: HtmlNode = { open: tag, close: "", name, children: [] };
      top.children!.push(node);
      stack.push(node);
    }
  }
  return root;
}

function groupedHtml(node: HtmlNode): string {
  if (node.html !== undefined) return node.html;
  let out = node.open!;
  let run: string[] = [];
  const flush = () => {
    while (run.length > RUN_GROUP) {
      const groups: string[] = [];
      for (let k = 0; k < run.length; k += RUN_GROUP)
        groups.push(`<span>${run.slice(k, k + RUN_GROUP).join("")}</span>`);
      run = groups;
    }
    out += run.join("");
    run = [];
  };
  for (const child of node.children!) {
    if (BLOCK_TAGS.has(child.name)) {
      flush();
      out += groupedHtml(child);
    } else run.push(groupedHtml(child));
  }
  flush();
  return out + node.close!;
}

/** Rendered text with no element holding more than RUN_GROUP inline
 *  children (unchanged when none does). */
export function groupInlineRuns(html: string): string {
  return groupedHtml(htmlTree(html));
}

function render(text: string | null | undefined, opts: Options): string {
  const t = visibleText((text ?? "").replace(/\r\n?/g, "\n"), { multiline: true });
  if (t.trim() === "") return "";
  return groupInlineRuns(renderBlocks(t.split("\n"), opts));
}

/** Store text as HTML (empty for an empty or blank text). */
export function renderStoreText(text: string | null | undefined, config: MediaConfig = mediaConfig): string {
  return render(text, { store: true, config });
}

/** News bodies and changelog sections as HTML: trimmed, empty when blank. */
export function renderPlainText(text: string | null | undefined, config: MediaConfig = mediaConfig): string {
  return render((text ?? "").trim(), { store: false, config });
}

/** A line without its `@[video](...)` links (any case). */
function dropVideoLinks(line: string): string {
  const starts = /@\[video\]\(/gi;
  let out = "";
  let last = 0;
  for (let m = starts.exec(line); m; m = starts.exec(line)) {
    const close = line.indexOf(")", starts.lastIndex);
    if (close === -1) break;
    out += line.slice(last, m.index);
    last = starts.lastIndex = close + 1;
  }
  return out + line.slice(last);
}

/** A line whose `![alt](...)` (opener "![") or `[text](...)` (opener "[",
 *  the text kept) are taken out: the text runs to the first "]", the
 *  target to the first ")". */
function dropLinks(line: string, opener: "![" | "["): string {
  let out = "";
  let last = 0;
  // The last "]" and ")" found, reused while they still lie ahead.
  let bracket = -2;
  let paren = -2;
  for (let p = line.indexOf(opener); p !== -1; p = line.indexOf(opener, p + 1)) {
    const from = p + opener.length;
    if (bracket !== -1 && bracket < from) bracket = line.indexOf("]", from);
    if (bracket === -1) break;
    if (line[bracket + 1] !== "(") continue;
    if (paren !== -1 && paren < bracket + 2) paren = line.indexOf(")", bracket + 2);
    if (paren === -1) break;
    out += line.slice(last, p) + (opener === "[" ? line.slice(from, bracket) : "");
    last = paren + 1;
    p = paren;
  }
  return out + line.slice(last);
}

/** A line without anything from a "<" to the next ">". */
function dropTags(line: string): string {
  let out = "";
  let last = 0;
  for (let p = line.indexOf("<"); p !== -1; p = line.indexOf("<", last)) {
    const close = line.indexOf(">", p + 1);
    if (close === -1) break;
    out += line.slice(last, p);
    last = close + 1;
  }
  return out + line.slice(last);
}

/** One line of plain text for cards: the blocks' text, without images,
 *  videos or markup, white space collapsed. */
export function storeTextToPlain(text: string | null | undefined): string {
  const lines = visibleText((text ?? "").replace(/\r\n?/g, "\n"), { multiline: true }).split("\n");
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
        .replace(/^\[[ xX]\]\s+/, "");
      if (separatorLine(l)) l = "";
      l = dropTags(dropLinks(dropLinks(dropVideoLinks(l), "!["), "["))
        .replace(/\{\/?(copper|patina|brass|ivory|muted|danger)\}/g, "")
        .replace(/[*_~`]+/g, "")
        .replace(/\|/g, " ");
    }
    kept.push(l);
  }
  return kept.join(" ").replace(/\s+/g, " ").trim();
}
