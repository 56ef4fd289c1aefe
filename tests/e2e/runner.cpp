// runner.cpp - fork, redirect, exec, wait; nothing is left to chance.
#include "e2e/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

std::string read_file(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot read " + path);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(fd);
  return bytes;
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void list_files(const std::string& root, const std::string& prefix,
                std::map<std::string, std::string>& out) {
  DIR* d = ::opendir((root + prefix).c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = prefix.empty() ? name : prefix.substr(1) + "/" + name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      list_files(root, "/" + rel, out);
    else if (S_ISREG(st.st_mode))
      out[rel] = read_file(full);
  }
  ::closedir(d);
}

void redirect(int fd, const std::string& path, int flags) {
  int opened = ::open(path.c_str(), flags, 0644);
  if (opened < 0) _exit(125);
  if (opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace

std::string crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/metmod-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buffer.data();
}

TempDir::~TempDir() { remove_tree(path_); }

void TempDir::write(const std::string& name, const std::string& bytes) const {
  int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + name);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("short write " + name);
  ::close(fd);
}

std::string TempDir::read(const std::string& name) const { return read_file(at(name)); }

std::map<std::string, std::string> TempDir::files() const {
  std::map<std::string, std::string> out;
  list_files(path_, "", out);
  return out;
}

std::string converter_path() { return METMOD_BINARY; }

RunResult run(const TempDir& dir, const RunOptions& options) {
  TempDir capture;
  const std::string in_path = capture.at("stdin");
  const std::string out_path =
      options.stdout_path.empty() ? capture.at("stdout") : options.stdout_path;
  const std::string err_path =
      options.stderr_path.empty() ? capture.at("stderr") : options.stderr_path;
  capture.write("stdin", options.stdin_bytes);
  int out_pipe[2] = {-1, -1};
  if ((options.stdout_to_pipe || options.stdout_to_closed_pipe) && ::pipe(out_pipe) != 0)
    throw std::runtime_error("pipe");
  if (options.stdout_to_closed_pipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  const std::string binary = options.binary.empty() ? converter_path() : options.binary;
  std::vector<std::string> words = options.wrapper;
  // METMOD_E2E_WRAPPER (say, "valgrind -q --error-exitcode=99") runs the
  // converter under a checker in every plain case.
  const char* checker = std::getenv("METMOD_E2E_WRAPPER");
  if (checker != nullptr && *checker != '\0' && words.empty() && options.binary.empty() &&
      options.argv0.empty() && !options.close_stderr) {
    std::string word;
    for (const char* c = checker;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*c == '\0') break;
      } else {
        word += *c;
      }
    }
  }
  const std::size_t wrapper_words = words.size();
  words.push_back(binary);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  std::string argv0 = options.argv0;
  if (!argv0.empty()) argv[wrapper_words] = argv0.data();
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (options.new_session) ::setsid();
    if (::chdir((options.work_dir.empty() ? dir.path() : options.work_dir).c_str()) != 0)
      _exit(125);
    for (auto& [key, value] : options.environment) ::setenv(key.c_str(), value.c_str(), 1);
    redirect(0, in_path, O_RDONLY);
    if (options.stdout_to_pipe || options.stdout_to_closed_pipe) {
      ::dup2(out_pipe[1], 1);
      if (out_pipe[0] >= 0) ::close(out_pipe[0]);
      ::close(out_pipe[1]);
    } else {
      redirect(1, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    }
    redirect(2, err_path, O_WRONLY | O_CREAT | O_TRUNC);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);  // nothing inherited from the test runner
    if (options.close_stdin) ::close(0);
    if (options.close_stdout) ::close(1);
    if (options.close_stderr) ::close(2);
    const std::string exe = wrapper_words == 0 ? binary : words[0];
    ::execvp(exe.c_str(), argv.data());
    _exit(126);
  }
  RunResult result;
  if (options.stdout_to_closed_pipe) ::close(out_pipe[1]);
  if (options.stdout_to_pipe) {
    ::close(out_pipe[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;)
      result.out.append(buffer, n);
    ::close(out_pipe[0]);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.peak_kib = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!options.stdout_to_pipe && !options.stdout_to_closed_pipe && options.stdout_path.empty())
    result.out = capture.read("stdout");
  if (options.stderr_path.empty()) result.err = capture.read("stderr");
  return result;
}

RunResult run_with_input(const TempDir& dir, const std::string& stdin_bytes) {
  RunOptions options;
  options.stdin_bytes = stdin_bytes;
  return run(dir, options);
}

}  // namespace e2e
