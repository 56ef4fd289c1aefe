// worker_run.cpp - a worker's conversion: metmod's own run after its
// dialogue, the real names given to the connect.
#include "batch/worker_run.h"

#include "diag/monitor.h"
#include "run/conversion.h"
#include "run/prepare.h"
#include "sys/sys.h"

namespace metmod::batch {

void run_worker(const void* context) {
  const WorkerTask& task = *static_cast<const WorkerTask*>(context);
  char* arguments[] = {const_cast<char*>(task.program), nullptr};
  prepare_run(1, arguments);
  // The worker now handles interruptions as metmod does: they may come.
  sys::worker_started();
  start_up();
  convert_met_files(task.input->data(), task.input->size(), task.output->data(),
                    task.output->size());
}

}  // namespace metmod::batch
