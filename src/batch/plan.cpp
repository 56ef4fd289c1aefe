// plan.cpp - the batch's plan: each operand read (a folder walked with -r),
// each output named, and every clash found before anything is converted
// (doc/ARCHITECTURE.md, "Decisions at planning").
#include "batch/plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "io/file_name.h"
#include "sys/sys.h"

namespace metmod::batch {
namespace {

bool is_separator(char c) { return c == '/' || c == sys::path_separator(); }

std::size_t last_part(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && !is_separator(path[at - 1])) --at;
  return at;
}

// The folder a name is in, as a name the system takes.
std::string folder_of(const std::string& path) {
  std::size_t at = last_part(path);
  if (at == 0) return ".";
  while (at > 1 && is_separator(path[at - 1])) --at;  // "a//b" is in "a"
  return path.substr(0, at);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || is_separator(folder.back())) return folder + name;
  return folder + '/' + name;
}

bool ends_in_met(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'e' &&
         (tail[3] | 0x20) == 't';
}

// A file by its identity, and by the name it has in its folder: letters
// A-Z without case, which a file system that folds case may take as one.
using Identity = std::pair<uint64_t, uint64_t>;
struct NameKey {
  Identity folder;
  std::string name;
  bool operator<(const NameKey& other) const {
    return std::tie(folder, name) < std::tie(other.folder, other.name);
  }
};

std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return name;
}

struct Place {
  bool exists = false;
  Identity identity{};
  bool has_name = false;  // its folder exists
  NameKey key;
};

Place place_of(const std::string& path) {
  Place p;
  sys::FileInfo info{};
  if (!sys::query_name(path.c_str(), &info)) {
    p.exists = true;
    p.identity = {info.device, info.inode};
  }
  sys::FileInfo folder{};
  if (!sys::query_name(folder_of(path).c_str(), &folder)) {
    p.has_name = true;
    p.key = {{folder.device, folder.inode}, folded(path.substr(last_part(path)))};
  }
  return p;
}

struct Walk {
  std::vector<std::string>* files;
  std::vector<std::string> folders;
  std::vector<std::string> names;
};

void take_entry(void* context, const char* name, sys::FileType type) {
  Walk& w = *static_cast<Walk*>(context);
  if (type == sys::FileType::Directory) w.folders.emplace_back(name);
  if (type == sys::FileType::Regular && ends_in_met(name)) w.names.emplace_back(name);
}

// Every file a walk of `folder` finds, in the order of their names, a
// folder's own files before those of its folders. Links are not followed.
bool walk(const std::string& folder, std::vector<std::string>* files, std::string* refusal) {
  Walk w{files, {}, {}};
  if (const sys::Failure f = sys::list_folder(folder.c_str(), take_entry, &w)) {
    *refusal += "metmod-batch: " + folder + ": cannot be read (" + std::strerror(f.error) + ")\n";
    return false;
  }
  std::sort(w.names.begin(), w.names.end());
  std::sort(w.folders.begin(), w.folders.end());
  for (const std::string& name : w.names) files->push_back(join(folder, name));
  for (const std::string& sub : w.folders)
    if (!walk(join(folder, sub), files, refusal)) return false;
  return true;
}

// A name the connect takes as it stands.
const char* name_fault(const std::string& name) {
  if (name.size() >= kNamePathCapacity) return "its name is longer than metmod takes";
  const NameResult checked = check_name(name.c_str(), name.size());
  if (checked.check == NameCheck::Blank) return "a name of blanks names no file";
  if (checked.check == NameCheck::Valid && checked.length != name.size())
    return "metmod would take the name without the blanks at its end";
  return nullptr;
}

}  // namespace

std::string output_name(const std::string& input) {
  const std::size_t part = last_part(input);
  const std::size_t dot = input.rfind('.');
  if (dot == std::string::npos || dot <= part) return input + "320";
  return input.substr(0, dot) + "320" + input.substr(dot);
}

