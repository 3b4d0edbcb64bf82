// Names and texts other people wrote (friends' names, forum posts, store
// texts) as the page shows them: a character that reorders the text around
// it (the bidirectional controls), shows nothing (zero-width and the other
// invisible characters) or breaks a line where none is expected appears as
// "\u{XXXX}" (upper-case hex, at least four digits), as in the signing
// dialog. An override would otherwise turn "gpj.exe" into what reads as
// "exe.jpg", and a zero-width character make two names that read alike
// differ. Emoji keep what builds them: a joiner between two pictographs, one
// variation selector after a visible character, and the tag letters of a
// subdivision flag. The joiners also stay between two letters of a script
// that writes with them (Persian's non-joiner, the half forms of Indic
// scripts).

/** Characters always shown escaped: controls, the line and paragraph
 *  separators, the bidirectional controls, the format characters and the
 *  other characters that show nothing. */
const ESCAPED =
  // eslint-disable-next-line no-control-regex, no-misleading-character-class -- each one alone, never a cluster
  /[\u0000-\u001f\u007f-\u009f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufeff\uffa0\ufff0-\ufffb\u0600-\u0605\u06dd\u070f\u0890\u0891\u08e2\u{110bd}\u{110cd}\u{13430}-\u{1343f}\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e0fff}]/u;
const VARIATION_SELECTOR = /[\ufe00-\ufe0f\u{e0100}-\u{e01ef}]/u;
const PICTOGRAPH = /\p{Extended_Pictographic}/u;
const EMOJI_MODIFIER = /\p{Emoji_Modifier}/u;
const JOINING_SCRIPT =
  /[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Nko}\p{Script=Mongolian}\p{Script=Devanagari}\p{Script=Bengali}\p{Script=Gurmukhi}\p{Script=Gujarati}\p{Script=Oriya}\p{Script=Tamil}\p{Script=Telugu}\p{Script=Kannada}\p{Script=Malayalam}\p{Script=Sinhala}\p{Script=Khmer}\p{Script=Myanmar}]/u;
// A subdivision flag: a black flag, tag letters, a cancel tag.
const TAG_FLAG = /^\u{1f3f4}[\u{e0061}-\u{e007a}\u{e0030}-\u{e0039}]{1,6}\u{e007f}/u;

const escape = (ch: string) => `\\u{${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}}`;

export interface VisibleTextOptions {
  /** Keep line feeds and tabs (a post's body, a description). */
  multiline?: boolean;
}

/** The text as it is shown; null and undefined show as "". */
export function visibleText(text: string | null | undefined, options: VisibleTextOptions = {}): string {
  const s = text ?? "";
  // Most texts hold nothing to escape: no copy is made.
  if (!ESCAPED.test(s) && !VARIATION_SELECTOR.test(s)) return s;
  const chars = Array.from(s);
  let out = "";
  // What the previous character was: visible (a base for a selector), and a
  // pictograph (the left side of a joiner).
  let base = false;
  let pictograph = false;
  for (let i = 0; i < chars.length; i++) {
    const ch = chars[i]!;
    if (ch === "\u{1f3f4}") {
      const flag = TAG_FLAG.exec(chars.slice(i, i + 8).join(""));
      if (flag) {
        out += flag[0];
        i += Array.from(flag[0]).length - 1;
        base = true;
        pictograph = true;
        continue;
      }
    }
    if (options.multiline && (ch === "\n" || ch === "\t")) {
      out += ch;
      base = pictograph = false;
      continue;
    }
    if (
      (ch === "\u200c" || ch === "\u200d") &&
      JOINING_SCRIPT.test(chars[i - 1] ?? "") &&
      JOINING_SCRIPT.test(chars[i + 1] ?? "")
    ) {
      out += ch;
      base = pictograph = false;
      continue;
    }
    if (ch === "\u200d" && pictograph && PICTOGRAPH.test(chars[i + 1] ?? "")) {
      out += ch;
      base = pictograph = false;
      continue;
    }
    if (VARIATION_SELECTOR.test(ch)) {
      out += base ? ch : escape(ch);
      base = false;
      continue;
    }
    if (ESCAPED.test(ch)) {
      out += escape(ch);
      base = pictograph = false;
      continue;
    }
    out += ch;
    base = ch !== " ";
    // A skin tone after a pictograph keeps it the joiner's left side.
    pictograph = PICTOGRAPH.test(ch) || (pictograph && EMOJI_MODIFIER.test(ch));
  }
  return out;
}
