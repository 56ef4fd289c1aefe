// workers.cpp - starting workers, waiting for them, showing what each
// said, the progress line and the summary.
#include "batch/workers.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "batch/worker_run.h"
#include "sys/sys.h"

namespace metmod::batch {
namespace {

constexpr int kStdErr = 2;

// The workers in flight, a slot each (0: a free slot), as the interrupt
// handler finds them: sized before the handler is installed, never again.
std::vector<sys::WorkerId> g_in_flight;

void hand_on_interruption() {
  const int signal_number = sys::interruption_signal();
  for (const sys::WorkerId id : g_in_flight)
    if (id != 0) sys::signal_worker(id, signal_number);
}

struct Running {
  std::size_t job = 0;
  sys::Handle diagnostics = sys::kNoHandle;
};

// The batch's own first word, for its workers' program file.
const char* g_program = nullptr;

// A forked worker's work: its words are kWorkerOption, input, output.
void work(const char* const* words) { run_worker(g_program, words[1], words[2]); }

class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), columns_(sys::terminal_columns(kStdErr)) {}
  // Redrawn: files done of all, and the file last started, cut to the
  // terminal's width at a letter's start.
  void show(std::size_t done, const std::string& current) {
    if (columns_ == 0) return;
    std::string line =
        "[" + std::to_string(done) + "/" + std::to_string(total_) + "] " + shown(current);
    std::size_t letters = 0, at = 0;
    for (; at < line.size(); ++at) {
      if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
      if (++letters == static_cast<std::size_t>(columns_)) break;
    }
    line.resize(at);
    say(kStdErr, "\r" + line + "\x1b[K");
    drawn_ = true;
  }
  void clear() {
    if (drawn_) say(kStdErr, "\r\x1b[K");
    drawn_ = false;
  }

 private:
  std::size_t total_;
  int columns_;
  bool drawn_ = false;
};

// What a worker wrote on its standard error, shown as it stands after the
// line that names its file.
void show_back(sys::Handle file, const std::string& name, Progress* progress) {
  char block[8192];
  bool named = false;
  for (uint64_t at = 0;;) {
    const sys::Transfer t = sys::read_file_at(file, block, sizeof block, at);
    if (t.count <= 0) return;
    if (!named) {
      progress->clear();
      say(kStdErr, "metmod-batch: " + shown(name) + ":\n");
    }
    named = true;
    say(kStdErr, std::string(block, static_cast<std::size_t>(t.count)));
    at += static_cast<uint64_t>(t.count);
  }
}

bool interrupted() { return sys::interruption_signal() != 0; }

// One batch's run: its jobs started into free slots, each ended one shown,
// and the summary.
class Batch {
 public:
  Batch(const Plan& plan, unsigned jobs, const char* program)
      : plan_(plan), status_(plan.jobs.size(), -1), running_(jobs), progress_(plan.jobs.size()) {
    words_.reserve(plan.jobs.size());
    for (const Job& job : plan.jobs)
      words_.push_back({kWorkerOption, job.input.c_str(), job.output.c_str(), nullptr});
    g_program = program;
    g_in_flight.assign(jobs, 0);
  }

  int run() {
    sys::note_interruptions(hand_on_interruption);
    const std::size_t total = plan_.jobs.size();
    for (;;) {
      // Start workers while there is room and nothing interrupted.
      while (!interrupted() && next_ < total && busy_ < running_.size() && start_next()) {
      }
      if (busy_ == 0) break;
      wait_for_one();
    }
    progress_.clear();
    return summarize();
  }

 private:
  // Starts the next job, or fails it; false when it waits for a slot.
  bool start_next() {
    std::size_t slot = 0;
    while (g_in_flight[slot] != 0) ++slot;
    Running& r = running_[slot];
    if (const sys::Failure f =
            sys::create_worker_scratch(plan_.jobs[next_].output.c_str(), &r.diagnostics))
      return fail_to_start("no scratch file for its diagnostics", f);
    sys::WorkerId id = 0;
    const sys::WorkerStart start{work, words_[next_].data()};
    if (const sys::Failure f = sys::start_worker(start, r.diagnostics, &id)) {
      sys::close_file(r.diagnostics);
      return fail_to_start("cannot be started", f);
    }
    r.job = next_;
    g_in_flight[slot] = id;
    // An interruption that came while it started was handed on to the
    // others only.
    if (interrupted()) sys::signal_worker(id, sys::interruption_signal());
    ++busy_;
    last_started_ = &plan_.jobs[next_].input;
    progress_.show(done_, *last_started_);
    ++next_;
    return true;
  }

