// The fast path of a list body: the array is read element by element as far
// as the body has arrived, and picked up there when more has come. Plain
// elements are read where they lie (plain_elements.h); from one that is not,
// a batch of whole elements is cut (element_cuts.h) and parsed in place.
// Anything unusual on the way (an error, an escaped lone surrogate, bytes
// that are not UTF-8, another shape) sends the whole body to the exact
// decoder, which gives the same records and the same error texts.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/api/exact_decoder.h"
#include "cli/internal/api/field_packer.h"
#include "cli/internal/api/packed_store.h"
#include "cli/internal/api/record_list.h"

namespace orvane::api {
namespace decoding {

// Reads a list body into a store, batch after batch. Plain elements are
// read where they lie; from one that is not, a batch of whole elements is
// cut and parsed in place after its first and last bytes were turned into
// brackets (and turned back after), and plain reading goes on after it.
// The records' type is the packer's business.
class BatchRun {
 public:
  enum class Phase { Start, Elements, Closing, Done, Exact };

  BatchRun(PackedRecords& store, Keys keys, ElementPacker& packer) : store_(store), keys_(keys), packer_(packer) {}

  Phase phase() const { return phase_; }

  // `text` is the part of the body to pack, `whole` tells whether it is all
  // of it; kPadding bytes after it may be read. True when elements were
  // packed and more may follow at once.
  bool advance(char* bytes, std::string_view text, bool whole);

  // With the whole body there: reads the plain elements that are left in
  // two halves at once, the second on another core into a store of its
  // own, when there are enough of them. The halves meet at a "," found from
  // the middle on, which is an element's end only if reading the first half
  // ends on it; else what the second half read is dropped.
  void readPlainInHalves(char* bytes, std::string_view text, ElementPacker& secondPacker);

 private:
  // Finds the opening bracket, and the end of an empty array.
  void start(std::string_view text, bool whole);
  // Reads plain elements from open_ on; true when more may be read at once.
  bool readPlain(std::string_view text, bool whole);
  // Goes on from where plain reading stopped; true when more may be read
  // at once.
  bool afterPlain(const PlainProgress& got, bool whole);
  // Cuts the batch that starts after open_ and parses it; true when more
  // may be read at once.
  bool cutBatch(char* bytes, std::string_view text, bool whole);
  // After the array's "]" at open_, only white space may follow.
  void close(std::string_view text);

  // What is left of a whole body is read in two halves from this size on.
  static constexpr size_t kHalvesBytes = 512 * 1024;
  // Room for packed fields is set aside before they are packed: fresh
  // memory taken a page at a time costs a fault a page. A list packs into
  // about a tenth of its body, or less; room not filled takes no memory.
  static constexpr size_t kBodyBytesPerPackedByte = 8;
  // For a body still arriving, whose size is not known here.
  static constexpr size_t kArrivingPackedRoom = size_t{32} << 20;

  PackedRecords& store_;
  Keys keys_;
  ElementPacker& packer_;
  od::parser parser_;
  FieldSet careful_ = 0;  // fields of which a text so far held a byte that needs care when shown
  Phase phase_ = Phase::Start;
  size_t open_ = 0;        // the "[" or "," before the next element; the "]" when closing
  bool cutting_ = false;   // the next elements go to the parser
  ElementCutter cutter_;   // finds where the parser's batch ends
};

}  // namespace decoding

template <typename T>
struct ListPacker<T>::State {
  RecordList<T> list;
  decoding::PackTarget<T> target;
  decoding::PackTarget<T> secondTarget;  // for the second half of what is left at the end
  decoding::BatchRun run{list.store(), kFieldKeys<T>, target};
};

template <typename T>
ListPacker<T>::ListPacker() : state_(std::make_unique<State>()) {}

template <typename T>
ListPacker<T>::~ListPacker() = default;

template <typename T>
bool ListPacker<T>::advance(char* bytes, size_t size) {
  // Whatever is parsed must be followed by bytes that stay as they are.
  if (size <= Buffer::kPadding) return false;
  return state_->run.advance(bytes, std::string_view(bytes, size - Buffer::kPadding), false);
}

template <typename T>
base::Status ListPacker<T>::finish(Buffer body, RecordList<T>& out) {
  State& s = *state_;
  char* const bytes = body.mutableData();
  s.run.readPlainInHalves(bytes, body.view(), s.secondTarget);
  while (s.run.advance(bytes, body.view(), true)) {
  }
  if (s.run.phase() == decoding::BatchRun::Phase::Done) {
    s.list.store().body = std::move(body);
    out = std::move(s.list);
    return base::Ok();
  }
  List<T> records;
  if (base::Status st = Decode(JsonText(body), records); !st) return st;
  out.assign(records);
  return base::Ok();
}

template <typename T>
base::Status DecodeList(Buffer body, RecordList<T>& out) {
  return ListPacker<T>().finish(std::move(body), out);
}

}  // namespace orvane::api
