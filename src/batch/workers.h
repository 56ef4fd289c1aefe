// workers.h - the batch's conversions, several at once, each in a worker
// (doc/ARCHITECTURE.md, "Many files").
#pragma once

#include "batch/plan.h"
#include "sys/sys.h"

namespace metmod::batch {

// Converts every job of `plan`, `jobs` at once, showing each file's
// diagnostics after a line that names it, a progress line on a terminal,
// and the summary. Returns the highest of the files' statuses; after an
// interruption, ends the process as the interruption would have.
int run_jobs(const Plan& plan, unsigned jobs, const char* program);

// Writes `text` (UTF-8) on a standard stream: on a console as its letters,
// elsewhere as its bytes. Returns the write's failure, if any (the stream
// is left then).
sys::Failure say(int stream, const std::string& text);

}  // namespace metmod::batch
