// Reading config.yaml. Whatever reads as a configuration must save as a
// text that reads back as the same configuration (values that are not
// UTF-8 are refused by the writer and skipped here).
#include <string>

#include "cli/internal/config/config.h"
#include "fuzz/support.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = config::Decode(fuzz::AsText(data, size));
  if (!cfg) return 0;
  if (!fuzz::IsUtf8(cfg->Server) || !fuzz::IsUtf8(cfg->Token) || !fuzz::IsUtf8(cfg->Org)) return 0;
  auto text = config::Encode(*cfg);
  if (!text) fuzz::Fail("a loaded configuration does not save", text.error().text());
  auto again = config::Decode(*text);
  if (!again) fuzz::Fail("a saved configuration does not load", again.error().text() + "\n" + *text);
  if (!(*again == *cfg)) fuzz::Fail("configuration changed in a save and load", *text);
  return 0;
}
