// Work on a response body while the rest of it is still arriving: a second
// thread takes each new stretch of the body as it comes in, so that little
// is left to do once the last byte is there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "cli/internal/api/transport.h"

namespace orvane::api {

class BodyWorker final : public BodyWatcher {
 public:
  // Called on the worker thread with the body's first `size` bytes, which
  // stay as they are during the call; the bytes may have moved since the
  // last call. True when it did some work and should be called again at
  // once, false when it has nothing to do until more bytes have arrived.
  using Work = std::function<bool(char* bytes, size_t size)>;

  // The thread starts once the body is large enough to be worth it, and
  // never on a machine (or in a CPU set) of one core.
  explicit BodyWorker(Work work);
  ~BodyWorker() override;
  BodyWorker(const BodyWorker&) = delete;
  BodyWorker& operator=(const BodyWorker&) = delete;

  bool append(base::Buffer& body, const char* data, size_t size) override;
  // Stops the thread after the call of `work` it may be in.
  void end() override;

  // Body size from which the thread starts.
  static constexpr size_t kStartBytes = 512 * 1024;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace orvane::api
