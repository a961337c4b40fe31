/*
 * Serves canned bytes over loopback from one background thread, one connection at a time. The
 * accept loop hands each connection to the request reader, which sends the reply and, if there is
 * a repeated part, goes on into the sending loop. Each of these loops polls the read end of one
 * pipe beside its socket. The destructor writes a byte there that nobody reads, so the pipe stays
 * readable and every loop still running sees the stop.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvane::testing {

RawServer::RawServer(std::string response, bool holdOpen) : response_(std::move(response)), holdOpen_(holdOpen) {
  start();
}

RawServer::RawServer(std::string response, std::string repeated)
    : response_(std::move(response)), holdOpen_(false), repeated_(std::move(repeated)) {
  start();
}

void RawServer::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is 0, so the kernel picks a free one, and getsockname reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe(wake_) != 0) {
    std::perror("raw server");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  (void)!::write(wake_[1], "x", 1);
  // Join before closing: the thread polls these descriptors until it returns.
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string RawServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawServer::serve() {
  std::vector<int> open;
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    ++connections_;
    answer(conn);
    if (holdOpen_) {
      open.push_back(conn);
    } else {
      ::close(conn);
    }
  }
  for (int conn : open) ::close(conn);
}

void RawServer::answer(int conn) {
  std::string request;
  char buf[4096];
  // The search covers everything received so far, so a blank line split over two reads is still
  // found.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;  // stopping
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  (void)::send(conn, response_.data(), response_.size(), MSG_NOSIGNAL);
  if (!repeated_.empty()) repeat(conn);
}

void RawServer::repeat(int conn) {
  for (;;) {
    pollfd fds[2] = {{conn, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;  // stopping
    // MSG_DONTWAIT keeps a long text from blocking on a client that has stopped reading, where the
    // stop byte would go unseen.
    const ssize_t sent = ::send(conn, repeated_.data(), repeated_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return;  // hung up
  }
}

}  // namespace orvane::testing
