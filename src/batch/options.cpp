// options.cpp - the batch program's command line: short options alone or
// together (-rn), a value after its option or joined to it (-j4, -oDIR,
// --jobs=4), `--` before operands that begin with a dash.
#include "batch/options.h"

#include <cstdlib>

namespace metmod::batch {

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

}  // namespace

Parsed parse_options(const std::vector<std::string>& arguments) {
  Parsed parsed{Request::Convert, {}, {}};
  Options& o = parsed.options;
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (options_end || a.size() < 2 || a[0] != '-') {
      o.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // The value of an option: joined to it, or the next argument.
    const auto value_of = [&](const std::string& joined, std::string* value) {
      if (!joined.empty()) {
        *value = joined;
        return true;
      }
      if (i + 1 == arguments.size()) return false;
      *value = arguments[++i];
      return true;
    };
    if (a[1] == '-') {
      const std::size_t equals = a.find('=');
      const std::string name =
          a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const bool has_value = equals != std::string::npos;
      const std::string joined = has_value ? a.substr(equals + 1) : std::string();
      std::string value;
      if (name == "help" && !has_value) return {Request::Help, {}, {}};
      if (name == "version" && !has_value) return {Request::Version, {}, {}};
      if (name == "in-place" && !has_value) {
        o.in_place = true;
      } else if (name == "recursive" && !has_value) {
        o.recursive = true;
      } else if (name == "dry-run" && !has_value) {
        o.dry_run = true;
      } else if (name == "output") {
        if (has_value ? joined.empty() : !value_of({}, &value))
          return wrong("--output needs a folder");
        o.output_folder = has_value ? joined : value;
      } else if (name == "jobs") {
        if (has_value ? !read_jobs(joined, &o.jobs)
                      : !value_of({}, &value) || !read_jobs(value, &o.jobs))
          return wrong("--jobs needs a whole number from 1 to 999999");
      } else {
        return wrong("unknown option " + a);
      }
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      std::string value;
      if (c == 'h') return {Request::Help, {}, {}};
      if (c == 'r') {
        o.recursive = true;
      } else if (c == 'n') {
        o.dry_run = true;
      } else if (c == 'o' || c == 'j') {
        if (!value_of(a.substr(k + 1), &value) || value.empty())
          return wrong(c == 'o' ? "-o needs a folder" : "-j needs a whole number from 1 to 999999");
        if (c == 'o')
          o.output_folder = value;
        else if (!read_jobs(value, &o.jobs))
          return wrong("-j needs a whole number from 1 to 999999");
        break;  // the rest of the argument was the value
      } else {
        return wrong(std::string("unknown option -") + c);
      }
    }
  }
  if (o.in_place && !o.output_folder.empty()) return wrong("-o and --in-place exclude each other");
  if (o.operands.empty()) return wrong("no FILE given");
  return parsed;
}

}  // namespace metmod::batch
