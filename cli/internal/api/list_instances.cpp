// What is made of the decoder's templates for each record type
// (ORVANE_RECORD_TEMPLATES, record_list.h), made here once.
#include "cli/internal/api/batch_runner.h"
#include "cli/internal/api/exact_decoder.h"
#include "cli/internal/api/field_packer.h"
#include "cli/internal/api/fields.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"

namespace orvane::api {

#define ORVANE_RECORD_MADE_HERE(T) ORVANE_RECORD_TEMPLATES(template, T)
#define ORVANE_LIST_RECORD_MADE_HERE(T) ORVANE_LIST_RECORD_TEMPLATES(template, T)
ORVANE_LIST_RECORDS(ORVANE_LIST_RECORD_MADE_HERE)
ORVANE_SINGLE_RECORDS(ORVANE_RECORD_MADE_HERE)
#undef ORVANE_LIST_RECORD_MADE_HERE
#undef ORVANE_RECORD_MADE_HERE

}  // namespace orvane::api
