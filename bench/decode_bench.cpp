// Time to decode a router list into records and into packed form, and to
// cut it into its elements alone (byte by byte, and through bitmasks with
// each classifier that runs here): 10,000 routers unless given, 100,000 for
// the largest lists the benchmarks look at. Packed decoding is timed for a
// list with a member that no router has (which the general parser reads)
// and for one as the development server writes it (which the fast path
// reads), both as a whole body and as one that is still arriving (a single
// thread). Prints the body size and the best and median time of each over a
// number of runs.
//
//   decode_bench [routers] [runs]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"

namespace {

// A list of routers: as the development server writes them (`plain`:
// known members only, no white space), or with a member that no router has
// and a line break after each.
std::string routerList(int count, bool plain = false) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += plain ? "," : ",\n";
    body += fmt::format(
        R"({{"id":"6f1c2a9e-{0:04x}-4b7d-9a3e-1c2d3e4f5a6b","org_id":"0b8e7c6d-5a4f-4e3d-8c2b-1a0f9e8d7c6b",)"
        R"("site_id":"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f","name":"edge-{0}.fra1","platform":"vendor-os",)"
        R"("management_ip":"10.{1}.{2}.1","is_active":{3},"drift_mode":"alert",)"
        R"("created_at":"2024-05-17T09:12:44.123456Z"{4}}})",
        i, (i / 256) % 256, i % 256, i % 3 == 0 ? "false" : "true",
        plain ? "" : R"(,"updated_at":"2024-05-18T10:00:00Z")");
  }
  body += "]";
  return body;
}

// The best and median of `runs` runs of `cut`, which returns the number of
// batches it cut; `batches` is the number expected.
template <typename Cut>
void timeCuts(const char* what, const std::string& body, int routers, int batches, int runs, Cut cut) {
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const int found = cut();
    const auto end = std::chrono::steady_clock::now();
    if (found != batches) std::fprintf(stderr, "%s: %d batches, not %d\n", what, found, batches);
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("%d routers, %zu bytes: cut %s: best %.2f ms, median %.2f ms over %d runs\n", routers, body.size(), what,
              millis.front(), millis[millis.size() / 2], runs);
}

// Batches of whole elements, each ending at the first element end at least
// kElementBatchBytes after the last cut, found byte by byte.
int byteBatches(const std::string& body) {
  int batches = 0;
  size_t open = 0;
  for (size_t from = 1, end = 0; orvane::api::ElementEnd(body, from, end); from = end + 1) {
    if (body[end] == ']' || end - open >= orvane::api::kElementBatchBytes) {
      ++batches;
      open = end;
    }
  }
  return batches;
}

void timeAllCuts(const std::string& body, int routers, int runs) {
  const int batches = byteBatches(body);
  timeCuts("byte by byte", body, routers, batches, runs, [&] { return byteBatches(body); });
  using orvane::base::ByteClassifier;
  using Outcome = orvane::api::ElementCutter::Outcome;
  const std::pair<ByteClassifier, const char*> classifiers[] = {
      {ByteClassifier::Bytes, "masks (bytes)"}, {ByteClassifier::Sse2, "masks (SSE2)"}, {ByteClassifier::Avx2, "masks (AVX2)"}};
  for (const auto& [classifier, what] : classifiers) {
    if (!orvane::base::ClassifierRuns(classifier)) continue;
    timeCuts(what, body, routers, batches, runs, [&, classifier = classifier] {
      orvane::api::ElementCutter cutter(1, classifier);
      int found = 0;
      size_t end = 0;
      for (Outcome outcome = Outcome::Cut; outcome == Outcome::Cut;) {
        outcome = cutter.next(body, true, end + orvane::api::kElementBatchBytes, end);
        if (outcome != Outcome::Wait) ++found;
      }
      return found;
    });
  }
}

// Times packing `body` whole (DecodeList), or as ListPacker packs a body
// that is still arriving and then finishes it; false when it fails.
bool timePacked(const std::string& what, const std::string& body, int routers, int runs, bool arriving) {
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    orvane::api::Buffer received(body);  // as the transport leaves it
    orvane::api::RecordList<orvane::api::Router> list;
    const auto start = std::chrono::steady_clock::now();
    orvane::base::Status st = orvane::base::Ok();
    if (arriving) {
      orvane::api::ListPacker<orvane::api::Router> packer;
      while (packer.advance(received.mutableData(), received.size())) {
      }
      st = packer.finish(std::move(received), list);
    } else {
      st = orvane::api::DecodeList(std::move(received), list);
    }
    const auto end = std::chrono::steady_clock::now();
    if (!st.ok() || static_cast<int>(list.size()) != routers) {
      std::fprintf(stderr, "%s failed: %s\n", what.c_str(), st.ok() ? "wrong count" : st.error().text().c_str());
      return false;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("%d routers, %zu bytes: %s: best %.2f ms, median %.2f ms over %d runs\n", routers, body.size(),
              what.c_str(), millis.front(), millis[millis.size() / 2], runs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int routers = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  const std::string body = routerList(routers);
  const std::string plain = routerList(routers, true);

  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    orvane::api::List<orvane::api::Router> list;
    const auto start = std::chrono::steady_clock::now();
    const orvane::base::Status st = orvane::api::Decode(body, list);
    const auto end = std::chrono::steady_clock::now();
    if (!st.ok() || !list || static_cast<int>(list->size()) != routers) {
      std::fprintf(stderr, "decoding failed: %s\n", st.ok() ? "wrong count" : st.error().text().c_str());
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("%d routers, %zu bytes: records: best %.2f ms, median %.2f ms over %d runs\n", routers, body.size(),
              millis.front(), millis[millis.size() / 2], runs);

  for (const auto& [what, list] : {std::pair{"with an unknown member", &body}, std::pair{"plain", &plain}}) {
    if (!timePacked(fmt::format("packed, {}, whole", what), *list, routers, runs, false) ||
        !timePacked(fmt::format("packed, {}, arriving", what), *list, routers, runs, true)) {
      return 1;
    }
  }
  timeAllCuts(body, routers, runs);
  return 0;
}
