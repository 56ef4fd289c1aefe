// plan.h - what the batch converts into what, decided before any file is
// touched: operands read, folders walked, outputs named, clashes found.
#pragma once
#include <string>
#include <vector>

#include "batch/options.h"

namespace metmod::batch {

struct Job {
  std::string input;
  std::string output;  // the input itself when converted in place
};

struct Plan {
  std::vector<Job> jobs;
  // Files a walk found that are the outputs of other files of the batch.
  std::vector<std::string> left_out;
  // Set when the batch is refused: what and where, one line or more, each
  // LF-ended; then nothing is converted.
  std::string refusal;
};

Plan make_plan(const Options& options);

// The name of FILE's output in its own folder: 320 before its extension
// (the last dot of its last part, unless that part begins with it), else
// at its end.
std::string output_name(const std::string& input);

// A name as the batch's own lines show it: control bytes (a line end among
// them) as '?', so that each line of ours stays one line.
std::string shown(std::string name);

}  // namespace metmod::batch
