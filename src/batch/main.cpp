// main.cpp - metmod-batch: many met files converted by their real names,
// several at once, each exactly as metmod converts it.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/plan.h"
#include "batch/workers.h"
#include "sys/sys.h"

#ifndef METMOD_VERSION
#define METMOD_VERSION "unknown"
#endif

namespace {

void say(int stream, const std::string& text) {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left != 0) {
    const metmod::sys::Transfer t = metmod::sys::write_file(stream, at, left);
    if (t.count <= 0) return;
    at += t.count;
    left -= static_cast<std::size_t>(t.count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace metmod::batch;  // NOLINT(google-build-using-namespace)
  metmod::sys::prepare_workers();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Parsed parsed = parse_options(arguments);
  switch (parsed.request) {
    case Request::Help: say(1, kHelp); return 0;
    case Request::Version: say(1, "metmod-batch " METMOD_VERSION "\n"); return 0;
    case Request::Wrong: say(2, "metmod-batch: " + parsed.wrong + "\n" + kUsage); return 2;
    case Request::Convert: break;
  }
  const Options& options = parsed.options;
  const Plan plan = make_plan(options);
  if (!plan.refusal.empty()) {
    say(2, plan.refusal + "metmod-batch: nothing converted\n");
    return 2;
  }
  if (options.dry_run) {
    std::string list;
    for (const Job& job : plan.jobs)
      list += shown(job.input) + " -> " + shown(job.output) +
              (job.input == job.output ? " (in place)\n" : "\n");
    for (const std::string& name : plan.left_out)
      list += shown(name) + " left out: the output of another file\n";
    say(1, list);
    return 0;
  }
  const unsigned jobs = options.jobs != 0 ? options.jobs : metmod::sys::processor_count();
  return run_jobs(plan, jobs, argc > 0 ? argv[0] : "metmod-batch");
}
