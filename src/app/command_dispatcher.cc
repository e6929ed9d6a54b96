#include "app/command_dispatcher.h"

#include <exception>
#include <utility>

#include "app/answer.h"

namespace qb::app {

namespace {

// Runs one command and answers its call. An exception cannot cross the
// command boundary: it becomes a plain-text rejection.
void run_and_answer(const CommandEntry& entry, const Args& args, const Services& services, shell::Reply& reply) {
  try {
    answer_with(reply, entry.run(args, services));
  } catch (const std::exception& e) {
    reply.reject_text("command `" + std::string(entry.name) + "` failed: " + e.what());
  } catch (...) {
    reply.reject_text("command `" + std::string(entry.name) + "` failed");
  }
}

}  // namespace

CommandDispatcher::CommandDispatcher(Services services, std::vector<CommandEntry> table, std::size_t worker_threads)
    : table_(std::move(table)), services_(std::move(services)), pool_(worker_threads) {}

bool CommandDispatcher::dispatch(shell::Invocation& call) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : table_) {
    if (candidate.name == call.command) {
      entry = &candidate;
      break;
    }
  }
  if (!entry) return false;

  // Arguments are read here on the main thread, also for tasks: channels are
  // claimed on the thread that delivered the call, and a bad argument is
  // rejected before any work starts.
  auto read = read_arguments(entry->name, entry->args, call.args, call.claim_channel);
  if (!read.ok()) {
    call.reply->reject_text(read.error().text);
    return true;
  }
  Args args = std::move(read).value();

  if (entry->mode == CommandMode::kImmediate) {
    run_and_answer(*entry, args, services_, *call.reply);
    return true;
  }
  pool_.post([entry, args = std::move(args), services = &services_,
              reply = call.reply]() { run_and_answer(*entry, args, *services, *reply); },
             call.reply);
  return true;
}

shell::CommandHandler CommandDispatcher::handler() {
  return [this](shell::Invocation& call) { return dispatch(call); };
}

}  // namespace qb::app
