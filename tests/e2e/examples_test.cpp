// examples_test.cpp - the examples of README.md, the manual page and the
// Windows users' page, run against the built program: a shell session's
// commands with their shown output and status, a dialogue at a terminal, a
// conversion shown as its input and what it gives, the table of names that
// surprise, a script line; the Windows page's console dialogue and cmd
// lines under Wine. Every example block is either run or marked here with
// why it is not: a block of neither kind fails, so that no example drifts
// from the program unseen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/runner.h"

namespace {

std::string source_file(const std::string& relative) {
  return e2e::read_file(std::string(METMOD_SOURCE_DIR) + "/" + relative);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct Block {
  std::string where;  // document:line
  std::vector<std::string> lines;
  std::string before;  // the text line before the block
};

// The blocks of a text or Markdown document: lines indented by four
// blanks after a blank line, with blank lines inside, the indent removed.
std::vector<Block> indented_blocks(const std::string& name) {
  const std::vector<std::string> lines = lines_of(source_file(name));
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("    ", 0) != 0 || (i > 0 && !lines[i - 1].empty())) continue;
    Block b{name + ":" + std::to_string(i + 1), {}, i > 1 ? lines[i - 2] : ""};
    for (; i < lines.size() && (lines[i].rfind("    ", 0) == 0 || lines[i].empty()); ++i)
      b.lines.push_back(lines[i].empty() ? "" : lines[i].substr(4));
    while (!b.lines.empty() && b.lines.back().empty()) b.lines.pop_back();
    blocks.push_back(b);
  }
  return blocks;
}

// A manual page's blocks: the lines between .nf and .fi, its requests and
// escapes undone.
std::vector<Block> manual_blocks(const std::string& page) {
  const std::vector<std::string> lines = lines_of(source_file(page));
  std::vector<Block> blocks;
  std::string last_text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".nf") {
      if (!lines[i].empty() && lines[i][0] != '.') last_text = lines[i];
      continue;
    }
    Block b{page + ":" + std::to_string(i + 1), {}, last_text};
    for (++i; i < lines.size() && lines[i] != ".fi"; ++i) {
      if (lines[i].rfind(".R", 0) == 0) continue;  // .RS, .RE
      std::string line;
      for (std::size_t k = 0; k < lines[i].size(); ++k) {
        if (lines[i][k] == '\\' && k + 1 < lines[i].size()) {
          ++k;
          line += lines[i][k] == 'e' ? '\\' : lines[i][k];  // \e, \-
        } else {
          line += lines[i][k];
        }
      }
      b.lines.push_back(line);
    }
    blocks.push_back(b);
  }
  return blocks;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `script` with bash in `dir`, `metmod` on the PATH being the program
