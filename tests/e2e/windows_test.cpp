// windows_test.cpp - what only a Windows program meets, under Wine: its
// console (the screen read back, Ctrl+C, names typed in its code page), the
// message box, the own-file lookup, processor faults caused from outside,
// sharing with other programs, a full disk and the read-only attribute.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

// Kills `pid` unless disarmed within `seconds`: a run that hangs fails its
// test instead of holding the suite.
class Watchdog {
 public:
  Watchdog(pid_t pid, int seconds)
      : thread_([this, pid, seconds] {
          for (int tenth = 0; tenth < seconds * 10 && !done_; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!done_) {
            fired_ = true;
            ::kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// The faults the injector causes from outside, and the report of each (a
// stack overflow names no routine).
struct InjectedFault {
  const char* mode;
  const char* code;
  std::string report() const {
    return std::string("jwe0019i-u The program was terminated abnormally with Exception Code ") +
           code + ".\r\n" + (std::strcmp(mode, "overflow") == 0 ? "" : kLocation) + kSummary;
  }
};
constexpr InjectedFault kInjectedFaults[] = {{"access", "EXCEPTION_ACCESS_VIOLATION"},
                                             {"illegal", "EXCEPTION_ILLIGAL_INSTRUCTION"},
                                             {"overflow", "EXCEPTION_STACK_OVERFLOW"}};

// A copy of the converter under a name of its own in `programs`: the
// injector finds its program by name, and other cases run metmod.exe at the
// same time.
std::string own_copy_of_converter(const e2e::TempDir& programs, const std::string& prefix) {
  const std::string image = prefix + std::to_string(::getpid()) + ".exe";
  programs.write(image, e2e::read_file(e2e::converter_path()));
  EXPECT_EQ(::chmod(programs.at(image).c_str(), 0755), 0);
  return image;
}

// A fault from outside, on a thread of its own, while the main thread is
// inside the runtime's read of the input met file (a FIFO that the test
// keeps open): the report takes no lock that the main thread may hold,
// ends with the summary and status 240, and the records written are kept.
TEST(WindowsFault, WhileTheMainThreadReadsTheInputTheRunStillEnds) {
  if (!e2e::windows_build()) GTEST_SKIP() << "structured exceptions of a Windows program";
  for (const InjectedFault& f : kInjectedFaults) {
    SCOPED_TRACE(f.mode);
    e2e::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.at("in.met").c_str(), 0644), 0);
    e2e::TempDir programs;
    const std::string image = own_copy_of_converter(programs, "faulted");
    e2e::RunOptions options;
    options.stdin_bytes = kNames;
    options.binary = programs.at(image);
    e2e::Child child(dir, options);
    Watchdog watchdog(child.pid(), 60);
    int writer = -1;
    ASSERT_TRUE(e2e::wait_until([&] {
      writer = ::open(dir.at("in.met").c_str(), O_WRONLY | O_NONBLOCK);
      return writer >= 0;
    }));
    const std::string records = "HEADER\n" + pad("one", 35) + "   1.0   2.0\n";
    ASSERT_EQ(::write(writer, records.data(), records.size()),
              static_cast<ssize_t>(records.size()));
    ASSERT_TRUE(e2e::wait_until([&] {
      int waiting = -1;
      return ::ioctl(writer, FIONREAD, &waiting) == 0 && waiting == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // back inside the read
    e2e::RunOptions injector;
    injector.binary = e2e::built_program("tests/fault_injector");
    injector.arguments = {image, f.mode};
    EXPECT_EQ(e2e::run(dir, injector).status, 0);
    const e2e::RunResult r = child.wait();
    ::close(writer);
    ASSERT_FALSE(watchdog.fired()) << "the run did not end";
    EXPECT_EQ(r.status, 240);
    EXPECT_EQ(r.err, f.report());
    EXPECT_EQ(dir.read("out.met"), pad("HEADER", 35) + "\r\n" + converted("one"));
  }
}

// The same faults on the main thread itself, whose context is set from
// outside while it waits for the replies: it runs into them as the read
// returns.
TEST(WindowsFault, OnTheMainThreadEndsWithTheSummary) {
  if (!e2e::windows_build()) GTEST_SKIP() << "structured exceptions of a Windows program";
  for (const InjectedFault& f : kInjectedFaults) {
    SCOPED_TRACE(f.mode);
    e2e::TempDir dir;
    e2e::TempDir programs;
    const std::string image = own_copy_of_converter(programs, "mainfault");
    e2e::RunOptions options;
    options.binary = programs.at(image);
    options.stdin_from_pipe = true;
    e2e::Child child(dir, options);
    Watchdog watchdog(child.pid(), 60);
    const std::string maps = "/proc/" + std::to_string(child.pid()) + "/maps";
    ASSERT_TRUE(
        e2e::wait_until([&] { return e2e::read_file(maps).find(image) != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // waiting in its first read
    e2e::RunOptions injector;
    injector.binary = e2e::built_program("tests/fault_injector");
    injector.arguments = {image, f.mode, "main"};
    EXPECT_EQ(e2e::run(dir, injector).status, 0);
    ASSERT_EQ(::write(child.input(), kNames.data(), kNames.size()),
              static_cast<ssize_t>(kNames.size()));
    child.close_input();
    const e2e::RunResult r = child.wait();
    ASSERT_FALSE(watchdog.fired()) << "the run did not end";
    EXPECT_EQ(r.status, 240);
    EXPECT_EQ(r.err, f.report());
    EXPECT_TRUE(dir.files().empty());
  }
}

// Reads what the program shows on its terminal until `text` appears;
// false when 20 s pass first.
bool shown(int terminal, const std::string& text) {
  std::string screen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char bytes[4096];
    const ssize_t n = ::read(terminal, bytes, sizeof bytes);
    if (n <= 0) return false;
    screen.append(bytes, static_cast<std::size_t>(n));
    if (screen.find(text) != std::string::npos) return true;
  }
  return false;
}

// A run on Wine's console on a pseudo-terminal (its Unix side in UTF-8),
// with `typed` typed once the first prompt shows: keys typed before Wine's
// console is up are lost. Status -1 when the prompt never showed or the run
// did not end.
e2e::RunResult typed_at_console(const e2e::TempDir& dir, const std::string& typed) {
  e2e::RunOptions options;
  options.on_terminal = true;
  options.environment = {{"LANG", "C.UTF-8"}};
  e2e::Child child(dir, options);
  Watchdog watchdog(child.pid(), 60);
  const bool typed_in =
      shown(child.terminal(), "Input Met file") &&
      ::write(child.terminal(), typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
  e2e::RunResult r = child.wait();
  if (!typed_in || watchdog.fired()) r.status = -1;
  return r;
}

// A name with letters beyond ASCII typed at a real console (Wine's, on a
// pseudo-terminal): the console hands over the bytes of its own code page,
// and the file system must still receive the letters typed.
TEST(WindowsConsole, ANameTypedWithLettersBeyondAsciiFindsItsFile) {
  if (!e2e::windows_build()) GTEST_SKIP() << "console code pages are Windows'";
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3, &output);
  const std::string name = "m\xc3\xa4ll.met";  // "mäll.met", as the Unix side names it
  dir.write(name, input);
  const e2e::RunResult r = typed_at_console(dir, name + "\rout.met\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.files() ==
              (std::map<std::string, std::string>{{name, input}, {"out.met", output}}));
}

// Typed at a console, a letter that the system's ANSI code page (1252
// here) lacks reaches the file system as the letter typed, never as a
// look-alike: "\u0142\u00f3d\u017a.out" is made, and "l\u00f3dz.out", the
// other file it would otherwise name, is left alone.
TEST(WindowsConsole, ALetterTheSystemCodePageLacksNamesNoOtherFile) {
  if (!e2e::windows_build()) GTEST_SKIP() << "console code pages are Windows'";
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3, &output);
  const std::string name = "m\xc3\xbcll.met";  // m\u00fcll.met
  const std::string other =
      "l\xc3\xb3"
      "dz.out";  // l\u00f3dz.out, another file
  const std::string typed_out =
      "\xc5\x82\xc3\xb3"
      "d\xc5\xba.out";  // \u0142\u00f3d\u017a.out
  dir.write(name, input);
  dir.write(other, "KEEP ME\n");
  const e2e::RunResult r = typed_at_console(dir, name + "\r" + typed_out + "\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.files() == (std::map<std::string, std::string>{
                                 {name, input}, {other, "KEEP ME\n"}, {typed_out, output}}));
}

// Eleven letters typed at a console are the eleven the name is cut to,
// whatever bytes the console's code page gives them: "m\u00fcll320.met" is
// whole, and a cut never falls inside a letter.
TEST(WindowsConsole, TheElevenLetterCutCountsLetters) {
  if (!e2e::windows_build()) GTEST_SKIP() << "console code pages are Windows'";
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3, &output);
  const std::string name = "m\xc3\xbcll320.met";  // m\u00fcll320.met
  dir.write(name, input);
  const e2e::RunResult r = typed_at_console(dir, name + "\rabcdefghij\xc3\xbc.met\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.files() ==
              (std::map<std::string, std::string>{{name, input}, {"abcdefghij\xc3\xbc", output}}));
}

// The devices that Windows reserves in every folder are no met files: a
// clear error before anything is opened, never a wait on a serial port or
// records sent to it. NUL stays the device (writing to it may be meant).
TEST(WindowsNames, ReservedDeviceNamesAreNoMetFiles) {
  if (!e2e::windows_build()) GTEST_SKIP() << "reserved device names are Windows'";
  struct Case {
    const char* names;
    int unit;
  };
  for (const Case& c :
       {Case{"aux.met\nout.met\n", 1}, Case{"COM1\nout.met\n", 1}, Case{"in.met\ncom1\n", 2},
        Case{"in.met\nCon.met\n", 2}, Case{"in.met\nlpt9. .\n", 2}, Case{"in.met\nPRN\n", 2},
        Case{"in.met\nconout$\n", 2}}) {
    SCOPED_TRACE(c.names);
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(3, &output);
    dir.write("in.met", input);
    const e2e::RunResult r = e2e::run_with_input(dir, c.names);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "The value of the FILE specifier in an OPEN statement is invalid (unit= " +
                         std::to_string(c.unit) + ").\r\n" + kLocation);
    EXPECT_TRUE(dir.files() == (std::map<std::string, std::string>{{"in.met", input}}));
  }
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3, &output);
  dir.write("in.met", input);
  const e2e::RunResult r = e2e::run_with_input(dir, "in.met\nNUL\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() == (std::map<std::string, std::string>{{"in.met", input}}));
}

// "C:" alone is the current folder of drive C, a folder like "C:\".
TEST(WindowsNames, ADriveAloneIsAFolder) {
  if (!e2e::windows_build()) GTEST_SKIP() << "drive letters are Windows'";
  e2e::TempDir dir;
  const e2e::RunResult r = e2e::run_with_input(dir, "C:\nout.met\n");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err,
            "An I/O statement cannot be executed for a directory (unit= 1).\r\n" + kLocation);
}

// An X display of the test's own (Xvfb), on which Wine shows its windows.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      // -noreset: once its last client leaves, a server would begin anew and
      // write its number again, into a pipe whose reader is gone, and die.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen",
               "0", "800x600x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(ready[1]);
    char number[16] = {};
    pollfd waiting{ready[0], POLLIN, 0};
    if (::poll(&waiting, 1, 20000) > 0 && ::read(ready[0], number, sizeof number - 1) > 0)
      name_ = ":" + std::string(number, std::strcspn(number, "\n"));
    ::close(ready[0]);
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }  // empty when none came up

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A copy of the program whose subsystem field says windowed (2).
void write_windowed_copy(const std::string& path) {
  std::string image = e2e::read_file(e2e::converter_path());
  uint32_t pe = 0;
  std::memcpy(&pe, image.data() + 0x3C, sizeof pe);
  const std::size_t subsystem = pe + 4 + 20 + 68;
  image[subsystem] = 2;
  image[subsystem + 1] = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::close(fd);
}

