#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/command_dispatcher.h"
#include "app/setup.h"
#include "app/task_pool.h"
#include "build_settings.h"
#include "config/app_configuration.h"
#include "platform/curl/curl_http_client.h"
#include "platform/libsecret/secret_service_store.h"
#include "platform/program_file.h"
#include "platform/thread_with_stack.h"
#include "platform/url_opener.h"
#include "shell/components.h"
#include "updater/file_replacement.h"
#include "updater/updater_component.h"

namespace qb::generated {
shell::AssetTable embedded_asset_table();
}

namespace qb::app {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// The exit status when the update is installed but the new program cannot be started.
constexpr int kRelaunchFailed = 1;

[[noreturn]] void end_process(int status) {
  // A download cut off here must not leave its half-written file beside the program.
  updater::FileReplacement::discard_unfinished();
  std::fflush(stdout);
  std::fflush(stderr);
  // Running command tasks (a reply still streaming, say) must not hold up the exit.
  std::_Exit(status);
}

// Set by the updater on a worker just before it ends the event loop; the new
// program starts once the loop has ended and the page's storage is written.
std::optional<std::string> installed_program;

std::unique_ptr<shell::Component> make_updater() {
  // A pool of its own, off the dispatcher's; it adds a worker whenever all are
  // busy, so a stalled download holds up neither a check nor a chat.
  static TaskPool update_tasks(1);
  updater::UpdaterServices services;
  platform::curl::CurlClientOptions options;
  options.stall_timeout = std::chrono::seconds(60);  // a download that stalls fails instead of waiting
  services.http_client_factory = platform::curl::curl_http_client_factory(options);
  services.run_task = [](std::function<void()> task, std::shared_ptr<shell::Reply> call) {
    update_tasks.post(std::move(task), std::move(call));
  };
  services.install_target = []() -> Result<std::string, updater::UpdateFailure> {
    auto file = platform::running_program_file();
    if (!file.ok()) return updater::UpdateFailure{std::move(file).error().message};
    return std::move(file).value();
  };
  // What earlier runs that ended during a download left beside the program.
  update_tasks.post([] {
    if (auto file = platform::running_program_file(); file.ok()) updater::FileReplacement::remove_stale(file.value());
  });
  services.on_installed = [](const std::string& program) { installed_program = program; };
  return updater::make_updater_component(std::move(services));
}

}  // namespace

void run() {
  // Before anything else starts: a second launch only shows the running program.
  auto launch = shell::claim_session(settings::kAppIdentifier);
  if (!launch.ok()) {
    std::fprintf(stderr, "error running QuillBrook Desktop: %s\n", launch.error().message.c_str());
    end_process(101);
  }
  if (launch.value() == shell::Launch::kHandedOver) end_process(0);

  shell::ShellBuilder builder;
  builder.component(shell::make_app_component())
      .component(shell::make_window_component())
      .component(shell::make_opener_component())
      .component(make_updater());

  // The dispatcher and the services it uses live as long as the process.
  static platform::SecretServiceStore credential_store;
  credential_store.connect_in_background();
  Services services;
  services.app_identifier = settings::kAppIdentifier;
  services.credential_store = &credential_store;
  // Network commands: a fresh libcurl client per call (proxies from the
  // environment), and the platform's two addresses.
  services.http_client_factory = platform::curl::curl_http_client_factory();
  services.platform_api_base = settings::kPlatformApiBase;
  services.platform_app_base = settings::kPlatformAppBase;
  // Sign-in: the authorization page opens in the desktop's browser.
  services.open_url = platform::open_url_with_default_handler;
  services.oauth_authorize_url = settings::kOauthAuthorizeUrl;
  services.oauth_token_url = settings::kOauthTokenUrl;
  static CommandDispatcher dispatcher(std::move(services));
  builder.invoke_handler(dispatcher.handler()).setup_hook(setup_app).second_launch_hook(handle_second_launch);

  shell::AssetTable assets = generated::embedded_asset_table();
  std::optional<shell::AppContext> context;
  auto started = platform::run_on_thread_with_stack("app-context", kContextThreadStack, [&] {
    try {
      context.emplace(config::build_app_context(std::move(assets)));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the generated application context failed while it was being created: %s\n", e.what());
    }
  });
  if (!started.ok()) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().message.c_str());
    end_process(101);
  }
  if (!context) end_process(101);

  auto status = shell::run_shell(std::move(builder), std::move(*context));
  if (!status.ok()) {
    std::fprintf(stderr, "error running QuillBrook Desktop: %s\n", status.error().message.c_str());
    end_process(101);
  }
  if (installed_program) {
    if (auto started = platform::start_program(*installed_program); !started.ok()) {
      std::fprintf(stderr, "the updated program did not start: %s\n", started.error().message.c_str());
      end_process(kRelaunchFailed);
    }
  }
  end_process(status.value());
}

void app_main() { run(); }

}  // namespace qb::app
