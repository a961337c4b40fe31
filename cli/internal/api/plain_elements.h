// The common case of a list body, read without the general parser and
// without cutting it first: flat objects (or nulls) whose members all have
// known keys, written exactly, and values that are strings of printable
// ASCII without escapes, true, false, null or small integers. An element
// of any other kind is left to the general parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/internal/api/record_list.h"

namespace orvane::api {

// Takes the values of one element after another.
class PlainElementSink {
 public:
  virtual ~PlainElementSink() = default;
  // A new element: the values of the previous one are forgotten.
  virtual void startElement() = 0;
  virtual void text(size_t field, std::string_view value) = 0;
  virtual void flag(size_t field, bool value) = 0;
  virtual void integer(size_t field, int64_t value) = 0;
  // A free-form field that is null: absent.
  virtual void noValue(size_t field) = 0;
  // The element is whole and followed by a "," or the "]"; false when it
  // could not be kept.
  virtual bool endElement() = 0;
};

// How far ReadPlainElements got.
struct PlainProgress {
  enum class Stop {
    Wait,    // the next element, or what follows it, has not arrived yet
    Budget,  // enough was read for one call; more may follow at once
    End,     // the array's "]" follows the last element read
    Other,   // the next element is not of the common case, or was not kept
  };
  Stop stop;
  // The "[" or "," before the first element not read; the "]" at End.
  size_t next;
  // Whether a text or key read held "<", ">" or "&".
  bool markup;
};

// Reads the elements of the array in `text` (the part of the body that has
// arrived) into `sink`, one after another from the one after the "[" or ","
// at `from`, until about `budget` bytes are read. `keys` and `kinds` are the
// record's fields in order; texts are views into `text`. The 16 bytes after
// `text` must be readable.
PlainProgress ReadPlainElements(std::string_view text, size_t from, size_t budget,
                                std::span<const std::string_view> keys, std::span<const FieldKind> kinds,
                                PlainElementSink& sink);

}  // namespace orvane::api
