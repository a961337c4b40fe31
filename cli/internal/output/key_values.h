// Label-value lines, the form in which one record is shown to people.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orvane::output {

// One aligned "label   value" line per pair, to `out`; with `escape` (a
// terminal) the values are shown as Displayed shows them.
void KV(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& pairs, bool escape);

}  // namespace orvane::output
