// spawn_loop.cpp - the cost of whole short runs, timed from compiled code:
// metmod and its floor (block_copy) started in turn by posix_spawn, every
// output removed before its run and outside the timed part, the order of
// the two swapped at every pair so that neither always runs second.
//
//   spawn_loop PAIRS DIR METMOD FLOOR
//
// DIR holds tiny.met and names (its two replies: tiny.met, tout.met).
// Prints the median microseconds of a run of each, and the median of the
// per-pair ratios. Pin it with taskset; an interpreter's own fork would
// cost as much as a run and hide the difference.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One run of `argv` with `stdin_path` (or /dev/null) as its standard input
// and standard output to /dev/null; its wall time from the spawn to the
// reaped end, in microseconds.
double timed_run(const std::vector<std::string>& words, const char* stdin_path) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = now_us();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = now_us() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    std::exit(2);
  }
  return elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: spawn_loop PAIRS DIR METMOD FLOOR\n");
    return 2;
  }
  const long pairs = std::atol(argv[1]);
  if (pairs <= 0 || chdir(argv[2]) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  const std::vector<std::string> metmod = {argv[3]};
  const std::vector<std::string> floor = {argv[4], "tiny.met", "tout.met"};
  std::vector<double> metmod_us, floor_us, ratios;
  for (long i = 0; i < pairs; ++i) {
    double m = 0, f = 0;
    for (int turn = 0; turn < 2; ++turn) {
      unlink("tout.met");
      if ((turn == 0) == (i % 2 == 0))
        m = timed_run(metmod, "names");
      else
        f = timed_run(floor, "/dev/null");
    }
    metmod_us.push_back(m);
    floor_us.push_back(f);
    ratios.push_back(m / f);
  }
  std::printf("%ld pairs: metmod %.0f us, floor %.0f us, metmod/floor %.3f\n", pairs,
              median(metmod_us), median(floor_us), median(ratios));
}
