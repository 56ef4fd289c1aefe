// runner.h - starts a converter in a fresh temporary directory and captures
// its exact standard output, standard error, exit status and files.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace e2e {

// "a\nb\n" with every LF as CR LF: the text-mode form of lines.
std::string crlf(const std::string& lines);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // Every regular file below the directory (relative name -> bytes).
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
};

struct RunOptions {
  std::string stdin_bytes;
  bool stdout_to_pipe = false;
  bool stdout_to_closed_pipe = false;  // a pipe whose reader is gone
  std::string stdout_path;             // instead of a capture file, e.g. /dev/full
  std::string stderr_path;
  bool close_stdin = false;
  bool close_stdout = false;
  bool close_stderr = false;
  std::vector<std::string> wrapper;  // e.g. {"prlimit", "--nofile=4", "--"}
  std::string argv0;                 // first word of the command line
  std::string binary;                // default: the converter
  std::vector<std::pair<std::string, std::string>> environment;
  std::string work_dir;     // default: the TempDir
  bool new_session = true;  // no controlling terminal: /dev/tty fails
};

struct RunResult {
  int status = -1;    // exit status, or 128 + signal
  long peak_kib = 0;  // peak resident memory of the process
  std::string out;
  std::string err;
};

RunResult run(const TempDir& dir, const RunOptions& options);

// Shorthand: names on standard input, output captured in a file.
RunResult run_with_input(const TempDir& dir, const std::string& stdin_bytes);

std::string converter_path();

}  // namespace e2e
