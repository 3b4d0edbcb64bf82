import { onMounted, onUnmounted, ref } from "vue";

// One 1-second tick shared by every mounted countdown: the first to mount
// starts it, the last to unmount stops it.
const now = ref(Date.now());
let users = 0;
let timer: ReturnType<typeof setInterval> | null = null;

export function useStoreClock() {
  onMounted(() => {
    if (users++ === 0) {
      now.value = Date.now();
      timer = setInterval(() => (now.value = Date.now()), 1000);
    }
  });
  onUnmounted(() => {
    if (--users === 0 && timer) {
      clearInterval(timer);
      timer = null;
    }
  });
  return now;
}

/** Whether the shared tick is running (for tests). */
export const clockRunning = () => timer !== null;
