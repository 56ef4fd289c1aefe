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
#include "io/vector_scan.h"
#include "run/fields.h"
#include "run/plain_fields.h"
#include "vector/choice.h"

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

// One numeric field at `image`, checked by the rule; a faulty field ends
// the run.
void check_numeric_field(Unit& u, const char* image, std::size_t first_column) {
  const ScanResult result = scan_numeric_field(image);
  if (result.status != ScanStatus::Value) report_field(u, result, image, first_column);
}

// The fields of a record that are not both plain (`plain` says which are;
// none when the record is short of its 49 columns): another form, or
// faulty. Kept out of the record loop. A field short of its columns is
// read padded with blanks.
[[gnu::noinline]] void check_fields_one_by_one(Unit& u, Columns record, unsigned plain) {
  if (record.length >= kDataRecordWidth) {
    if ((plain & kFirstPlain) == 0) check_numeric_field(u, record.data + kFirstField, kFirstField);
    if ((plain & kSecondPlain) == 0)
      check_numeric_field(u, record.data + kSecondField, kSecondField);
    return;
  }
  char padded[kNumericWidth];
  field_image(record.data, record.length, kFirstField, kNumericWidth, padded);
  check_numeric_field(u, padded, kFirstField);
  field_image(record.data, record.length, kSecondField, kNumericWidth, padded);
  check_numeric_field(u, padded, kSecondField);
}

