// The run sequences that the list and show commands share.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/client.h"
#include "cli/internal/base/timing.h"
#include "cli/internal/cmd/json_sink.h"
#include "cli/internal/cmd/list_view.h"
#include "cli/internal/cmd/short_ids.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

using LabelValues = std::vector<std::pair<std::string, std::string>>;

// Prints a fetched list to `out` as JSON (through `sink`) or as a table
// with its footer.
template <typename T>
base::Status printList(std::ostream& out, const RunContext& global, const JsonSink& sink,
                       const api::List<T>& list, const ListView<T>& view) {
  if (outFormat(global) == output::Format::Json) return sink.write(out, list);
  const size_t count = list ? list->size() : 0;
  RowCells<T> cells(view);
  output::TableBuilder table(cells.headers(), global.stdoutIsTerminal, count);
  if (list) {
    for (const T& record : *list) table.add(cells.row(api::ValuesOf(record)));
  }
  table.write(out);
  if (*view.footer) out << fmt::format(fmt::runtime(view.footer), count);
  return base::Ok();
}

// Writes a packed list as a table: the column widths first, then the lines.
// A column of texts is as wide as its widest text in code points, which the
// list noted while it was decoded; the cells of the columns whose widths it
// does not tell (see RowCells::measuredColumns) are measured in a pass over
// the list, and read again rather than kept in between: a list of a
// million rows would need them all at once. False (and nothing written)
// when a row does not fit the streamed layout.
template <typename T>
bool writeTwoPassTable(std::ostream& out, bool terminal, const api::RecordList<T>& list, RowCells<T>& cells) {
  output::TwoPassTable table(out, cells.headers(), terminal);
  const std::vector<api::FieldExtent> extents = list.extents();
  const output::ColumnSet careful = cells.carefulColumns(list.store().carefulTexts);
  const output::ColumnSet measured = cells.measuredColumns(careful, extents, table.escapes());
  bool fits = list.size() == 0 || table.measureWidths(cells.widthsFrom(extents), ~measured);
  // Cells that may be other than printable ASCII are shown with care.
  table.mayShow(careful);
  if (measured != 0) {
    list.forEachPacked(
        [&](const api::PackedValues<T>& values) { fits = fits && table.measure(cells.of(values, measured), measured); },
        cells.fields(measured));
  }
  if (!fits) return false;
  table.write();
  list.forEachPacked([&](const api::PackedValues<T>& values) { table.writeRow(cells.of(values)); }, cells.fields());
  table.finish();
  return true;
}

// Prints a list in packed form to `out`: JSON or a table, both written
// from the packed fields.
template <typename T>
base::Status printList(std::ostream& out, const RunContext& global, const JsonSink& sink,
                       const api::RecordList<T>& list, const ListView<T>& view) {
  const base::StageTimer timer(base::Stage::Format);
  if (outFormat(global) == output::Format::Json) return sink.write(out, list);
  RowCells<T> cells(view);
  if (!writeTwoPassTable(out, global.stdoutIsTerminal, list, cells)) {
    output::TableBuilder builder(cells.headers(), global.stdoutIsTerminal, list.size());
    list.forEachPacked([&](const api::PackedValues<T>& values) { builder.add(cells.row(values)); });
    builder.write(out);
  }
  if (*view.footer) out << fmt::format(fmt::runtime(view.footer), list.size());
  return base::Ok();
}

// A list printed as JSON unfiltered or as a table.
template <typename T, typename L>
base::Status printList(std::ostream& out, const RunContext& global, const L& list, const ListView<T>& view) {
  return printList(out, global, JsonSink{}, list, view);
}

// Fetches a list with the client and prints it to `out`.
template <typename T, typename L>
base::Status runList(std::ostream& out, const RunContext& global, base::Result<L> (api::Client::*fetch)(),
                     const ListView<T>& view) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto list = ((*client).*fetch)();
  if (!list.ok()) return list.error();
  return printList(out, global, *sink, *list, view);
}

// Prints one fetched record to `out` as a JSON object or as label-value
// lines.
template <typename T>
base::Status printRecord(std::ostream& out, const RunContext& global, const JsonSink& sink, const T& record,
                         const std::function<LabelValues(const T&)>& rows) {
  if (outFormat(global) == output::Format::Json) return sink.write(out, record);
  output::KV(out, rows(record), global.stdoutIsTerminal);
  return base::Ok();
}

// Lists the candidates for a short ID with the client.
using ClientCandidates = std::function<base::Result<std::vector<api::IDCandidate>>(api::Client&)>;

// Fetches one record by the command's argument and prints it to `out`.
// With `candidates`, the argument may be a short ID (withShortID).
template <typename T>
base::Status runShow(std::ostream& out, const RunContext& global,
                     base::Result<T> (api::Client::*fetch)(const std::string&), const std::string& arg,
                     const std::function<LabelValues(const T&)>& rows, const ClientCandidates& candidates = {}) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  const auto get = [&](const std::string& id) { return ((*client).*fetch)(id); };
  auto record = candidates ? withShortID(arg, [&] { return candidates(*client); }, get) : get(arg);
  if (!record.ok()) return record.error();
  return printRecord(out, global, *sink, *record, rows);
}

}  // namespace orvane::cmd
