// met_records.cpp - header and data records, field by field.
#include "run/met_records.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/fixed_copy.h"
#include "io/line_scan.h"
#include "io/transport.h"
#include "io/vector_paths.h"
#include "io/vector_scan.h"
#include "run/field_steps.h"
#include "run/fields.h"
#include "run/plain_fields.h"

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

// Ends the run for a faulty field: `image` is its columns, where the record
// stands or padded, and `first_column` where it begins in the record.
[[noreturn, gnu::cold]] void report_field(Unit& u, const ScanResult& result, const char* image,
                                          std::size_t first_column) {
  char kept[kNumericWidth];  // the field outlives the record image being written
  std::memcpy(kept, image, kNumericWidth);
  if (result.status == ScanStatus::InvalidCharacter) {
    const ImageSource record = stream_record_image(u);
    report_error(ErrorReport(kInvalidDecimal,
                             {Param::of_text(kept + result.offset, 1), Param::of_unit(u.number)})
                     .with_image(&record, first_column + result.offset));
  }
  report_error(
      ErrorReport(kRealRange, {Param::of_text(kept, kNumericWidth), Param::of_unit(u.number)}));
}

// One numeric field at `image`, read by `scan`; a faulty field ends the run.
template <ScanResult (*Scan)(const char*)>
float read_numeric_field(Unit& u, const char* image, std::size_t first_column) {
  const ScanResult result = Scan(image);
  if (result.status != ScanStatus::Value) report_field(u, result, image, first_column);
  return result.value;
}

// The fields of a record that the pair reader has not both read (`read`
// says which it did; none when the record is short of its 49 columns):
// another form, or faulty. Kept out of the record loop. The pair reader
// has tried the fields of a whole record, so they are read past the plain
// reader, in place; a field short of its columns is read padded with
// blanks, by the one reader for every form.
[[gnu::noinline]] void read_fields_one_by_one(Unit& u, Columns record, unsigned read, float* first,
                                              float* second) {
  if (record.length >= kDataRecordWidth) {
    if ((read & kFirstRead) == 0)
      *first = read_numeric_field<scan_numeric_field_not_plain>(u, record.data + kFirstField,
                                                                kFirstField);
    if ((read & kSecondRead) == 0)
      *second = read_numeric_field<scan_numeric_field_not_plain>(u, record.data + kSecondField,
                                                                 kSecondField);
    return;
  }
  char padded[kNumericWidth];
  field_image(record.data, record.length, kFirstField, kNumericWidth, padded);
  *first = read_numeric_field<scan_numeric_field>(u, padded, kFirstField);
  field_image(record.data, record.length, kSecondField, kNumericWidth, padded);
  *second = read_numeric_field<scan_numeric_field>(u, padded, kSecondField);
}

