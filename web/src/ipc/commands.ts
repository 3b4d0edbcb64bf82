// Command bindings of the web interface: one function per native command,
// positional arguments sent as one object with camelCase keys. Every command
// the native command table implements comes from the generated bindings; the
// wrappers below stand in for commands that have no native body yet and go
// away as their commands land (a test fails while a wrapper shares a
// generated binding's name). Events likewise: the generated map names every
// event the native side emits, the pending ones below those it does not emit
// yet. This module and the generated one are the only places that spell
// command and event names.

import { commands as generated, nativeEvents } from "./generated/commands";

/** Wrappers for catalogue commands whose native side has not landed yet. */
export const pendingCommands = {} as const;

export const commands = { ...pendingCommands, ...generated };

/** Events the web interface listens to that the native side does not emit yet. */
export const pendingEvents = {} as const;

/** Native event names the web interface listens to. */
export const events = { ...pendingEvents, ...nativeEvents };
