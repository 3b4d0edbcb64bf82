import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { constants as zlibConstants, deflateRawSync } from "node:zlib";
import { commands } from "@/ipc/commands";
import { refCounted, resetSubscriptionsForTests, subscribeOnce, unsubscribe } from "@/ipc/events";
import { FakeIpc, fakeError } from "@/ipc/fake";
import { NativeTransport } from "@/ipc/native";
import { NATIVE_EVENT_DOM_TYPE, type NativeEventDetail } from "@/ipc/protocol";
import { ApiError, invokeResult, unwrap } from "@/ipc/result";
import { setTransport } from "@/ipc/transport";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = new FakeIpc();
  setTransport(ipc);
  resetSubscriptionsForTests();
});

describe("result wrapper", () => {
  it("wraps answers and native error texts, and sends camelCase keys", async () => {
    ipc.on("forget_account", (p) => (p.userId === "u1" ? null : fakeError("Failed to save the account list")));
    expect(await commands.forgetAccount("u1")).toEqual({ status: "ok", data: null });
    expect(await commands.forgetAccount("u2")).toEqual({ status: "error", error: "Failed to save the account list" });
    expect(ipc.calls.map((c) => c.payload)).toEqual([{ userId: "u1" }, { userId: "u2" }]);
  });

  it("throws a genuine exception on instead of wrapping it", async () => {
    ipc.on("get_cart", () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(invokeResult("get_cart")).rejects.toBeInstanceOf(TypeError);
  });

  it("lets a plain command's rejection propagate", async () => {
    ipc.on("take_game_launch_request", fakeError("Command take_game_launch_request not allowed"));
    await expect(commands.takeGameLaunchRequest()).rejects.toBe("Command take_game_launch_request not allowed");
  });

  it("unwraps into ApiError with the status and the unauthorised test", () => {
    expect(unwrap({ status: "ok", data: 3 })).toBe(3);
    const cases: [string, number | undefined, boolean, string][] = [
      ["API error 401: {}", 401, true, "API error 401: {}"],
      ["Not authenticated", undefined, true, "Not authenticated"],
      ["API error 404: missing", 404, false, "API error 404: missing"],
      ["", undefined, false, "Unknown error"],
    ];
    for (const [text, status, unauthorised, message] of cases) {
      try {
        unwrap({ status: "error", error: text });
        expect.unreachable();
      } catch (e) {
        expect(e).toBeInstanceOf(ApiError);
        expect((e as ApiError).status).toBe(status);
        expect((e as ApiError).isUnauthorized).toBe(unauthorised);
        expect((e as ApiError).message).toBe(message);
      }
    }
  });
});

describe("native transport", () => {
  const answer = (status: number, body: string) =>
    vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) => new Response(body, { status }));

  it("posts the payload to the command's address and parses the answer", async () => {
    const fetcher = answer(200, '{"authenticated":false}');
    const t = new NativeTransport(window, fetcher as unknown as typeof fetch);
    expect(await t.invoke("auth_snapshot", {})).toEqual({ authenticated: false });
    const [url, init] = fetcher.mock.calls[0]!;
    expect(url).toBe("ipc://localhost/auth_snapshot");
    expect(init?.method).toBe("POST");
    expect(init?.body).toBe("{}");
  });

  it("answers null for an empty body and rejects with the error text otherwise", async () => {
    expect(
      await new NativeTransport(window, answer(200, "") as unknown as typeof fetch).invoke("logout", {}),
    ).toBeNull();
    const failing = new NativeTransport(
      window,
      answer(400, "command logout missing required key full") as unknown as typeof fetch,
    );
    await expect(failing.invoke("logout", {})).rejects.toBe("command logout missing required key full");
  });

  it("asks for coded bodies and reads a coded answer, its pieces cut anywhere, as the text it codes", async () => {
    // A body coded as the native side codes a large one: pieces coded apart,
    // each but the last ended by a sync flush; handed over a byte at a time,
    // so the decoded pieces cut characters of several bytes.
    const value = { games: Array.from({ length: 2000 }, (_, i) => ({ id: i, title: `Jeu ${i} — 漢字 é` })) };
    const text = JSON.stringify(value);
    const cut = [0, 7001, 30000, text.length];
    const coded = Buffer.concat(
      cut.slice(1).map((end, i) =>
        deflateRawSync(
          Buffer.from(text).subarray(Buffer.byteLength(text.slice(0, cut[i])), Buffer.byteLength(text.slice(0, end))),
          {
            finishFlush: end === text.length ? zlibConstants.Z_FINISH : zlibConstants.Z_SYNC_FLUSH,
          },
        ),
      ),
    );
    const byteByByte = () => {
      let at = 0;
      return new ReadableStream<Uint8Array>({
        pull(controller) {
          if (at === coded.length) controller.close();
          else controller.enqueue(new Uint8Array(coded.subarray(at, ++at)));
        },
      });
    };
    const fetcher = vi.fn(
      async (_url: RequestInfo | URL, _init?: RequestInit) =>
        new Response(byteByByte(), { status: 200, headers: { "X-Body-Coding": "deflate-raw" } }),
    );
    expect(
      await new NativeTransport(window, fetcher as unknown as typeof fetch).invoke("get_user_library_list", {}),
    ).toEqual(value);
    expect(fetcher.mock.calls[0]![1]?.headers).toMatchObject({
      "Content-Type": "application/json",
      "X-Accept-Body-Coding": "deflate-raw",
    });
    // Another coding, or none, is read as the text it is.
    const other = vi.fn(async () => new Response('{"a":1}', { status: 200, headers: { "X-Body-Coding": "gzip2" } }));
    expect(await new NativeTransport(window, other as unknown as typeof fetch).invoke("x", {})).toEqual({ a: 1 });
  });

  it("encodes plug-in command names as one path segment", async () => {
    const fetcher = answer(200, "null");
    await new NativeTransport(window, fetcher as unknown as typeof fetch).invoke("plugin:window|minimize", {});
    expect(fetcher.mock.calls[0]![0]).toBe("ipc://localhost/plugin%3Awindow%7Cminimize");
  });

  it.each<[string, (bodies: string[]) => (command: string, keep?: string) => Promise<unknown>]>([
    [
      "the native channel",
      (bodies) => {
        const t = new NativeTransport(window, (async () => new Response(bodies.shift()!)) as unknown as typeof fetch);
        return (command, keep) => t.invoke(command, {}, keep);
      },
    ],
    [
      "the fake one",
      (bodies) => {
        const fake = new FakeIpc().on("get_cart", () => JSON.parse(bodies.shift()!) as never);
        return (command, keep) => fake.invoke(command, {}, keep);
      },
    ],
  ])("answers a kept answer read again the same with the value read before (%s)", async (_, open) => {
    const ask = open(['[{"id":1}]', '[{"id":1}]', '[{"id":2}]', '[{"id":2}]', '[{"id":2}]', '[{"id":2}]']);
    const first = await ask("get_cart", "list");
    const again = await ask("get_cart", "list");
    expect(again).toBe(first);
    // Changed: read anew, and kept from then on.
    const changed = await ask("get_cart", "list");
    expect(changed).toEqual([{ id: 2 }]);
    expect(await ask("get_cart", "list")).toBe(changed);
    // Another name keeps its own; without a name every answer is read anew.
    const other = await ask("get_cart", "other");
    expect(other).toEqual(changed);
    expect(other).not.toBe(changed);
    expect(await ask("get_cart")).not.toBe(changed);
  });

  it("delivers only the named event from window CustomEvents until unlistened", async () => {
    const t = new NativeTransport(window);
    const seen: unknown[] = [];
    const unlisten = await t.listen("auth-offline-changed", (p) => seen.push(p));
    const send = (detail: NativeEventDetail | unknown) =>
      window.dispatchEvent(new CustomEvent(NATIVE_EVENT_DOM_TYPE, { detail }));
    send({ event: "auth-offline-changed", payload: { offline: true } });
    send({ event: "api-error", payload: { kind: "server" } });
    send("garbage");
    unlisten();
    send({ event: "auth-offline-changed", payload: { offline: false } });
    expect(seen).toEqual([{ offline: true }]);
  });
});

