// worker_run.h - what a worker does: one file converted as metmod converts
// it, the process then ended as metmod ends.
#pragma once
#include <string>

namespace metmod::batch {

// The first word after the program's name of a worker started as a
// program of its own (Windows), before the input's and the output's names.
constexpr char kWorkerOption[] = "--worker-of-metmod-batch";

struct WorkerTask {
  const char* program;  // the batch's own first word, for the program's file
  const std::string* input;
  const std::string* output;
};

// sys::start_worker's work: `context` is a WorkerTask. Never returns.
[[noreturn]] void run_worker(const void* context);

}  // namespace metmod::batch