// The diagnostic in a message box: a windowed copy, and a console program
// whose own file is gone. The box has the caption "metmod", an icon and
// the diagnostic's lines; the run waits while it is up and, after OK, ends
// with the diagnostic's status and nothing on standard error.
TEST(WindowsMessageBox, ShowsTheDiagnosticAndWaitsForOk) {
  if (!e2e::windows_build()) GTEST_SKIP() << "the message box is Windows'";
  if (!e2e::have_tool("Xvfb")) GTEST_SKIP() << "needs Xvfb for a display";
  const VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  // Wine's desktop, which every window of a Wine server lives on, takes the
  // display that its server started with: a prefix and a server of their
  // own, started on this display, so that the box shows there.
  e2e::TempDir prefix;
  const std::string wine_env =
      "WINEPREFIX='" + prefix.path() + "' DISPLAY='" + display.name() + "' ";
  ASSERT_EQ(std::system((wine_env + "wineboot -i >/dev/null 2>&1").c_str()), 0);
  struct ServerStop {
    std::string command;
    ~ServerStop() {
      if (std::system(command.c_str()) != 0) {
        // A server that is gone already is no failure of the case.
      }
    }
  } stop{wine_env + "wineserver -k >/dev/null 2>&1"};
  for (const bool windowed : {true, false}) {
    SCOPED_TRACE(windowed ? "windowed" : "its own file gone");
    // A name of its own: the clicker finds the box by its program's name.
    e2e::TempDir programs;
    const std::string image =
        (windowed ? "windowed" : "gone") + std::to_string(::getpid()) + ".exe";
    const std::string program = programs.at(image);
    if (windowed) {
      write_windowed_copy(program);
    } else {
      programs.write(image, e2e::read_file(e2e::converter_path()));
      ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    e2e::TempDir dir;
    dir.write("in.met", "");  // the header read meets the end: error 21
    e2e::RunOptions options;
    options.binary = program;
    options.stdin_from_pipe = true;
    options.environment = {{"DISPLAY", display.name()}, {"WINEPREFIX", prefix.path()}};
    e2e::Child child(dir, options);
    Watchdog watchdog(child.pid(), 120);
    if (!windowed) {
      // Gone once Wine has it loaded, before the first diagnostic looks.
      const std::string maps = "/proc/" + std::to_string(child.pid()) + "/maps";
      ASSERT_TRUE(
          e2e::wait_until([&] { return e2e::read_file(maps).find(image) != std::string::npos; }));
      ASSERT_EQ(::unlink(program.c_str()), 0);
    }
    ASSERT_EQ(::write(child.input(), kNames.data(), kNames.size()),
              static_cast<ssize_t>(kNames.size()));
    child.close_input();
    e2e::RunOptions clicker;
    clicker.binary = e2e::built_program("tests/box_clicker");
    clicker.arguments = {"metmod", image};
    clicker.environment = {{"DISPLAY", display.name()}, {"WINEPREFIX", prefix.path()}};
    const e2e::RunResult box = e2e::run(dir, clicker);
    if (box.status != 0) {
      // Nobody will press OK: the case ends now, within its time, so that a
      // run the emulator broke can be made again.
      ::kill(child.pid(), SIGKILL);
      FAIL() << "no box came";
    }
    EXPECT_EQ(box.out,
              "icon: shown\r\n"
              "An endfile record was detected in a READ statement (unit= 1).\r\n" +
                  (windowed ? kLocation : std::string()));
    const e2e::RunResult r = child.wait();
    ASSERT_FALSE(watchdog.fired()) << "the run did not end";
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "");
  }
}