describe("event subscriptions", () => {
  afterEach(() => vi.restoreAllMocks());

  it("subscribes once per key however often it is asked", async () => {
    const handler = vi.fn();
    await Promise.all([subscribeOnce("k", "ws-status", handler), subscribeOnce("k", "ws-status", handler)]);
    await subscribeOnce("k", "ws-status", handler);
    expect(ipc.listenerCount("ws-status")).toBe(1);
    ipc.emit("ws-status", { connected: true });
    expect(handler).toHaveBeenCalledTimes(1);
    await unsubscribe("k");
    expect(ipc.listenerCount("ws-status")).toBe(0);
  });

  it("logs and answers null without an event channel, and may try again later", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.eventsAvailable = false;
    expect(await subscribeOnce("k", "ws-status", () => undefined)).toBeNull();
    expect(warn).toHaveBeenCalled();
    ipc.eventsAvailable = true;
    expect(await subscribeOnce("k", "ws-status", () => undefined)).not.toBeNull();
  });

  it("keeps a reference-counted subscription while any user holds it", async () => {
    const sub = refCounted("download-progress", () => undefined);
    sub.acquire();
    sub.acquire();
    await Promise.resolve();
    expect(ipc.listenerCount("download-progress")).toBe(1);
    sub.release();
    await Promise.resolve();
    expect(ipc.listenerCount("download-progress")).toBe(1);
    sub.release();
    sub.release();
    await new Promise((r) => setTimeout(r, 0));
    expect(ipc.listenerCount("download-progress")).toBe(0);
    expect(sub.users).toBe(0);
  });
});
