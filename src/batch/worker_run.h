// worker_run.h - what a worker does: one file converted as metmod converts
// it, the process then ended as metmod ends.
#pragma once

namespace metmod::batch {

// A worker's words (sys::WorkerStart): this option, then the input's and
// the output's names. Started as a program of its own (Windows), the
// worker finds them after its name.
constexpr char kWorkerOption[] = "--worker-of-metmod-batch";

// Converts `input` into `output` as metmod does after its dialogue;
// `program` is the first word of the command line, for the program's own
// file. Never returns.
[[noreturn]] void run_worker(const char* program, const char* input, const char* output);

}  // namespace metmod::batch
