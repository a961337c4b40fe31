/*
 * Works on a masked copy of the text, sent with one write and then flushed.
 */
#include "cli/internal/output/report.h"

#include <cstdio>
#include <string>

#include "cli/internal/base/url_passwords.h"
#include "cli/internal/output/displayed.h"

namespace orvane::output {

bool WriteReport(std::string_view text, bool terminal) {
  std::string shown = base::MaskUrlPasswords(text);
  if (terminal) shown = EscapeControls(shown, LineBreaks::Keep);
  const bool written = std::fwrite(shown.data(), 1, shown.size(), stderr) == shown.size();
  // The flush stands first so that it runs even after a short write.
  return std::fflush(stderr) == 0 && written;
}

}  // namespace orvane::output
