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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spawn_timing.h"

using bench::median;
using bench::timed_run;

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
