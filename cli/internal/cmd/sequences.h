// The run sequences that the list and show commands share.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/client.h"
#include "cli/internal/cmd/json_sink.h"
#include "cli/internal/cmd/short_ids.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/output/print.h"

namespace orvane::cmd {

using output::Column;
using output::LabelValues;
using output::ListView;
using output::Shown;

// Prints a fetched list (api::List<T> or api::RecordList<T>) to `out` in
// the format the options ask for; JSON goes through `sink`.
template <typename T, typename L>
base::Status printList(std::ostream& out, const RunContext& global, const JsonSink& sink, const L& list,
                       const ListView<T>& view) {
  return output::PrintList(out, outFormat(global), global.stdoutIsTerminal, sink, list, view);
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
  return output::PrintRecord(out, outFormat(global), sink, record, output::LabelValueLines(rows, global.stdoutIsTerminal));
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
