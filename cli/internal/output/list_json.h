// A packed list as JSON, written from its packed fields.
#pragma once

#include <ostream>

#include "cli/internal/api/record_list.h"

namespace orvane::output {

// Writes the list to `sink` as JSON() writes the List<T> of its records:
// indented, keys in field order, a newline at the end.
template <typename T>
void WriteJsonList(std::ostream& sink, const api::RecordList<T>& list);

}  // namespace orvane::output
