// in_place_time.cpp - what converting a file in place costs beside a direct
// run of the same file, for one or more builds of metmod, timed from
// compiled code: in DIR, each round runs every METMOD once directly
// (in.met into out.met) and once in place (a fresh copy of INPUT as
// inp.met, named twice), the order turned about every round; every output
// and copy is made or removed outside the timed part, and flushed first so
// that no run pays for another's writes.
//
//   in_place_time ROUNDS INPUT DIR METMOD...
//
// Prints, for each METMOD, the median milliseconds of the direct and of
// the in-place run and the median of the per-round ratios.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spawn_timing.h"

namespace {

std::string read_all(const char* path) {
  std::string bytes;
  const int fd = open(path, O_RDONLY);
  char block[1 << 16];
  for (ssize_t n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;)
    bytes.append(block, static_cast<std::size_t>(n));
  if (fd >= 0) close(fd);
  return bytes;
}

void write_all(const char* path, const std::string& bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path);
    std::exit(2);
  }
  fsync(fd);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: in_place_time ROUNDS INPUT DIR METMOD...\n");
    return 2;
  }
  const long rounds = std::atol(argv[1]);
  const std::string input = read_all(argv[2]);
  if (rounds <= 0 || input.empty() || chdir(argv[3]) != 0) {
    std::perror(argv[3]);
    return 2;
  }
  write_all("in.met", input);
  write_all("direct", "in.met\nout.met\n");
  write_all("in_place", "inp.met\ninp.met\n");
  for (int b = 4; b < argc; ++b) {
    const std::vector<std::string> metmod = {argv[b]};
    std::vector<double> direct_us, in_place_us, ratios;
    for (long i = 0; i < rounds; ++i) {
      double direct = 0, in_place = 0;
      for (int turn = 0; turn < 2; ++turn) {
        unlink("out.met");
        write_all("inp.met", input);
        sync();
        if ((turn == 0) == (i % 2 == 0))
          direct = bench::timed_run(metmod, "direct");
        else
          in_place = bench::timed_run(metmod, "in_place");
      }
      direct_us.push_back(direct);
      in_place_us.push_back(in_place);
      ratios.push_back(in_place / direct);
    }
    std::printf("%s: direct %.1f ms, in place %.1f ms, in place/direct %.2f\n", argv[b],
                bench::median(direct_us) / 1000, bench::median(in_place_us) / 1000,
                bench::median(ratios));
  }
}