// The program finds its own file from the first word of its command line,
// as a launcher gives it exactly: ".exe" appended when the word has no
// ending, ".EXE" as it stands, a bare name through PATH. Found, it is a
// console program and the location line follows the diagnostic; not found,
// the diagnostic goes to a message box (none without a display) and
// standard error stays empty.
TEST(WindowsOwnFile, FoundFromTheFirstWordOfTheCommandLine) {
  if (!e2e::windows_build()) GTEST_SKIP() << "the own-file lookup of a Windows program";
  const std::string program = e2e::converter_path();  // ends in .exe
  const std::string folder = "Z:" + program.substr(0, program.rfind('/'));
  const std::string stem = "Z:" + program.substr(0, program.size() - 4);
  struct Word {
    const char* why;
    std::string first_word;
    std::string path;
    bool found;
  };
  const Word words[] = {
      {"no ending: .exe appended", stem, "", true},
      {"upper-case .EXE", stem + ".EXE", "", true},
      {"a bare name through PATH", "metmod", "Z:\\nowhere;" + folder, true},
      {"nowhere to be found", "no-such-program-here", "Z:\\nowhere", false},
  };
  for (const Word& w : words) {
    SCOPED_TRACE(w.why);
    e2e::TempDir dir;
    dir.write("in.met", "");
    e2e::RunOptions options;
    options.binary = e2e::built_program("tests/launcher");
    options.arguments = {"Z:" + program, w.first_word};
    if (!w.path.empty()) options.arguments.push_back(w.path);
    options.stdin_bytes = kNames;
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, w.found ? "An endfile record was detected in a READ statement (unit= 1).\r\n" +
                                   kLocation
                             : "");
  }
}

