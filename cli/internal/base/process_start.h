// What the process settles about itself before it does anything else.
#pragma once

namespace orvane::base {

// Makes the process safe to run before any file, socket or secret exists:
// - no core dumps: the core size limit goes to zero and the process is no
//   longer dumpable, so that a crash or SIGQUIT leaves no copy of a token
//   or key on disk (nor lets other processes of the user read its memory);
// - descriptors 0, 1 and 2 are open: each closed one gets /dev/null opened
//   for reading only, so that no file or socket of the program can take
//   its place. A read of standard input then meets end of input, and a
//   write to standard output or error fails with EBADF exactly as it would
//   on the closed descriptor.
void PrepareProcess();

}  // namespace orvane::base
