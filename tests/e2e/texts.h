// texts.h - the converter's fixed texts and record shapes, as the tests
// expect them on disk and on the streams (CR LF line ends).
#pragma once
#include <string>

namespace e2e::texts {

inline const std::string kNames = "in.met\nout.met\n";
inline const std::string kFirstPrompt = "Name of Input Met file: ";
inline const std::string kSecondPrompt = "Name of Modified Met file: ";
inline const std::string kPrompts = kFirstPrompt + "\r\n" + kSecondPrompt + "\r\n";
inline const std::string kLocation = " Error occurs at _MAIN__   \r\n";
inline const std::string kCap = "   320.   320.\r\n";
inline const std::string kSummary =
    "error summary (metmod)\r\n"
    "error number  error level  error count\r\n"
    "  jwe0019i         u           1      \r\n"
    "total error count = 1\r\n";

// `text` cut or blank-filled to `width` columns.
inline std::string pad(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}
// The output record the converter writes for a record prefix.
inline std::string converted(const std::string& prefix) { return pad(prefix, 35) + kCap; }

// An input of a header and `count` data records, lines ending as
// `line_end`, and the whole output it gives.
inline std::string input_of(int count, std::string* output, const std::string& line_end = "\n") {
  std::string in = "HEADER" + line_end;
  *output = pad("HEADER", 35) + "\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string prefix = pad("record " + std::to_string(i), 35);
    in += prefix + "   1.0   2.0" + line_end;
    *output += prefix + kCap;
  }
  return in;
}

// The diagnostic of error 22 with its cause, and the location line.
inline std::string io_error(const std::string& cause, int unit) {
  return "An I/O error was detected (" + cause + ", unit= " + std::to_string(unit) + ").\r\n" +
         kLocation;
}

// Why an in-place conversion leaves the file as it was (unit 2).
inline const std::string kChanged = io_error("the file was changed by another program", 2);
inline const std::string kHeld = io_error("another program holds the file open", 2);
inline const std::string kHoldersUnknown =
    io_error("the system cannot tell whether another program holds the file open", 2);
inline const std::string kIdentityUnknown =
    io_error("the file system cannot tell whether the two names are one file", 2);
inline const std::string kNoRoomCertain =
    io_error("no room for the copy back can be made certain", 2);

}  // namespace e2e::texts
