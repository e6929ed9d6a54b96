#pragma once
// A loopback TCP server that hands each request to a handler writing raw bytes,
// for tests that need byte-level control (header order, cut connections,
// pauses, silence). Connections are served one after another on one thread.
// Its listening socket comes from listen_on_loopback, which other tests use too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qb::test {

// A socket listening on 127.0.0.1 at a port the kernel picks, and that port.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
inline LoopbackListener listen_on_loopback(int backlog) {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener.fd, backlog);
  socklen_t length = sizeof address;
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
  listener.port = ntohs(address.sin_port);
  return listener;
}

class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Waits until the peer closes the connection, at most `limit`.
  void wait_for_peer_close(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[512];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

 private:
  int fd_;
};

class RawServer {
 public:
  using Handler = std::function<void(const std::string& request, RawConnection& connection)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    const LoopbackListener listener = listen_on_loopback(8);
    listen_fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return connections_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stopping_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      RawConnection connection(fd);
      handler_(request, connection);
      ::close(fd);
    }
  }

  // Head up to the blank line, then Content-Length bytes of body.
  static std::string read_request(int fd) {
    std::string data;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      const auto end = data.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      size_t length = 0;
      for (std::string_view key : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        if (auto at = data.find(key); at != std::string::npos && at < end)
          length = std::stoul(data.substr(at + key.size()));
      }
      wanted = end + 4 + length;
    }
    return data;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace qb::test
