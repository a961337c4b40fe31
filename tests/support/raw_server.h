// A listener on 127.0.0.1 that answers every connection with fixed bytes,
// for replies that no HTTP library would send: broken headers, answers that
// stop half-way and stay silent.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace orvane::testing {

class RawServer {
 public:
  // Each connection: the request is read up to its blank line, `response`
  // is written as it is, and then the connection is closed, or with
  // `holdOpen` kept open and silent until the server is destroyed. A client
  // that never ends its request (a TLS handshake) gets no answer at all.
  explicit RawServer(std::string response, bool holdOpen = false);
  // Each connection: `response`, then `repeated` written again and again
  // until the client hangs up or the server is destroyed (an endless body).
  RawServer(std::string response, std::string repeated);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  int connections() const { return connections_; }

 private:
  void serve();
  void answer(int conn);
  void repeat(int conn);
  void start();

  std::string response_;
  bool holdOpen_;
  std::string repeated_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to when the server stops
  int port_ = 0;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

}  // namespace orvane::testing