// under test (through its emulator); returns its standard output.
std::string run_shell(const e2e::TempDir& dir, const std::string& script) {
  const std::string bin = dir.at(".bin");
  ::mkdir(bin.c_str(), 0755);
  std::string launcher = "#!/bin/sh\nexec";
  if (const char* emulator = std::getenv("METMOD_E2E_EMULATOR"))
    launcher += std::string(" ") + emulator;
  launcher += " " + shell_quote(e2e::converter_path()) + " \"$@\"\n";
  dir.write(".bin/metmod", launcher);
  ::chmod((bin + "/metmod").c_str(), 0755);
  // metmod-batch, where the build has it, beside it.
  if (::access(e2e::batch_path().c_str(), X_OK) == 0) {
    std::string batch = "#!/bin/sh\nexec";
    if (const char* emulator = std::getenv("METMOD_E2E_EMULATOR"))
      batch += std::string(" ") + emulator;
    dir.write(".bin/metmod-batch", batch + " " + shell_quote(e2e::batch_path()) + " \"$@\"\n");
    ::chmod((bin + "/metmod-batch").c_str(), 0755);
  }
  dir.write(".script", "cd " + shell_quote(dir.path()) + " || exit 99\nPATH=" + shell_quote(bin) +
                           ":$PATH\n" + script);
  FILE* p = ::popen(("bash " + shell_quote(dir.at(".script")) + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// What a terminal shows of a dialogue whose prompts came as `out` (each
// prompt's line ended by CR LF after its reply was read): each reply
// echoed after its prompt, then the line end's empty line.
std::string screen(const std::string& out, const std::vector<std::string>& replies) {
  std::string s;
  std::size_t reply = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\r\n") == 0) {
      s += (reply < replies.size() ? replies[reply++] : "") + "\n\n";
      ++i;
    } else {
      s += out[i];
    }
  }
  return s;
}

std::string without_cr(std::string s) {
  std::string t;
  for (char c : s)
    if (c != '\r') t += c;
  return t;
}

std::string trimmed_lines(const std::string& s) {
  std::string t;
  for (std::string line : lines_of(s)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    t += line + "\n";
  }
  while (t.size() >= 2 && t.compare(t.size() - 2, 2, "\n\n") == 0) t.pop_back();
  return t;
}

const char* const kPrompts[] = {"Name of Input Met file: ", "Name of Modified Met file: "};

// A dialogue's lines from `from` on: each a prompt, the reply typed after
// it, and the empty line of its end. Returns the replies; `*end` is past
// the dialogue.
std::vector<std::string> dialogue(const std::vector<std::string>& lines, std::size_t from,
                                  std::size_t* end) {
  std::vector<std::string> replies;
  std::size_t i = from;
  for (; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const std::string& prompt = kPrompts[replies.size() % 2];
    if (lines[i].rfind(prompt, 0) != 0) break;
    replies.push_back(lines[i].substr(prompt.size()));
  }
  *end = i;
  return replies;
}

const std::string kObsMet = e2e::crlf(
    "OBS STATION 4711 2024 HOURLY DATA  v2\n2024 01 01 00  270  5.1 12.3 D       850.0 1200.0\n");

// A shell session: "$ command" lines, each followed by the output it shows,
// each ending with status 0, in a folder that holds obs.met. A command of
// metmod alone is typed at a terminal: its replies are the dialogue's, its
// screen as a terminal shows it. `cat` as the first command shows the
// example's input: the file is made so.
void run_session(const Block& b) {
  e2e::TempDir dir;
  dir.write("obs.met", kObsMet);
  std::string script;
  std::vector<std::string> expected;
  std::vector<bool> at_terminal;
  std::vector<std::vector<std::string>> replies_of;
  for (std::size_t i = 0; i < b.lines.size();) {
    ASSERT_EQ(b.lines[i].rfind("$ ", 0), 0u) << b.where << ": " << b.lines[i];
    std::string command = b.lines[i].substr(2);
    if (command.rfind("./build/metmod", 0) == 0) command = "metmod" + command.substr(14);
    std::size_t end = i + 1;
    std::vector<std::string> replies;
    std::vector<std::string> shown;
    if (command == "metmod") {
      replies = dialogue(b.lines, i + 1, &end);
      std::string feed;
      for (const std::string& r : replies) feed += r + "\n";
      command = "printf %s " + shell_quote(feed) + " | metmod";
      for (std::size_t k = i + 1; k < end; ++k) shown.push_back(b.lines[k]);
    } else {
      for (; end < b.lines.size() && b.lines[end].rfind("$ ", 0) != 0; ++end)
        shown.push_back(b.lines[end]);
      if (i == 0 && command.rfind("cat ", 0) == 0)
        dir.write(command.substr(4), e2e::crlf(joined(shown)));
    }
    script += command + "\n__s=$?; printf '\\036%d\\036' $__s; (exit $__s)\n";
    expected.push_back(joined(shown));
    at_terminal.push_back(!replies.empty());
    replies_of.push_back(replies);
    i = end;
  }
  const std::string out = run_shell(dir, script);
  std::vector<std::string> outputs;
  std::size_t from = 0;
  for (std::size_t at; (at = out.find('\036', from)) != std::string::npos;) {
    outputs.push_back(out.substr(from, at - from));
    const std::size_t status_end = out.find('\036', at + 1);
    EXPECT_EQ(out.substr(at + 1, status_end - at - 1), "0")
        << b.where << ", command " << outputs.size() << " ended with that status";
    from = status_end + 1;
  }
  ASSERT_EQ(outputs.size(), expected.size()) << b.where << ":\n" << out;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const std::string got =
        at_terminal[k] ? screen(outputs[k], replies_of[k]) : without_cr(outputs[k]);
    EXPECT_EQ(trimmed_lines(got), trimmed_lines(expected[k])) << b.where << ", command " << k + 1;
  }
}

