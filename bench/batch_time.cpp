// batch_time.cpp - many files: metmod-batch against a shell loop of metmod
// over the same files, and against the ideal speed-up of one metmod run.
//   batch_time ROUNDS DIR METMOD BATCH JOBS
// DIR holds the .met files and nothing else (names of at most 4 letters
// before .met, so that the loop's output names fit metmod's 11). Each round makes, in turn and
// the order turned about, the shell loop's outputs, the batch's, and one
// metmod run of the first file alone; every output is removed outside the
// timed part. Prints the medians.
#include <dirent.h>

#include "spawn_timing.h"

namespace {

std::vector<std::string> met_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    std::perror(dir.c_str());
    std::exit(2);
  }
  for (const dirent* e; (e = readdir(d)) != nullptr;) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".met") == 0) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string output_of(const std::string& name) {
  return name.substr(0, name.size() - 4) + "320.met";
}

void remove_outputs(const std::vector<std::string>& names) {
  for (const std::string& n : names) unlink(output_of(n).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: batch_time ROUNDS DIR METMOD BATCH JOBS\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  if (chdir(argv[2]) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  const std::string metmod = argv[3];
  const std::string batch = argv[4];
  const std::string jobs = argv[5];
  const std::vector<std::string> names = met_files(".");
  if (names.empty()) return 2;
  // The loop a user writes today: one metmod a file, the names on its input.
  std::vector<std::string> loop = {
      "/bin/sh", "-c",
      "m=$1; shift; for f; do printf '%s\\n%s\\n' \"$f\" \"${f%.met}320.met\" | \"$m\" >/dev/null "
      "|| exit 1; done",
      "loop", metmod};
  loop.insert(loop.end(), names.begin(), names.end());
  std::vector<std::string> batch_words = {batch, "-j", jobs};
  batch_words.insert(batch_words.end(), names.begin(), names.end());
  // One file alone, by metmod.
  FILE* f = std::fopen(".one-names", "w");
  std::fprintf(f, "%s\n%s\n", names[0].c_str(), output_of(names[0]).c_str());
  std::fclose(f);
  std::vector<double> loop_us, batch_us, one_us;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      const int which = (k + r) % 3;
      remove_outputs(names);
      if (which == 0) loop_us.push_back(bench::timed_run(loop, "/dev/null"));
      if (which == 1) batch_us.push_back(bench::timed_run(batch_words, "/dev/null", true));
      if (which == 2) one_us.push_back(bench::timed_run({metmod}, ".one-names"));
    }
  }
  remove_outputs(names);
  unlink(".one-names");
  const double l = bench::median(loop_us), b = bench::median(batch_us), o = bench::median(one_us);
  const double ideal = o * static_cast<double>(names.size()) / std::atof(jobs.c_str());
  std::printf(
      "%zu files, -j %s, %d rounds: shell loop %.1f ms, metmod-batch %.1f ms (%.2f x "
      "faster); one metmod run %.2f ms, ideal %.1f ms, batch / ideal %.2f\n",
      names.size(), jobs.c_str(), rounds, l / 1000, b / 1000, l / b, o / 1000, ideal / 1000,
      b / ideal);
  return 0;
}
