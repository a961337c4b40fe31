// The common case of a list batch, read without the general parser: flat
// objects (or nulls) whose members all have known keys, written exactly,
// and values that are strings, true, false, null or small integers, in
// bytes that are all printable ASCII or spaces. Anything else is left to the
// general parser, which then reads the batch again from its start.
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
  // The element is complete; false when it could not be kept.
  virtual bool endElement() = 0;
};

// Reads the elements of `batch` (the bytes between a "[" or "," and the
// next "," or "]" at the array's level; at least one element) into `sink`.
// `keys` and `kinds` are the record's fields in order. Texts are views
// into `batch`. The bytes must hold no backslash, no control byte and no
// byte from 0x7F on, and the 16 bytes after them must be readable. False
// as soon as something is not of the common case
// (or the sink could not keep an element); the sink may then have taken
// some of the elements.
bool ReadPlainElements(std::string_view batch, std::span<const std::string_view> keys,
                       std::span<const FieldKind> kinds, PlainElementSink& sink);

}  // namespace orvane::api
