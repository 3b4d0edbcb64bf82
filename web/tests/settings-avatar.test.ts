import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import { i18n } from "@/i18n";
import AccountSection from "@/shell/settings/AccountSection.vue";
import AvatarEditor from "@/shell/settings/AvatarEditor.vue";
import { avatarErrorKey, cropBox, refuseFile } from "@/shell/settings/avatar";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";

// Decoding and drawing need a real canvas: the picture is a stand-in here.
vi.mock("@/platform/avatar-image", () => ({
  decodePicture: vi.fn(async (file: File) => {
    if (file.name === "broken.png") throw new Error("unreadable picture");
    return { source: {}, width: 800, height: 600, url: "blob:picture" };
  }),
  renderAvatar: vi.fn(() => "data:image/webp;base64,AAAA"),
}));

const t = (key: string) => i18n.global.t(key);

describe("avatar checks", () => {
  it.each<[string, number, string | null]>([
    ["image/png", 1000, null],
    ["image/jpeg", 10 * 1024 * 1024, null],
    ["image/webp", 10 * 1024 * 1024 + 1, "avatar_too_large"],
    ["image/gif", 1000, "avatar_type"],
    ["", 1000, "avatar_type"],
  ])("a %j file of %d bytes is refused for %j", (type, size, refused) => {
    expect(refuseFile({ type, size })).toBe(refused);
  });

  it.each<[string, string]>([
    ["API error 413: avatar_too_large", "That picture is too large. Try a smaller one."],
    ["avatar_type", "Only PNG, JPEG and WebP pictures are accepted."],
    ["media_storage_unconfigured", "Avatar uploads are unavailable right now. Try again later."],
    ["Request failed: error sending request", "Could not save your avatar."],
  ])("the error %j reads %j", (error, text) => {
    expect(t(avatarErrorKey(error))).toBe(text);
  });

  it.each<[number, number, number, { x: number; y: number }, { x: number; y: number; size: number }]>([
    [800, 600, 1, { x: 0, y: 0 }, { x: 100, y: 0, size: 600 }],
    [800, 600, 1, { x: -1, y: 0 }, { x: 0, y: 0, size: 600 }],
    [800, 600, 2, { x: 1, y: 1 }, { x: 500, y: 300, size: 300 }],
    [600, 800, 1, { x: 5, y: -5 }, { x: 0, y: 0, size: 600 }],
  ])("a %dx%d picture at zoom %d moved %o keeps %o", (w, h, zoom, pan, box) => {
    expect(cropBox(w, h, zoom, pan)).toEqual(box);
  });
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    offline: false,
    user: { id: "ada", email: null, name: "Ada", pseudo: "ada", avatar_url: "https://cdn/old.webp" },
  });
});

function editor() {
  return mount(AvatarEditor, {
    global: { plugins: [getActivePinia()!, i18n], stubs: { teleport: true } },
    attachTo: document.body,
  });
}
async function pick(w: ReturnType<typeof editor>, file: File) {
  const input = w.get('[data-testid="avatar-file"]');
  Object.defineProperty(input.element, "files", { value: [file], configurable: true });
  await input.trigger("change");
  await flushPromises();
}
const file = (name: string, type: string, bytes = 100) => new File([new Uint8Array(bytes)], name, { type });
const status = (w: ReturnType<typeof editor>) => w.get('[data-testid="avatar-status"]').text();