Plan make_plan(const Options& options) {
  Plan plan;
  std::string& refusal = plan.refusal;
  const auto refuse = [&](const std::string& name, const std::string& why) {
    refusal += "metmod-batch: " + name + ": " + why + "\n";
  };

  // The inputs: each operand, a folder walked.
  struct Input {
    std::string name;
    bool walked;
  };
  std::vector<Input> inputs;
  for (const std::string& operand : options.operands) {
    sys::FileInfo info{};
    if (const sys::Failure f = sys::query_name(operand.c_str(), &info)) {
      refuse(operand, f.error == ENOENT ? "no such file" : std::strerror(f.error));
      continue;
    }
    if (info.type != sys::FileType::Directory) {
      inputs.push_back({operand, false});
      continue;
    }
    if (!options.recursive) {
      refuse(operand, "is a folder (-r converts the .met files in it)");
      continue;
    }
    std::vector<std::string> found;
    walk(operand, &found, &refusal);
    for (std::string& name : found) inputs.push_back({std::move(name), true});
  }
  if (!options.output_folder.empty()) {
    sys::FileInfo info{};
    if (sys::query_name(options.output_folder.c_str(), &info) ||
        info.type != sys::FileType::Directory)
      refuse(options.output_folder, "is no folder to write into");
  }
  if (!refusal.empty()) return plan;

  // Each input's place, and its output's.
  struct Entry {
    Job job;
    Place in, out;
    bool walked;
    bool twice = false;
  };
  std::vector<Entry> entries;
  for (const Input& input : inputs) {
    Entry e;
    e.walked = input.walked;
    e.job.input = input.name;
    e.job.output = options.in_place ? input.name
                   : options.output_folder.empty()
                       ? output_name(input.name)
                       : join(options.output_folder, input.name.substr(last_part(input.name)));
    e.in = place_of(e.job.input);
    e.out = options.in_place ? e.in : place_of(e.job.output);
    entries.push_back(std::move(e));
  }

  // A walked file that another file's output replaces is no input.
  std::map<Identity, std::size_t> output_ids;
  std::map<NameKey, std::size_t> output_keys;
  if (!options.in_place) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].out.exists) output_ids.emplace(entries[i].out.identity, i);
      if (entries[i].out.has_name) output_keys.emplace(entries[i].out.key, i);
    }
    std::vector<Entry> kept;
    for (Entry& e : entries) {
      const bool replaced = (e.in.exists && output_ids.count(e.in.identity) != 0) ||
                            (e.in.has_name && output_keys.count(e.in.key) != 0);
      if (e.walked && replaced)
        plan.left_out.push_back(e.job.input);
      else
        kept.push_back(std::move(e));
    }
    entries = std::move(kept);
  }

  // The clashes.
  std::map<Identity, std::size_t> input_ids;
  std::map<NameKey, std::size_t> input_keys;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (const char* fault = name_fault(e.job.input))
      refuse(e.job.input, fault);
    else if (const char* out_fault = name_fault(e.job.output))
      refuse(e.job.output, out_fault);
    const auto [at, fresh] = input_ids.emplace(e.in.identity, i);
    if (!fresh) {
      refuse(e.job.input, "is the same file as " + entries[at->second].job.input);
      e.twice = true;  // its output is the first name's
    }
    if (e.in.has_name) input_keys.emplace(e.in.key, i);
  }
  if (!options.in_place) {
    output_ids.clear();
    output_keys.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (e.twice) continue;
      const auto clash = [&](std::size_t other) {
        refuse(e.job.output,
               "would be the output of both " + entries[other].job.input + " and " + e.job.input);
      };
      const auto is_input = [&](std::size_t other) {
        refuse(e.job.output, "the output of " + e.job.input + " is " + entries[other].job.input +
                                 ", a file of the batch (-o DIR puts the outputs elsewhere)");
      };
      bool found = false;
      if (e.out.exists) {
        if (const auto in = input_ids.find(e.out.identity); in != input_ids.end()) {
          is_input(in->second);
          found = true;
        } else if (const auto [at, fresh] = output_ids.emplace(e.out.identity, i); !fresh) {
          clash(at->second);
          found = true;
        }
      }
      if (!found && e.out.has_name) {
        if (const auto in = input_keys.find(e.out.key); in != input_keys.end())
          is_input(in->second);
        else if (const auto [at, fresh] = output_keys.emplace(e.out.key, i); !fresh)
          clash(at->second);
      }
    }
  }
  if (!refusal.empty()) return plan;
  for (Entry& e : entries) plan.jobs.push_back(std::move(e.job));
  return plan;
}

}  // namespace metmod::batch