// Whether the replacement of an in-place run of in.met is in `folder`.
bool has_replacement(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(d))
    if (std::strncmp(entry->d_name, ".in.met.metmod-", 15) == 0) found = true;
  ::closedir(d);
  return found;
}

// Ctrl+C at a real console (Wine's, on a pseudo-terminal: the terminal
// turns the key into SIGINT, which Wine hands on as the console's Ctrl+C
// event) ends the run as Windows ends a console program for it (0xC000013A,
// of which a Unix parent sees the low byte): at the first prompt; in the middle of a
// direct run, the output keeping the whole records already stored; in the
// middle of a run in place, the replacement removed and the original as it
// was.
TEST(WindowsConsole, CtrlCEndsTheRunAndLosesNothing) {
  if (!e2e::windows_build()) GTEST_SKIP() << "console control events are Windows'";
  constexpr int kCtrlCStatus = 0xC000013A & 0xFF;
  enum class When { FirstPrompt, DirectRun, InPlace };
  for (const When when : {When::FirstPrompt, When::DirectRun, When::InPlace}) {
    SCOPED_TRACE(static_cast<int>(when));
    e2e::TempDir dir;
    std::string output;
    std::string input;
    int writer = -1;
    if (when == When::DirectRun) {
      ASSERT_EQ(::mkfifo(dir.at("in.met").c_str(), 0644), 0);
      input = input_of(400, &output);  // over two blocks of output
    } else if (when == When::InPlace) {
      input = input_of(300000, &output);
      dir.write("in.met", input);
    }
    e2e::RunOptions options;
    options.on_terminal = true;
    e2e::Child child(dir, options);
    Watchdog watchdog(child.pid(), 60);
    ASSERT_TRUE(shown(child.terminal(), "Input Met file"));
    if (when != When::FirstPrompt) {
      const std::string names = when == When::InPlace ? "in.met\rin.met\r" : "in.met\rout.met\r";
      ASSERT_EQ(::write(child.terminal(), names.data(), names.size()),
                static_cast<ssize_t>(names.size()));
    }
    if (when == When::DirectRun) {
      ASSERT_TRUE(e2e::wait_until([&] {
        writer = ::open(dir.at("in.met").c_str(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
      }));
      ASSERT_EQ(::write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));
      ASSERT_TRUE(e2e::wait_until([&] {
        int waiting = -1;
        return ::ioctl(writer, FIONREAD, &waiting) == 0 && waiting == 0;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (when == When::InPlace) {
      // The run takes some tens of milliseconds: look often, by name only.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!has_replacement(dir.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      ASSERT_TRUE(has_replacement(dir.path()));
    }
    ::kill(child.pid(), SIGINT);  // what the terminal sends for a typed Ctrl+C
    const e2e::RunResult r = child.wait();
    if (writer >= 0) ::close(writer);
    ASSERT_FALSE(watchdog.fired()) << "the run did not end";
    EXPECT_EQ(r.status, kCtrlCStatus);
    if (when == When::FirstPrompt) {
      EXPECT_TRUE(dir.files().empty());
    } else if (when == When::DirectRun) {
      const std::size_t stored = output.size() / 8192 * 8192;
      const std::size_t whole = output.rfind("\r\n", stored - 2) + 2;
      EXPECT_EQ(dir.read("out.met"), output.substr(0, whole));
    } else {
      EXPECT_TRUE(dir.files() == (std::map<std::string, std::string>{{"in.met", input}}));
    }
  }
}

// A name on a drive's own current directory is the system's to resolve,
// for the existence check and the open alike.
TEST(WindowsNames, ADriveRelativeNameIsResolvedByTheSystem) {
  if (!e2e::windows_build()) GTEST_SKIP() << "drive letters are Windows'";
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(3, &output);
  dir.write("in.met", input);
  // Under Wine drive Z: is the Unix root, its current directory the run's.
  const e2e::RunResult r = e2e::run_with_input(dir, "Z:in.met\nZ:out.met\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.files() ==
              (std::map<std::string, std::string>{{"in.met", input}, {"out.met", output}}));
}

// A folder named with a backslash at its end is a folder all the same.
TEST(WindowsNames, AFolderWithATrailingBackslashIsAFolder) {
  if (!e2e::windows_build()) GTEST_SKIP() << "backslashes are Windows' separators";
  e2e::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("sub").c_str(), 0755), 0);
  const e2e::RunResult r = e2e::run_with_input(dir, "sub\\\nout.met\n");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err,
            "An I/O statement cannot be executed for a directory (unit= 1).\r\n" + kLocation);
}

// What a Windows program sees of a path on the Unix side.
std::string windows_path(const std::string& path) { return "Z:" + path; }

// metmod.exe says what it is where Windows looks: its version strings
// (Properties, Details) from the project's version and LICENSE, and a
// manifest that runs it as the user who starts it, with long paths.
TEST(WindowsOwnFile, CarriesItsVersionAndAManifest) {
  if (!e2e::windows_build()) GTEST_SKIP() << "resources are Windows'";
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.binary = e2e::built_program("tests/resource_reader");
  options.arguments = {windows_path(e2e::converter_path())};
  const e2e::RunResult r = e2e::run(dir, options);
  EXPECT_EQ(r.status, 0);
  const std::string version = METMOD_VERSION;
  EXPECT_EQ(
      r.out.substr(0, r.out.find("<?xml")),
      e2e::crlf("ProductName: metmod\nProductVersion: " + version + "\nFileVersion: " + version +
                "\nFileDescription: metmod: met file converter\n"
                "LegalCopyright: Copyright (c) 2026 The metmod developers\n"
                "OriginalFilename: metmod.exe\n"));
  const std::string manifest =
      r.out.substr(r.out.find("<?xml") == std::string::npos ? r.out.size() : r.out.find("<?xml"));
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos)
      << r.out;
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << r.out;
  EXPECT_NE(manifest.find("name=\"metmod\" version=\"" + version + ".0\""), std::string::npos);
}

// A run on Wine's console, started by console_screen, which then reads the
// console's screen back: the rows from the top to the cursor, each without
// its trailing blanks.
struct ScreenRun {
  int status = -1;
  std::string screen;
};

ScreenRun run_on_console(const e2e::TempDir& dir, const std::string& typed,
                         const std::string& standard_error = "console",
                         const std::string& program = e2e::converter_path(),
                         const std::string& stderr_path = "",
                         const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  ScreenRun run;
  e2e::TempDir capture;
  e2e::RunOptions options;
  options.on_terminal = true;
  options.stderr_path = stderr_path;
  options.environment = environment;
  options.binary = e2e::built_program("tests/console_screen");
  options.arguments = {windows_path(capture.at("screen")), standard_error, windows_path(program)};
  e2e::Child child(dir, options);
  Watchdog watchdog(child.pid(), 60);
  if (!typed.empty()) {
    // Keys typed before Wine's console is up are lost: wait for the prompt.
    if (!shown(child.terminal(), "Input Met file")) return run;
    if (::write(child.terminal(), typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      return run;
  }
  const e2e::RunResult r = child.wait();
  if (watchdog.fired()) return run;
  run.status = r.status;
  if (::access(capture.at("screen").c_str(), F_OK) == 0) {
    run.screen = capture.read("screen");
  } else {
    // console_screen could not read the screen of Wine's console once the
    // program had ended (its status 4): Wine's console, not the program.
    e2e::note_emulator_break("Wine's console: its screen could not be read");
  }
  return run;
}

// The dialogue typed at the console: the console echoes each reply and
// its Enter, and the line end the program owes follows, as on Windows.
TEST(WindowsConsole, TheDialogueAsTheScreenShowsIt) {
  if (!e2e::windows_build()) GTEST_SKIP() << "Windows' console";
  e2e::TempDir dir;
  std::string output;
  const std::string input = input_of(2, &output);
  dir.write("in.met", input);
  const ScreenRun r = run_on_console(dir, "in.met\rout.met\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, "Name of Input Met file: in.met\n\nName of Modified Met file: out.met\n\n\n");
  EXPECT_TRUE(dir.files() ==
              (std::map<std::string, std::string>{{"in.met", input}, {"out.met", output}}));
}

// The reports of last resort, written to the console window itself: when
// standard error is missing from the start, when it refuses the
// diagnostic, and when working memory runs out. (A missing standard error
// was once taken for a usable one: the runtime says -2 without an errno.)
TEST(WindowsConsole, LastResortReportsAreOnTheConsoleWindow) {
  if (!e2e::windows_build()) GTEST_SKIP() << "Windows' console";
  struct Case {
    const char* name;
    const char* standard_error;
    const char* stderr_path;
    bool failing_memory;
    int status;
    const char* screen;
  };
  const Case cases[] = {
      {"no standard error", "none", "", false, 12,
       "Name of Input Met file: in.met\n\nName of Modified Met file: out.met\n"
       "An endfile record was detected in a READ statement (unit= 1).\n"
       " Error occurs at _MAIN__\n\n\n"},
      // A character device counts as a terminal: the open prompt line is
      // ended first.
      {"standard error refuses", "console", "/dev/full", false, 16,
       "Name of Input Met file: in.met\n\nName of Modified Met file: out.met\n\n"
       "An endfile record was detected in a READ statement (unit= 1).\n"
       "An I/O error was detected (c library=fwrite, unit= 0).\n"
       "An error was detected in the standard error output file (unit= 0).\n\n"},
      // Its trailing blank is one of the screen's own.
      {"no working memory", "console", "", true, 16,
       "jwe0911i-u A work area cannot be reserved because of insufficient area.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.write("in.met", "");
    const ScreenRun r = c.failing_memory
                            ? run_on_console(dir, "", c.standard_error, e2e::failing_memory_path(),
                                             "", {{"METMOD_FAIL_ALLOCATION", "1"}})
                            : run_on_console(dir, "in.met\rout.met\r", c.standard_error,
                                             e2e::converter_path(), c.stderr_path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.screen, c.screen);
  }
}

// Another program holds a met file open with a given access and sharing
// while metmod runs: the input, an output that already exists, and a file
// converted in place. What metmod says, what the files hold after, and what
// the other program reads through the handle it kept. Without write
// sharing a file opens for reading only and its first block write fails
// (errno 9); without read sharing it does not open at all (errno 13, a
// sharing violation), and the output that the connect made stays empty.
TEST(WindowsSharing, FilesHeldOpenByAnotherProgram) {
  if (!e2e::windows_build()) GTEST_SKIP() << "share modes are Windows'";
  enum Bytes { Input, Output, Old, Empty, None };
  struct Case {
    const char* held;
    const char* access;
    const char* share;
    const char* modified;
    int status;
    const char* err;  // the I/O error's words and its unit, or nothing
    int unit;
    Bytes in;    // what in.met holds after
    Bytes out;   // what out.met holds after
    Bytes seen;  // what the other program read
  };
  constexpr const char* kOk = "";
  constexpr const char* kNoOpen = "system call=open, errno=13";
  constexpr const char* kNoWrite = "system call=write, errno=9";
  constexpr const char* kHeld = "another program holds the file open";
  const Case cases[] = {
      {"in.met", "r", "r", "out.met", 0, kOk, 0, Input, Output, Input},
      {"in.met", "r", "rw", "out.met", 0, kOk, 0, Input, Output, Input},
      {"in.met", "rw", "rw", "out.met", 0, kOk, 0, Input, Output, Input},
      {"in.met", "rw", "r", "out.met", 0, kOk, 0, Input, Output, Input},
      {"in.met", "r", "-", "out.met", 12, kNoOpen, 1, Input, Empty, Input},
      {"out.met", "r", "rw", "out.met", 0, kOk, 0, Input, Output, Output},
      {"out.met", "rw", "rw", "out.met", 0, kOk, 0, Input, Output, Output},
      {"out.met", "r", "rwd", "out.met", 0, kOk, 0, Input, Output, Output},
      {"out.met", "r", "r", "out.met", 12, kNoWrite, 2, Input, Old, Old},
      {"out.met", "w", "r", "out.met", 12, kNoWrite, 2, Input, Old, None},
      // In place, a holder makes the run leave the file as it was.
      {"in.met", "r", "rw", "in.met", 12, kHeld, 2, Input, None, Input},
      {"in.met", "r", "rwd", "in.met", 12, kHeld, 2, Input, None, Input},
      {"in.met", "rw", "rw", "in.met", 12, kHeld, 2, Input, None, Input},
      {"in.met", "r", "r", "in.met", 12, kNoWrite, 2, Input, None, Input},
      {"in.met", "r", "-", "in.met", 12, kNoOpen, 1, Input, None, Input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held " + c.access + " sharing " + c.share + ", into " +
                 c.modified);
    e2e::TempDir dir;
    std::string output;
    const std::string input = input_of(10, &output);
    const std::string old_output = "OLD OUTPUT\r\n";
    const std::map<Bytes, std::string> bytes = {
        {Input, input}, {Output, output}, {Old, old_output}, {Empty, ""}, {None, ""}};
    dir.write("in.met", input);
    if (std::strcmp(c.held, "out.met") == 0) dir.write("out.met", old_output);
    e2e::RunOptions holding;
    holding.binary = e2e::built_program("tests/file_holder");
    holding.arguments = {c.held, c.access, c.share, "held", "done"};
    holding.stdout_to_pipe = true;
    e2e::Child holder(dir, holding);
    ASSERT_TRUE(e2e::wait_until([&] { return ::access(dir.at("held").c_str(), F_OK) == 0; }));
    const e2e::RunResult r = e2e::run_with_input(dir, std::string("in.met\n") + c.modified + "\n");
    dir.write("done", "");
    const e2e::RunResult held = holder.wait();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, *c.err == '\0' ? "" : io_error(c.err, c.unit));
    std::map<std::string, std::string> files = {
        {"in.met", bytes.at(c.in)}, {"held", ""}, {"done", ""}};
    if (c.out != None) files["out.met"] = bytes.at(c.out);
    EXPECT_TRUE(dir.files() == files);
    EXPECT_EQ(held.status, 0);
    EXPECT_TRUE(held.out == bytes.at(c.seen));
  }
}

// A file whose read-only attribute is set (attrib +r): the output and a
// file converted in place keep their content, and the first block write
// fails. Wine run by root writes through the attribute, so the runs are
// another user's, on a Wine prefix of its own.
TEST(WindowsReadOnly, AFileMarkedReadOnlyKeepsItsContent) {
  if (!e2e::windows_build()) GTEST_SKIP() << "the read-only attribute is Windows'";
  constexpr uid_t kOtherUser = 1000;
  e2e::TempDir home;
  e2e::TempDir dir;
  std::vector<std::string> as_user;
  std::string shell_prefix;
  if (e2e::is_root()) {
    ASSERT_EQ(::chown(home.path().c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), kOtherUser, kOtherUser), 0);
    as_user = {"setpriv", "--reuid=" + std::to_string(kOtherUser),
               "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
    shell_prefix = "setpriv --reuid=1000 --regid=1000 --clear-groups ";
  }
  const std::string environment =
      "env HOME='" + home.path() + "' WINEPREFIX='" + home.at("prefix") + "' WINEDEBUG=-all ";
  const std::string in_dir = "cd '" + dir.path() + "' && " + shell_prefix + environment;
  if (e2e::is_root()) {
    ASSERT_EQ(std::system((in_dir + "wineboot -i </dev/null >/dev/null 2>&1").c_str()), 0);
  }
  std::string output;
  const std::string input = input_of(10, &output);
  dir.write("in.met", input);
  dir.write("ip.met", input);
  dir.write("out.met", "OLD\r\n");
  for (const char* name : {"in.met", "ip.met", "out.met"})
    ASSERT_EQ(::chown(dir.at(name).c_str(), e2e::is_root() ? kOtherUser : ::getuid(),
                      e2e::is_root() ? kOtherUser : ::getgid()),
              0);
  for (const char* name : {"ip.met", "out.met"}) {
    ASSERT_EQ(
        std::system((in_dir + "wine attrib +r " + name + " </dev/null >/dev/null 2>&1").c_str()),
        0);
    struct stat marked {};
    ASSERT_EQ(::stat(dir.at(name).c_str(), &marked), 0);
    ASSERT_EQ(marked.st_mode & 0222, 0u) << name << " is not read-only";
  }
  for (const char* names : {"in.met\nout.met\n", "ip.met\nip.met\n"}) {
    SCOPED_TRACE(names);
    e2e::RunOptions options;
    options.stdin_bytes = names;
    options.wrapper = as_user;
    if (e2e::is_root())
      options.environment = {{"HOME", home.path()}, {"WINEPREFIX", home.at("prefix")}};
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, io_error("system call=write, errno=9", 2));
  }
  EXPECT_TRUE(dir.files() == (std::map<std::string, std::string>{
                                 {"in.met", input}, {"ip.met", input}, {"out.met", "OLD\r\n"}}));
  if (e2e::is_root()) {
    EXPECT_EQ(std::system((in_dir + "wineserver -k >/dev/null 2>&1").c_str()), 0);
  }
}

// What Wine 8 cannot show, tried on it: these stay skips, so that no test
// claims them. Each says what stops it.
TEST(WindowsUnobservable, CtrlBreakEndsTheRunAsCtrlCDoes) {
  GTEST_SKIP() << "Wine 8 delivers no Ctrl+Break: neither the key nor GenerateConsoleCtrlEvent "
                  "reaches the program";
}
TEST(WindowsUnobservable, ClosingTheConsoleWindowEndsTheRunAsCtrlCDoes) {
  GTEST_SKIP() << "Wine 8 delivers no CTRL_CLOSE_EVENT when its console window closes";
}
TEST(WindowsUnobservable, CtrlZTypedAtTheConsoleEndsTheInput) {
  GTEST_SKIP() << "Wine's console host on a pseudo-terminal drops a typed Ctrl+Z; only its own "
                  "console window (wineconsole) passes it on";
}
TEST(WindowsUnobservable, ByteRangeLocksOfOtherPrograms) {
  GTEST_SKIP() << "Wine 8 does not enforce LockFileEx ranges on reads and writes";
}
TEST(WindowsUnobservable, AWriteThatStoresPartOfItsBytesOnAFullDisk) {
  GTEST_SKIP() << "Wine's runtime gives errno 22 for a short write where Microsoft's returns "
                  "the count stored";
}

// --- names in every language

using Files = std::map<std::string, std::string>;

// A name's path under the folder `dir`, made with every folder on its way.
void make_file(const e2e::TempDir& dir, const std::string& name, const std::string& bytes) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1))
    ::mkdir(dir.at(name.substr(0, slash)).c_str(), 0755);
  dir.write(name, bytes);
}

