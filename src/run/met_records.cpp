// met_records.cpp - header and data records, field by field.
#include "run/met_records.h"

#include <cstdint>
#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/transport.h"
#include "run/fields.h"

namespace metmod {
namespace {

constexpr std::size_t kFirstField = kTextWidth;
constexpr std::size_t kSecondField = kTextWidth + kNumericWidth;

void read_text_field(const Columns& record, char* text) {
  if (record.length >= kTextWidth)
    copy_fixed<kTextWidth>(text, record.data);
  else
    field_image(record.data, record.length, 0, kTextWidth, text);
}

[[noreturn]] void report_field(Unit& u, const ScanResult& result, const char* image,
                               std::size_t first_column) {
  if (result.status == ScanStatus::InvalidCharacter) {
    const ImageSource record = stream_record_image(u);
    report_error(ErrorReport(kInvalidDecimal,
                             {Param::of_text(image + result.offset, 1), Param::of_unit(u.number)})
                     .with_image(&record, first_column + result.offset));
  }
  report_error(
      ErrorReport(kRealRange, {Param::of_text(image, kNumericWidth), Param::of_unit(u.number)}));
}

// A field that the plain-number shortcut does not take: short, or of an
// uncommon form, or faulty. The shortcut has had its say (or cannot read a
// short field in place), so the phases alone read it. Kept out of the
// record loop.
[[gnu::noinline]] float read_uncommon_field(Unit& u, const Columns& record,
                                            std::size_t first_column) {
  char padded[kNumericWidth];
  const char* image = record.data + first_column;
  if (record.length < first_column + kNumericWidth) {
    field_image(record.data, record.length, first_column, kNumericWidth, padded);
    image = padded;
  }
  ScanResult result = scan_numeric_field_by_phases(image);
  if (result.status != ScanStatus::Value) {
    char kept[kNumericWidth];  // the field outlives the record image being written
    std::memcpy(kept, image, kNumericWidth);
    report_field(u, result, kept, first_column);
  }
  return result.value;
}

// Inline: one record in a few has a field of another form (an exponent, a
// sign), and a call per field costs as much as its reading.
[[gnu::always_inline]] inline float read_numeric_field(Unit& u, const Columns& record,
                                                       std::size_t first_column) {
  ScanResult plain;
  if (record.length >= first_column + kNumericWidth &&
      scan_plain_number(record.data + first_column, &plain))
    return plain.value;
  return read_uncommon_field(u, record, first_column);
}

}  // namespace

void read_header_record(Unit& u, char* header_text) {
  fetch_record(u, EndOfFileExit::None);
  read_text_field(view_columns(u, kTextWidth), header_text);
  finish_read(u);
}

void write_header_record(Unit& u, const char* header_text) {
  start_record(u);
  put_record_bytes<kTextWidth>(u, header_text);
  emit_record(u);
}

bool read_data_record(Unit& u, char* prefix, float* first, float* second) {
  if (fetch_record(u, EndOfFileExit::Present) == Fetch::EndOfFile) return false;
  const Columns record = view_columns(u, kDataRecordWidth);
  read_text_field(record, prefix);
  if (record.length < kDataRecordWidth ||
      !scan_one_decimal_pair(record.data + kFirstField, first, second)) {
    *first = read_numeric_field(u, record, kFirstField);
    *second = read_numeric_field(u, record, kSecondField);
  }
  finish_read(u);
  return true;
}

void write_data_record(Unit& u, const char* prefix, float first, float second) {
  // The run writes the same values into every record: edit them once.
  static bool ready = false;
  static uint32_t edited_bits[2];
  static char fields[2 * kNumericWidth];
  uint32_t bits[2];
  std::memcpy(&bits[0], &first, sizeof first);
  std::memcpy(&bits[1], &second, sizeof second);
  if (!ready || bits[0] != edited_bits[0] || bits[1] != edited_bits[1]) {
    edit_numeric_field(first, fields);
    edit_numeric_field(second, fields + kNumericWidth);
    edited_bits[0] = bits[0];
    edited_bits[1] = bits[1];
    ready = true;
  }
  emit_record_of<kTextWidth, sizeof fields>(u, prefix, fields);
}

}  // namespace metmod
