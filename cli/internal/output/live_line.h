// Progress on standard error: a line redrawn in place on a terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::output {

// Where progress text goes: standard error as the program runs, a string
// in tests.
using TextSink = std::function<void(std::string_view text)>;

// Writes `text` to standard error at once, past any buffer.
void WriteStderr(std::string_view text);

// The width of the terminal on standard error in columns; `fallback` when
// it cannot be had.
size_t StderrColumns(size_t fallback = 80);

// One line on a terminal that each draw() replaces: the cursor goes back
// to the start of the line, the new text is written and the rest of the
// old one erased. Text is cut to fit within `columns` (counted in code
// points), so that it never wraps and the next draw still finds its line.
// clear() erases the line and leaves the cursor at its start.
class LiveLine {
 public:
  LiveLine(TextSink sink, size_t columns);

  void draw(std::string_view text);
  // Erases what draw() showed, if anything.
  void clear();

 private:
  TextSink sink_;
  size_t columns_;
  bool shown_ = false;
};

// `text` cut to at most `columns` code points.
std::string FitColumns(std::string_view text, size_t columns);

}  // namespace orvane::output
