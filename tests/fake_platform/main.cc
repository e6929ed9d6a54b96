// fake-platform: runs the local stand-in for the compliance platform.
//   fake-platform [--port N] [--fast] [--delay-ms N] [--first-delay-ms N]
//                 [--slow-delay-ms N] [--api-prefix /v1] [--record FILE] [--quiet]
// Prints "LISTENING 127.0.0.1:PORT" on stdout once it accepts connections.

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "fake_platform.h"

namespace {

void usage(std::FILE* to) {
  std::fputs(
      "usage: fake-platform [options]\n"
      "  --port N            port on 127.0.0.1 (default 8787; 0 picks a free one)\n"
      "  --fast              no pauses in streamed replies\n"
      "  --delay-ms N        pause between streamed text pieces (default 40)\n"
      "  --first-delay-ms N  pause before the first streamed event (default 300)\n"
      "  --slow-delay-ms N   pause between pieces of a \"!slow\" reply (default 1000)\n"
      "  --api-prefix P      path of the proxy base address (default /v1)\n"
      "  --record FILE       append every request to FILE as one JSON line\n"
      "  --quiet             no per-request line on stderr\n",
      to);
}

bool parse_int(const std::string& s, int& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  qb::fake::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](int& out) {
      std::string text;
      return value(text) && parse_int(text, out);
    };
    bool ok = true;
    if (arg == "--port")
      ok = number(options.port) && options.port <= 65535;
    else if (arg == "--fast")
      options.first_delay_ms = options.delta_delay_ms = options.slow_delay_ms = 0;
    else if (arg == "--delay-ms")
      ok = number(options.delta_delay_ms);
    else if (arg == "--first-delay-ms")
      ok = number(options.first_delay_ms);
    else if (arg == "--slow-delay-ms")
      ok = number(options.slow_delay_ms);
    else if (arg == "--api-prefix")
      ok = value(options.api_prefix);
    else if (arg == "--record")
      ok = value(options.record_file);
    else if (arg == "--quiet")
      options.quiet = true;
    else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "fake-platform: bad argument " << arg << "\n";
      usage(stderr);
      return 2;
    }
  }

  // Handle SIGINT/SIGTERM on a thread of our own so that streams end cleanly
  // and the record file is complete. Block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    qb::fake::FakePlatform platform(options);
    int port = platform.bind();
    if (port < 0) {
      std::cerr << "fake-platform: cannot listen on 127.0.0.1:" << options.port << "\n";
      return 1;
    }
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      platform.stop();
      // A signal that came before serving began cannot stop the server.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      std::_Exit(0);
    });
    waiter.detach();
    std::cout << "LISTENING 127.0.0.1:" << port << std::endl;
    platform.serve();
    platform.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake-platform: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
