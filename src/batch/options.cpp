// options.cpp - the batch program's command line: short options alone or
// together (-rn), a value after its option or joined to it (-j4, -oDIR,
// --jobs=4), `--` before operands that begin with a dash.
#include "batch/options.h"

#include <cstdlib>

namespace metmod::batch {

// Turns the argument list into one Parsed in a single pass from left to right. Parser::run sorts
// each argument into operand, long option or short group, and the option methods write into the
// shared parsed_. They return false once the answer is final, with parsed_ already replaced
// through end(), so the first help, version or error met decides. Checks that concern the whole
// line wait until the pass is over.
const char kUsage[] = "usage: metmod-batch [-n] [-r] [-j N] [-o DIR | --in-place] FILE...\n";

const char kHelp[] =
    "usage: metmod-batch [-n] [-r] [-j N] [-o DIR | --in-place] FILE...\n"
    "\n"
    "Converts each met FILE as metmod does, by its real name, several at once.\n"
    "Each FILE goes into the file of its name with 320 before its extension, in\n"
    "its own folder (obs.met into obs320.met), unless -o or --in-place.\n"
    "\n"
    "  -o, --output=DIR  each converted file into DIR under FILE's own name\n"
    "      --in-place    each FILE converted in place, as metmod does\n"
    "  -r, --recursive   a FILE may be a folder: every file in it and in its\n"
    "                    folders whose name ends in .met (any case)\n"
    "  -j, --jobs=N      N conversions at once (default: one a processor)\n"
    "  -n, --dry-run     show what would be converted into what; convert nothing\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Exit status: the highest of the files' statuses (metmod's: 0, 4, 8, 12,\n"
    "16, 240); 2 when the command line is wrong or the files clash, and then\n"
    "nothing is converted.\n";

namespace {

// Six digits at most keep atol far from overflow and set the upper limit of 999999. Leading zeros
// count towards the six: "000004" gives 4, "0000004" is refused. On false, *jobs keeps its old
// value.
bool read_jobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 6) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  const long value = std::atol(text.c_str());
  if (value < 1) return false;
  *jobs = static_cast<unsigned>(value);
  return true;
}

Parsed wrong(std::string what) { return {Request::Wrong, {}, std::move(what)}; }

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  Parsed run() {
    Options& o = parsed_.options;
    bool options_end = false;
    for (i_ = 0; i_ < arguments_.size(); ++i_) {
      const std::string& a = arguments_[i_];
      // A lone "-" and an empty argument are operands too, being shorter than two bytes.
      if (options_end || a.size() < 2 || a[0] != '-') {
        o.operands.push_back(a);
      } else if (a == "--") {
        // Later arguments are all operands, even a second "--".
        options_end = true;
      } else if (!(a[1] == '-' ? long_option(a) : short_options(a))) {
        return parsed_;
      }
    }
    // Checked after the loop, so the order of the two options does not matter, and a --help
    // anywhere among them still wins.
    if (o.in_place && !o.output_folder.empty())
      return wrong("-o and --in-place exclude each other");
    if (o.operands.empty()) return wrong("no FILE given");
    return parsed_;
  }

 private:
  // The value of an option: joined to it, or the next argument; empty when
  // there is none.
  std::string value_of(const std::string& joined) {
    if (!joined.empty()) return joined;
    if (i_ + 1 == arguments_.size()) return {};
    // Moving i_ here keeps run() from reading the value again as an argument. The value is taken
    // even when it begins with a dash: "-o -n" names the folder "-n".
    return arguments_[++i_];
  }

  // False when the parse is over: help, version or a wrong one.
  bool end(Parsed parsed) {
    parsed_ = std::move(parsed);
    return false;
  }

  bool long_option(const std::string& a) {
    Options& o = parsed_.options;
    // Starts past the two dashes: for "--jobs=4" it stops at 6, giving the name "jobs" and the
    // value "4".
    std::size_t equals = 2;
    while (equals < a.size() && a[equals] != '=') ++equals;
    const std::string name = a.substr(2, equals - 2);
    const bool has_value = equals < a.size();
    const std::string joined = has_value ? a.substr(equals + 1) : std::string();
    if (name == "help" && !has_value) return end({Request::Help, {}, {}});
    if (name == "version" && !has_value) return end({Request::Version, {}, {}});
    if (name == "in-place" && !has_value) {
      o.in_place = true;
    } else if (name == "recursive" && !has_value) {
      o.recursive = true;
    } else if (name == "dry-run" && !has_value) {
      o.dry_run = true;
    } else if (name == "output") {
      // has_value decides, not emptiness: "--output=" is refused as lacking a folder and does not
      // swallow the next argument.
      o.output_folder = has_value ? joined : value_of({});
      if (o.output_folder.empty()) return end(wrong("--output needs a folder"));
    } else if (name == "jobs") {
      if (!read_jobs(has_value ? joined : value_of({}), &o.jobs))
        return end(wrong("--jobs needs a whole number from 1 to 999999"));
    } else {
      return end(wrong("unknown option " + a));
    }
    return true;
  }

  // Short options alone or together; -o and -j take the rest as their
  // value, or the next argument.
  bool short_options(const std::string& a) {
    Options& o = parsed_.options;
    // In "-rj4" the r is set at k = 1, then j at k = 2 takes "4" and ends the group. In "-jn" the
    // n is j's value, and so refused.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      if (c == 'h') return end({Request::Help, {}, {}});
      if (c == 'r') {
        o.recursive = true;
      } else if (c == 'n') {
        o.dry_run = true;
      } else if (c == 'o') {
        o.output_folder = value_of(a.substr(k + 1));
        if (o.output_folder.empty()) return end(wrong("-o needs a folder"));
        return true;
      } else if (c == 'j') {
        if (!read_jobs(value_of(a.substr(k + 1)), &o.jobs))
          return end(wrong("-j needs a whole number from 1 to 999999"));
        return true;
      } else {
        return end(wrong(std::string("unknown option -") + c));
      }
    }
    return true;
  }

  const std::vector<std::string>& arguments_;
  // Index of the argument being read, shared by run() and value_of().
  std::size_t i_ = 0;
  Parsed parsed_{Request::Convert, {}, {}};
};

}  // namespace

Parsed parse_options(const std::vector<std::string>& arguments) { return Parser(arguments).run(); }

}  // namespace metmod::batch
