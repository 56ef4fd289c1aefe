// sweep_test.cpp - every call into the system of a run, failed in turn and
// ended at in turn, through the fault hook of the test program
// metmod_hooked. One clean run counts the calls; then each call is failed
// with the errors it can really give, and the process is ended at it. Each
// run must leave the files sound and tell the truth in its status and its
// one diagnostic.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)
using Files = std::map<std::string, std::string>;

constexpr int kFullDisk = 28;  // ENOSPC
constexpr int kIoError = 5;    // EIO

// One call of the clean run, as the hook traced it.
struct Call {
  std::string name;
  long handle;
};

bool is_write(const Call& c) {
  return c.name == "write" || c.name == "pwrite" || c.name == "fallocate" ||
         c.name == "copy_file_range" || c.name == "SetFileInformationByHandle";
}

// What a scenario starts from and what its clean run gives.
struct Scenario {
  const char* name = "";
  std::string names{};                                          // the replies
  std::function<void(e2e::TempDir&, e2e::TempDir&)> prepare{};  // dir, its scratch TMPDIR
  std::string target{};                // in place: the file converted, else ""
  std::string input{};                 // direct: the input met file's name
  std::string output{};                // direct: the modified met file's name
  std::vector<std::string> wrapper{};  // e.g. capabilities dropped
  bool windows = true;                 // applies under Wine
  std::string why_not_windows{};
  std::size_t keep_first = 0;  // > 0: only these first and last calls, and a sample between
};

// A file's identity: what in place must keep.
struct Identity {
  ino_t inode;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  nlink_t links;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_nlink};
}