// Both fields of a record: the pair reader, then the others one by one.
[[gnu::always_inline]] inline void read_fields(Unit& u, const Columns& record, float* first,
                                               float* second) {
  const unsigned read = record.length < kDataRecordWidth
                            ? 0
                            : try_plain_pair(record.data + kFirstField, first, second);
  if (read != kBothRead) read_fields_one_by_one(u, record, read, first, second);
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

namespace {

// A data record that fetch_record_in_block does not take, read the general
// way: at the start of each block, at the end of the file, when a record
// runs past its block or holds a lone CR.
[[gnu::noinline]] const char* read_data_record_in_pieces(Unit& u, char* prefix, float* first,
                                                         float* second) {
  if (fetch_record(u, EndOfFileExit::Present) == Fetch::EndOfFile) return nullptr;
  const Columns record = view_columns(u, kDataRecordWidth);
  read_fields(u, record, first, second);
  // The columns stay where they are unless finishing the read takes the
  // buffer for the next block.
  const bool stays =
      record.length >= kTextWidth && (record_complete(u) || record.data == u.in.window);
  const char* text = record.data;
  if (!stays) {
    read_text_field(record, prefix);
    text = prefix;
  }
  finish_read(u);
  return text;
}

}  // namespace

const char* read_data_record(Unit& u, char* prefix, float* first, float* second) {
  Columns record;
  if (!fetch_record_in_block(u, &record))
    return read_data_record_in_pieces(u, prefix, first, second);
  read_fields(u, record, first, second);
  const char* text = record.data;
  if (record.length < kTextWidth) {
    read_text_field(record, prefix);
    text = prefix;
  }
  finish_read(u);
  return text;
}

namespace {

// The record run over one version's line scan and pair readers, inlined
// into each version (vector_paths.h), where they take its target.
// scan: the first CR or LF in [from, end), else a position at or past end.
// plain_faults: the plain pair reader, with no branch on the fields' forms
// where the version can, its answer nonzero when it has not read both;
// read_of: which fields that answer says it read; read_steps: the reader
// of every form, where the version has one, for the pairs the plain one
// declines.
struct NoStepReader {
  static unsigned read_steps(const char* /*unused*/, float* /*unused*/, float* /*unused*/) {
    return 0;
  }
};
struct PortableRun : NoStepReader {
  struct Constants {};
  static Constants constants() { return {}; }
  static const char* scan(const char* from, const char* end) { return find_cr_or_lf(from, end); }
  static unsigned plain_faults(const char* fields, const Constants& /*unused*/, float* first,
                               float* second) {
    return kBothRead ^ try_plain_pair(fields, first, second);
  }
  static unsigned read_of(unsigned faults) { return kBothRead ^ faults; }
};
#if METMOD_X86_VECTORS
struct Sse2Run : NoStepReader {
  struct Constants {};
  static Constants constants() { return {}; }
  [[gnu::always_inline]] static const char* scan(const char* from, const char* end) {
    return scan_vectors_unbounded<Sse2>(from, end);
  }
  [[gnu::always_inline]] static unsigned plain_faults(const char* fields,
                                                      const Constants& /*unused*/, float* first,
                                                      float* second) {
    return kBothRead ^ try_plain_pair_sse2(fields, first, second);
  }
  static unsigned read_of(unsigned faults) { return kBothRead ^ faults; }
};
struct Avx2Run {
  using Constants = Avx2PairConstants;
  // Made opaque, so that they stay in registers for the run instead of
  // being made again for each record.
  [[gnu::always_inline]] static Constants constants() {
    Constants c = avx2_pair_constants();
    __asm__(""
            : "+x"(c.order), "+x"(c.by_low), "+x"(c.by_high), "+x"(c.nibble), "+x"(c.point),
              "+x"(c.digit_zero), "+x"(c.minus), "+x"(c.tens), "+x"(c.hundreds),
              "+x"(c.ten_thousands));
    return c;
  }
  [[gnu::always_inline]] static const char* scan(const char* from, const char* end) {
    return scan_line_avx2(from, end);
  }
  [[gnu::always_inline]] static unsigned plain_faults(const char* fields, const Constants& c,
                                                      float* first, float* second) {
    return plain_pair_faults_avx2(fields, c, first, second);
  }
  static unsigned read_of(unsigned faults) { return fields_read(faults); }
  [[gnu::always_inline]] static unsigned read_steps(const char* fields, float* first,
                                                    float* second) {
    return try_numeric_pair_avx2(fields, first, second);
  }
};
#endif

// The fields of a whole record (its line end follows, so the byte after
// its fields can be read) that the plain pair reader has not both read
// (`read` says which it did): both by the version's reader of every form,
// or the one by the full reader. True when both are read; false leaves
// the record to the general read, which reads them again and reports a
// faulty field.
template <class Version>
[[gnu::always_inline]] inline bool read_other_forms(const char* fields, unsigned read, float* first,
                                                    float* second) {
  if (read == 0) return Version::read_steps(fields, first, second) == kBothRead;
  const bool first_read = (read & kFirstRead) != 0;
  const ScanResult result = scan_numeric_field_not_plain(fields + (first_read ? kNumericWidth : 0));
  if (result.status != ScanStatus::Value) return false;
  *(first_read ? second : first) = result.value;
  return true;
}

constexpr std::size_t kRecordLength = kTextWidth + kDataFieldsAndEnd;

// The records of a batch that the plain pair reader has not both read,
// kept while the batch is written: where each begins, where it is
// written in the output's buffer, and the plain reader's answer.
constexpr std::size_t kBatchRecords = 128;
struct Deferred {
  const char* from[kBatchRecords];
  std::size_t at[kBatchRecords];
  unsigned faults[kBatchRecords];
};

// How many records the next batch may take: no more than the budget left,
// the output's buffer (written up to `at` of its `size`) has room for, and
// a batch notes.
inline std::size_t batch_records(std::size_t left, std::size_t at, std::size_t size) {
  const std::size_t records = left < kBatchRecords ? left : kBatchRecords;
  const std::size_t room = at < size ? (size - at) / kRecordLength : 0;
  return room < records ? room : records;
}

// The record from `from` to its line end at `hit` (the next starting at
// `next`), read one by one, standing on it as the general read does, with
// the output's buffer ending at `at`, before it: a faulty field is
// reported from here. `read` says which fields the plain reader has read.
inline void read_in_general(Unit& in, Unit& out, const char* from, const char* hit,
                            const char* next, std::size_t at, unsigned read, float* values) {
  stand_on_record_in_block(in, from, hit, next);
  out.out.write_pos = at;
  read_fields_one_by_one(in, {from, static_cast<std::size_t>(hit - from)}, read, &values[0],
                         &values[1]);
}

// The `count` deferred records of a batch, in order, once the batch is
// written: as read_other_forms reads them, else by the general read, so
// that a faulty field is reported as though no later record had been
// taken. Only the record written at `last_at` stores its values in
// `values` (its plain field's value is there already).
template <class Version>
[[gnu::always_inline]] inline void read_deferred(Unit& in, Unit& out, const Deferred& deferred,
                                                 std::size_t count, std::size_t last_at,
                                                 float* values) {
  const char* const end = in.buffer + in.in.read_end;
  float unused[2] = {};
  for (std::size_t k = 0; k != count; ++k) {
    const char* const from = deferred.from[k];
    const std::size_t at = deferred.at[k];
    float* const to = at == last_at ? values : unused;
    const unsigned read = Version::read_of(deferred.faults[k]);
    if (read_other_forms<Version>(from + kFirstField, read, &to[0], &to[1])) continue;
    const char* const hit = Version::scan(from, end);
    read_in_general(in, out, from, hit, next_record_in_block(hit, end), at, read, to);
  }
}

template <class Version>
[[gnu::always_inline]] inline int32_t run_in_block(Unit& in, Unit& out, const char* fields_and_end,
                                                   int32_t budget, float* first, float* second) {
  if (!in.opened || !out.opened || !out.buffered || out.buffer_size < kRecordLength) return 0;
  // The positions live here for the run of records, not in the units, so
  // that the moves into the buffers do not make them be read again.
  const char* const block = in.buffer;
  const char* const end = block + in.in.read_end;
  const char* from = block + in.in.read_pos;
  char* const buffer = out.buffer;
  std::size_t at = out.out.write_pos;
  const std::size_t size = out.buffer_size;
  std::size_t left = static_cast<std::size_t>(budget);
  const typename Version::Constants constants = Version::constants();
  // A copy of the record's end that the moves into the buffer cannot
  // overwrite, so that it is not read again for each record.
  char cap[kDataFieldsAndEnd];
  std::memcpy(cap, fields_and_end, sizeof cap);
  // The last record's values, stored at each record.
  float values[2] = {*first, *second};
  // Writes the record at `from` at `to` in the output's buffer; returns
  // where the next one goes.
  const auto put = [&](std::size_t to) {
    copy_fixed<kTextWidth>(buffer + to, from);
    copy_fixed<kDataFieldsAndEnd>(buffer + to + kTextWidth, cap);
    return to + kRecordLength;
  };
  Deferred deferred;
  for (;;) {
    const std::size_t records = batch_records(left, at, size);
    if (records == 0) break;
    const std::size_t batch_at = at;
    const std::size_t batch_end = at + records * kRecordLength;
    // The records of the batch are written as they come, plain or not,
    // with no call and no branch on their forms in the loop; a record of
    // another form is only noted, and read once the batch is written.
    std::size_t count = 0;
    const char* hit = nullptr;
    const char* next = nullptr;
    bool short_record = false;
    while (at != batch_end) {
      hit = Version::scan(from, end);
      if (hit >= end || (next = next_record_in_block(hit, end)) == nullptr) break;
      if (hit - from < static_cast<std::ptrdiff_t>(kDataRecordWidth)) {
        short_record = true;
        break;
      }
      const unsigned faults =
          Version::plain_faults(from + kFirstField, constants, &values[0], &values[1]);
      deferred.from[count] = from;
      deferred.at[count] = at;
      deferred.faults[count] = faults;
      count += faults != 0 ? 1 : 0;
      at = put(at);
      from = next;
    }
    left -= (at - batch_at) / kRecordLength;
    read_deferred<Version>(in, out, deferred, count, at - kRecordLength, values);
    if (at == batch_end) continue;
    // A record short of its fields, read in general, is taken here; one
    // short of its prefix goes the general way.
    if (!short_record || hit - from < static_cast<std::ptrdiff_t>(kTextWidth)) break;
    read_in_general(in, out, from, hit, next, at, 0, values);
    at = put(at);
    from = next;
    --left;
  }
  in.in.read_pos = static_cast<std::size_t>(from - block);
  out.out.write_pos = at;
  *first = values[0];
  *second = values[1];
  return budget - static_cast<int32_t>(left);
}

using RecordRun = int32_t (*)(Unit&, Unit&, const char*, int32_t, float*, float*);

int32_t run_portable(Unit& in, Unit& out, const char* fields_and_end, int32_t budget, float* first,
                     float* second) {
  return run_in_block<PortableRun>(in, out, fields_and_end, budget, first, second);
}

#if METMOD_X86_VECTORS
int32_t run_sse2(Unit& in, Unit& out, const char* fields_and_end, int32_t budget, float* first,
                 float* second) {
  return run_in_block<Sse2Run>(in, out, fields_and_end, budget, first, second);
}
[[gnu::target("avx2")]] int32_t run_avx2(Unit& in, Unit& out, const char* fields_and_end,
                                         int32_t budget, float* first, float* second) {
  return run_in_block<Avx2Run>(in, out, fields_and_end, budget, first, second);
}
#endif

// The version of the line scan that the processor runs best.
RecordRun choose_run() {
  RecordRun chosen = run_portable;
#if METMOD_X86_VECTORS
  const LineScans scans = line_scans();
  if (scans.sse2 != nullptr) chosen = run_sse2;
  if (scans.avx2 != nullptr) chosen = run_avx2;
#endif
  return chosen;
}

// The first call chooses, then goes straight to the chosen version.
int32_t choose_and_run(Unit& in, Unit& out, const char* fields_and_end, int32_t budget,
                       float* first, float* second);
RecordRun g_record_run = choose_and_run;
int32_t choose_and_run(Unit& in, Unit& out, const char* fields_and_end, int32_t budget,
                       float* first, float* second) {
  g_record_run = choose_run();
  return g_record_run(in, out, fields_and_end, budget, first, second);
}

}  // namespace

int32_t convert_records_in_block(Unit& in, Unit& out, const char* fields_and_end, int32_t budget,
                                 float* first, float* second) {
  return g_record_run(in, out, fields_and_end, budget, first, second);
}

void write_data_record(Unit& u, const char* prefix, const char* fields_and_end) {
  emit_record_of<kTextWidth, 2 * kNumericWidth>(u, prefix, fields_and_end);
}

}  // namespace metmod
