/*
 * Replaces httplib's per-connection loop so that each request head can be captured byte for byte.
 * TappedStream reads the socket through a small buffer and appends every byte it hands to httplib
 * to a tap. process_and_close_socket clears the tap before each request. In the callback it passes
 * to process_request, it turns the tapped bytes into header lines kept in a thread-local vector,
 * which current_header_lines() exposes to handlers. Keep-alive waits poll in 100 ms slices so that
 * stop() ends idle connections promptly.
 */
#include "recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qb::fake {
namespace {

// Each worker thread has its own vector, so concurrent requests never see each other's headers.
thread_local std::vector<HeaderLine> t_header_lines;

std::string trim_blanks(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// Splits a request head (request line, header lines, blank line) into header
// lines. Malformed lines are skipped: httplib has already accepted the head.
std::vector<HeaderLine> parse_head(const std::string& head) {
  std::vector<HeaderLine> lines;
  std::size_t pos = head.find('\n');  // skip the request line
  // Each pass takes the line after pos. The loop stops at the blank line ending the head or at the
  // end of the string; for example, "GET / HTTP/1.1\r\nA: 1\r\n\r\n" yields one pair ("A","1").
  while (pos != std::string::npos && pos + 1 < head.size()) {
    std::size_t start = pos + 1;
    std::size_t end = head.find('\n', start);
    std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      // The name keeps its spelling, only spaces and tabs around the value are trimmed, and a line
      // without a colon is dropped.
      lines.emplace_back(std::string(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
    }
    pos = end;
  }
  return lines;
}

int poll_one(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return rc;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return -1;
  return (p.revents & events) != 0 || (p.revents & POLLHUP) != 0 ? 1 : 0;
}

// Seconds plus microseconds become milliseconds; for example, 5 s and 500000 µs give 5500.
int to_ms(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // On failure, ip and port stay unchanged. For a family other than IPv4 or IPv6, ip becomes empty
  // and port stays unchanged.
  if (rc != 0) return;
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, buf.data(), buf.size());
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf.data(), buf.size());
    port = ntohs(a->sin6_port);
  }
  ip = buf.data();
}

// A socket stream that keeps a copy of every byte httplib consumes, so the
// request head can be recovered verbatim. httplib reads the head one byte at a
// time, hence the small read-ahead buffer.
class TappedStream final : public httplib::Stream {
 public:
  TappedStream(int fd, int read_timeout_ms, int write_timeout_ms)
      : fd_(fd), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  // Bytes already buffered count as readable without polling the socket.
  bool is_readable() const override { return pos_ < len_ || poll_one(fd_, POLLIN, read_timeout_ms_) > 0; }

  bool is_writable() const override {
    if (poll_one(fd_, POLLOUT, write_timeout_ms_) <= 0) return false;
    // A peer that has gone away shows as a readable end of file.
    char probe;
    // Peeks without blocking: 0 means an orderly close, while -1 (such as nothing to read yet) or
    // a positive count leaves the stream writable.
    ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n != 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    // Refills only once the buffer is drained, and passes a recv result of 0 or -1 straight back
    // to httplib.
    if (pos_ >= len_) {
      if (!is_readable()) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    // Only bytes copied out to httplib enter the tap, so read-ahead bytes belonging to a following
    // request are tapped when that request consumes them.
    tap_.append(ptr, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (poll_one(fd_, POLLOUT, write_timeout_ms_) <= 0) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a write to a closed socket into a -1 result instead of SIGPIPE.
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

  bool has_buffered() const { return pos_ < len_; }
  std::string take_tap() { return std::exchange(tap_, {}); }

 private:
  int fd_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  std::array<char, 4096> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::string tap_;
};

}  // namespace

const std::vector<HeaderLine>& current_header_lines() { return t_header_lines; }

RecordingServer::RecordingServer(std::size_t worker_threads) {
  // Each accepted connection occupies one pool thread for its whole keep-alive life.
  new_task_queue = [worker_threads] { return new httplib::ThreadPool(worker_threads); };
}

bool RecordingServer::stopping() const { return svr_sock_ == INVALID_SOCKET; }

bool RecordingServer::process_and_close_socket(socket_t sock) {
  TappedStream strm(sock, to_ms(read_timeout_sec_, read_timeout_usec_), to_ms(write_timeout_sec_, write_timeout_usec_));
  bool ok = false;
  // left counts down the keep-alive budget, and passing left == 1 tells process_request to close
  // after this last request.
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    // Wait for the next request of a kept-alive connection in short slices so
    // that stop() is not held up by idle clients.
    if (!strm.has_buffered()) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      int ready = 0;
      // Ends when data arrives (1), poll fails (-1), stop() is called, or keep_alive_timeout_sec_
      // passes.
      while (ready == 0 && !stopping() && std::chrono::steady_clock::now() < deadline) {
        ready = poll_one(sock, POLLIN, 100);
      }
      if (ready <= 0 || stopping()) break;
    }
    // Drops body bytes tapped during the previous request so the new tap starts at this request
    // line.
    strm.take_tap();
    bool connection_closed = false;
    ok = process_request(strm, left == 1, connection_closed,
                         [&strm](httplib::Request&) { t_header_lines = parse_head(strm.take_tap()); });
    // Cleared so that code running later on this thread sees no stale headers.
    t_header_lines.clear();
    if (!ok || connection_closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qb::fake