// The path the program under test is given for a host path.
std::string program_path(const std::string& path) {
  return e2e::windows_build() ? "Z:" + path : path;
}

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class Sweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& s = GetParam();
    if (!s.windows && e2e::windows_build()) GTEST_SKIP() << s.why_not_windows;
    if (!s.wrapper.empty() && !e2e::have_tool(s.wrapper[0].c_str()))
      GTEST_SKIP() << "needs " << s.wrapper[0];
    clean_ = run_once("");
    ASSERT_FALSE(calls_.empty()) << "the hook traced nothing";
  }

  // A fresh start, one run with `fault` ("" for none), what it left.
  struct Outcome {
    e2e::RunResult result;
    Files files;      // the directory after the run
    Files temporary;  // TMPDIR after the run
    Files before;     // the directory before the run
    Identity target_before{};
    Identity target_after{};
  };
  // A run that the emulator itself broke (runner.h) is made again, from new
  // files, up to twice, and counted; a fault of the program's that shows
  // every time still fails.
  Outcome run_once(const std::string& fault) {
    Outcome o = run_in_new_files(fault);
    for (int again = 0; again < 2; ++again) {
      const std::string broken = e2e::broken_by_emulator(o.result);
      if (broken.empty()) break;
      e2e::note_made_again(
          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + " (" +
              (fault.empty() ? "no fault" : fault) + ")",
          broken);
      e2e::forget_emulator_break();
      o = run_in_new_files(fault);
    }
    return o;
  }

  Outcome run_in_new_files(const std::string& fault) {
    const Scenario& s = GetParam();
    e2e::TempDir dir;
    e2e::TempDir tmp;
    e2e::TempDir trace;
    s.prepare(dir, tmp);
    Outcome o;
    o.before = dir.files();
    if (!s.target.empty()) o.target_before = identity_of(dir.at(s.target));
    e2e::RunOptions options;
    options.stdin_bytes = s.names;
    options.binary = e2e::hooked_converter_path();
    options.wrapper = s.wrapper;
    // Wine keeps its server's socket under TMPDIR: a Windows program is
    // given its temporary directory as Windows gives it, by TMP and TEMP.
    if (e2e::windows_build())
      options.environment = {{"TMP", program_path(tmp.path())}, {"TEMP", program_path(tmp.path())}};
    else
      options.environment = {{"TMPDIR", tmp.path()}};
    if (fault.empty())
      options.environment.emplace_back("METMOD_SYS_TRACE", program_path(trace.at("calls")));
    else
      options.environment.emplace_back("METMOD_SYS_FAULT", fault);
    o.result = e2e::run(dir, options);
    o.files = dir.files();
    o.temporary = tmp.files();
    if (!s.target.empty()) o.target_after = identity_of(dir.at(s.target));
    if (fault.empty()) read_trace(trace.read("calls"));
    return o;
  }

  void read_trace(const std::string& text) {
    std::istringstream lines(text);
    unsigned long ordinal;
    Call call;
    calls_.clear();
    while (lines >> ordinal >> call.name >> call.handle) calls_.push_back(call);
  }

  // The ordinals to try: every call, or for a long run its first and last
  // calls and a sample of the ones between (the same block reads and
  // writes, over and over).
  std::vector<std::size_t> points() const {
    std::vector<std::size_t> out;
    const std::size_t keep = GetParam().keep_first;
    // Under an emulator or Wine a run of a long file takes seconds.
    const std::size_t stride = e2e::emulated() ? 499 : 97;
    for (std::size_t k = 1; k <= calls_.size(); ++k)
      if (keep == 0 || k <= keep || k + keep > calls_.size() || k % stride == 0) out.push_back(k);
    return out;
  }

  // The diagnostic a failure of `call` with `error` gives, when it is one
  // the run reports.
  std::vector<std::string> diagnostics_for(const Call& call, int error) const {
    if (call.handle == 0 &&
        (call.name == "read" || call.name == "fcntl" || call.name == "get_osfhandle"))
      return {"An endfile record was detected in a READ statement (unit= 5).\r\n" + kLocation};
    if (call.handle == 1) return {io_error("c library=fwrite", 6)};
    if (call.name == "getcwd")
      return {io_error("c library=getcwd", 1), io_error("c library=getcwd", 2)};
    const std::string cause =
        "system call=" + lowered(call.name) + ", errno=" + std::to_string(error);
    return {io_error(cause, 1), io_error(cause, 2), io_error(cause, 5)};
  }

  static std::string lowered(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }

  static const std::string& replacement_bytes(const Outcome& o, const std::string& name) {
    return name.rfind("TMPDIR/", 0) == 0 ? o.temporary.at(name.substr(7)) : o.files.at(name);
  }

  // Names in the directory and TMPDIR that the clean run does not leave:
  // replacements and scratch files.
  std::vector<std::string> leftovers(const Outcome& o) const {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : o.files)
      if (clean_.files.count(name) == 0 && o.before.count(name) == 0) out.push_back(name);
    for (const auto& [name, bytes] : o.temporary) out.push_back("TMPDIR/" + name);
    return out;
  }

  // The files after a run that did not convert: in place the original
  // exactly; direct, the input untouched and the output whole records.
  void expect_unconverted_files_sound(const Outcome& o, bool abrupt) const {
    const Scenario& s = GetParam();
    if (!s.target.empty()) {
      expect_original_or_converted(o);
      return;
    }
    EXPECT_EQ(o.files.at(s.input), o.before.at(s.input)) << "the input changed";
    const std::string out = o.files.count(s.output) ? o.files.at(s.output) : "";
    const std::string whole = clean_.files.count(s.output) ? clean_.files.at(s.output) : "";
    const std::string old = o.before.count(s.output) ? o.before.at(s.output) : "";
    if (out == old) return;  // never written
    // A prefix of the converted file, in whole records unless the process
    // was killed in the middle of a block; a cut that failed leaves the old
    // bytes after it.
    std::size_t prefix = 0;
    while (prefix < out.size() && prefix < whole.size() && out[prefix] == whole[prefix]) ++prefix;
    const bool whole_records = prefix == 0 || whole.compare(prefix - 2, 2, "\r\n") == 0;
    EXPECT_TRUE(abrupt || whole_records) << "the output ends inside a record at " << prefix;
    EXPECT_TRUE(prefix == out.size() ||
                (old.size() >= out.size() &&
                 out.compare(prefix, std::string::npos, old, prefix, std::string::npos) == 0))
        << "the output holds bytes of neither the converted file nor the old one at " << prefix;
  }

  // In place: the file is the original, with its identity, or the
  // converted file, with the original's owner, group, mode and links (and
  // its inode when it was copied back).
  void expect_original_or_converted(const Outcome& o) const {
    const Scenario& s = GetParam();
    const std::string now = o.files.count(s.target) ? o.files.at(s.target) : "(missing)";
    const Identity& was = o.target_before;
    const Identity& is = o.target_after;
    if (now == o.before.at(s.target)) {
      EXPECT_TRUE(is == was) << "the original's identity changed";
    } else if (now == clean_.files.at(s.target)) {
      EXPECT_TRUE(is.mode == was.mode && is.uid == was.uid && is.gid == was.gid &&
                  is.links == was.links && (was.links == 1 || is.inode == was.inode))
          << "the converted file lost the original's identity";
    } else {
      ADD_FAILURE() << "the file is neither the original nor the converted file";
    }
  }

  Outcome clean_;
  std::vector<Call> calls_;
};

