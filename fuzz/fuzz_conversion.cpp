// fuzz_conversion.cpp - the whole conversion in process over any input met
// file: the modified met file is exactly the header record and one
// 49-character record per data record converted, each ending in CR LF, and
// it stops exactly where the first faulty field stands; with every vector
// version the processor runs, the record run off among them.
#include <fcntl.h>
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/monitor.h"
#include "run/conversion.h"
#include "run/fields.h"
#include "vector/choice.h"

namespace {

jmp_buf g_back;
int g_status;

[[noreturn]] void back_to_harness(int status) {
  g_status = status;
  longjmp(g_back, 1);
}

std::string read_file(const char* name) {
  std::string bytes;
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) return "<missing>";
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(fd);
  return bytes;
}

std::string column_text(const std::string& record, std::size_t first, std::size_t width) {
  std::string text = first < record.size() ? record.substr(first, width) : "";
  text.resize(width, ' ');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/metmod-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
  metmod::set_end_hook(back_to_harness);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The records as text mode gives them: CR gone, byte 26 the end.
  std::string text;
  for (char c : input) {
    if (c == 26) break;
    if (c != '\r') text += c;
  }
  std::vector<std::string> records;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    records.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  std::string expected;
  int status = 0;
  if (records.empty()) {
    status = 12;  // end of file at the header
  } else {
    expected = column_text(records[0], 0, 35) + "\r\n";
    for (std::size_t i = 1; i < records.size() && i <= 300000 && status == 0; ++i) {
      for (std::size_t field = 35; field <= 42; field += 7) {
        const std::string image = column_text(records[i], field, metmod::kNumericWidth);
        const metmod::ScanResult r = metmod::scan_numeric_field(image.data());
        if (r.status == metmod::ScanStatus::InvalidCharacter) status = status ? status : 4;
        if (r.status == metmod::ScanStatus::OutOfRange) status = status ? status : 8;
      }
      if (status == 0) expected += column_text(records[i], 0, 35) + "   320.   320.\r\n";
    }
  }
  int fd = ::open("in.met", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    std::abort();
  ::close(fd);
  const metmod::VectorPieces* versions = metmod::vector_versions();
  for (int v = 0; v < metmod::kVectorVersions; ++v) {
    if (!versions[v].runnable) continue;
    metmod::g_vector_pieces = &versions[v];
    ::unlink("out.met");
    if (setjmp(g_back) == 0) {
      metmod::start_up();
      metmod::convert_met_files("in.met     ", 11, "out.met    ", 11);
    }
    if (g_status != status || read_file("out.met") != expected) std::abort();
  }
  return 0;
}
