// Reading from the terminal: a line of standard input, and a line typed
// with the terminal's echo off (a password), with the terminal's settings
// put back whatever signal comes meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cli/internal/base/result.h"

namespace orvane::terminal {

// Whether standard input is a terminal, to ask questions on.
bool StdinIsTerminal();

// A line, with its line feed, must fit in this many bytes.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// One line from `fd`, read a byte at a time so that nothing after its line
// feed is consumed. The line feed and a carriage return before it are
// dropped; at end of input the bytes read so far are the line. A line that
// does not fit in kMaxLineBytes is read to its end and flagged `tooLong`.
base::Result<std::string> ReadLine(int fd, bool* tooLong);

// A line from the terminal on standard input, not echoed; `askAgain` shows
// the question again after the program was stopped and continued. Fails
// when standard input is not a terminal.
base::Result<std::string> ReadHiddenLine(const std::function<void()>& askAgain);

}  // namespace orvane::terminal
