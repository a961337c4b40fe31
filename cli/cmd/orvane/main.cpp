#include <cstdlib>

#include "cli/internal/base/process_start.h"
#include "cli/internal/cmd/root.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "dev"
#endif
#ifndef ORVANE_UPDATE_URL
#define ORVANE_UPDATE_URL "https://packages.orvane.net/cli/VERSION"
#endif

int main(int argc, char** argv) {
  orvane::base::PrepareProcess();
  orvane::cmd::RunContext run = orvane::cmd::ProcessContext(ORVANE_VERSION, ORVANE_UPDATE_URL);
  const int status = orvane::cmd::Execute(run, argc, argv);
#ifdef __SANITIZE_ADDRESS__
  return status;  // the leak check runs at exit
#else
  // The run has flushed what it wrote and closed its files and connection.
  // The rest is memory, which goes back with the process: the libraries'
  // exit-time clean-up would only touch it once more.
  std::_Exit(status);
#endif
}
