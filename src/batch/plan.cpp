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

// How much of `path` is its root, which no name's part is: "/" on Linux;
// on Windows also a drive ("C:", its current folder, or "C:\").
std::size_t root_length(const std::string& path) {
  if (sys::path_separator() == '\\' && path.size() >= 2 && path[1] == ':' &&
      ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))
    return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

std::size_t last_part(const std::string& path) {
  const std::size_t root = root_length(path);
  std::size_t at = path.size();
  while (at > root && !is_separator(path[at - 1])) --at;
  return at;
}

// The folder a name is in, as a name the system takes.
std::string folder_of(const std::string& path) {
  const std::size_t root = root_length(path);
  std::size_t at = last_part(path);
  if (at == 0) return ".";
  while (at > root && at > 1 && is_separator(path[at - 1])) --at;  // "a//b" is in "a"
  return path.substr(0, at);
}

// A folder's name without the separators at its end ("d//" is "d"), its
// root kept.
std::string trimmed_folder(std::string folder) {
  const std::size_t keep = std::max<std::size_t>(root_length(folder), 1);
  while (folder.size() > keep && is_separator(folder.back())) folder.pop_back();
  return folder;
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || is_separator(folder.back()) || root_length(folder) == folder.size())
    return folder + name;
  return folder + sys::path_separator() + name;
}

bool ends_in_met(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'e' &&
         (tail[3] | 0x20) == 't';
}

// A file by its identity, and by the name it has in its folder, without
// case as a file system that folds case takes it (sys::fold_name_case).
using Identity = std::pair<uint64_t, uint64_t>;
struct NameKey {
  Identity folder;
  std::string name;
  bool operator<(const NameKey& other) const {
    return std::tie(folder, name) < std::tie(other.folder, other.name);
  }
};

std::string folded(const std::string& name) {
  char out[sys::kPathCapacity];
  return sys::fold_name_case(name.c_str(), out) ? std::string(out) : name;
}

struct Place {
  bool exists = false;
  Identity identity{};
  bool has_name = false;  // its folder exists
  NameKey key;            // without case
  NameKey exact;          // as it is spelt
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
    p.exact = {{folder.device, folder.inode}, path.substr(last_part(path))};
    p.key = {p.exact.folder, folded(p.exact.name)};
  }
  return p;
}

struct Walk {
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
  Walk w;
  if (const sys::Failure f = sys::list_folder(folder.c_str(), take_entry, &w)) {
    *refusal +=
        "metmod-batch: " + shown(folder) + ": cannot be read (" + std::strerror(f.error) + ")\n";
    return false;
  }
  std::sort(w.names.begin(), w.names.end());
  std::sort(w.folders.begin(), w.folders.end());
  for (const std::string& name : w.names) files->push_back(join(folder, name));
  for (const std::string& sub : w.folders)
    if (!walk(join(folder, sub), files, refusal)) return false;
  return true;
}

// True when `name` matches `pattern`, both folded: '*' any run of letters,
// '?' one letter, every other byte itself.
bool matches(const char* pattern, const char* name) {
  const auto next_letter = [](const char* at) {
    ++at;
    while ((static_cast<unsigned char>(*at) & 0xC0) == 0x80) ++at;
    return at;
  };
  const char* star = nullptr;  // the last '*', and where its run would end
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?') {
      ++pattern;
      name = next_letter(name);
    } else if (*pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = resume = next_letter(resume);
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

struct Match {
  std::string pattern;  // folded
  std::vector<std::string> names;
};

// Whatever the entry is: the operand's check tells, following a link as a
// name given whole would.
void take_match(void* context, const char* name, sys::FileType) {
  Match& m = *static_cast<Match*>(context);
  if (matches(m.pattern.c_str(), folded(name).c_str())) m.names.emplace_back(name);
}

// A name the connect takes as it stands.
const char* name_fault(const std::string& name) {
  if (name.size() >= kNamePathCapacity) return "its name is longer than metmod takes";
  const NameResult checked = check_name(name.c_str(), name.size());
  if (checked.check == NameCheck::Blank) return "a name of blanks names no file";
  if (checked.check == NameCheck::Invalid)
    return "metmod takes no name with a separator at its end, two together, or one after a blank";
  if (checked.check == NameCheck::Valid && checked.length != name.size())
    return "metmod would take the name without the blanks at its end";
  if (sys::name_read_otherwise(name.c_str() + last_part(name)))
    return "Windows would take the name as another (without the dots or blanks at its end, or "
           "with a colon as a stream of another file)";
  return nullptr;
}

}  // namespace

