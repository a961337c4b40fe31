/*
 * Gathers header, dashes and rows in a grid and sends nothing out before write; Table runs that
 * whole sequence in one call.
 */
#include "cli/internal/output/table.h"

#include "cli/internal/output/displayed.h"

namespace orvane::output {

// Two lines beyond the rows hold header and dashes: 10 expected rows ask for 12.
TableBuilder::TableBuilder(const std::vector<std::string>& headers, bool escape, size_t expectedRows)
    : grid_(std::make_unique<CellGrid>(expectedRows + 2, headers.size())), escape_(escape) {
  grid_->addLine(headers);
  grid_->addLine(Dashes(headers));
}

TableBuilder::~TableBuilder() = default;

void TableBuilder::add(const Row& row) {
  if (!escape_) {
    grid_->addLine(row);
    return;
  }
  // Escaped cells go in one at a time, so endLine must close the row.
  for (const auto& cell : row) grid_->addCell(EscapeControls(cell));
  grid_->endLine();
}

void TableBuilder::write(std::ostream& out) const { WriteColumns(*grid_, out); }

void Table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           bool escape) {
  TableBuilder table(headers, escape, rows.size());
  for (const auto& row : rows) table.add(row);
  table.write(out);
}

std::string Short(std::string_view id) {
  // An id of 8 bytes comes back whole; one of 9 loses its last.
  return std::string(id.size() > 8 ? id.substr(0, 8) : id);
}

std::string Bool(bool b) { return b ? "yes" : "no"; }

}  // namespace orvane::output
