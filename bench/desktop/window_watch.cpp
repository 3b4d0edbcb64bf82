// Watches a whole program from outside, in the X display it runs in: the time
// from its start until its first window is shown, until that window first
// shows more than one colour (the page's first paint), and the peak memory of
// its processes (PSS summed over the tree, sampled every 20 ms on a thread of
// its own, so that a sample, which can take as long as 20 ms at start-up, does
// not hold up looking for the window and its paint every 2 ms). The same
// watch runs the minimal WebKitGTK program and the launcher itself, so both
// are measured the same way.
//   bench_desktop_window_watch LABEL COMMAND [ARG...]
// Prints "RESULT LABEL window_ms=… paint_ms=… peak_pss_kib=… processes=…"
// once the window has painted and PQ_BENCH_IDLE_MS (3000) have passed, then
// ends the program's process group.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The first client window the window manager lists that is viewable.
Window shown_client(Display* display) {
  static const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, windows[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.width > 1 && attributes.height > 1)
        found = windows[i];
    }
    XFree(data);
  }
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Whether the window shows more than one colour (sampled on a 16-pixel grid).
bool painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool more = false;
  for (int y = 0; y < attributes.height && !more; y += 16)
    for (int x = 0; x < attributes.width && !more; x += 16) more = XGetPixel(image, x, y) != first;
  XDestroyImage(image);
  return more;
}

// The peak PSS of a process tree, sampled every 20 ms until finish().
class MemorySampler {
 public:
  explicit MemorySampler(pid_t root)
      : thread_([this, root] {
          while (!stop_.load(std::memory_order_relaxed)) {
            const Clock::time_point began = Clock::now();
            auto [kib, count] = pq::bench::pss_kib_of_tree(root);
            if (kib > peak_kib_) peak_kib_ = kib, processes_ = count;
            std::this_thread::sleep_until(began + std::chrono::milliseconds(20));
          }
        }) {}
  MemorySampler(const MemorySampler&) = delete;
  MemorySampler& operator=(const MemorySampler&) = delete;
  ~MemorySampler() { finish(); }

  // Stops sampling; the peak and its process count are read after this.
  void finish() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }
  long peak_kib() const { return peak_kib_; }
  int processes() const { return processes_; }

 private:
  std::atomic<bool> stop_{false};
  long peak_kib_ = 0;
  int processes_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LABEL COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const int idle_ms = std::getenv("PQ_BENCH_IDLE_MS") ? std::atoi(std::getenv("PQ_BENCH_IDLE_MS")) : 3000;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_watch: no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  if (shown_client(display)) {
    std::fprintf(stderr, "window_watch: a window is already shown\n");
    return 1;
  }

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // The programs' own result lines are not this watch's.
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDOUT_FILENO);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(child, child);

  double window_ms = -1, paint_ms = -1;
  MemorySampler memory(child);
  Window window = 0;
  int status = 0;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (waitpid(child, &status, WNOHANG) == child) {
      memory.finish();
      if (paint_ms >= 0) {
        // The program ended by itself after its first paint.
        std::printf("RESULT %s window_ms=%.1f paint_ms=%.1f peak_pss_kib=%ld processes=%d\n", argv[1], window_ms,
                    paint_ms, memory.peak_kib(), memory.processes());
        return 0;
      }
      std::fprintf(stderr, "window_watch: %s ended before its window painted\n", argv[1]);
      return 1;
    }
    if (!window && (window = shown_client(display))) window_ms = ms_between(start, Clock::now());
    if (window && paint_ms < 0 && painted(display, window)) paint_ms = ms_between(start, Clock::now());
    if (paint_ms >= 0 && ms_between(start, now) > paint_ms + idle_ms) break;
    if (ms_between(start, now) > 60'000) {
      std::fprintf(stderr, "window_watch: %s showed no painted window within 60 s\n", argv[1]);
      memory.finish();
      kill(-child, SIGKILL);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  memory.finish();
  kill(-child, SIGTERM);
  for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(-child, SIGKILL);
  waitpid(child, &status, 0);
  // The program's helper processes end too before the next run starts, so
  // that their teardown is not timed with it.
  for (int i = 0; i < 500 && kill(-child, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("RESULT %s window_ms=%.1f paint_ms=%.1f peak_pss_kib=%ld processes=%d\n", argv[1], window_ms, paint_ms,
              memory.peak_kib(), memory.processes());
  XCloseDisplay(display);
  return 0;
}
