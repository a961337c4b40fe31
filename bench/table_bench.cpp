// Time to lay out a large list: 100,000 rows of six typical columns, as the
// text (AlignColumns) and written to standard output sent to /dev/null
// (Table). Prints the median of several runs in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "cli/internal/output/output.h"

namespace {

using orvane::output::Row;

std::vector<Row> makeRows(size_t count) {
  const char* platforms[] = {"junos", "iosxr", "eos", "frr", "bird"};
  const char* names[] = {"edge", "core-router", "border-zürich", "peering—ams", "lab"};
  std::vector<Row> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    rows.push_back({
        fmt::format("{:08x}", i * 2654435761u % 0xFFFFFFFFu),
        fmt::format("{}-{}", names[i % 5], i),
        platforms[i % 5],
        fmt::format("10.{}.{}.{}", i / 65536 % 256, i / 256 % 256, i % 256),
        i % 3 == 0 ? "no" : "yes",
        fmt::format("2024-{:02}-{:02}T10:{:02}:00Z", i % 12 + 1, i % 28 + 1, i % 60),
    });
  }
  return rows;
}

// Processor time of the whole process, the sum over its threads, so it can exceed the wall-clock
// time.
double cpuMillis() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. `v` must not be empty; for an even
// count this is the upper of the two middle values, for 11 runs the sixth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall-clock and processor time of `runs` calls of `body`; on a busy
// machine the processor time is the steadier of the two.
struct Timing {
  double wall, cpu;
};

// `runs` must be at least 1, as median() needs a value. The two medians are taken apart and may
// come from different runs.
template <typename F>
Timing measure(int runs, F&& body) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMillis();
    body();
    cpu.push_back(cpuMillis() - cpuStart);
    const auto end = std::chrono::steady_clock::now();
    wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  return {median(wall), median(cpu)};
}

}  // namespace

int main() {
  constexpr size_t kRows = 100000;
  constexpr int kRuns = 11;
  const std::vector<std::string> headers = {"ID", "NAME", "PLATFORM", "MGMT IP", "ACTIVE",
                                            "CREATED"};
  std::vector<Row> rows = makeRows(kRows);

  std::vector<Row> lines;
  lines.reserve(rows.size() + 1);
  lines.push_back(headers);
  lines.insert(lines.end(), rows.begin(), rows.end());
  size_t bytes = 0;
  const Timing align =
      measure(kRuns, [&] { bytes = orvane::output::AlignColumns(lines).size(); });

  // Standard output is duplicated before it is reopened on /dev/null; the results printed at the
  // end would be dropped with the table otherwise.
  std::FILE* console = ::fdopen(::dup(::fileno(stdout)), "w");
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  orvane::output::StdoutStream out;
  const Timing table = measure(kRuns, [&] {
    orvane::output::Table(out, headers, rows, false);
    // Flushed inside the timed call, so that each run pays for writing its own text and leaves
    // none in the buffer for the next.
    std::fflush(stdout);
  });

  std::fprintf(console, "rows: %zu, text: %zu bytes, runs: %d\n", kRows, bytes, kRuns);
  std::fprintf(console, "AlignColumns to a string: median %.1f ms wall, %.1f ms cpu\n", align.wall,
               align.cpu);
  std::fprintf(console, "Table to /dev/null:       median %.1f ms wall, %.1f ms cpu\n", table.wall,
               table.cpu);
  std::fclose(console);
  return 0;
}
