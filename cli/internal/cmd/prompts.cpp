// The questions of the authentication flows: a line of standard input,
// and the password read with the terminal's echo off.
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/internal/base/strings.h"
#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/terminal/input.h"

namespace orvane::cmd {

namespace {

// The trimmed answer to `label`; none at end of input or on a read error.
// A line too long to take is an empty answer.
std::optional<std::string> answerTo(std::ostream& out, std::string_view label) {
  say(out, label);
  bool tooLong = false;
  auto line = terminal::ReadLine(STDIN_FILENO, &tooLong);
  if (!line.ok()) return std::nullopt;
  if (tooLong) return std::string();
  return base::TrimSpace(*line);
}

}  // namespace

void say(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
}

std::string prompt(std::ostream& out, std::string_view label) { return answerTo(out, label).value_or(""); }

base::Result<std::string> readPassword(std::ostream& out) {
  const auto ask = [&out] { say(out, "Password: "); };
  ask();
  // A stop (Ctrl-Z) drops what was typed; once the question goes on, it is
  // asked again.
  auto password = terminal::ReadHiddenLine(ask);
  say(out, "\n");  // the user's Enter was not echoed
  if (!password.ok()) return base::Error::wrap("reading password", password.error());
  return password;
}

base::Result<std::string> ask(std::ostream& out, std::string_view label, std::string_view missing,
                              std::string_view flags) {
  if (auto answer = answerTo(out, label)) return *answer;
  if (!terminal::StdinIsTerminal()) {
    say(out, "\n");
    return base::Error(
        fmt::format("{} not given and standard input is not a terminal to ask on: use {}", missing, flags));
  }
  return std::string();
}

}  // namespace orvane::cmd
