import { defineStore } from "pinia";
import { framework } from "@/ipc/framework";

/** The launcher's window and what the system grants it. */
export const useDesktopStore = defineStore("desktop", () => {
  /** The operating system: "windows", "macos", "linux"… */
  const platform = () => framework.platform();
  const isMaximized = () => framework.isMaximized();
  const minimize = () => framework.minimize();
  const close = () => framework.close();
  const startDragging = () => framework.startDragging();

  /** Maximise or restore; a full-screen window leaves full screen instead,
   *  and is restored if it was maximised before. */
  async function maximize(): Promise<void> {
    if (await framework.isFullscreen()) {
      await framework.setFullscreen(false);
      if (await framework.isMaximized()) await framework.unmaximize();
    } else {
      await framework.toggleMaximize();
    }
  }

  /** The monitor the window is on, null when unknown. */
  const currentMonitor = () => framework.currentMonitor();

  /** Whether system notifications may show, asking the system when it has
   *  not said yet. */
  async function notificationsPermitted(): Promise<boolean> {
    if ((await framework.notificationPermissionGranted()) === true) return true;
    return (await framework.requestNotificationPermission()) === "granted";
  }

  return { platform, isMaximized, minimize, close, startDragging, maximize, currentMonitor, notificationsPermitted };
});
