// Channel throughput of the real shell: a worker thread sends N messages
// through one channel as fast as it can; the page checks that each arrives
// once and in order and reports how long the whole run took, measured in the
// page from the call to the last message.
//
//   bench/channel/run.sh [MESSAGES] [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/app_configuration.h"
#include "shell/shell.h"

namespace qb::generated {
// Defined in the source generated at build time; its table goes to build_app_context in main.
shell::AssetTable embedded_asset_table();
}

namespace {

// For each round, the page creates a channel whose callback checks that messages arrive as 0, 1, 2
// in turn. It starts the clock and asks the native side to stream. It stops the clock only after
// both the invoke has returned and the last message has arrived, so ms covers the whole delivery.
constexpr const char* kDriver = R"JS(
window.addEventListener("load", async () => {
  const ipc = window.__QB_IPC__;
  const { count, rounds } = await ipc.invoke("bench_config", {});
  for (let round = 0; round < rounds; round++) {
    let next = 0, inOrder = true, finish;
    const done = new Promise((resolve) => (finish = resolve));
    const id = ipc.createChannel((message) => {
      if (message !== next) inOrder = false;
      if (++next === count) finish();
    });
    const started = performance.now();
    await ipc.invoke("bench_stream", { count, onEvent: { __qbChannel: id } });
    await done;
    const ms = performance.now() - started;
    await ipc.invoke("bench_report", { round, count, ms, inOrder });
  }
  await ipc.invoke("bench_done", {});
});
)JS";

// Adds only the driver script to the page and handles no component calls, so every bench command
// reaches the invoke handler.
class DriverComponent final : public qb::shell::Component {
 public:
  std::string name() const override { return "bench"; }
  std::string page_script() const override { return kDriver; }
  bool handle(qb::shell::ComponentCall&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 200000;
  const long rounds = argc > 2 ? std::atol(argv[2]) : 5;
  qb::shell::set_process_arguments(argc, argv);

  qb::shell::ShellBuilder builder;
  builder.component(std::make_unique<DriverComponent>());
  // Set by the setup hook; bench_done dereferences it, so the hook must have run before the page
  // finishes.
  qb::shell::AppHandle* app = nullptr;
  builder.setup_hook([&](qb::shell::AppHandle& handle) -> qb::Result<qb::Unit, qb::shell::Failure> {
    app = &handle;
    return qb::Unit{};
  });
  builder.invoke_handler([&](qb::shell::Invocation& call) {
    if (call.command == "bench_config") {
      call.reply->resolve(nlohmann::json{{"count", count}, {"rounds", rounds}}.dump());
    } else if (call.command == "bench_stream") {
      // Takes the channel that the page created, by the id it sent as onEvent.__qbChannel.
      auto channel = call.claim_channel(call.args["onEvent"]["__qbChannel"].get<std::uint64_t>());
      // The sends run on a detached thread so the handler returns at once. The reply resolves only
      // after all n sends, so the page's invoke settles after the last send.
      std::thread([channel, reply = call.reply, n = call.args["count"].get<long>()] {
        for (long i = 0; i < n; ++i) channel->send(std::to_string(i));
        reply->resolve("null");
      }).detach();
    } else if (call.command == "bench_report") {
      const auto& a = call.args;
      double ms = a["ms"].get<double>();
      // Throughput is count divided by seconds: 200000 messages in 400 ms gives 200000 / 0.4 =
      // 500000 messages/s.
      std::printf("round %ld: %ld messages in %.1f ms = %.0f messages/s, %s\n", a["round"].get<long>(),
                  a["count"].get<long>(), ms, a["count"].get<double>() / (ms / 1000.0),
                  a["inOrder"].get<bool>() ? "all in order" : "OUT OF ORDER");
      // Flushed each round so every line appears before the run ends, even when stdout is a pipe.
      std::fflush(stdout);
      call.reply->resolve("null");
    } else if (call.command == "bench_done") {
      // Answered before exit so the page's last call does not stay open.
      call.reply->resolve("null");
      app->exit(0);
    } else {
      return false;
    }
    return true;
  });

  auto status =
      qb::shell::run_shell(std::move(builder), qb::config::build_app_context(qb::generated::embedded_asset_table()));
  std::fflush(stdout);
  // _Exit skips static destructors and atexit handlers, hence the explicit flush; a failed status
  // exits with 1.
  std::_Exit(status.ok() ? status.value() : 1);
}