// Both fields of a record: the chosen pair reader, then the others one by
// one.
inline void check_fields(Unit& u, const Columns& record) {
  const unsigned plain =
      record.length < kDataRecordWidth ? 0 : vector_pieces().plain_pair(record.data + kFirstField);
  if (plain != kBothPlain) check_fields_one_by_one(u, record, plain);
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
[[gnu::noinline]] const char* read_data_record_in_pieces(Unit& u, char* prefix) {
  if (fetch_record(u, EndOfFileExit::Present) == Fetch::EndOfFile) return nullptr;
  const Columns record = view_columns(u, kDataRecordWidth);
  check_fields(u, record);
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

const char* read_data_record(Unit& u, char* prefix) {
  Columns record;
  if (!fetch_record_in_block(u, &record)) return read_data_record_in_pieces(u, prefix);
  check_fields(u, record);
  const char* text = record.data;
  if (record.length < kTextWidth) {
    read_text_field(record, prefix);
    text = prefix;
  }
  finish_read(u);
  return text;
}

namespace {

// The line end of the record at `from`, in the block that ends at `end`:
// true with its line stop at `*hit` and the next record's start at
// `*next`, when it is an LF or a CR LF whole in the block; false for what
// the general read takes (a lone CR, the end mark, no stop in the block).
// Version: one of the runs' pieces below.
template <class Version>
[[gnu::always_inline]] inline bool find_line_end(const char* from, const char* end,
                                                 const char** hit, const char** next) {
  const char* stop = Version::candidate(from, end);
  if (stop >= end) return false;
  const char* after = next_record_in_block(stop, end);
  if (after == nullptr) [[unlikely]] {
    if (is_line_stop(*stop)) return false;
    // A control byte inside the line: its stop lies further on.
    stop = Version::scan(stop + 1, end);
    if (stop >= end || (after = next_record_in_block(stop, end)) == nullptr) return false;
  }
  *hit = stop;
  *next = after;
  return true;
}

// The same for a data record of kDataRecordWidth columns or more: true
// with `*next` where it is one (`*hit` is then not needed). Otherwise false,
// `*whole` being find_line_end's answer (with `*hit` and `*next` where it is
// true).
template <class Version>
[[gnu::always_inline]] inline bool find_data_record(const char* from, const char* end,
                                                    const char** hit, const char** next,
                                                    bool* whole) {
  *whole = find_line_end<Version>(from, end, hit, next);
  return *whole && *hit - from >= static_cast<std::ptrdiff_t>(kDataRecordWidth);
}

// The record run over one version's line scan and pair reader, inlined
// into each version, where they take its target (vector/choice.h).
// scan: the first line stop in [from, end), else a position at or past end;
// candidate: the same, or a control byte before that stop (vector_scan.h);
// data_record: find_data_record's answer.
// faults: the pair reader, with no branch on the fields' forms, its answer
// nonzero when they are not both plain; plain_of: which fields that answer
// says are plain; copy_text: the moves of a record's prefix.
struct PortableRun {
  struct Constants {};
  static Constants constants() { return {}; }
  static const char* scan(const char* from, const char* end) {
    return find_line_stop_portable(from, end);
  }
  static const char* candidate(const char* from, const char* end) { return scan(from, end); }
  static bool data_record(const char* from, const char* end, const char** hit, const char** next,
                          bool* whole) {
    return find_data_record<PortableRun>(from, end, hit, next, whole);
  }
  static unsigned faults(const char* fields, const Constants& /*unused*/) {
    return kBothPlain ^ plain_pair_portable(fields);
  }
  static unsigned plain_of(unsigned faults) { return kBothPlain ^ faults; }
  static void copy_text(char* to, const char* from) { copy_fixed<kTextWidth>(to, from); }
};
#if METMOD_X86_VECTORS
struct Sse2Run {
  struct Constants {};
  static Constants constants() { return {}; }
  [[gnu::always_inline]] static const char* scan(const char* from, const char* end) {
    return scan_vectors_unbounded<Sse2>(from, end);
  }
  [[gnu::always_inline]] static const char* candidate(const char* from, const char* end) {
    return first_candidate<Sse2>(from, end);
  }
  [[gnu::always_inline]] static bool data_record(const char* from, const char* end,
                                                 const char** hit, const char** next, bool* whole) {
    return find_data_record<Sse2Run>(from, end, hit, next, whole);
  }
  [[gnu::always_inline]] static unsigned faults(const char* fields, const Constants& /*unused*/) {
    return plain_pair_faults_sse2(fields);
  }
  static unsigned plain_of(unsigned faults) { return plain_of_faults(faults); }
  [[gnu::always_inline]] static void copy_text(char* to, const char* from) {
    copy_fixed<kTextWidth>(to, from);
  }
};
struct Avx2Run {
  using Constants = Avx2PairConstants;
  // Made opaque, so that they stay in registers for the run instead of
  // being made again for each record.
  [[gnu::always_inline]] static Constants constants() {
    Constants c = avx2_pair_constants();
    __asm__("" : "+x"(c.order), "+x"(c.by_low), "+x"(c.by_high), "+x"(c.nibble));
    return c;
  }
  [[gnu::always_inline]] static const char* scan(const char* from, const char* end) {
    return scan_line_avx2(from, end);
  }
  [[gnu::always_inline]] static const char* candidate(const char* from, const char* end) {
    return first_candidate_avx2(from, end);
  }
  // As find_data_record, with the window of the scan (first_candidate_avx2)
  // where the block holds more than its bytes: there the stop and the byte
  // after it lie in the block, and a data record's stop lies past the
  // window's first kDataRecordWidth bytes. (The bound is reckoned as a
  // number, so that it is made once for the run: no block lies in the
  // first bytes of the address space.)
  [[gnu::always_inline]] static bool data_record(const char* from, const char* end,
                                                 const char** hit, const char** next, bool* whole) {
    constexpr uint64_t kShort = (uint64_t{1} << (kDataRecordWidth - Avx2::kWidth)) - 1;
    if (reinterpret_cast<uintptr_t>(from) <
        reinterpret_cast<uintptr_t>(end) - Avx2Window::kWindow) {
      const Avx2Window w = avx2_window(from);
      if ((w.head | (w.rest & kShort)) == 0 && w.rest != 0) {
        const char* const stop =
            from + Avx2::kWidth + static_cast<unsigned>(__builtin_ctzll(w.rest));
        if (*stop == '\n' || (*stop == '\r' && stop[1] == '\n')) {
          *next = stop + (*stop == '\n' ? 1 : 2);
          return true;
        }
      }
    }
    return find_data_record<Avx2Run>(from, end, hit, next, whole);
  }
  [[gnu::always_inline]] static unsigned faults(const char* fields, const Constants& c) {
    return plain_pair_faults_avx2(fields, c);
  }
  // The prefix as one move of 32 bytes and one of 16 that ends with it.
  [[gnu::target("avx2")]] static void copy_text(char* to, const char* from) {
    static_assert(kTextWidth > 32 && kTextWidth <= 48, "one move of 32 and one of 16");
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + kTextWidth - 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kTextWidth - 16), tail);
  }
  static unsigned plain_of(unsigned faults) { return plain_of_faults(faults); }
};
#endif

// Whether the fields at `fields` that are not plain (`plain` says which
// are) are settled by the rule (fields.h): valid, with no value to form.
// Both walked side by side when neither is plain.
[[gnu::always_inline]] inline bool others_settled(const char* fields, unsigned plain) {
  const char* const second = fields + kNumericWidth;
  if (plain != 0)
    return kFieldSteps.settled[final_row(plain == kFirstPlain ? second : fields) / 256];
  unsigned a = kFirstRow;
  unsigned b = kFirstRow;
  for (std::size_t i = 0; i < kNumericWidth; ++i) {
    a = kFieldSteps.next[a + static_cast<unsigned char>(fields[i])];
    b = kFieldSteps.next[b + static_cast<unsigned char>(second[i])];
  }
  return kFieldSteps.settled[a / 256] && kFieldSteps.settled[b / 256];
}

constexpr std::size_t kRecordLength = kTextWidth + kDataFieldsAndEnd;

// The records of a batch that are not both plain, kept while the batch is
// written: where each begins, where it is written in the output's buffer,
// and the pair reader's answer.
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
// `next`), checked one field by one, standing on it as the general read
// does, with the output's buffer ending at `at`, before it: a faulty field
// is reported from here. `plain` says which fields are plain.
inline void check_in_general(Unit& in, Unit& out, const char* from, const char* hit,
                             const char* next, std::size_t at, unsigned plain) {
  stand_on_record_in_block(in, from, hit, next);
  out.out.write_pos = at;
  check_fields_one_by_one(in, {from, static_cast<std::size_t>(hit - from)}, plain);
}

// The `count` deferred records of a batch, in order, once the batch is
// written: settled by the rule, else checked in general, so that a faulty
// field is reported as though no later record had been taken.
template <class Version>
[[gnu::always_inline]] inline void check_deferred(Unit& in, Unit& out, const Deferred& deferred,
                                                  std::size_t count) {
  const char* const end = in.buffer + in.in.read_end;
  for (std::size_t k = 0; k != count; ++k) {
    const char* const from = deferred.from[k];
    const unsigned plain = Version::plain_of(deferred.faults[k]);
    if (others_settled(from + kFirstField, plain)) continue;
    const char* const hit = Version::scan(from, end);
    check_in_general(in, out, from, hit, next_record_in_block(hit, end), deferred.at[k], plain);
  }
}

// Where a run stands: the next record in the input's block, where the
// next one goes in the output's buffer, the budget left.
struct RunPlace {
  const char* from;
  std::size_t at;
  std::size_t left;
};

// Writes the record at p->from at p->at in `buffer`, its end from `cap`,
// and steps past both, the next record starting at `next`.
template <class Version>
[[gnu::always_inline]] inline void put_record(char* buffer, const char* cap, const char* next,
                                              RunPlace* p) {
  Version::copy_text(buffer + p->at, p->from);
  copy_fixed<kDataFieldsAndEnd>(buffer + p->at + kTextWidth, cap);
  p->at += kRecordLength;
  p->from = next;
}

template <class Version>
[[gnu::always_inline]] inline int32_t run_in_block(Unit& in, Unit& out, const char* fields_and_end,
                                                   int32_t budget) {
  if (!in.opened || !out.opened || !out.buffered || out.buffer_size < kRecordLength) return 0;
  // The positions live here for the run of records, not in the units, so
  // that the moves into the buffers do not make them be read again.
  const char* const end = in.buffer + in.in.read_end;
  char* const buffer = out.buffer;
  RunPlace p = {in.buffer + in.in.read_pos, out.out.write_pos, static_cast<std::size_t>(budget)};
  const typename Version::Constants constants = Version::constants();
  // A copy of the record's end that the moves into the buffer cannot
  // overwrite, so that it is not read again for each record.
  char cap[kDataFieldsAndEnd];
  std::memcpy(cap, fields_and_end, sizeof cap);
  Deferred deferred;
  for (;;) {
    const std::size_t records = batch_records(p.left, p.at, out.buffer_size);
    if (records == 0) break;
    const std::size_t batch_end = p.at + records * kRecordLength;
    // The records of the batch are written as they come, plain or not,
    // with no call and no branch on their forms in the loop; a record of
    // another form is only noted, and checked once the batch is written.
    std::size_t count = 0;
    const char* hit = nullptr;
    const char* next = nullptr;
    bool whole = false;
    while (p.at != batch_end) {
      if (!Version::data_record(p.from, end, &hit, &next, &whole)) break;
      const unsigned faults = Version::faults(p.from + kFirstField, constants);
      deferred.from[count] = p.from;
      deferred.at[count] = p.at;
      deferred.faults[count] = faults;
      count += faults != 0 ? 1 : 0;
      put_record<Version>(buffer, cap, next, &p);
    }
    p.left -= records - (batch_end - p.at) / kRecordLength;
    check_deferred<Version>(in, out, deferred, count);
    if (p.at == batch_end) continue;
    // A record short of its fields (but not of its prefix), whole in the
    // block, is checked in general and taken here; anything else goes the
    // general way.
    if (!whole || hit - p.from < static_cast<std::ptrdiff_t>(kTextWidth)) break;
    check_in_general(in, out, p.from, hit, next, p.at, 0);
    put_record<Version>(buffer, cap, next, &p);
    --p.left;
  }
  in.in.read_pos = static_cast<std::size_t>(p.from - in.buffer);
  out.out.write_pos = p.at;
  return budget - static_cast<int32_t>(p.left);
}

}  // namespace

int32_t run_records_off(Unit& /*in*/, Unit& /*out*/, const char* /*fields_and_end*/,
                        int32_t /*budget*/) {
  return 0;
}

int32_t run_records_portable(Unit& in, Unit& out, const char* fields_and_end, int32_t budget) {
  return run_in_block<PortableRun>(in, out, fields_and_end, budget);
}

#if METMOD_X86_VECTORS
int32_t run_records_sse2(Unit& in, Unit& out, const char* fields_and_end, int32_t budget) {
  return run_in_block<Sse2Run>(in, out, fields_and_end, budget);
}
[[gnu::target("avx2")]] int32_t run_records_avx2(Unit& in, Unit& out, const char* fields_and_end,
                                                 int32_t budget) {
  return run_in_block<Avx2Run>(in, out, fields_and_end, budget);
}
#endif

void write_data_record(Unit& u, const char* prefix, const char* fields_and_end) {
  emit_record_of<kTextWidth, 2 * kNumericWidth>(u, prefix, fields_and_end);
}

}  // namespace metmod
