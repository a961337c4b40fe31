/*
 * Collects all pairs in a two-column grid before WriteColumns writes them out.
 */
#include "cli/internal/output/key_values.h"

#include "cli/internal/output/column_writer.h"
#include "cli/internal/output/displayed.h"

namespace orvane::output {

void KV(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& pairs, bool escape) {
  CellGrid grid(pairs.size(), 2);
  for (const auto& [label, value] : pairs) {
    grid.addCell(label);
    // Labels go in as given, even when escape is set.
    grid.addCell(escape ? EscapeControls(value) : value);
    grid.endLine();
  }
  WriteColumns(grid, out);
}

}  // namespace orvane::output
