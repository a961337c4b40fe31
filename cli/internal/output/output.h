// Rendering of results: aligned tables and label-value lines for people,
// and indented JSON for scripts. One include for the
// code that prints; each part has a header of its own.
#pragma once

#include "cli/internal/output/displayed.h"
#include "cli/internal/output/format.h"
#include "cli/internal/output/json.h"
#include "cli/internal/output/key_values.h"
#include "cli/internal/output/report.h"
#include "cli/internal/output/stdout_stream.h"
#include "cli/internal/output/table.h"
#include "cli/internal/output/two_pass_table.h"