TEST_P(Sweep, FailingEachCall) {
  int tried = 0;
  for (std::size_t k : points()) {
    const Call& call = calls_[k - 1];
    std::vector<int> errors = {kIoError};
    if (is_write(call)) errors = {kFullDisk, kIoError};
    for (int error : errors) {
      SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls_.size()) + ": " +
                   call.name + " " + std::to_string(call.handle) + " failing with " +
                   std::to_string(error));
      const Outcome o = run_once(std::to_string(k) + ":" + std::to_string(error));
      ++tried;
      if (o.result.status == clean_.result.status && o.files == clean_.files) {
        // The failure changed nothing the run is there for (a query whose
        // answer has a way round, a stream nobody reads).
        EXPECT_TRUE(leftovers(o).empty()) << ::testing::PrintToString(leftovers(o));
        if (!GetParam().target.empty()) expect_original_or_converted(o);
        continue;
      }
      ASSERT_NE(o.result.status, 0) << "status 0 for a run that did not convert";
      const Scenario& s = GetParam();
      const std::vector<std::string> leftover = leftovers(o);
      if (!s.target.empty() && leftover.size() == 1 && o.files.count(s.target) &&
          o.files.at(s.target) != o.before.at(s.target)) {
        // The copy back failed after it had begun: the converted file is
        // kept whole as the replacement.
        EXPECT_EQ(replacement_bytes(o, leftover[0]), clean_.files.at(s.target))
            << "the replacement is not the converted file";
      } else {
        expect_unconverted_files_sound(o, false);
        EXPECT_TRUE(leftover.empty()) << ::testing::PrintToString(leftover);
      }
      if (clean_.result.status == 0) {
        const std::vector<std::string> expected = diagnostics_for(call, error);
        EXPECT_TRUE(std::find(expected.begin(), expected.end(), o.result.err) != expected.end())
            << "status " << o.result.status << ", standard error: " << o.result.err;
      }
    }
  }
  std::printf("%s: %zu calls, %d failing runs\n", GetParam().name, calls_.size(), tried);
}

TEST_P(Sweep, EndingAtEachCall) {
  int tried = 0;
  for (std::size_t k : points()) {
    const Call& call = calls_[k - 1];
    SCOPED_TRACE("ended at call " + std::to_string(k) + " of " + std::to_string(calls_.size()) +
                 ": " + call.name + " " + std::to_string(call.handle));
    const Outcome o = run_once(std::to_string(k) + ":end");
    ++tried;
    ASSERT_EQ(o.result.status, 137) << o.result.err;
    const Scenario& s = GetParam();
    // At most the one replacement. A copy back ended in its middle leaves
    // the file part converted; the replacement then holds it whole.
    const std::vector<std::string> leftover = leftovers(o);
    EXPECT_LE(leftover.size(), 1u) << ::testing::PrintToString(leftover);
    if (!s.target.empty() && leftover.size() == 1 &&
        o.files.at(s.target) != o.before.at(s.target) &&
        o.files.at(s.target) != clean_.files.at(s.target)) {
      EXPECT_EQ(replacement_bytes(o, leftover[0]), clean_.files.at(s.target));
      continue;
    }
    expect_unconverted_files_sound(o, true);
  }
  std::printf("%s: %zu calls, %d ended runs\n", GetParam().name, calls_.size(), tried);
}

