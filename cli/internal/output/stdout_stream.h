// Standard output as the program writes it, and the check at the end of
// a run that all of it arrived.
#pragma once

#include <ostream>
#include <streambuf>

#include "cli/internal/base/result.h"

namespace orvane::output {

// Standard output as a stream, for the program's run: each write goes on
// at once, as one write, to the process's standard output buffer (so that
// its buffering applies; a block of 8 KiB or more goes past it, after what
// it holds), and counts as writing in the stage timing. A
// failed write keeps its reason for finish() and leaves the stream good,
// so that later output is still tried as before; flush() sends the buffer
// on at once.
class StdoutStream : public std::ostream {
 public:
  StdoutStream();
  StdoutStream(const StdoutStream&) = delete;
  StdoutStream& operator=(const StdoutStream&) = delete;

  // Sends what is left in the standard output buffer and tells whether
  // everything written to standard output during the run arrived. Error:
  // "writing output: <reason>" ("writing output: no space left on device").
  base::Status finish();

 private:
  class Buffer final : public std::streambuf {
   public:
    // The reason of the first write that failed, 0 while all went well.
    int error = 0;

   protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    int sync() override;
  };
  Buffer buffer_;
};

}  // namespace orvane::output
