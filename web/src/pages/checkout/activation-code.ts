// Activation codes: five groups of five characters of one alphabet; typing
// is upper-cased, O reads as 0, I and L as 1, anything else is dropped.
export const CODE_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const GROUPS = 5;
export const GROUP_LENGTH = 5;
/** The longest text a box takes: a whole code pasted as it is written, its
 *  groups parted by one dash or space each. */
export const PASTED_CODE_MAX = GROUPS * GROUP_LENGTH + GROUPS - 1;

export function normalizeCode(typed: string): string {
  let out = "";
  for (const ch of typed.toUpperCase()) {
    const c = ch === "O" ? "0" : ch === "I" || ch === "L" ? "1" : ch;
    if (CODE_ALPHABET.includes(c)) out += c;
  }
  return out;
}

/** The code after typing `typed` into group `index`: the text flows on into the next groups. */
export function typeIntoGroup(code: string, index: number, typed: string): string {
  const start = index * GROUP_LENGTH;
  const before = code.slice(0, Math.min(start, code.length));
  const after = code.slice(start + GROUP_LENGTH);
  return (before + normalizeCode(typed) + after).slice(0, GROUPS * GROUP_LENGTH);
}

export const codeGroups = (code: string) =>
  Array.from({ length: GROUPS }, (_, i) => code.slice(i * GROUP_LENGTH, (i + 1) * GROUP_LENGTH));

/** The code as sent: its groups joined by "-". */
export const joinedCode = (code: string) => codeGroups(code).join("-");