describe("avatar editor", () => {
  it.each<[string, File, string]>([
    ["a GIF", file("a.gif", "image/gif"), "Only PNG, JPEG and WebP pictures are accepted."],
    ["an 11 MB PNG", file("big.png", "image/png", 11 * 1024 * 1024), "That picture is too large. Try a smaller one."],
    ["a PNG that does not decode", file("broken.png", "image/png"), "That file could not be read as a picture."],
  ])("refuses %s before any call", async (_name, f, text) => {
    const w = editor();
    await pick(w, f);
    expect(status(w)).toBe(text);
    expect(w.find('[data-testid="avatar-crop-view"]').exists()).toBe(false);
    expect(ipc.callsOf("set_account_avatar")).toHaveLength(0);
    w.unmount();
  });

  it("closes the crop on Escape, as a dialog, and sends nothing", async () => {
    const w = editor();
    await pick(w, file("me.png", "image/png"));
    const crop = w.get('[role="dialog"]');
    expect(crop.attributes("aria-modal")).toBe("true");
    expect(crop.text()).toContain("Crop your picture");
    await crop.trigger("keydown", { key: "Escape" });
    expect(w.find('[data-testid="avatar-crop-view"]').exists()).toBe(false);
    expect(ipc.callsOf("set_account_avatar")).toHaveLength(0);
    w.unmount();
  });

  it("crops a picked picture and sends it as WebP, then takes the answer's address", async () => {
    ipc.on("set_account_avatar", { avatar_url: "https://cdn/new.webp" });
    const w = editor();
    await pick(w, file("me.png", "image/png"));
    expect(w.find('[data-testid="avatar-crop-view"]').exists()).toBe(true);
    await w.get('[data-testid="avatar-crop-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("set_account_avatar")[0]!.payload).toEqual({ image: "data:image/webp;base64,AAAA" });
    expect(useSessionStore().user?.avatar_url).toBe("https://cdn/new.webp");
    expect(status(w)).toBe("Avatar updated.");
    w.unmount();
  });

  it("removal shows at once and comes back when the command fails", async () => {
    let fail = true;
    ipc.on("remove_account_avatar", () => (fail ? fakeError("media_storage_unconfigured") : { avatar_url: null }));
    const w = editor();
    const session = useSessionStore();
    await w.get('[data-testid="avatar-remove"]').trigger("click");
    expect(session.user?.avatar_url).toBeNull();
    await flushPromises();
    expect(session.user?.avatar_url).toBe("https://cdn/old.webp");
    expect(status(w)).toBe("Avatar uploads are unavailable right now. Try again later.");
    fail = false;
    await w.get('[data-testid="avatar-remove"]').trigger("click");
    await flushPromises();
    expect(session.user?.avatar_url).toBeNull();
    expect(status(w)).toBe("Avatar removed.");
    w.unmount();
  });

  it("signed out, offers no upload: a picked picture would have no account to go to", async () => {
    useSessionStore().user = null;
    const w = editor();
    expect(w.get('[data-testid="avatar-upload"]').attributes("disabled")).toBeDefined();
    expect(w.find('[data-testid="avatar-remove"]').exists()).toBe(false);
    w.unmount();
  });

  it("offline, says to reconnect and sends nothing", async () => {
    useSessionStore().offline = true;
    const w = editor();
    expect(w.get('[data-testid="avatar-offline"]').text()).toBe("Reconnect to change your avatar.");
    expect(w.get('[data-testid="avatar-upload"]').attributes("disabled")).toBeDefined();
    w.unmount();
  });
});

describe("account section", () => {
  it.each<[string, string | null | undefined, string | null]>([
    [
      "takes the profile's new address over the one restored from the cache",
      "https://cdn/now.webp",
      "https://cdn/now.webp",
    ],
    ["takes a removed picture", null, null],
    ["keeps the record's address when the profile does not say", undefined, "https://cdn/old.webp"],
  ])("opening it %s", async (_name, answered, shown) => {
    ipc
      // The backend names the account by its own id, not the sign-in's.
      .on("get_auth_profile", {
        id: "backend-ada",
        email: "ada@example.com",
        name: "Ada",
        pseudo: "ada",
        avatar_url: answered,
      })
      .on("get_user_devices", { devices: [] })
      .on("get_account_profile", { country: null, birthdate: null, complete: false });
    const w = mount(AccountSection, { global: { plugins: [getActivePinia()!, i18n] }, attachTo: document.body });
    await flushPromises();
    expect(useSessionStore().user?.avatar_url).toBe(shown);
    w.unmount();
  });

  it("leaves the record of an account signed in while the profile was read", async () => {
    ipc.on("get_auth_profile", () => {
      useSessionStore().user = { id: "grace", email: null, name: null, pseudo: "grace", avatar_url: null };
      return { id: "backend-ada", email: null, name: null, pseudo: "ada", avatar_url: "https://cdn/a.webp" };
    });
    const w = mount(AccountSection, { global: { plugins: [getActivePinia()!, i18n] }, attachTo: document.body });
    await flushPromises();
    expect(useSessionStore().user).toMatchObject({ id: "grace", avatar_url: null });
    w.unmount();
  });
});
