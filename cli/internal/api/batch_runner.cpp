/*
 * Packs the elements of a JSON array into a store and keeps its place between calls while the body
 * arrives. Plain elements are read in place; at one that is not plain, the cutter picks a run of
 * whole elements for simdjson, after which plain reading resumes. Both ways share open_, which
 * rests on the bracket or comma before what comes next. Reading in halves needs the whole body and
 * comes before the last advance() calls. Phase Exact is final: the store's contents are then of no
 * use and the caller decodes the body anew.
 */
#include "cli/internal/api/batch_runner.h"

#include "cli/internal/base/cores.h"

namespace orvane::api::decoding {
namespace {

// Whether a batch was packed, or the list is for the exact decoder.
enum class BatchOutcome { Done, Exact };

// Parses bytes[open..close] (an array once the two bytes are brackets) and
// packs its elements; `readable` bytes from `open` on may be read.
BatchOutcome packBatch(od::parser& parser, PackedRecords& store, char* bytes, size_t open, size_t close,
                       size_t readable, Keys keys, ElementPacker& target) {
  const size_t length = close - open + 1;
  od::document doc;
  // simdjson reads past the end of its input, so it is told how many bytes from `open` on are
  // readable, not just the batch's length.
  if (parser.iterate(simdjson::padded_string_view(bytes + open, length, readable)).get(doc)) return BatchOutcome::Exact;
  od::array arr;
  if (doc.get_array().get(arr)) return BatchOutcome::Exact;
  for (auto element : arr) {
    od::value item;
    od::json_type type;
    if (element.get(item) || item.type().get(type)) return BatchOutcome::Exact;
    // Cleared for each element, so no field carries over from the one before; a null element packs
    // this cleared state as its record.
    target.clear();
    if (type == od::json_type::null) {
      if (!expectNull(item)) return BatchOutcome::Exact;
    } else {
      od::object obj;
      if (type != od::json_type::object || item.get_object().get(obj)) return BatchOutcome::Exact;
      if (!decodeObject(obj, keys, target)) return BatchOutcome::Exact;
    }
    if (!target.packInto(store)) return BatchOutcome::Exact;
  }
  // simdjson's On-Demand parser reads lazily, so what follows the array is noticed only if it is
  // asked for.
  if (!expectEnd(doc)) return BatchOutcome::Exact;
  return BatchOutcome::Done;
}

}  // namespace

bool BatchRun::advance(char* bytes, std::string_view text, bool whole) {
  if (phase_ == Phase::Start) start(text, whole);
  // A whole body without a first element or a closed empty array, such as one of white space only,
  // goes to the exact decoder.
  if (phase_ == Phase::Start && whole) phase_ = Phase::Exact;
  if (phase_ == Phase::Elements) {
    // The source is set for this call alone: the caller passes the bytes anew each time, and a
    // view kept longer could point to memory that has moved.
    store_.source = std::string_view(bytes, text.size());
    const bool more = cutting_ ? cutBatch(bytes, text, whole) : readPlain(text, whole);
    store_.source = {};
    if (more) return true;
  }
  if (phase_ == Phase::Closing && whole) close(text);
  return false;
}

void BatchRun::readPlainInHalves(char* bytes, std::string_view text, ElementPacker& secondPacker) {
  if (phase_ == Phase::Start) start(text, true);
  if (phase_ != Phase::Elements || cutting_ || text.size() - open_ < kHalvesBytes) return;
  if (!base::SecondCoreAvailable()) return;
  // With open_ at 0 and 1,000,000 bytes, the search starts at 500,000; a "}," found at 500,010
  // puts the split on the comma at 500,011. The match may also lie inside a text or a nested
  // object, hence the check of where the first half ended.
  const size_t meet = text.find("},", open_ + (text.size() - open_) / 2);
  if (meet == std::string_view::npos) return;
  const size_t split = meet + 1;
  auto second = std::make_unique<PackedRecords>();
  second->packed.reserve((text.size() - split) / kBodyBytesPerPackedByte);
  second->source = store_.source = std::string_view(bytes, text.size());
  PlainProgress secondGot{PlainProgress::Stop::Other, split, 0};
  PlainProgress firstGot = secondGot;
  const bool both = base::RunBeside([&] { secondGot = secondPacker.readPlain(text, split, text.size(), *second); },
                                    [&] { firstGot = packer_.readPlain(text, open_, split - open_, store_); });
  store_.source = second->source = {};
  if (!both) return;  // one core it is
  const bool met = firstGot.stop == PlainProgress::Stop::Budget && firstGot.next == split;
  if (!met || secondGot.stop != PlainProgress::Stop::End) {
    // What the first half read is already in store_, so its progress counts and reading goes on
    // from there; the second store is dropped, and its careful fields with it.
    afterPlain(firstGot, true);
    return;
  }
  careful_ |= firstGot.careful | secondGot.careful;
  store_.rest = std::move(second);
  open_ = secondGot.next;
  phase_ = Phase::Closing;
}

// While too little has arrived to decide, the phase stays Start and the next call looks again from
// the first byte. "[]" also waits for the whole body, as only then is it known what follows.
void BatchRun::start(std::string_view text, bool whole) {
  const size_t at = SkipJsonSpace(text, 0);
  if (at == text.size()) return;
  if (text[at] != '[') {
    phase_ = Phase::Exact;
    return;
  }
  const size_t first = SkipJsonSpace(text, at + 1);
  if (first == text.size()) return;
  if (text[first] != ']') {
    open_ = at;
    phase_ = Phase::Elements;
    store_.packed.reserve(whole ? text.size() / kBodyBytesPerPackedByte : kArrivingPackedRoom);
  } else if (whole) {
    phase_ = SkipJsonSpace(text, first + 1) == text.size() ? Phase::Done : Phase::Exact;
    store_.absent = phase_ != Phase::Done;
  }
}

bool BatchRun::readPlain(std::string_view text, bool whole) {
  return afterPlain(packer_.readPlain(text, open_, kElementBatchBytes, store_), whole);
}

// open_ moves on before the stop is looked at, so elements already packed are not read twice. On
// Wait with a partial body the phase stays Elements and the next call retries there; with the
// whole body nothing more can come, so the parser gets the element.
bool BatchRun::afterPlain(const PlainProgress& got, bool whole) {
  careful_ |= got.careful;
  open_ = got.next;
  switch (got.stop) {
    case PlainProgress::Stop::Budget: return true;
    case PlainProgress::Stop::End: phase_ = Phase::Closing; return false;
    case PlainProgress::Stop::Wait:
      if (!whole) return false;
      break;
    case PlainProgress::Stop::Other: break;
  }
  // The parser takes the next element, in a batch of its own.
  cutting_ = true;
  cutter_ = ElementCutter(open_ + 1);
  return true;
}

bool BatchRun::cutBatch(char* bytes, std::string_view text, bool whole) {
  size_t close = 0;
  const ElementCutter::Outcome cut = cutter_.next(text, whole, open_ + kElementBatchBytes, close);
  if (cut == ElementCutter::Outcome::Wait) {
    if (whole) phase_ = Phase::Exact;
    return false;
  }
  packer_.setTextsMayEscape(cutter_.backslashesBeforeCut());
  // For example, `,{"a":1},` is parsed as `[{"a":1}]`. Both bytes are put back even when parsing
  // fails, because the exact decoder reads the same body and the closing comma opens the next
  // batch.
  const char before = bytes[open_], after = bytes[close];
  bytes[open_] = '[';
  bytes[close] = ']';
  const BatchOutcome outcome =
      packBatch(parser_, store_, bytes, open_, close, text.size() + Buffer::kPadding - open_, keys_, packer_);
  bytes[open_] = before;
  bytes[close] = after;
  if (outcome != BatchOutcome::Done) {
    phase_ = Phase::Exact;
    return false;
  }
  // The cutter judges the text as a whole, not by field, so every field is marked.
  if (!cutter_.plainTextBeforeCut()) careful_ = kAllFields;
  open_ = close;
  cutting_ = false;
  if (cut != ElementCutter::Outcome::Last) return true;
  phase_ = Phase::Closing;
  return false;
}

// Anything but white space after the "]" makes the body invalid as a list, and the exact decoder
// takes it. The store gets its careful fields only here, once all batches have added theirs.
void BatchRun::close(std::string_view text) {
  if (SkipJsonSpace(text, open_ + 1) != text.size()) {
    phase_ = Phase::Exact;
    return;
  }
  store_.absent = false;
  store_.carefulTexts = careful_;
  phase_ = Phase::Done;
}

}  // namespace orvane::api::decoding
