// main.cpp - metmod-batch: many met files converted by their real names,
// several at once, each exactly as metmod converts it.
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/plan.h"
#include "batch/worker_run.h"
#include "batch/workers.h"
#include "sys/sys.h"

#ifndef METMOD_VERSION
// Serves two roles from one executable. Started with the worker option and two more arguments, it
// turns to run_worker. Otherwise it parses the command line, makes the whole plan, and either
// lists it for a dry run or hands it to run_jobs. A wrong command line or a refused plan returns 2
// before run_jobs is reached.
#define METMOD_VERSION "unknown"
#endif

namespace {

// What the help, the version and the dry run answer on standard output:
// status 0, or 16 when it cannot be written there, and said why.
int answer(const std::string& text, bool closed) {
  if (closed) {
    metmod::batch::say(2, "metmod-batch: standard output: cannot be written (it is closed)\n");
    return 16;
  }
  const metmod::sys::Failure f = metmod::batch::say(1, text);
  if (!f) return 0;
  metmod::batch::say(2, std::string("metmod-batch: standard output: cannot be written (") + f.call +
                            ", errno=" + std::to_string(f.error) + ")\n");
  return 16;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace metmod::batch;  // NOLINT(google-build-using-namespace)
  // Bit value 2 of the result stands for a closed standard output, which answer() then reports
  // instead of writing.
  const bool output_closed = (metmod::sys::prepare_workers() & 2u) != 0;
  std::vector<std::string> arguments;
  metmod::sys::for_each_argument(
      argc, argv,
      [](void* list, const char* word) {
        static_cast<std::vector<std::string>*>(list)->emplace_back(word);
      },
      &arguments);
  const char* program = argc > 0 ? argv[0] : "metmod-batch";
  // Tested before the parse, which has no branch for the worker option.
  if (arguments.size() == 3 && arguments[0] == kWorkerOption)
    run_worker(program, arguments[1].c_str(), arguments[2].c_str());
  const Parsed parsed = parse_options(arguments);
  switch (parsed.request) {
    case Request::Help: return answer(kHelp, output_closed);
    case Request::Version: return answer("metmod-batch " METMOD_VERSION "\n", output_closed);
    case Request::Wrong: say(2, "metmod-batch: " + parsed.wrong + "\n" + kUsage); return 2;
    case Request::Convert: break;
  }
  const Options& options = parsed.options;
  const Plan plan = make_plan(options);
  if (!plan.refusal.empty()) {
    say(2, plan.refusal + "metmod-batch: nothing converted\n");
    return 2;
  }
  // Comes after the refusal check, so a dry run of clashing files also returns 2 and lists
  // nothing.
  if (options.dry_run) {
    std::string list;
    for (const Job& job : plan.jobs)
      list += shown(job.input) + " -> " + shown(job.output) +
              (job.input == job.output ? " (in place)\n" : "\n");
    for (const std::string& name : plan.left_out)
      list += shown(name) + " left out: the output of another file\n";
    return answer(list, output_closed);
  }
  // 0 can only mean that no -j was given, since the parser refuses it as a value.
  const unsigned jobs = options.jobs != 0 ? options.jobs : metmod::sys::processor_count();
  return run_jobs(plan, jobs, program);
}