// Names that meet the current folder, a two-byte letter, a names file in
// UTF-8 or in a legacy code page, or a device, each in a system locale of
// its own (a Wine prefix of that locale; "" the default, ANSI page 1252):
// every run gives the file the user named, or a clear refusal with nothing
// touched. Unix names the files in UTF-8.
TEST(WindowsCodePages, EachNameGivesTheFileItNames) {
  if (!e2e::windows_build()) GTEST_SKIP() << "code pages are Windows'";
  std::string output;
  const std::string input = input_of(3, &output);
  const std::string keep = "KEEP ME\n";
  const std::string specifier = "The value of the FILE specifier in an OPEN statement is invalid";
  // 100 folders "a", 50 b's and 10 of the letter 表 typed at the blank
  // name's prompt: 255 letters are 100 folders, the b's and five 表.
  std::string deep_typed, deep_file;
  for (int i = 0; i < 100; ++i) deep_typed += "a\\", deep_file += "a/";
  deep_typed += std::string(50, 'b');
  deep_file += std::string(50, 'b');
  for (int i = 0; i < 10; ++i) deep_typed += "\x95\x5c";
  for (int i = 0; i < 5; ++i) deep_file += "\xe8\xa1\xa8";
  struct Case {
    const char* why;
    const char* locale;
    Files before;        // the files made first (Unix names, in UTF-8)
    std::string folder;  // where the run is, below the test's folder
    std::string names;   // standard input
    int status;
    std::string err;
    Files made;  // the files made or changed by the run
  };
  const std::string kLodz =
      "\xc5\x81\xc3\xb3"
      "d\xc5\xba";                                                    // Łódź
  const std::string kCafe = "Caf\xc3\xa9";                            // Café
  const std::string kTable = "\xe6\xb0\x97\xe8\xb1\xa1\xe8\xa1\xa8";  // 気象表
  const std::string kHyo = "\xe8\xa1\xa8";                            // 表
  const Case cases[] = {
      {"the current folder holds a letter the ANSI page lacks (1252)",
       "",
       {{kLodz + "/obs.met", input},
        {"Lodz/obs.met", input},
        {"L\xc3\xb3"
         "dz/obs320.met",
         keep}},
       kLodz,
       "obs.met\nobs320.met\n",
       0,
       "",
       {{kLodz + "/obs320.met", output}}},
      {"the current folder holds a letter the ANSI page lacks (932)",
       "ja_JP",
       {{kCafe + "/obs.met", input}, {"Cafe/obs320.met", keep}},
       kCafe,
       "obs.met\nobs320.met\n",
       0,
       "",
       {{kCafe + "/obs320.met", output}}},
      {"the current folder ends in a letter whose second byte is 0x5C (932)",
       "ja_JP",
       {{kTable + "/obs.met", input}},
       kTable,
       "obs.met\nobs320.met\n",
       0,
       "",
       {{kTable + "/obs320.met", output}}},
      {"a name ends in such a letter, in place, beside a file of its first letters (932)",
       "ja_JP",
       {{"ab" + kHyo, input}, {"ab", keep}},
       "",
       "ab\x95\x5c\nab\x95\x5c\n",
       0,
       "",
       {{"ab" + kHyo, output}}},
      {"such a letter before a backslash (932)",
       "ja_JP",
       {{kHyo + "/x.met", input}},
       "",
       "'\x95\x5c\\x.met'\nout.met\n",
       0,
       "",
       {{"out.met", output}}},
      {"eleven letters, the last such a one (932)",
       "ja_JP",
       {{"in.met", input}},
       "",
       "in.met\nabcdefghij\x95\x5c\n",
       0,
       "",
       {{"abcdefghij" + kHyo, output}}},
      {"such a letter before a device's name (932)",
       "ja_JP",
       {{"in.met", input}},
       "",
       "in.met\n\x83\x5c"
       "con.met\n",
       0,
       "",
       {{"\xe3\x82\xbd"
         "con.met",
         output}}},
      {"a names file in UTF-8 (932)",
       "ja_JP",
       {{"\xe6\xb0\x97\xe8\xb1\xa1.met", input}},
       "",
       "\xe6\xb0\x97\xe8\xb1\xa1.met\n\xe6\xb0\x97\xe8\xb1\xa1"
       "320.out\n",
       0,
       "",
       {{"\xe6\xb0\x97\xe8\xb1\xa1"
         "320.out",
         output}}},
      {"a names file in UTF-8 with its mark (1252)",
       "",
       {{"m\xc3\xbcll.met", input}},
       "",
       "\xef\xbb\xbfm\xc3\xbcll.met\nm\xc3\xbcll320.met\n",
       0,
       "",
       {{"m\xc3\xbcll320.met", output}}},
      {"a names file in UTF-8 (1250)",
       "pl_PL",
       {{kLodz + ".met", input}},
       "",
       kLodz + ".met\n" + kLodz + "2.met\n",
       0,
       "",
       {{kLodz + "2.met", output}}},
      {"cmd's echo at the console's page, 437 (1252)",
       "",
       {{"in.met", input}},
       "",
       "in.met\nm\x81ll.met\n",
       12,
       io_error("the name reads as other letters in the console's code page", 2),
       {}},
      {"a names file in the ANSI page that the OEM page reads otherwise (1250)",
       "pl_PL",
       {{"in.met", input}},
       "",
       "in.met\n\xb3\xf3"
       "d\x9f.met\n",
       12,
       io_error("the name reads as other letters in the console's code page", 2),
       {}},
      {"a device with a colon",
       "",
       {{"in.met", input}},
       "",
       "aux:\nout.met\n",
       8,
       specifier + " (unit= 1).\r\n" + kLocation,
       {}},
      {"COM1 with a colon",
       "",
       {{"in.met", input}},
       "",
       "in.met\nCOM1:\n",
       8,
       specifier + " (unit= 2).\r\n" + kLocation,
       {}},
      {"con with a colon",
       "",
       {{"in.met", input}},
       "",
       "in.met\ncon:\n",
       8,
       specifier + " (unit= 2).\r\n" + kLocation,
       {}},
      {"prn with a colon and an extension",
       "",
       {{"in.met", input}},
       "",
       "in.met\nprn:.met\n",
       8,
       specifier + " (unit= 2).\r\n" + kLocation,
       {}},
      {"COM with a superscript one",
       "",
       {{"in.met", input}},
       "",
       "in.met\nCOM\xc2\xb9\n",
       8,
       specifier + " (unit= 2).\r\n" + kLocation,
       {}},
      {"LPT0",
       "",
       {{"in.met", input}},
       "",
       "in.met\nlpt0.txt\n",
       8,
       specifier + " (unit= 2).\r\n" + kLocation,
       {}},
      {"a device as the path made plain: con\\.",
       "",
       {{"in.met", input}},
       "",
       "in.met\ncon\\.\n",
       8,
       specifier + " (unit= 2).\r\n" + kLocation,
       {}},
      {"a device as the path made plain: aux\\x\\..",
       "",
       {{"in.met", input}},
       "",
       "aux\\x\\..\nout.met\n",
       8,
       specifier + " (unit= 1).\r\n" + kLocation,
       {}},
      {"a device's name as a folder on the way is no device",
       "",
       {{"in.met", input}},
       "",
       "in.met\ncon\\x.met\n",
       12,
       "An I/O error was detected (system call=open, errno=2, unit= 2).\r\n" + kLocation,
       {}},
      {"255 letters at the blank name's prompt (932)",
       "ja_JP",
       {{deep_file, input}},
       "",
       "''\nout.met\n" + deep_typed + "\n",
       0,
       "",
       {{"out.met", output}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string why_not;
    e2e::RunOptions options;
    if (*c.locale != '\0') {
      options.environment = e2e::wine_locale_environment(c.locale, &why_not);
      ASSERT_EQ(why_not, "");
    }
    e2e::TempDir dir;
    for (const auto& [name, bytes] : c.before) make_file(dir, name, bytes);
    options.stdin_bytes = c.names;
    options.work_dir = c.folder.empty() ? dir.path() : dir.at(c.folder);
    const e2e::RunResult r = e2e::run(dir, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    Files expected = c.before;
    for (const auto& [name, bytes] : c.made) expected[name] = bytes;
    EXPECT_TRUE(dir.files() == expected) << ::testing::PrintToString(dir.files());
  }
}

// A diagnostic that shows a reply goes to a console as the reply's letters,
// whatever the console's own code page: "0*m\u00fcll.met" typed at Wine's
// console (437) is shown so, not as the ANSI page's bytes read in the
// console's page ("0*m\u207fll.met").
TEST(WindowsCodePages, AConsoleShowsTheLettersOfADiagnostic) {
  if (!e2e::windows_build()) GTEST_SKIP() << "console code pages are Windows'";
  e2e::TempDir dir;
  const e2e::RunResult r = typed_at_console(dir, "0*m\xc3\xbcll.met\r");
  EXPECT_EQ(r.status, 8);
  // The console's echo of the reply, and the reply under the diagnostic.
  const std::string reply = "0*m\xc3\xbcll.met";
  std::size_t shown_times = 0;
  for (std::size_t at = r.out.find(reply); at != std::string::npos; at = r.out.find(reply, at + 1))
    ++shown_times;
  EXPECT_EQ(shown_times, 2u) << r.out;
  EXPECT_EQ(r.out.find("0*m\xe2\x81\xbfll.met"), std::string::npos) << r.out;
}

}  // namespace
