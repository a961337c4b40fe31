#include "cli/internal/api/body_worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/internal/base/cores.h"

namespace orvane::api {
namespace {

// Wake the thread for every this many new bytes, not for every read.
constexpr size_t kWakeBytes = 128 * 1024;

}  // namespace

struct BodyWorker::Shared {
  explicit Shared(Work w) : work(std::move(w)) {}

  Work work;
  const bool parallel = base::SecondCoreAvailable();
  std::mutex lock;  // guards the fields below, but for `ended` when read alone
  std::condition_variable woken;
  base::Buffer* body = nullptr;
  size_t arrived = 0;    // bytes of the body that the thread may read
  size_t announced = 0;  // `arrived` as last told to the thread
  std::atomic<bool> ended{false};
  // Held by the thread while it works on the body, and by the receiving
  // side while the body moves to a larger place.
  std::mutex bytes;
  std::thread thread;

  void run() {
    size_t seen = 0;
    for (;;) {
      size_t size = 0;
      {
        std::unique_lock guard(lock);
        woken.wait(guard, [&] { return ended || arrived >= seen + kWakeBytes; });
        if (ended) return;
        size = arrived;
      }
      for (bool more = true; more;) {
        if (ended.load(std::memory_order_relaxed)) return;
        const std::lock_guard guard(bytes);
        more = work(body->mutableData(), size);
      }
      seen = size;
    }
  }
};

BodyWorker::BodyWorker(Work work) : shared_(std::make_unique<Shared>(std::move(work))) {}

BodyWorker::~BodyWorker() { end(); }

bool BodyWorker::append(base::Buffer& body, const char* data, size_t size) {
  Shared& s = *shared_;
  if (!s.thread.joinable()) {
    if (s.ended || !s.parallel || body.size() + size < kStartBytes) return body.append(data, size);
    s.body = &body;
    s.thread = std::thread([&s] { s.run(); });
  }
  bool ok = false;
  if (body.hasRoomFor(size)) {
    ok = body.append(data, size);  // past what the thread reads
  } else {
    const std::lock_guard guard(s.bytes);
    ok = body.append(data, size);
  }
  if (!ok) return false;
  bool wake = false;
  {
    const std::lock_guard guard(s.lock);
    s.arrived = body.size();
    wake = s.arrived - s.announced >= kWakeBytes;
    if (wake) s.announced = s.arrived;
  }
  if (wake) s.woken.notify_one();
  return true;
}

void BodyWorker::end() {
  Shared& s = *shared_;
  {
    const std::lock_guard guard(s.lock);  // not between the thread's test and its wait
    s.ended = true;
  }
  s.woken.notify_one();
  if (s.thread.joinable()) s.thread.join();
}

}  // namespace orvane::api
