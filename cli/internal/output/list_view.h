// What a list command's table shows: a column per field, each with its
// header and the way it shows the field's value, and the footer.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/internal/api/fields.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/base/words.h"
#include "cli/internal/output/column_writer.h"
#include "cli/internal/output/two_pass_table.h"

namespace orvane::output {

// How a column shows its field.
enum class Shown {
  Text,      // the text as it is
  ShortID,   // a text cut to its first 8 bytes, as Short
  YesNo,     // a flag as "yes" or "no", as Bool
  ASNumber,  // an integer as "AS" and its digits
};

// An integer as "AS" and its digits, as an ASNumber column shows it.
class ASText {
 public:
  ASText() = default;
  explicit ASText(int64_t number) {
    bytes_[0] = 'A';
    bytes_[1] = 'S';
    size_ = static_cast<size_t>(std::to_chars(bytes_.data() + 2, bytes_.data() + bytes_.size(), number).ptr -
                                bytes_.data());
  }
  std::string_view view() const { return {bytes_.data(), size_}; }
  size_t size() const { return size_; }

 private:
  std::array<char, 22> bytes_{};  // "AS", a sign and 19 digits
  size_t size_ = 0;
};

template <typename T>
struct Column {
  std::string header;
  api::Member<T> field;
  Shown shown = Shown::Text;
  std::string_view whenEmpty = {};  // shown instead of an empty text
};

template <typename T>
struct ListView {
  std::vector<Column<T>> columns;
  const char* footer;  // e.g. "\n{} router(s)\n"; empty for none
};

// The cells of a view's rows, made from each record's fields without
// copying them: a cell points into the record's text or into this maker,
// and holds until the next row is made.
template <typename T>
class RowCells {
 public:
  explicit RowCells(const ListView<T>& view) : cells_(view.columns.size()), numbers_(view.columns.size()) {
    for (const Column<T>& column : view.columns) {
      headers_.push_back(column.header);
      columns_.push_back({fieldIndex(column.field), column.shown, column.whenEmpty});
    }
  }

  const std::vector<std::string>& headers() const { return headers_; }
  // The fields that the cells of `columns` (bit i for column i) are made
  // of.
  api::FieldSet fields(ColumnSet columns = kAllColumns) const {
    api::FieldSet set = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (HasColumn(columns, i)) set |= api::FieldSet{1} << columns_[i].field;
    }
    return set;
  }

  // The columns whose cells may be other than printable ASCII when the
  // texts of the fields `carefulTexts` may (PackedRecords::carefulTexts).
  ColumnSet carefulColumns(api::FieldSet carefulTexts) const {
    ColumnSet careful = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Resolved& c = columns_[i];
      const bool showsText = c.shown == Shown::Text || c.shown == Shown::ShortID;
      if ((showsText && ((carefulTexts >> c.field) & 1)) || !base::IsPrintableAscii(c.whenEmpty)) {
        careful |= ColumnBit(i);
      }
    }
    return careful;
  }

  // Of the columns `careful`, those whose widths the list's extents do not
  // tell: cut identifiers, texts with tabs or line breaks, texts shown with
  // escapes (`escapes`, on a terminal) and stand-ins for empty texts that
  // are not printable ASCII. Their cells are measured one by one.
  ColumnSet measuredColumns(ColumnSet careful, std::span<const api::FieldExtent> extents,
                                    bool escapes) const {
    ColumnSet measured = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!HasColumn(careful, i)) continue;
      const Resolved& c = columns_[i];
      if (escapes || c.shown != Shown::Text || c.field >= extents.size() || extents[c.field].separated ||
          !base::IsPrintableAscii(c.whenEmpty)) {
        measured |= ColumnBit(i);
      }
    }
    return measured;
  }

  // The width of each column's widest cell, from what the list's fields
  // came to (RecordList::extents); it holds for the columns that are not
  // measured (see measuredColumns).
  std::vector<size_t> widthsFrom(std::span<const api::FieldExtent> extents) const {
    std::vector<size_t> widths;
    for (const Resolved& c : columns_) {
      widths.push_back(c.field < extents.size() ? widestCell(c, extents[c.field]) : 0);
    }
    return widths;
  }

  // The cells of a row; those outside `columns` are left as they were.
  std::span<const std::string_view> of(const api::PackedValues<T>& values,
                                       ColumnSet columns = kAllColumns) {
    // Through pointers of its own: a cell written would otherwise have the
    // vectors' places read afresh for the next.
    const Resolved* const resolved = columns_.data();
    std::string_view* const cells = cells_.data();
    const size_t count = columns_.size();
    for (size_t i = 0; i < count; ++i) {
      if (HasColumn(columns, i)) cells[i] = cell(i, resolved[i], values[resolved[i].field]);
    }
    return cells_;
  }

  Row row(const api::PackedValues<T>& values) {
    const auto cells = of(values);
    return Row(cells.begin(), cells.end());
  }

 private:
  struct Resolved {
    size_t field;  // in Fields<T>::list
    Shown shown;
    std::string_view whenEmpty;
  };

  static size_t fieldIndex(const api::Member<T>& member) {
    size_t i = 0;
    while (i + 1 < api::Fields<T>::list.size() && !(api::Fields<T>::list[i].member == member)) ++i;
    return i;
  }

  static size_t widestCell(const Resolved& c, const api::FieldExtent& e) {
    switch (c.shown) {
      case Shown::Text: return std::max<size_t>(e.width(), e.emptyText ? c.whenEmpty.size() : 0);
      case Shown::ShortID: return std::min<size_t>(e.longest, 8);
      case Shown::YesNo: return e.someTrue ? 3 : e.someFalse ? 2 : 0;
      case Shown::ASNumber:
        // The widest number is the greatest or the least.
        return e.someInteger ? std::max(ASText(e.least).size(), ASText(e.most).size()) : 0;
    }
    return 0;
  }

  std::string_view cell(size_t column, const Resolved& c, const api::PackedValue& v) {
    switch (c.shown) {
      case Shown::Text: return v.text.empty() ? c.whenEmpty : v.text;
      case Shown::ShortID: return v.text.substr(0, 8);
      case Shown::YesNo: return v.flag ? "yes" : "no";
      case Shown::ASNumber: {
        numbers_[column] = ASText(v.integer);
        return numbers_[column].view();
      }
    }
    return {};
  }

  std::vector<std::string> headers_;
  std::vector<Resolved> columns_;
  std::vector<std::string_view> cells_;
  std::vector<ASText> numbers_;
};

}  // namespace orvane::output