std::string output_name(const std::string& input) {
  const std::size_t part = last_part(input);
  const std::size_t dot = input.rfind('.');
  if (dot == std::string::npos || dot <= part) return input + "320";
  return input.substr(0, dot) + "320" + input.substr(dot);
}

std::string shown(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

namespace {

struct Input {
  std::string name;
  bool walked;
};

struct Entry {
  Job job;
  Place in, out;
  bool walked;
  bool twice = false;  // a second name of an earlier input
};

// The steps of planning, each adding what it refuses to the plan.
class Planner {
 public:
  Planner(const Options& options, Plan* plan)
      : options_(options),
        output_folder_(trimmed_folder(options.output_folder)),
        beside_(!options.in_place && output_folder_.empty()),
        plan_(*plan) {}

  void run() {
    read_operands();
    if (!plan_.refusal.empty()) return;
    place_entries();
    leave_out_outputs();
    check_inputs();
    if (!options_.in_place) check_outputs();
    if (!plan_.refusal.empty()) return;
    for (Entry& e : entries_) plan_.jobs.push_back(std::move(e.job));
  }

 private:
  void refuse(const std::string& name, const std::string& why) {
    plan_.refusal += "metmod-batch: " + shown(name) + ": " + why + "\n";
  }

  // The inputs: each operand, a folder walked; and the folder of -o.
  void read_operands() {
    for (const std::string& operand : expanded_operands()) {
      sys::FileInfo info{};
      if (const sys::Failure f = sys::query_name(operand.c_str(), &info)) {
        refuse(operand, f.error == ENOENT ? "no such file" : std::strerror(f.error));
      } else if (info.type != sys::FileType::Directory) {
        inputs_.push_back({operand, false});
      } else if (!options_.recursive) {
        refuse(operand, "is a folder (-r converts the .met files in it)");
      } else {
        std::vector<std::string> found;
        walk(trimmed_folder(operand), &found, &plan_.refusal);
        for (std::string& name : found) inputs_.push_back({std::move(name), true});
      }
    }
    if (!output_folder_.empty()) {
      sys::FileInfo info{};
      if (sys::query_name(output_folder_.c_str(), &info) || info.type != sys::FileType::Directory)
        refuse(output_folder_, "is no folder to write into");
    }
  }

  // The operands, each pattern (where this program expands its own) as the
  // names it matches in its folder, in their order; one that matches none
  // is refused.
  std::vector<std::string> expanded_operands() {
    if (!sys::expands_own_wildcards()) return options_.operands;
    std::vector<std::string> operands;
    for (const std::string& operand : options_.operands) {
      const std::size_t part = last_part(operand);
      if (operand.find_first_of("*?", part) == std::string::npos) {
        operands.push_back(operand);
        continue;
      }
      Match m{folded(operand.substr(part)), {}};
      const std::string folder = part == 0 ? "." : operand.substr(0, part);
      if (const sys::Failure f = sys::list_folder(folder.c_str(), take_match, &m)) {
        refuse(operand, std::string("its folder cannot be read (") + std::strerror(f.error) + ")");
        continue;
      }
      if (m.names.empty()) refuse(operand, "matches no file");
      std::sort(m.names.begin(), m.names.end());
      for (const std::string& name : m.names) operands.push_back(operand.substr(0, part) + name);
    }
    return operands;
  }

  // Each input's place, and its output's.
  void place_entries() {
    for (const Input& input : inputs_) {
      Entry e;
      e.walked = input.walked;
      e.job.input = input.name;
      // The output is named after the input's long name: a short one
      // (LONGFI~1.MET) would name another output than the long one does,
      // yet could come to be the same file.
      std::string own = input.name;
      if (input.name.size() < kNamePathCapacity) {
        char long_form[sys::kPathCapacity];
        sys::long_name(input.name.c_str(), long_form);
        own = input.name.substr(0, last_part(input.name)) +
              std::string(long_form).substr(last_part(long_form));
      }
      e.job.output = options_.in_place ? input.name
                     : beside_         ? output_name(own)
                                       : join(output_folder_, own.substr(last_part(own)));
      e.in = place_of(e.job.input);
      e.out = options_.in_place ? e.in : place_of(e.job.output);
      entries_.push_back(std::move(e));
    }
  }

  // A walked file whose name is another file's output beside it (obs320.met
  // beside obs.met, from an earlier run) is about to be replaced: no input.
  // Only by its name as spelt, and only where outputs go beside their
  // inputs: a file that is another's output by a name of other case (one
  // file where case is not told apart), by another name (a link), or in a
  // folder of -o, is a clash.
  void leave_out_outputs() {
    if (!beside_) return;
    std::map<NameKey, std::size_t> output_keys;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].out.has_name) output_keys.emplace(entries_[i].out.exact, i);
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      const auto other = e.in.has_name ? output_keys.find(e.in.exact) : output_keys.end();
      if (e.walked && other != output_keys.end() && other->second != i)
        plan_.left_out.push_back(e.job.input);
      else
        kept.push_back(std::move(e));
    }
    entries_ = std::move(kept);
  }

  // Names metmod takes otherwise, a file named twice, an output that is a
  // link to no file.
  void check_inputs() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (const char* fault = name_fault(e.job.input))
        refuse(e.job.input, fault);
      else if (const char* out_fault = name_fault(e.job.output))
        refuse(e.job.output, out_fault);
      const auto [at, fresh] = input_ids_.emplace(e.in.identity, i);
      if (!fresh) {
        const std::string& first = entries_[at->second].job.input;
        refuse(e.job.input, first == e.job.input ? std::string("is named twice")
                                                 : "is the same file as " + shown(first));
        e.twice = true;  // its output is the first name's
      }
      // A link that leads to no file: its output would be made wherever it
      // leads, which no check here can see.
      if (!options_.in_place && !e.out.exists && sys::is_link(e.job.output.c_str()))
        refuse(e.job.output,
               "is a link that leads to no file (the output of " + shown(e.job.input) + ")");
      if (e.in.has_name) input_keys_.emplace(e.in.key, i);
    }
  }

  // An output that is an input (its own, or another's), or the output of
  // two: by identity where it exists, else by its name in its folder.
  void check_outputs() {
    std::map<Identity, std::size_t> output_ids;
    std::map<NameKey, std::size_t> output_keys;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.twice) continue;
      std::size_t input = kNone, both = kNone;
      if (e.out.exists) {
        if (const auto in = input_ids_.find(e.out.identity); in != input_ids_.end())
          input = in->second;
        else if (const auto [at, fresh] = output_ids.emplace(e.out.identity, i); !fresh)
          both = at->second;
      }
      if (input == kNone && both == kNone && e.out.has_name) {
        if (const auto in = input_keys_.find(e.out.key); in != input_keys_.end())
          input = in->second;
        else if (const auto [at, fresh] = output_keys.emplace(e.out.key, i); !fresh)
          both = at->second;
      }
      if (input == i)
        refuse(e.job.input, "would be written over itself (--in-place converts in place)");
      else if (input != kNone)
        refuse(e.job.output, "the output of " + shown(e.job.input) + " is " +
                                 shown(entries_[input].job.input) +
                                 ", a file of the batch (-o DIR puts the outputs elsewhere)");
      else if (both != kNone)
        refuse(e.job.output, "would be the output of both " + shown(entries_[both].job.input) +
                                 " and " + shown(e.job.input));
    }
  }

  static constexpr std::size_t kNone = ~std::size_t{0};
  const Options& options_;
  const std::string output_folder_;
  const bool beside_;  // each output beside its input, by its own name
  Plan& plan_;
  std::vector<Input> inputs_;
  std::vector<Entry> entries_;
  std::map<Identity, std::size_t> input_ids_;
  std::map<NameKey, std::size_t> input_keys_;
};

}  // namespace

Plan make_plan(const Options& options) {
  Plan plan;
  Planner(options, &plan).run();
  return plan;
}

}  // namespace metmod::batch
