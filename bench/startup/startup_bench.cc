// Start-up and idle-memory benchmark of the real program against a floor.
//
// The floor (floor.cc) is the least a GTK + WebKitGTK program does to show a
// page; the program and the floor are started alternately in one session, so
// both figures see the same machine, and the bench prints their ratios. For
// each run: starts the process, polls the screen until a probe pixel turns
// into the colour it is waiting for, and records the time since the process
// was started. The floor is always timed to its first paint. Two probes: "first-paint" (default), a pixel in the middle
// of the window turning into the page's white background (the page's first paint replaces the toolkit's grey);
// "main-screen", a pixel in the sidebar turning into the sidebar's #fafafa, which only the main screen paints there
// (the loading screen and the first-run setup are white), so the run needs an API key stored beforehand. After the last
// run of each it lets the process sit idle and sums the proportional set size (PSS) of it and its WebKit helper
// processes.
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

// A long saved history on a busy machine can take tens of seconds.
constexpr int kPaintLimitSeconds = 120;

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

struct Subject {
  const char* name;
  std::string program;
  Probe probe;
  const char* what;
  std::vector<double> times;
  double pss_mb = 0;
};

// One start: waits for the probe's colour to be gone from the screen (the
// previous process's window closed), starts the process and times the probe.
// Returns the process (still running) or -1 when it never painted.
pid_t time_start(Display* display, Subject& subject, int run, double& ms) {
  const Probe& probe = subject.probe;
  while (pixel_at(display, probe.x, probe.y) == probe.rgb) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto started = Clock::now();
  pid_t pid = start(subject.program);
  bool painted = false;
  while (Clock::now() - started < std::chrono::seconds(kPaintLimitSeconds)) {
    if (pixel_at(display, probe.x, probe.y) == probe.rgb) {
      painted = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!painted) {
    std::fprintf(stderr, "%s run %d: no %s within %d s\n", subject.name, run, subject.what, kPaintLimitSeconds);
    stop(pid);
    return -1;
  }
  std::printf("%-7s run %d: %s after %.1f ms%s\n", subject.name, run, subject.what, ms,
              run == 0 ? " (warm-up, not counted)" : "");
  return pid;
}

double idle_pss_mb(const Subject& subject, pid_t pid, int idle_seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  long total = 0;
  for (pid_t member : process_tree(pid)) {
    std::ifstream comm("/proc/" + std::to_string(member) + "/comm");
    std::string name;
    std::getline(comm, name);
    long kib = pss_kib(member);
    total += kib;
    std::printf("  %-7s %-24s %7.1f MB PSS\n", subject.name, name.c_str(), kib / 1024.0);
  }
  std::printf("%-7s idle memory after %d s: %.1f MB PSS in all\n", subject.name, idle_seconds, total / 1024.0);
  return total / 1024.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench PROGRAM FLOOR [RUNS] [IDLE_SECONDS] [first-paint|main-screen]\n");
    return 2;
  }
  int runs = argc > 3 ? std::atoi(argv[3]) : 10;
  int idle_seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  const std::string target = argc > 5 ? argv[5] : "first-paint";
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
  const Probe first_paint{width / 2, height / 2 + 60, 0xFFFFFF};
  Subject floor{"floor", argv[2], first_paint, "first paint", {}};
  Subject program{"program",
                  argv[1],
                  target == "main-screen" ? Probe{left + 128, height / 2, 0xFAFAFA} : first_paint,
                  target == "main-screen" ? "main screen painted" : "first paint",
                  {}};

  // Alternately, so that a slow spell of the machine falls on both. The first
  // run of each warms the session (portal, fonts, caches) and is not counted.
  for (int run = 0; run <= runs; ++run) {
    for (Subject* subject : {&floor, &program}) {
      double ms = 0;
      pid_t pid = time_start(display, *subject, run, ms);
      if (pid < 0) return 1;
      if (run > 0) subject->times.push_back(ms);
      if (run == runs) subject->pss_mb = idle_pss_mb(*subject, pid, idle_seconds);
      stop(pid);
    }
  }
  for (const Subject* subject : {&floor, &program}) {
    auto times = subject->times;
    std::sort(times.begin(), times.end());
    std::printf("%-7s start to %s over %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", subject->name,
                subject->what, times.size(), median(times), times.front(), times.back());
  }
  // The ratio of each alternating pair shows the spread that the medians hide.
  std::vector<double> ratios;
  for (size_t i = 0; i < program.times.size(); ++i) ratios.push_back(program.times[i] / floor.times[i]);
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio program %s / floor first paint: %.2fx (medians); per pair median %.2fx, min %.2fx, max %.2fx\n",
              program.what, median(program.times) / median(floor.times), median(ratios), ratios.front(), ratios.back());
  std::printf("ratio idle PSS program / floor: %.2fx (%.1f MB / %.1f MB)\n", program.pss_mb / floor.pss_mb,
              program.pss_mb, floor.pss_mb);
  XCloseDisplay(display);
  return 0;
}
