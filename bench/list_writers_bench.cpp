// Time to write a packed router list as `router list` prints it, as JSON and
// as its table, with its texts known to be printable and not known to be:
// 100,000 routers unless given. The output goes to a stream that drops it.
// Prints the best and median time of each over a number of runs; with one
// run it suits callgrind (--toggle-collect='*writeOnce*').
//
//   list_writers_bench [routers] [runs]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"
#include "cli/internal/output/print.h"

namespace {

using orvane::api::RecordList;
using orvane::api::Router;

// Takes every byte and keeps none.
class Discard final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize size) override { return size; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::string routers(int count) {
  const char* platforms[] = {"frr", "bird", "vendor-os"};
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    body += fmt::format(
        R"({}{{"id":"{:08x}-77aa-4bbb-8ccc-{:012x}","org_id":"00000000-0000-4000-8000-000000100000",)"
        R"("site_id":"{:08x}-1111-4222-8333-444455556666","name":"pop{}-edge-{:02}","platform":"{}",)"
        R"("management_ip":"10.{}.{}.{}","is_active":{},"drift_mode":"alert","created_at":"2025-01-{:02}T08:00:00Z"}})",
        i == 0 ? "" : ",", static_cast<unsigned>(i) * 2654435761u, i, i % 97, i / 16, i % 16, platforms[i % 3],
        i / 65536, i / 256 % 256, i % 256, i % 5 == 0 ? "false" : "true", i % 28 + 1);
  }
  return body + "]";
}

// One writing of the list; kept out of line so that callgrind can tell it.
[[gnu::noinline]] void writeOnce(std::ostream& out, const RecordList<Router>& list, bool json) {
  using orvane::output::Shown;
  static const orvane::output::ListView<Router> view{{{"ID", &Router::ID, Shown::ShortID},
                                                   {"NAME", &Router::Name},
                                                   {"PLATFORM", &Router::Platform},
                                                   {"MGMT IP", &Router::ManagementIP},
                                                   {"ACTIVE", &Router::IsActive, Shown::YesNo}},
                                                  "\n{} router(s)\n"};
  const auto format = json ? orvane::output::Format::Json : orvane::output::Format::Table;
  if (!orvane::output::PrintList(out, format, false, orvane::output::PlainJson{}, list, view).ok()) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  RecordList<Router> list;
  const std::string body = routers(count);
  if (!orvane::api::DecodeList(orvane::base::Buffer(body), list).ok()) return 1;
  Discard discard;
  std::ostream out(&discard);
  for (const bool json : {false, true}) {
    for (const bool printable : {false, true}) {
      list.setCarefulTexts(printable ? 0 : orvane::api::kAllFields);
      std::vector<double> millis;
      for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        writeOnce(out, list, json);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(millis.begin(), millis.end());
      std::printf("%d routers, %s, texts %s: best %.2f ms, median %.2f ms over %d runs\n", count,
                  json ? "JSON " : "table", printable ? "printable" : "unknown  ", millis.front(),
                  millis[millis.size() / 2], runs);
    }
  }
  return 0;
}