  // A worker that could not be had: while others run, the job waits for
  // one to end (what failed may come free); else it fails.
  bool fail_to_start(const char* what, const sys::Failure& f) {
    if (busy_ > 0) return false;
    trouble_ += "metmod-batch: " + shown(plan_.jobs[next_].input) + ": " + what + " (" + f.call +
                ", errno=" + std::to_string(f.error) + ")\n";
    status_[next_++] = 16;
    return true;
  }

  void wait_for_one() {
    sys::WorkerId id = 0;
    int ended = 0;
    const sys::WorkerWait wait = sys::wait_worker(&id, &ended);
    if (wait == sys::WorkerWait::Interrupted) return;  // handed on already
    if (wait == sys::WorkerWait::NoneLeft) {
      // Ours are gone without our knowing how they ended: each counts as
      // failed, what it said is still shown, and no more are started.
      for (std::size_t slot = 0; slot < running_.size(); ++slot) {
        if (g_in_flight[slot] == 0) continue;
        trouble_ += "metmod-batch: " + shown(plan_.jobs[running_[slot].job].input) +
                    ": its worker's end cannot be known (waitpid)\n";
        end_slot(slot, 16);
      }
      next_ = plan_.jobs.size();
      return;
    }
    std::size_t slot = 0;
    while (slot < running_.size() && g_in_flight[slot] != id) ++slot;
    if (slot == running_.size()) return;  // not one of ours
    end_slot(slot, ended);
    progress_.show(done_, *last_started_);
  }

  void end_slot(std::size_t slot, int status) {
    g_in_flight[slot] = 0;
    --busy_;
    ++done_;
    Running& r = running_[slot];
    status_[r.job] = status;
    show_back(r.diagnostics, plan_.jobs[r.job].input, &progress_);
    sys::close_file(r.diagnostics);
  }

  // The summary; the highest status, or after an interruption its end.
  int summarize() {
    const std::size_t total = plan_.jobs.size();
    int highest = 0;
    std::size_t converted = 0, not_converted = 0;
    std::string failed;
    for (std::size_t i = 0; i < total; ++i) {
      if (status_[i] == 0) {
        ++converted;
      } else if (status_[i] < 0) {
        ++not_converted;
      } else {
        if (!failed.empty()) failed += ", ";
        failed += shown(plan_.jobs[i].input);
        failed += " (" + std::to_string(status_[i]) + ")";
        if (status_[i] > highest) highest = status_[i];
      }
    }
    std::string summary = trouble_ + "metmod-batch: " + std::to_string(converted) + " of " +
                          std::to_string(total) + (total == 1 ? " file" : " files") + " converted";
    if (!failed.empty()) summary += "; failed: " + failed;
    if (not_converted != 0)
      summary += (interrupted() ? "; not converted, interrupted: " : "; not converted: ") +
                 std::to_string(not_converted);
    if (!plan_.left_out.empty())
      summary += "; left out, the outputs of other files: " + std::to_string(plan_.left_out.size());
    say(kStdErr, summary + "\n");
    if (interrupted()) sys::end_interrupted();
    return highest;
  }

  const Plan& plan_;
  std::vector<std::array<const char*, 4>> words_;  // each job's, as its worker takes them
  std::vector<int> status_;                        // -1: not converted
  std::vector<Running> running_;                   // a slot each, as g_in_flight
  Progress progress_;
  std::size_t next_ = 0, done_ = 0, busy_ = 0;
  std::string trouble_;  // the batch's own failures, said before the summary
  const std::string none_;
  const std::string* last_started_ = &none_;
};

}  // namespace

sys::Failure say(int stream, const std::string& text) {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left != 0) {
    const sys::Transfer t = sys::write_stream_text(stream, at, left, sys::TextEncoding::Utf8);
    if (t.count < 0) return t.failure;
    if (t.count == 0) return {t.failure.call, EIO};  // nothing taken: no progress to be had
    at += t.count;
    left -= static_cast<std::size_t>(t.count);
  }
  return {"write", 0};
}

int run_jobs(const Plan& plan, unsigned jobs, const char* program) {
  const std::size_t total = plan.jobs.size();
  if (jobs > total) jobs = total > 0 ? static_cast<unsigned>(total) : 1;
  return Batch(plan, jobs, program).run();
}

}  // namespace metmod::batch
