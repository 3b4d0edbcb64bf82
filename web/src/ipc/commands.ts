// Command bindings of the web interface: one function per native command,
// positional arguments sent as one object with camelCase keys, all of them
// generated from the native command table; the events likewise. This module
// and the generated one are the only places that spell command and event
// names.

import { commands as generated, nativeEvents } from "./generated/commands";

export const commands = generated;

/** Native event names the web interface listens to. */
export const events = nativeEvents;
