// diagnostic.h - an error report and the lines it prints. Pure: formatting
// goes to a caller-given sink, nothing here allocates or writes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace metmod {

struct Param {
  enum class Kind : uint8_t { Text, Unit } kind;
  const char* text;
  std::size_t length;
  int32_t unit;

  static Param of_text(const char* t, std::size_t n) { return {Kind::Text, t, n, 0}; }
  static Param of_unit(int32_t u) { return {Kind::Unit, nullptr, 0, u}; }
};

// The bytes of a record image, handed out piece by piece so that a record
// of any length can be shown without holding it whole.
struct ImageSource {
  // Sets the next piece and returns true, or returns false when done.
  bool (*next)(void* context, const char** data, std::size_t* length);
  void* context;
};

struct ErrorReport {
  int number;
  Param params[2];
  int param_count;
  const ImageSource* image;  // errors 173 and 185
  bool has_offset;           // error 173: the offset line and the marker line
  std::size_t offset;        // characters of the record before the offending one
};

// Receives formatted bytes; returns false when they could not be written.
struct Sink {
  bool (*put)(void* context, const char* data, std::size_t length);
  void* context;
  bool write(const char* data, std::size_t length) const { return put(context, data, length); }
};

// Writes the diagnostic line of `report`, without its line end: the template
// filled in, capitals lowered outside marked segments, the first character a
// capital. False when the sink refused.
bool format_diagnostic(const ErrorReport& report, const Sink& sink);

// Writes `value` in decimal, without leading zeros; returns its length.
std::size_t format_decimal(uint64_t value, char* out);

// Writes the unit number as a diagnostic shows it: " 1" for 0..9.
std::size_t format_unit(int32_t unit, char* out);

// The location line that follows a diagnostic.
extern const char kLocationLine[];
constexpr std::size_t kLocationLineLength = 27;

}  // namespace metmod
