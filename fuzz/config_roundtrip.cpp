// Saving and loading the configuration: server, token and org are the
// input's three NUL-separated parts; any UTF-8 text must come back exactly.
#include <string>

#include "cli/internal/config/config.h"
#include "fuzz/support.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::Split(fuzz::AsText(data, size), [](char c) { return c == '\0'; });
  if (parts.size() != 3) return 0;
  for (const auto& part : parts) {
    if (!fuzz::IsUtf8(part)) return 0;
  }
  const config::Config cfg{parts[0], parts[1], parts[2]};
  auto text = config::Encode(cfg);
  if (!text) fuzz::Fail("UTF-8 values do not save", text.error().text());
  auto loaded = config::Decode(*text);
  if (!loaded) fuzz::Fail("a saved configuration does not load", loaded.error().text() + "\n" + *text);
  if (!(*loaded == cfg)) {
    fuzz::Fail("configuration changed in a save and load",
               *text + "---\n" + base::Quote(loaded->Server) + " " + base::Quote(loaded->Token) + " " +
                   base::Quote(loaded->Org));
  }
  return 0;
}
