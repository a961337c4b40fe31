/*
 * Keeps one progress line current through a sink. Each draw sends the return to the line start,
 * the cut text and the erase sequence as a single string, and shown_ lets clear send nothing
 * unless a draw came before it.
 */
#include "cli/internal/output/live_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace orvane::output {

namespace {

constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kEraseToEnd = "\x1b[K";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

size_t StderrColumns(size_t fallback) {
  winsize size{};
  // A reported width of zero counts as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallback;
  return size.ws_col;
}

std::string FitColumns(std::string_view text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isContinuationByte(text[i])) continue;
    // Tested only at the first byte of a code point, so no character is split: "aéb" at 2 columns
    // is cut at byte 3, giving "aé".
    if (seen == columns) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

LiveLine::LiveLine(TextSink sink, size_t columns) : sink_(std::move(sink)), columns_(columns) {}

void LiveLine::draw(std::string_view text) {
  // The last column stays free: some terminals wrap as soon as it is written.
  const size_t room = columns_ > 1 ? columns_ - 1 : 1;
  std::string line(kLineStart);
  line += FitColumns(text, room);
  line += kEraseToEnd;
  sink_(line);
  shown_ = true;
}

void LiveLine::clear() {
  if (!shown_) return;
  sink_(std::string(kLineStart) + std::string(kEraseToEnd));
  shown_ = false;
}

}  // namespace orvane::output
