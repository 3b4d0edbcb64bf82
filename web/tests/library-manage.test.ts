import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import { SHORTCUT_NOTICE_MS, useGameManageActions } from "@/pages/library/manage/manage-actions";
import type { VerifyWording } from "@/pages/library/model";
import { useDialogStore } from "@/stores/dialogs";
import { freshLibraryApp, owned } from "./library-fixtures";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp();
});

/** The actions over one installed game, with the lines they report. */
function actions(wording: VerifyWording = "page") {
  const lines: [string, boolean, number?][] = [];
  const game = owned("o1", "Ember", { installed: true });
  const act = useGameManageActions(
    () => game,
    (text, error, durationMs) => lines.push(durationMs === undefined ? [text, error] : [text, error, durationMs]),
    wording,
  );
  return { act, lines };
}

describe("game manage actions", () => {
  it("reports the shortcut and the folder, with each command's text or the fallback on failure", async () => {
    ipc.on("create_game_desktop_shortcut", "/home/ada/Desktop/Ember.desktop").on("open_game_install_folder", null);
    const { act, lines } = actions();
    await act.shortcut();
    await act.browse();
    ipc
      .on("create_game_desktop_shortcut", fakeError("Desktop folder missing"))
      .on("open_game_install_folder", fakeError(""));
    await act.shortcut();
    await act.browse();
    expect(lines).toEqual([
      ["Shortcut created on your Desktop.", false, SHORTCUT_NOTICE_MS],
      ["Desktop folder missing", true],
      ["Failed to open folder", true],
    ]);
    expect(ipc.callsOf("create_game_desktop_shortcut")[0]!.payload).toEqual({ gameId: "g-o1", title: "Ember" });
  });

  it.each<[VerifyWording, string]>([
    ["page", "Integrity check failed: 1 mismatched, 3 missing. Use Update to repair."],
    ["menu", "Integrity check failed: 1 mismatched, 3 missing."],
  ])("words the integrity check for the %s", async (wording, failed) => {
    const { act, lines } = actions(wording);
    ipc.on("verify_game_integrity", { ok: true, checked: 9, failed: 0, missing: 0, bytes_checked: 1 });
    await act.verify();
    ipc.on("verify_game_integrity", { ok: false, checked: 9, failed: 1, missing: 3, bytes_checked: 1 });
    await act.verify();
    ipc.on("verify_game_integrity", fakeError("Install folder missing"));
    await act.verify();
    expect(lines).toEqual([
      ["All 9 files verified.", false],
      [failed, true],
      ["Install folder missing", true],
    ]);
  });

  it("uninstalls only once confirmed, reports a failure, and reads the library again either way", async () => {
    const { act, lines } = actions();
    const dialogs = useDialogStore();
    const answer = async (yes: boolean, message: string) => {
      const ran = act.uninstall(message);
      await flushPromises();
      expect(dialogs.confirmState?.request).toMatchObject({ title: "Uninstall Ember?", message, destructive: true });
      dialogs.answerConfirm(yes);
      return ran;
    };
    ipc.on("uninstall_owned_game", null).on("get_user_library_list", []);
    expect(await answer(false, "Gone for good.")).toBe(false);
    expect([ipc.callsOf("uninstall_owned_game"), ipc.callsOf("get_user_library_list")]).toEqual([[], []]);
    expect(await answer(true, "Gone for good.")).toBe(true);
    ipc.on("uninstall_owned_game", fakeError("Access denied"));
    expect(await answer(true, "Gone.")).toBe(true);
    expect(ipc.callsOf("uninstall_owned_game").map((c) => c.payload)).toEqual([
      { gameId: "g-o1", ownedGameId: "o1" },
      { gameId: "g-o1", ownedGameId: "o1" },
    ]);
    expect(ipc.callsOf("get_user_library_list")).toHaveLength(2);
    expect(lines).toEqual([["Access denied", true]]);
  });
});
