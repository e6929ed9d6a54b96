#pragma once
// An httplib server that remembers each request's header lines exactly as they
// arrived (order, spelling, duplicates). httplib keeps headers in a sorted map,
// which hides the order a client sent them in; tests of the wire format need it.

#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace qb::fake {

// One header line as received: name with its original spelling, value with the
// surrounding blanks removed.
using HeaderLine = std::pair<std::string, std::string>;

// Header lines of the request being handled on the calling thread, in arrival
// order. Valid inside a route handler (and its content provider) only; empty
// elsewhere. Threading: each worker thread sees its own request.
const std::vector<HeaderLine>& current_header_lines();

// Serves connections itself (plain TCP, keep-alive) so that it can watch the
// bytes of each request head. Use it like httplib::Server. Thread-safe as
// httplib::Server is; handlers run on the worker pool.
class RecordingServer : public httplib::Server {
 public:
  // worker_threads bounds how many connections are served at once; each
  // streaming reply holds one worker for its whole duration.
  explicit RecordingServer(std::size_t worker_threads = 64);

  // True once stop() has been called (or before listening started).
  bool stopping() const;

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace qb::fake
