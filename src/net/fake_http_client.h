#pragma once
// Scripted stand-in for the HTTP client, for tests of the network commands
// without sockets. A FakeHttp holds a queue of scripted exchanges and records
// every request that would have gone out; its factory() makes clients that
// serve from that queue, one exchange per send(), in order.

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace qb::net {

// One scripted exchange. With `failure_before_head` set, send() returns it and
// nothing else happens. Otherwise the head is handed over, then each chunk, then
// `failure_after_chunks` (if any) is returned. A failure whose url is empty gets
// the request's URL.
struct FakeExchange {
  std::optional<Failure> failure_before_head;
  ResponseHead head{200, {}};
  std::vector<std::string> chunks;
  std::optional<Failure> failure_after_chunks;
};

// Owns the script and the record; shared by the clients it makes, which must not
// outlive it. Thread-safe: commands may use their clients on worker threads.
class FakeHttp {
 public:
  // Queues an exchange; exchanges are served first in, first out.
  void push(FakeExchange exchange) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(exchange));
  }
  // Queues a plain answer with the whole body in one chunk (none when empty).
  void respond(int status, Headers headers = {}, std::string body = {}) {
    FakeExchange exchange;
    exchange.head = ResponseHead{status, std::move(headers)};
    if (!body.empty()) exchange.chunks.push_back(std::move(body));
    push(std::move(exchange));
  }
  // Queues a failure before any answer (kind kSend, kRedirect or kBuilder).
  void fail(FailureKind kind, std::string url = {}) {
    FakeExchange exchange;
    exchange.failure_before_head = Failure{kind, std::move(url), "scripted"};
    push(std::move(exchange));
  }

  // Requests that went out (those refused by the builder check are not sent), in order.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // How many clients the factory has made.
  std::size_t clients_made() const {
    std::lock_guard lock(mutex_);
    return clients_made_;
  }
  // Scripted exchanges not yet served.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return script_.size() - next_;
  }

  HttpClientFactory factory();

  // Serves one send() from the script; see HttpClient::send for the contract.
  Result<Unit, Failure> serve(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
    if (auto checked = check_request(request); !checked.ok()) return checked;
    FakeExchange exchange;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (next_ == script_.size()) return Failure{FailureKind::kSend, request.url, "no scripted exchange left"};
      exchange = script_[next_++];
    }
    auto with_url = [&](Failure failure) {
      if (failure.url.empty()) failure.url = request.url;
      return failure;
    };
    if (exchange.failure_before_head) return with_url(*exchange.failure_before_head);
    if (on_head && !on_head(exchange.head)) return Unit{};
    for (const std::string& chunk : exchange.chunks) {
      if (on_chunk && !on_chunk(chunk)) return Unit{};
    }
    if (exchange.failure_after_chunks) return with_url(*exchange.failure_after_chunks);
    return Unit{};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FakeExchange> script_;
  std::size_t next_ = 0;
  std::vector<Request> requests_;
  std::size_t clients_made_ = 0;
};

// A client that serves from its FakeHttp.
class FakeHttpClient : public HttpClient {
 public:
  explicit FakeHttpClient(FakeHttp& owner) : owner_(owner) {}
  Result<Unit, Failure> send(const Request& request, const HeadHandler& on_head,
                             const ChunkHandler& on_chunk) override {
    return owner_.serve(request, on_head, on_chunk);
  }

 private:
  FakeHttp& owner_;
};

inline HttpClientFactory FakeHttp::factory() {
  return [this]() -> std::unique_ptr<HttpClient> {
    {
      std::lock_guard lock(mutex_);
      ++clients_made_;
    }
    return std::make_unique<FakeHttpClient>(*this);
  };
}

}  // namespace qb::net
