// Cutting a JSON array body into runs of whole elements, without parsing
// it: only strings (with their escapes) and the nesting of brackets are
// followed, to find the commas and the closing bracket at the array's own
// level. The parser judges everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/internal/base/byte_classes.h"

namespace orvane::api {

// Lists are parsed in batches of whole elements of about this many bytes,
// each batch with the same small parser.
inline constexpr size_t kElementBatchBytes = 256 * 1024;

// JSON's white space: space, tab, line feed, carriage return.
constexpr bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first position at or after `i` that is not white space, or text.size().
inline size_t SkipJsonSpace(std::string_view text, size_t i) {
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  return i;
}

// Finds the end of the element that starts at or after `i` (which lies
// outside any string): the "," or "]" that follows it outside any string
// and container. False when the text ends first, when a "}" closes nothing,
// or when the element is empty. A byte at a time; the cutter below finds
// the same ends.
bool ElementEnd(std::string_view text, size_t i, size_t& end);

// Finds element ends one after another in a body that may still be
// arriving, carrying what it learned about the bytes it has passed from one
// call to the next. It goes 64 bytes at a time, through bitmasks of the
// bytes that matter; backslashes outside strings (never in good JSON) send
// it back to ElementEnd's byte walk for good.
class ElementCutter {
 public:
  enum class Outcome {
    Cut,   // `end` is a "," at the array's level at or after the limit
    Last,  // `end` is the array's closing "]"
    Wait,  // nothing found in what has arrived (or never: the text is broken)
  };

  // `first` is the position right after the array's "[".
  // `classifier` finds the quotes, backslashes, brackets and commas.
  explicit ElementCutter(size_t first = 0, base::ByteClassifier classifier = base::FastestClassifier());

  // Goes on from where the last call stopped (or from the first position,
  // or from right after the last "," reported) through the elements of
  // `text`, the part of the body that has arrived; `whole` tells that it is
  // all of it. Stops at the first element end at or after `limit`, or at
  // the closing "]" (only once the text is whole). The bytes before
  // text.size() must not change from one call to the next.
  Outcome next(std::string_view text, bool whole, size_t limit, size_t& end);
  // After Cut or Last: whether a backslash may lie between the previous
  // cut (or the first position) and this one; false when none does.
  bool backslashesBeforeCut() const { return (cutSeen_ & kBackslash) != 0; }
  // After Cut or Last: whether every byte between the previous cut (or the
  // first position) and this one is printable ASCII (0x20 to 0x7E) other
  // than the backslash, "<", ">" and "&".
  bool plainTextBeforeCut() const { return cutSeen_ == 0; }

 private:
  // What the blocks walked since the last cut held, a bit each:
  // backslashes, bytes below 0x20 or from 0x7F on, and "<", ">" or "&".
  static constexpr uint8_t kBackslash = 1, kUnusual = 2, kMarkup = 4;
  // The bytes of a 64-byte block that matter, a bit each (bit i for byte i).
  using Masks = base::StructureMasks;
  // Blocks classified in one go.
  static constexpr size_t kRun = 8;

  // Where the scan stands; a block is walked again from such a state when
  // a call has to stop inside it.
  struct State {
    size_t pos = 0;           // the first byte not classified yet
    size_t elementStart = 0;  // where the element being scanned starts
    int64_t depth = 0;        // containers open inside the element
    uint64_t inString = 0;    // all ones while `pos` is inside a string
    bool escaped = false;     // the byte at `pos` follows an escaping backslash
  };

  // Walks the block at state_.pos, whose bytes are classified as `m`, up
  // to the first element end at or after `limit`. Returns whether it
  // stopped with `result` (Wait leaves state_ as it was before the block);
  // false to go on to the next block.
  bool walkBlock(std::string_view text, const Masks& m, bool whole, size_t limit, size_t& end, Outcome& result);
  Outcome bytewise(std::string_view text, bool whole, size_t limit, size_t& end);
  void restartAfter(size_t comma);

  base::StructureMasker classify_;
  State state_;
  uint8_t seen_ = 0;  // since the last cut
  uint8_t cutSeen_ = kBackslash | kUnusual | kMarkup;  // before the cut reported last
  bool broken_ = false;    // the text cannot be cut: never any more ends
  bool bytewise_ = false;  // a backslash outside strings: ElementEnd from now on
};

}  // namespace orvane::api
