// Window and application operations of the desktop framework, carried as
// plug-in commands over the same transport.
import { transport } from "./transport";

const call = (plugin: string, command: string, payload: Record<string, unknown> = {}) =>
  transport().invoke(`plugin:${plugin}|${command}`, payload);

const main = { label: "main" };

export const framework = {
  appVersion: () => call("app", "version") as Promise<string>,
  platform: () => call("os", "platform") as Promise<string>,
  osVersion: () => call("os", "version") as Promise<string>,
  osArch: () => call("os", "arch") as Promise<string>,
  minimize: () => call("window", "minimize", main),
  toggleMaximize: () => call("window", "toggle_maximize", main),
  unmaximize: () => call("window", "unmaximize", main),
  isMaximized: () => call("window", "is_maximized", main) as Promise<boolean>,
  isFullscreen: () => call("window", "is_fullscreen", main) as Promise<boolean>,
  setFullscreen: (value: boolean) => call("window", "set_fullscreen", { ...main, value }),
  close: () => call("window", "close", main),
  currentMonitor: () =>
    call("window", "current_monitor", main) as Promise<{
      size: { width: number; height: number };
      position: { x: number; y: number };
      scaleFactor: number;
      workArea?: { position: { x: number; y: number }; size: { width: number; height: number } };
    } | null>,
  setLogicalSize: (width: number, height: number) =>
    call("window", "set_size", { ...main, value: { Logical: { width, height } } }),
  setPhysicalPosition: (x: number, y: number) =>
    call("window", "set_position", { ...main, value: { Physical: { x, y } } }),
  startDragging: () => call("window", "start_dragging", main),
  notificationPermissionGranted: () => call("notification", "is_permission_granted") as Promise<boolean | null>,
  requestNotificationPermission: () =>
    call("notification", "request_permission") as Promise<"granted" | "denied" | "prompt" | "default">,
};
