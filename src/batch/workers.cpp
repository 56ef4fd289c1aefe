// workers.cpp - starting workers, waiting for them, showing what each
// said, the progress line and the summary.
#include "batch/workers.h"

#include <csignal>
#include <string>
#include <vector>

#include "batch/worker_run.h"
#include "sys/sys.h"

namespace metmod::batch {
namespace {

constexpr int kStdErr = 2;

void write_all(int stream, const std::string& text) {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left != 0) {
    const sys::Transfer t = sys::write_file(stream, at, left);
    if (t.count <= 0) return;  // nowhere to say it: the status still tells
    at += t.count;
    left -= static_cast<std::size_t>(t.count);
  }
}

// The workers in flight, a slot each (0: a free slot), as the interrupt
// handler finds them: sized before the handler is installed, never again.
std::vector<sys::WorkerId> g_in_flight;

void hand_on_interruption() {
  const int signal_number = sys::interruption_signal();
  for (const sys::WorkerId id : g_in_flight)
    if (id != 0) sys::signal_worker(id, signal_number);
}

struct Running {
  sys::WorkerId id = 0;
  std::size_t job = 0;
  sys::Handle diagnostics = sys::kNoHandle;
};

// What a worker wrote on its standard error.
std::string read_back(sys::Handle file) {
  std::string text;
  char block[8192];
  for (uint64_t at = 0;;) {
    const sys::Transfer t = sys::read_file_at(file, block, sizeof block, at);
    if (t.count <= 0) break;
    text.append(block, static_cast<std::size_t>(t.count));
    at += static_cast<uint64_t>(t.count);
  }
  return text;
}

class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), columns_(sys::terminal_columns(kStdErr)) {}
  // Redrawn: files done of all, and the file last started.
  void show(std::size_t done, const std::string& current) {
    if (columns_ == 0) return;
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total_) + "] " + current;
    if (line.size() >= static_cast<std::size_t>(columns_))
      line.resize(static_cast<std::size_t>(columns_) - 1);
    write_all(kStdErr, "\r" + line + "\x1b[K");
    shown_ = true;
  }
  void clear() {
    if (shown_) write_all(kStdErr, "\r\x1b[K");
    shown_ = false;
  }

 private:
  std::size_t total_;
  int columns_;
  bool shown_ = false;
};

}  // namespace

int run_jobs(const Plan& plan, unsigned jobs, const char* program) {
  const std::size_t total = plan.jobs.size();
  if (jobs > total) jobs = total > 0 ? static_cast<unsigned>(total) : 1;
  std::vector<WorkerTask> tasks;
  tasks.reserve(total);
  for (const Job& job : plan.jobs) tasks.push_back({program, &job.input, &job.output});
  std::vector<int> status(total, -1);  // -1: not converted
  std::vector<sys::WorkerId>& in_flight = g_in_flight;
  in_flight.assign(jobs, 0);
  std::vector<Running> running(jobs);
  sys::install_interrupt_handler(hand_on_interruption);

  Progress progress(total);
  std::size_t next = 0, done = 0, busy = 0;
  std::string trouble;  // the batch's own failures, said at the end
  const std::string none;
  const std::string* last_started = &none;
  const auto interrupted = [] { return sys::interruption_signal() != 0; };
  for (;;) {
    // Start workers while there is room and nothing interrupted.
    while (!interrupted() && next < total && busy < jobs) {
      std::size_t slot = 0;
      while (in_flight[slot] != 0) ++slot;
      Running& r = running[slot];
      if (const sys::Failure f = sys::create_scratch_file(&r.diagnostics)) {
        trouble += "metmod-batch: " + plan.jobs[next].input +
                   ": no scratch file for its diagnostics (" + f.call +
                   ", errno=" + std::to_string(f.error) + ")\n";
        status[next++] = 16;
        continue;
      }
      sys::WorkerId id = 0;
      if (const sys::Failure f = sys::start_worker(run_worker, &tasks[next], r.diagnostics, &id)) {
        sys::close_file(r.diagnostics);
        if (busy > 0) break;  // room for it once one ends
        trouble += "metmod-batch: " + plan.jobs[next].input + ": cannot be started (" + f.call +
                   ", errno=" + std::to_string(f.error) + ")\n";
        status[next++] = 16;
        continue;
      }
      r.id = id;
      r.job = next;
      in_flight[slot] = id;
      // An interruption that came while it started was handed on to the
      // others only.
      if (interrupted()) sys::signal_worker(id, sys::interruption_signal());
      ++busy;
      last_started = &plan.jobs[next].input;
      progress.show(done, *last_started);
      ++next;
    }
    if (busy == 0) break;
    sys::WorkerId id = 0;
    int ended = 0;
    if (!sys::wait_worker(&id, &ended)) continue;  // an interruption: handed on already
    std::size_t slot = 0;
    while (slot < in_flight.size() && in_flight[slot] != id) ++slot;
    if (slot == in_flight.size()) continue;  // not one of ours
    in_flight[slot] = 0;
    --busy;
    ++done;
    Running& r = running[slot];
    status[r.job] = ended;
    const std::string said = read_back(r.diagnostics);
    sys::close_file(r.diagnostics);
    if (!said.empty()) {
      progress.clear();
      write_all(kStdErr, "metmod-batch: " + plan.jobs[r.job].input + ":\n" + said);
    }
    progress.show(done, *last_started);
  }
  progress.clear();

  // The summary and the status.
  int highest = 0;
  std::size_t converted = 0, not_converted = 0;
  std::string failed;
  for (std::size_t i = 0; i < total; ++i) {
    if (status[i] == 0) {
      ++converted;
    } else if (status[i] < 0) {
      ++not_converted;
    } else {
      failed += (failed.empty() ? "" : ", ") + plan.jobs[i].input + " (" +
                std::to_string(status[i]) + ")";
      if (status[i] > highest) highest = status[i];
    }
  }
  std::string summary = trouble + "metmod-batch: " + std::to_string(converted) + " of " +
                        std::to_string(total) + (total == 1 ? " file" : " files") + " converted";
  if (!failed.empty()) summary += "; failed: " + failed;
  if (not_converted != 0)
    summary += "; not converted, interrupted: " + std::to_string(not_converted);
  if (!plan.left_out.empty())
    summary += "; left out, the outputs of other files: " + std::to_string(plan.left_out.size());
  write_all(kStdErr, summary + "\n");
  if (interrupted()) sys::end_interrupted();
  return highest;
}

}  // namespace metmod::batch
