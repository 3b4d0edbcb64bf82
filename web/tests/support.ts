import { createPinia, setActivePinia } from "pinia";
import { FakeIpc } from "@/ipc/fake";
import { resetSubscriptionsForTests } from "@/ipc/events";
import { setTransport } from "@/ipc/transport";
import { i18n } from "@/i18n";

/** A fresh store set over a fresh fake IPC. */
export function freshApp(): FakeIpc {
  const ipc = new FakeIpc();
  setTransport(ipc);
  resetSubscriptionsForTests();
  setActivePinia(createPinia());
  i18n.global.locale.value = "en";
  return ipc;
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
