// options.h - the batch program's command line.
#pragma once
#include <string>
#include <vector>

namespace metmod::batch {

struct Options {
  bool in_place = false;
  bool recursive = false;
  bool dry_run = false;
  std::string output_folder;  // -o: empty for each file's own folder
  unsigned jobs = 0;          // -j: 0 for as many as there are processors
  std::vector<std::string> operands;
};

enum class Request { Convert, Help, Version, Wrong };

struct Parsed {
  Request request;
  Options options;
  std::string wrong;  // Wrong: what is wrong, for the line before the usage
};

// Reads the arguments after the program's name.
Parsed parse_options(const std::vector<std::string>& arguments);

extern const char kUsage[];  // one line, LF-ended
extern const char kHelp[];   // the whole help, kUsage first

}  // namespace metmod::batch
