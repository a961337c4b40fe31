#include "cli/internal/output/report.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/internal/base/url_passwords.h"
#include "cli/internal/output/displayed.h"

namespace orvane::output {

bool WriteReport(std::string_view text) {
  std::string shown = base::MaskUrlPasswords(text);
  if (StderrIsTerminal()) shown = EscapeControls(shown, LineBreaks::Keep);
  const bool written = std::fwrite(shown.data(), 1, shown.size(), stderr) == shown.size();
  return std::fflush(stderr) == 0 && written;
}

void FatalMessage(std::string_view message) {
  std::fflush(stdout);
  WriteReport("error: " + std::string(message) + "\n");
  std::_Exit(1);
}

}  // namespace orvane::output
