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

}  // namespace e2e::texts
