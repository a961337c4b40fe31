#include "cli/internal/cmd/root.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "dev"
#endif
#ifndef ORVANE_UPDATE_URL
#define ORVANE_UPDATE_URL "https://packages.orvane.net/cli/VERSION"
#endif

int main(int argc, char** argv) {
  orvane::cmd::Version = ORVANE_VERSION;
  orvane::cmd::UpdateCheckURL = ORVANE_UPDATE_URL;
  return orvane::cmd::Execute(argc, argv);
}
