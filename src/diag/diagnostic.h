// diagnostic.h - an error report and the lines it prints. Pure: formatting
// goes to a caller-given sink, nothing here allocates or writes.
//
// src/diag holds two layers. This file and error_table.h are vocabulary
// that io builds on; monitor.h and faults.h end the process and sit above
// io, which they call to close every unit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "sys/sys.h"

namespace metmod {

// The bytes of a record image, or of a long parameter, handed out piece by
// piece so that a text of any length can be shown without holding it whole.
struct ImageSource {
  // Sets the next piece and returns true, or returns false when done.
  bool (*next)(void* context, const char** data, std::size_t* length);
  void* context;
  // Of its letters: a met file's are the system's own code page, a reply's
  // the console input's.
  sys::TextEncoding encoding = sys::TextEncoding::SystemPage;
};

struct Param {
  enum class Kind : uint8_t { Text, Unit, Pieces } kind;
  const char* text;
  std::size_t length;
  int32_t unit;
  const ImageSource* pieces;

  static Param of_text(const char* t, std::size_t n) { return {Kind::Text, t, n, 0, nullptr}; }
  static Param of_unit(int32_t u) { return {Kind::Unit, nullptr, 0, u, nullptr}; }
  static Param of_pieces(const ImageSource* p) { return {Kind::Pieces, nullptr, 0, 0, p}; }
};

struct ErrorReport {
  // An error with its parameters in template order (at most two).
  ErrorReport(int error_number, std::initializer_list<Param> parameters) : number(error_number) {
    for (const Param& p : parameters)
      if (param_count < 2) params[param_count++] = p;
  }
  // The record image lines that follow errors 185 and 173; with an offset
  // (error 173) also the offset line and the marker line.
  ErrorReport& with_image(const ImageSource* source) {
    image = source;
    return *this;
  }
  ErrorReport& with_image(const ImageSource* source, std::size_t offending) {
    image = source;
    has_offset = true;
    offset = offending;
    return *this;
  }

  int number;
  Param params[2] = {};
  int param_count = 0;
  const ImageSource* image = nullptr;
  bool has_offset = false;
  std::size_t offset = 0;  // characters of the record before the offending one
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
