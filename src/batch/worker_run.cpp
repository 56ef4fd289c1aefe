// worker_run.cpp - a worker's conversion: metmod's own run after its
// dialogue, the real names given to the connect.
#include "batch/worker_run.h"

#include <cstring>

#include "diag/monitor.h"
#include "run/conversion.h"
#include "run/prepare.h"
#include "sys/sys.h"

namespace metmod::batch {

void run_worker(const char* program, const char* input, const char* output) {
  char* arguments[] = {const_cast<char*>(program), nullptr};
  prepare_run(1, arguments);
  // The worker now handles interruptions as metmod does: they may come.
  sys::worker_started();
  start_up();
  convert_met_files(input, std::strlen(input), output, std::strlen(output));
}

}  // namespace metmod::batch
