// A decoded list response kept compact: the body as it arrived and, per
// element, its field values packed into one buffer (texts as places in the
// body, or in a side buffer when they had escapes). A list of a million
// records costs little more than its body, and nothing is freed piece by
// piece when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/internal/base/buffer.h"
#include "cli/internal/api/records.h"
#include "cli/internal/base/result.h"

namespace orvane::api {

// The untyped store behind RecordList.
class PackedRecords {
 public:
  PackedRecords() = default;
  PackedRecords(PackedRecords&&) noexcept = default;
  PackedRecords& operator=(PackedRecords&&) noexcept = default;

  bool absent = true;  // JSON null or no body, as opposed to an empty list
  size_t count = 0;
  Buffer body;         // the response; packed texts point into it
  Buffer packed;       // the fields of each element, one element after another
  Buffer extra;        // texts that are not found as such in the body
  std::vector<AnyJson> values;  // free-form values, by index
  // While packing: the body's bytes where they lie now (a body that is
  // still arriving may move between batches; places are kept as offsets).
  std::string_view source;

  // Reading and writing of packed fields.
  bool putByte(uint8_t b) { return packed.append(reinterpret_cast<const char*>(&b), 1); }
  bool putNumber(uint64_t n);  // 7 bits a byte, low first
  bool putText(std::string_view text);
  std::string_view textAt(uint64_t place, uint64_t size) const;
};

// A list of T records in packed form.
template <typename T>
class RecordList {
 public:
  bool absent() const { return store_.absent; }
  size_t size() const { return store_.count; }

  // Calls `visit` with each element in order; the record passed is reused
  // from one element to the next.
  void forEach(const std::function<void(const T&)>& visit) const;

  // Replaces the list with `list` (the decoding fallback, tests).
  void assign(const List<T>& list);
  // The records one by one, for callers that keep them.
  List<T> records() const;

  PackedRecords& store() { return store_; }
  const PackedRecords& store() const { return store_; }

 private:
  PackedRecords store_;
};

// Decodes a list body with the rules of Decode(List<T>) and the same error
// texts; the body moves into `out`. On failure `out` is left as it was.
template <typename T>
base::Status DecodeList(Buffer body, RecordList<T>& out);

// DecodeList in steps, for a body that is still arriving: advance() packs
// whole elements of the part that has arrived, finish() does the rest once
// the whole body is there. The outcome is DecodeList's.
template <typename T>
class ListPacker {
 public:
  ListPacker();
  ~ListPacker();
  ListPacker(const ListPacker&) = delete;
  ListPacker& operator=(const ListPacker&) = delete;

  // Packs at most one batch of the whole elements among the first `size`
  // bytes of the body, which are at `bytes` (they may have moved since the
  // last call, the bytes before `size` must not have changed). Bytes from
  // `size` on are neither read nor written. True when a batch was packed:
  // call again; false when nothing more can be done until more of the body
  // has arrived, or before finish().
  bool advance(char* bytes, size_t size);
  // Decodes what is left of the whole body into `out`, as DecodeList.
  base::Status finish(Buffer body, RecordList<T>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes the list to `sink` as JSON.Writer writes List<T>: indented, keys in
// field order, a newline at the end.
template <typename T>
void WriteJsonList(std::ostream& sink, const RecordList<T>& list);

}  // namespace orvane::api
