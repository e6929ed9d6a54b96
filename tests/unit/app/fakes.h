#pragma once
// Test doubles for the app layer: an in-memory credential store whose every
// operation can be made to fail, and a reply / channel that record answers.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/credential_store.h"
#include "app/services.h"
#include "shell/invocation.h"

namespace qb::app::testing {

// Entries keyed by (service, account), values as raw bytes. Each operation
// appends "<op> <account>" to `calls`, so a test can prove the store was not
// touched. Set a fail_* text to make that operation fail with it.
class FakeCredentialStore final : public CredentialStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::optional<std::string> fail_open, fail_read, fail_write, fail_delete;
  std::vector<std::string> calls;

  Result<std::unique_ptr<CredentialEntry>, StoreFailure> open(std::string_view service,
                                                              std::string_view account) override {
    calls.push_back("open " + std::string(account));
    if (fail_open) return StoreFailure{*fail_open};
    std::unique_ptr<CredentialEntry> entry =
        std::make_unique<Entry>(*this, std::pair{std::string(service), std::string(account)});
    return entry;
  }

  std::optional<std::string> value(const std::string& service, const std::string& account) const {
    const auto found = entries.find({service, account});
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }

 private:
  class Entry final : public CredentialEntry {
   public:
    Entry(FakeCredentialStore& store, std::pair<std::string, std::string> key) : store_(store), key_(std::move(key)) {}

    Result<std::optional<std::string>, StoreFailure> read() override {
      store_.calls.push_back("read " + key_.second);
      if (store_.fail_read) return StoreFailure{*store_.fail_read};
      const auto found = store_.entries.find(key_);
      if (found == store_.entries.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    }
    Result<Unit, StoreFailure> write(std::string_view secret) override {
      store_.calls.push_back("write " + key_.second);
      if (store_.fail_write) return StoreFailure{*store_.fail_write};
      store_.entries[key_] = std::string(secret);
      return Unit{};
    }
    Result<bool, StoreFailure> remove() override {
      store_.calls.push_back("delete " + key_.second);
      if (store_.fail_delete) return StoreFailure{*store_.fail_delete};
      return store_.entries.erase(key_) > 0;
    }

   private:
    FakeCredentialStore& store_;
    std::pair<std::string, std::string> key_;
  };
};

// Records the one answer of a call; safe to answer from a worker thread.
class FakeReply final : public shell::Reply {
 public:
  enum class State { kPending, kResolved, kRejected };

  void resolve(std::string json) override { settle(State::kResolved, std::move(json)); }
  void reject(std::string json) override { settle(State::kRejected, std::move(json)); }

  // Waits up to five seconds for the answer; true when it came.
  bool wait() {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, std::chrono::seconds(5), [&] { return state_ != State::kPending; });
  }
  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::string json() const {
    std::lock_guard lock(mutex_);
    return json_;
  }
  int answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  void settle(State state, std::string json) {
    std::lock_guard lock(mutex_);
    ++answers_;
    if (state_ != State::kPending) return;
    state_ = state;
    json_ = std::move(json);
    settled_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  State state_ = State::kPending;
  std::string json_;
  int answers_ = 0;
};

class FakeChannel final : public shell::Channel {
 public:
  void send(std::string json) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(json));
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Services whose credential store and log streams are the given ones; every
// other dependency is left empty.
inline Services credential_services(std::string service, CredentialStore& store, std::ostream& out, std::ostream& err) {
  Services services;
  services.app_identifier = std::move(service);
  services.credential_store = &store;
  services.log_out = &out;
  services.log_err = &err;
  return services;
}

}  // namespace qb::app::testing
