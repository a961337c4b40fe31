// A decoded list response kept compact: the body as it arrived and, per
// element, its field values in the packed store (packed_store.h). A list of
// a million records costs little more than its body, and nothing is freed
// piece by piece when it goes. Client::List*Records gives these; the
// decoding behind them is in batch_runner.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/internal/api/fields.h"
#include "cli/internal/api/packed_store.h"
#include "cli/internal/api/records.h"
#include "cli/internal/base/buffer.h"
#include "cli/internal/base/result.h"

namespace orvane::api {

inline void setValue(PackedValue& v, const std::string& text) { v.text = text; }
inline void setValue(PackedValue& v, bool flag) { v.flag = flag; }
inline void setValue(PackedValue& v, int64_t integer) { v.integer = integer; }
inline void setValue(PackedValue& v, const AnyJson& any) { v.any = &any; }

// The fields of a record as a packed list gives them, for lists that were
// decoded whole: texts and free-form values point into the record.
template <typename T>
PackedValues<T> ValuesOf(const T& rec) {
  PackedValues<T> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    std::visit([&](auto member) { setValue(values[i], rec.*member); }, Fields<T>::list[i].member);
  }
  return values;
}

template <typename T>
class ListPacker;

// A list of T records in packed form.
template <typename T>
class RecordList {
 public:
  bool absent() const { return store_.absent; }
  size_t size() const {
    size_t count = 0;
    forEachPart([&](const PackedRecords& part) { count += part.count; });
    return count;
  }

  // Calls `visit` with each element in order; the record passed is reused
  // from one element to the next.
  void forEach(const std::function<void(const T&)>& visit) const;
  // Calls `visit` with the fields of each element in order, as they lie in
  // the store (PackedValues<T>, reused from one element to the next):
  // nothing is copied. Texts of fields not in `wanted` stay empty.
  template <typename Visit>
  void forEachPacked(Visit&& visit, FieldSet wanted = kAllFields) const {
    forEachPackedIn(0, SIZE_MAX, std::forward<Visit>(visit), wanted);
  }
  // forEachPacked for the elements from `first` to before `end` alone;
  // `first` is 0 or one that markNear() gave.
  template <typename Visit>
  void forEachPackedIn(size_t first, size_t end, Visit&& visit, FieldSet wanted = kAllFields) const {
    PackedValues<T> values{};
    forEachElementIn(first, end, [&](PackedReader& reader) {
      ReadPacked<T>(reader, values, wanted);
      visit(std::as_const(values));
    });
  }
  // The element nearest `near` from which the elements can be read
  // (forEachPackedIn), after the first and before the end; 0 when there
  // is none.
  size_t markNear(size_t near) const {
    const size_t count = size();
    size_t best = 0;
    size_t before = 0;  // elements of the parts before
    forEachPart([&](const PackedRecords& part) {
      const auto nearer = [&](size_t element) {
        const auto distance = [&](size_t e) { return e > near ? e - near : near - e; };
        if (element > 0 && element < count && (best == 0 || distance(element) < distance(best))) best = element;
      };
      nearer(before);
      for (const PackedMark& mark : part.marks) nearer(before + mark.element);
      before += part.count;
    });
    return best;
  }
  // What each field's values came to over all elements, in field order
  // (none for an empty list).
  std::vector<FieldExtent> extents() const {
    std::vector<FieldExtent> all;
    forEachPart([&](const PackedRecords& part) {
      all.resize(std::max(all.size(), part.extents.size()));
      for (size_t i = 0; i < part.extents.size(); ++i) all[i].merge(part.extents[i]);
    });
    return all;
  }

  // Replaces the list with `list` (the decoding fallback, tests).
  void assign(const List<T>& list);
  // The records one by one, for callers that keep them.
  List<T> records() const;

  // The fields (bit i for field i) whose texts may need care when shown
  // or written as JSON; none when every text is printable ASCII without
  // the quote, backslash and markup (see PackedRecords::carefulTexts).
  FieldSet carefulTexts() const { return store_.carefulTexts; }
  bool printableTexts() const { return store_.printableTexts(); }
  // Says which fields' texts may need care, whatever decoding found: for
  // tests and benchmarks that write a list both ways.
  void setCarefulTexts(FieldSet fields) { store_.carefulTexts = fields; }
  // Whether the elements were packed in two parts at once, on two cores.
  bool packedInParts() const { return store_.rest != nullptr; }

 private:
  friend class ListPacker<T>;

  PackedRecords& store() { return store_; }

  // Calls `visit` with each part of the store in order.
  template <typename Visit>
  void forEachPart(Visit&& visit) const {
    for (const PackedRecords* part = &store_; part != nullptr; part = part->rest.get()) visit(*part);
  }

  // Calls `step` with a reader standing at each element in turn, part
  // after part.
  template <typename Step>
  void forEachElement(Step&& step) const {
    forEachElementIn(0, SIZE_MAX, std::forward<Step>(step));
  }

  // forEachElement for the elements from `first` to before `end`, where
  // `first` is 0, a part's first or a marked element.
  template <typename Step>
  void forEachElementIn(size_t first, size_t end, Step&& step) const {
    size_t before = 0;  // elements of the parts before
    forEachPart([&](const PackedRecords& part) {
      const size_t partEnd = before + part.count;
      if (first < partEnd && before < end) {
        PackedReader reader(part, store_.body);
        size_t at = before;
        if (first > before) {
          const auto mark = std::find_if(part.marks.begin(), part.marks.end(),
                                         [&](const PackedMark& m) { return before + m.element == first; });
          reader = PackedReader(part, store_.body, *mark);
          at = first;
        }
        for (; at < std::min(end, partEnd); ++at) step(reader);
      }
      before = partEnd;
    });
  }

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

// What is made of the templates for each record: Decode for every record,
// and for the list records also Decode of a List, the packed RecordList,
// ListPacker and DecodeList. `made` is `template` in list_instances.cpp,
// where they are made once, and `extern template` here: a file that sees
// their definitions makes no copies of its own (in a unity build, every
// file beside the ones that define them).
#define ORVANE_RECORD_TEMPLATES(made, T) made base::Status Decode<T>(const JsonText&, T&);
#define ORVANE_LIST_RECORD_TEMPLATES(made, T)                           \
  ORVANE_RECORD_TEMPLATES(made, T)                                      \
  made base::Status Decode<List<T>>(const JsonText&, List<T>&);         \
  made class RecordList<T>;                                             \
  made class ListPacker<T>;                                             \
  made base::Status DecodeList<T>(Buffer, RecordList<T>&);
#define ORVANE_RECORD_MADE_ELSEWHERE(T) ORVANE_RECORD_TEMPLATES(extern template, T)
#define ORVANE_LIST_RECORD_MADE_ELSEWHERE(T) ORVANE_LIST_RECORD_TEMPLATES(extern template, T)
ORVANE_LIST_RECORDS(ORVANE_LIST_RECORD_MADE_ELSEWHERE)
ORVANE_SINGLE_RECORDS(ORVANE_RECORD_MADE_ELSEWHERE)
#undef ORVANE_LIST_RECORD_MADE_ELSEWHERE
#undef ORVANE_RECORD_MADE_ELSEWHERE

}  // namespace orvane::api