// A met file of `count` records as in.met, kept for the expectations.
void write_met(e2e::TempDir& dir, const std::string& name, int count) {
  std::string output;
  dir.write(name, input_of(count, &output, "\r\n"));
}

const Scenario kScenarios[] = {
    {.name = "NewOutput",
     .names = "in.met\nout.met\n",
     .prepare = [](e2e::TempDir& dir, e2e::TempDir&) { write_met(dir, "in.met", 400); },
     .input = "in.met",
     .output = "out.met"},
    {.name = "LongerOutput",
     .names = "in.met\nout.met\n",
     .prepare =
         [](e2e::TempDir& dir, e2e::TempDir&) {
           write_met(dir, "in.met", 400);
           dir.write("out.met", std::string(40000, 'o'));
         },
     .input = "in.met",
     .output = "out.met"},
    {.name = "InPlaceOneLink",
     .names = "in.met\nin.met\n",
     .prepare = [](e2e::TempDir& dir, e2e::TempDir&) { write_met(dir, "in.met", 400); },
     .target = "in.met"},
    {.name = "InPlaceTwoLinks",
     .names = "in.met\nin.met\n",
     .prepare =
         [](e2e::TempDir& dir, e2e::TempDir&) {
           write_met(dir, "in.met", 400);
           ASSERT_EQ(::link(dir.at("in.met").c_str(), dir.at("link.met").c_str()), 0);
         },
     .target = "in.met"},
    {.name = "InPlaceThroughTmpdir",
     .names = "in.met\nin.met\n",
     .prepare =
         [](e2e::TempDir& dir, e2e::TempDir&) {
           write_met(dir, "in.met", 400);
           ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
         },
     .target = "in.met",
     .wrapper = {"capsh", "--drop=cap_dac_override,cap_dac_read_search,cap_fowner", "--", "-c",
                 "exec \"$0\" \"$@\""},
     .windows = false,
     .why_not_windows = e2e::why_wine_lacks(e2e::WineLacks::UnixAccessChecks)},
    // CRs inside lines make the last block's bytes count differently from
    // the disk's: the unread rest after byte 26 is found by reading it again.
    {.name = "InPlaceLoneCarriageReturns",
     .names = "in.met\nin.met\n",
     .prepare =
         [](e2e::TempDir& dir, e2e::TempDir&) {
           std::string output;
           dir.write("in.met", input_of(40, &output, "\r\r\n") + "ab\rcd\r\n\x1a\rrest\r\n");
         },
     .target = "in.met"},
    {.name = "RepeatCountInAScratchFile",
     .names = std::string(5000, '9') + "*in.met\nout.met\n",
     .prepare = [](e2e::TempDir& dir, e2e::TempDir&) { write_met(dir, "in.met", 3); },
     .input = "in.met",
     .output = "out.met"},
    {.name = "PastTheBudgetAndTheEndMark",
     .names = "in.met\nin.met\n",
     .prepare =
         [](e2e::TempDir& dir, e2e::TempDir&) {
           static const std::string input = [] {
             std::string output;
             return input_of(300002, &output) + "\x1arest\r\n";
           }();
           dir.write("in.met", input);
         },
     .target = "in.met",
     .keep_first = 60},
};

// The converter as shipped carries nothing of the test program's steering:
// neither the variables of the fault hook and its trace nor those of the
// forced choice of vector versions (src/vector/choice.h) are in its file.
TEST(FaultHook, OnlyInTheTestProgram) {
  const auto holds = [](const std::string& path, const std::string& text) {
    return e2e::read_file(path).find(text) != std::string::npos;
  };
  for (const char* text :
       {"METMOD_SYS_FAULT", "METMOD_SYS_TRACE", "METMOD_VECTORS", "METMOD_VECTORS_RAN"}) {
    EXPECT_FALSE(holds(e2e::converter_path(), text)) << text;
    EXPECT_TRUE(holds(e2e::hooked_converter_path(), text)) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep, ::testing::ValuesIn(kScenarios),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
