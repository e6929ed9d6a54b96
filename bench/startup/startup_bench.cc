// Start-up and idle-memory benchmark of the real program.
//
// For each run: starts the program, polls the screen until a probe pixel turns
// into the colour it is waiting for, and records the time since the process
// was started. Two probes: "first-paint" (default), a pixel in the middle of
// the window turning into the page's white background (the page's first paint
// replaces the toolkit's grey); "main-screen", a pixel in the sidebar turning
// into the sidebar's #fafafa, which only the main screen paints there (the
// loading screen and the first-run setup are white), so the run needs an API
// key stored beforehand. After the last run it lets the program sit idle and sums the
// proportional set size (PSS) of the program and its WebKit helper processes.
//
// Run it through bench/startup/run.sh, which provides Xvfb and a session bus.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
  int x, y;
  unsigned long rgb;
};

unsigned long pixel_at(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

pid_t start(const std::string& program) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// The program and every process below it (WebKit's web and network processes).
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent);
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench PROGRAM [RUNS] [IDLE_SECONDS] [first-paint|main-screen]\n");
    return 2;
  }
  std::string program = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  const std::string target = argc > 4 ? argv[4] : "first-paint";
  if (target != "first-paint" && target != "main-screen") {
    std::fprintf(stderr, "startup_bench: unknown target %s\n", target.c_str());
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup_bench: no display\n");
    return 2;
  }
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  // The window opens centred at its default 1024 x 768; its middle shows the
  // page's white background once painted. The main screen's sidebar is 16 rem
  // (256 px) wide at the window's left edge; halfway down it is empty.
  const int left = (width - 1024) / 2;
  const Probe probe = target == "main-screen" ? Probe{left + 128, height / 2, 0xFAFAFA}
                                              : Probe{width / 2, height / 2 + 60, 0xFFFFFF};
  const char* what = target == "main-screen" ? "main screen painted" : "first paint";

  std::vector<double> times;
  for (int run = 0; run <= runs; ++run) {
    while (pixel_at(display, probe.x, probe.y) == probe.rgb) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto started = Clock::now();
    pid_t pid = start(program);
    bool painted = false;
    while (Clock::now() - started < std::chrono::seconds(30)) {
      if (pixel_at(display, probe.x, probe.y) == probe.rgb) {
        painted = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!painted) {
      std::fprintf(stderr, "run %d: no %s within 30 s\n", run, what);
      stop(pid);
      return 1;
    }
    // The first run warms the session (portal, fonts, caches) and is not counted.
    if (run > 0) times.push_back(ms);
    std::printf("run %d: %s after %.1f ms%s\n", run, what, ms, run == 0 ? " (warm-up, not counted)" : "");
    if (run < runs) {
      stop(pid);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    long total = 0;
    for (pid_t member : process_tree(pid)) {
      std::ifstream comm("/proc/" + std::to_string(member) + "/comm");
      std::string name;
      std::getline(comm, name);
      long kib = pss_kib(member);
      total += kib;
      std::printf("  %-24s %7.1f MB PSS\n", name.c_str(), kib / 1024.0);
    }
    std::printf("idle memory after %d s: %.1f MB PSS in all\n", idle_seconds, total / 1024.0);
    stop(pid);
  }
  std::sort(times.begin(), times.end());
  std::printf("start to %s over %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", what, times.size(),
              times[times.size() / 2], times.front(), times.back());
  XCloseDisplay(display);
  return 0;
}
