// The record types, and what is made of the decoder's templates for each:
// Decode for every record, and for the list records also Decode of a List,
// the packed RecordList, ListPacker and DecodeList.
#include "cli/internal/api/batch_runner.h"
#include "cli/internal/api/exact_decoder.h"
#include "cli/internal/api/field_packer.h"
#include "cli/internal/api/fields.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"

namespace orvane::api {

#define ORVANE_RECORD(T) template base::Status Decode<T>(const JsonText&, T&);
#define ORVANE_LIST_RECORD(T)                                             \
  ORVANE_RECORD(T)                                                        \
  template base::Status Decode<List<T>>(const JsonText&, List<T>&);             \
  template class RecordList<T>;                                           \
  template class ListPacker<T>;                                           \
  template base::Status DecodeList<T>(Buffer, RecordList<T>&);

ORVANE_LIST_RECORDS(ORVANE_LIST_RECORD)
ORVANE_SINGLE_RECORDS(ORVANE_RECORD)

#undef ORVANE_LIST_RECORD
#undef ORVANE_RECORD

}  // namespace orvane::api
