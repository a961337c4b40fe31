// Aligned tables built a row at a time, and the short forms of values in
// their cells.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/output/column_writer.h"

namespace orvane::output {

// An aligned table built a row at a time: the header line, a line of dashes
// under each header, then the rows. Cells are copied in, so a row may be a
// temporary.
class TableBuilder {
 public:
  // `escape`: the table goes to a terminal.
  TableBuilder(const std::vector<std::string>& headers, bool escape, size_t expectedRows = 0);
  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // On a terminal its cells are shown as Displayed shows them.
  void add(const Row& row);
  // Writes the table to `out`.
  void write(std::ostream& out) const;

 private:
  std::unique_ptr<CellGrid> grid_;
  bool escape_;
};

// Header line, dashes line and rows, aligned in columns, to `out`; with
// `escape` (a terminal) the cells as Displayed shows them.
void Table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           bool escape);

// First 8 bytes of a longer identifier, else the identifier.
std::string Short(std::string_view id);

// "yes" or "no".
std::string Bool(bool b);

}  // namespace orvane::output