// The manual's input and what it gives: the two blocks around "gives".
void run_input_and_result(const Block& input, const Block& result) {
  e2e::TempDir dir;
  dir.write("obs.met", e2e::crlf(joined(input.lines)));
  const std::string out = run_shell(dir, "printf 'obs.met\\nobs320.met\\n' | metmod >/dev/null\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(trimmed_lines(without_cr(dir.read("obs320.met"))), trimmed_lines(joined(result.lines)))
      << result.where;
}

// A script line with nothing shown: it runs with status 0 where obs.met
// (and met/obs.met) hold a met file.
void run_script(const Block& b) {
  e2e::TempDir dir;
  dir.write("obs.met", kObsMet);
  ::mkdir(dir.at("met").c_str(), 0755);
  dir.write("met/obs.met", kObsMet);
  std::string script = "(\n";
  for (const std::string& l : b.lines) script += l + "\n";
  EXPECT_EQ(run_shell(dir, script + ") > .out 2> .err; echo \"status $?\"\n"), "status 0\n")
      << b.where;
  EXPECT_EQ(dir.read(".err"), "") << b.where;
  EXPECT_EQ(dir.read(".out").find("failed"), std::string::npos) << b.where;
}

// The blocks that are not run, by how they begin, and why.
struct Marked {
  const char* begins;
  const char* why;
};
const Marked kNotRun[] = {
    {"cmake ", "a build: CI's own first step builds and tests exactly so"},
    {"apt-get ", "a package install needs root and the network"},
    {"git checkout", "a release's rebuild: tools/reproduce.sh does it in CI"},
    {"METMOD_E2E_BUILD=", "the test suite itself, as CI runs it"},
    {"WINEDEBUG=", "the test suite itself, as CI runs it"},
    {"PS C:\\", "PowerShell: none under Wine"},
    {"you type ", "the Windows page's names: each row is a case of tests/e2e/windows_test.cpp"},
    {"0            the file", "the statuses: each a case of the suites (a table, no command)"},
    {"C:\\data> (echo", "Wine's cmd does not redirect a parenthesized group: the file stays empty"},
    {"metmod-batch *.met", "the batch's forms: each a case of tests/e2e/batch_test.cpp"},
};

const Marked* marked(const Block& b) {
  for (const Marked& m : kNotRun)
    if (b.lines[0].rfind(m.begins, 0) == 0) return &m;
  return nullptr;
}

void run_unix_blocks(const std::vector<Block>& blocks, int* run) {
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    SCOPED_TRACE(b.where);
    if (b.lines.empty() || marked(b) != nullptr) continue;
    if (b.lines[0].rfind("$ ", 0) == 0) {
      run_session(b);
    } else if (b.before == "gives" && k > 0) {
      run_input_and_result(blocks[k - 1], b);
    } else if (k + 1 < blocks.size() && blocks[k + 1].before == "gives") {
      continue;  // the input, run with what it gives
    } else if (b.lines[0].rfind("printf ", 0) == 0 || b.lines[0].rfind("mkdir ", 0) == 0) {
      run_script(b);
    } else {
      ADD_FAILURE() << b.where << ": an example neither run nor marked: " << b.lines[0];
      continue;
    }
    ++*run;
  }
}

TEST(DocumentExamples, ReadmeAndTheManualPageDoWhatTheyShow) {
  if (e2e::windows_build()) GTEST_SKIP() << "the Windows page's examples run in the Wine pass";
  int run = 0;
  run_unix_blocks(indented_blocks("README.md"), &run);
  run_unix_blocks(manual_blocks("doc/metmod.1"), &run);
  if (::access(e2e::batch_path().c_str(), X_OK) == 0)
    run_unix_blocks(manual_blocks("doc/metmod-batch.1"), &run);
  EXPECT_GE(run, 6);
}

// README's table of the names that surprise: a name typed as the modified
// met file makes the file that the table says metmod uses; a typing error
// in the input's name makes the empty file it names. A row whose outcome is
// a prompt is a console case (tests/e2e/console_test.cpp).
TEST(DocumentExamples, ReadmeTableOfNamesHoldsForEveryRow) {
  if (e2e::windows_build()) GTEST_SKIP() << "README's names are Linux names";
  const std::string met = e2e::crlf("OBS 2024\n" + std::string(35, '1') + "  850.0 1200.0\n");
  int rows = 0;
  for (const std::string& line : lines_of(source_file("README.md"))) {
    if (line.rfind("| `", 0) != 0) continue;
    const auto first_code = [](const std::string& cell) {
      const std::size_t a = cell.find('`');
      const std::size_t b = cell.find('`', a + 1);
      return a == std::string::npos || b == std::string::npos ? std::string()
                                                              : cell.substr(a + 1, b - a - 1);
    };
    const std::size_t bar = line.find(" | ", 2);
    const std::string typed = first_code(line.substr(2, bar - 2));
    const std::string uses_cell = line.substr(bar + 3);
    SCOPED_TRACE(line);
    e2e::TempDir dir;
    dir.write("in.met", met);
    if (uses_cell.rfind("`", 0) == 0) {
      const std::string uses = first_code(uses_cell);
      const e2e::RunResult r = e2e::run_with_input(dir, "in.met\n" + typed + "\n");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir.files().count(uses), 1u) << "no " << uses;
      EXPECT_EQ(dir.files().size(), 2u);
    } else if (uses_cell.find("empty `") != std::string::npos) {
      const std::string made = first_code(uses_cell.substr(uses_cell.find("empty `")));
      const e2e::RunResult r = e2e::run_with_input(dir, typed + "\nout.met\n");
      EXPECT_EQ(r.status, 12);
      EXPECT_EQ(r.err.rfind("An endfile record", 0), 0u) << r.err;
      ASSERT_EQ(dir.files().count(made), 1u);
      EXPECT_EQ(dir.files().at(made), "");
    } else {
      continue;  // the prompt after both names: a console case
    }
    ++rows;
  }
  EXPECT_GE(rows, 4);
}

