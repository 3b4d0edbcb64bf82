// What a shared card's message says in the chat: the text sent with it is
// the sender's English one ("Check out {title}!", ...); it is shown in the
// reader's language when it is that generated text, as typed otherwise.

import { t } from "@/i18n";

const SENT: Record<string, RegExp> = {
  GAME_LINK: /^Check out (?<title>.+)!$/s,
  MARKETPLACE_OFFER: /^Check out this deal on (?<title>.+)!$/s,
  PLAY_INVITE: /^Come play (?<title>.+) with me!$/s,
  NEWS_LINK: /^Check out this news: (?<title>.+)$/s,
  UPDATE_LINK: /^Check out patch v(?<version>\S+) for (?<title>.+)$/s,
  GUIDE_LINK: /^Check out this guide: (?<title>.+)$/s,
  SAVE_SHARE: /^Sent you a save of (?<title>.+)$/s,
};

export function shownChatText(content: string, messageType: string | null | undefined): string {
  const form = messageType ? SENT[messageType] : undefined;
  const m = form?.exec(content);
  if (!m?.groups) return content;
  return t(`friendsPage.sentText.${messageType}`, { title: m.groups.title ?? "", version: m.groups.version ?? "" });
}
