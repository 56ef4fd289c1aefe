// diagnostic.cpp - fills a message template and converts its case.
#include "diag/diagnostic.h"

#include "diag/error_table.h"

namespace metmod {

// Turns an error report into its diagnostic line by walking the stored template once. Literal
// characters and parameters pass through one LineWriter, which fixes case, stages bytes and
// remembers a refusal by the sink. Its finish() must come last, since up to 256 bytes may still be
// staged.
const char kLocationLine[] = " Error occurs at _MAIN__   ";

namespace {

// Collects converted bytes and hands them to the sink in chunks.
class LineWriter {
 public:
  explicit LineWriter(const Sink& sink) : sink_(sink) {}

  // Capitalising runs after lowering and ignores keep_case, so even a marked first letter becomes
  // a capital. A first character that is no letter still uses up first_.
  void put(char c, bool keep_case) {
    if (!keep_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (first_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      first_ = false;
    }
    if (used_ == sizeof staged_) flush();
    staged_[used_++] = c;
  }
  void put(const char* data, std::size_t length, bool keep_case) {
    for (std::size_t i = 0; i < length; ++i) put(data[i], keep_case);
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  void flush() {
    // Once the sink refuses, later chunks are dropped and ok_ stays false, so finish() reports the
    // failure.
    if (used_ != 0 && ok_) ok_ = sink_.write(staged_, used_);
    used_ = 0;
  }

  const Sink& sink_;
  char staged_[256] = {};
  std::size_t used_ = 0;
  bool first_ = true;
  bool ok_ = true;
};

}  // namespace

std::size_t format_decimal(uint64_t value, char* out) {
  char digits[20];
  std::size_t count = 0;
  // Testing after the first digit makes 0 print as "0". Digits arrive lowest first, hence the
  // reversed copy; 20 hold the largest uint64_t.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t length = 0;
  while (count != 0) out[length++] = digits[--count];
  return length;
}

std::size_t format_unit(int32_t unit, char* out) {
  std::size_t length = 0;
  if (unit < 0)
    out[length++] = '-';
  else if (unit <= 9)
    out[length++] = ' ';
  // Negating as unsigned keeps the lowest int32_t defined: -2147483648 gives 2147483648.
  const uint32_t magnitude =
      unit < 0 ? 0u - static_cast<uint32_t>(unit) : static_cast<uint32_t>(unit);
  return length + format_decimal(magnitude, out + length);
}

bool format_diagnostic(const ErrorReport& report, const Sink& sink) {
  const ErrorEntry* entry = find_error(report.number);
  if (entry == nullptr || entry->message == nullptr) return false;
  LineWriter line(sink);
  bool marked = false;
  int next_param = 0;
  for (const char* p = entry->message; *p != '\0'; ++p) {
    if (*p == '[' || *p == ']') {
      marked = *p == '[';
      continue;
    }
    if (*p != '%') {
      line.put(*p, marked);
      continue;
    }
    // A slot with no parameter left prints nothing.
    if (next_param >= report.param_count) continue;
    const Param& param = report.params[next_param++];
    switch (param.kind) {
      case Param::Kind::Unit: {
        char unit_text[16];
        line.put(unit_text, format_unit(param.unit, unit_text), marked);
        break;
      }
      case Param::Kind::Text: line.put(param.text, param.length, marked); break;
      case Param::Kind::Pieces: {
        const char* piece;
        std::size_t piece_length;
        while (param.pieces->next(param.pieces->context, &piece, &piece_length))
          line.put(piece, piece_length, marked);
        break;
      }
    }
  }
  return line.finish();
}

}  // namespace metmod