// The Windows page under Wine: the console dialogue (metmod.exe's replies
// on a pipe, its screen as a console shows it), and the cmd lines, run as
// one batch file by Wine's cmd where obs.met and names.txt are; the status
// that %ERRORLEVEL% shows must be 0, and obs320.met converted.
TEST(DocumentExamples, TheWindowsPageDoesWhatItShows) {
  if (!e2e::windows_build()) GTEST_SKIP() << "the Windows page's examples run in the Wine pass";
  const std::string& met = kObsMet;
  const std::string converted = e2e::crlf(
      "OBS STATION 4711 2024 HOURLY DATA  \n2024 01 01 00  270  5.1 12.3 D        320.   320.\n");
  int run = 0;
  for (const Block& b : indented_blocks("doc/metmod-windows.txt")) {
    SCOPED_TRACE(b.where);
    if (b.lines.empty() || marked(b) != nullptr) continue;
    ASSERT_EQ(b.lines[0].rfind("C:\\", 0), 0u) << "an example neither run nor marked";
    e2e::TempDir dir;
    dir.write("obs.met", met);
    std::string batch = "@echo off\r\n";
    for (std::size_t i = 0; i < b.lines.size();) {
      const std::size_t prompt = b.lines[i].find("> ");
      ASSERT_NE(prompt, std::string::npos) << b.lines[i];
      const std::string command = b.lines[i].substr(prompt + 2);
      std::size_t end = i + 1;
      if (command.rfind("cd /d ", 0) == 0) {
        // The folder of the files: the run's own.
      } else if (command.size() >= 10 &&
                 command.compare(command.size() - 10, 10, "metmod.exe") == 0) {
        const std::vector<std::string> replies = dialogue(b.lines, i + 1, &end);
        std::string feed;
        for (const std::string& r : replies) feed += r + "\n";
        const e2e::RunResult r = e2e::run_with_input(dir, feed);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> shown(b.lines.begin() + static_cast<long>(i) + 1,
                                       b.lines.begin() + static_cast<long>(end));
        EXPECT_EQ(trimmed_lines(screen(r.out, replies)), trimmed_lines(joined(shown)));
        EXPECT_EQ(dir.read("obs320.met"), converted);
      } else {
        batch += command + "\r\n";
      }
      i = end;
    }
    if (batch != "@echo off\r\n") {
      dir.write("names.txt", "obs.met\r\nobs320.met\r\n");
      dir.write("metmod.exe", e2e::read_file(e2e::converter_path()));
      if (batch.find("metmod-batch") != std::string::npos)
        dir.write("metmod-batch.exe", e2e::read_file(e2e::batch_path()));
      dir.write("run.bat", batch);
      std::string out;
      for (int attempt = 0; attempt < 3; ++attempt) {
        FILE* p = ::popen(
            ("cd " + shell_quote(dir.path()) + " && WINEDEBUG=-all wine cmd /c run.bat 2>/dev/null")
                .c_str(),
            "r");
        out.clear();
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
          out.append(buffer, n);
        ::pclose(p);
        if (!out.empty()) break;
        e2e::note_made_again(b.where, "Wine's cmd gave no output");
      }
      if (batch.find("%ERRORLEVEL%") != std::string::npos) {
        EXPECT_EQ(lines_of(out).back(), "0") << out;
      }
      EXPECT_EQ(dir.read("obs320.met"), converted);
    }
    ++run;
  }
  EXPECT_GE(run, 2);
}

}  // namespace
