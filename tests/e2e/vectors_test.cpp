// vectors_test.cpp - every vector version of the record path held to the
// simple reading: the test program forced to each version in turn
// (METMOD_VECTORS) writes, byte for byte, the files, streams and status
// that it writes with the record run off, and says that the forced version
// ran (METMOD_VECTORS_RAN).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e/runner.h"

namespace {

// The versions the build under test can run here.
std::vector<std::string> versions_here() {
  std::vector<std::string> versions = {"off", "portable"};
#if defined(__x86_64__) && !defined(METMOD_PORTABLE)
  const char* emulator = std::getenv("METMOD_E2E_EMULATOR");
  if (emulator == nullptr || std::string(emulator).find("qemu") == std::string::npos) {
    versions.push_back("sse2");
    if (__builtin_cpu_supports("avx2")) versions.push_back("avx2");
  }
#endif
  return versions;
}

class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  unsigned next(unsigned range) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state_ >> 33) % range;
  }

 private:
  uint64_t state_;
};

const char* const kPlain[] = {"  850.0", "   320.", "    850", "-9999.0", "     .5",
                              "       ", "   -0.5", "1234567", "+12.345", "      0"};
const char* const kOther[] = {"1.20E+3", "-4.5E-2", " -12+3 ", "  1 2.5", "  -INF ", "  NaN  ",
                              "1d2    ", "1E30   ", "1E-30  ", "1E4    ", "0E5xyz ", " 8 5 0 "};
// Each at fault for one reason alone: no trailing blank hides a second
// point or a sign inside the field from a reader of plain fields.
const char* const kFaulty[] = {"  12x  ", "1E39   ", "1.4E-45", "  1.2.3",
                               "1E4969x", "  IMF  ", "  1+2-3"};
constexpr uint64_t kFaultKinds = sizeof kFaulty / sizeof *kFaulty;

std::string prefix(Lcg& r) {
  std::string p = "2024 01 01 00   270  5.1  12.3 D  ";
  for (char& c : p)
    if (c >= '0' && c <= '9') c = static_cast<char>('0' + r.next(10));
  return p + static_cast<char>('A' + r.next(26));  // 35 columns
}

std::string record(Lcg& r, const std::string& fields, unsigned tail) {
  std::string s = prefix(r) + fields;
  for (unsigned k = 0; k < tail; ++k) s += static_cast<char>('0' + r.next(10));
  return s;
}

// A met file of `count` data records: plain fields mostly, other forms in
// about one field in five, now and then a record cut short in its fields
// (35 to 48 columns); one faulty field at record `fault` (from 1; 0: none),
// of the kind and in the field that `seed` picks in turn, after two records
// of other forms, in a record of 49 columns or more or one cut short. Each
// record ends with `line_end`.
std::string met_file(uint64_t seed, int count, int fault, const std::string& line_end) {
  Lcg r(seed);
  std::string text = "MET STATION 00427 LAT 52.10 HOURLY" + line_end;
  for (int i = 1; i <= count; ++i) {
    std::string fields;
    bool plain = true;
    for (int f = 0; f < 2; ++f) {
      const bool other = r.next(5) == 0;
      fields += other ? kOther[r.next(12)] : kPlain[r.next(10)];
      plain = plain && !other;
    }
    if (i == fault - 1 || i == fault - 2) {
      fields = std::string(kOther[r.next(12)]) + kOther[r.next(12)];
      plain = false;
    }
    std::size_t cut = std::string::npos;
    if (i == fault) {
      const unsigned pick = static_cast<unsigned>(seed % kFaultKinds);
      const std::string bad = kFaulty[pick];
      const bool first = seed / kFaultKinds % 2 == 0;
      fields = first ? bad + kPlain[r.next(10)] : kPlain[r.next(10)] + bad;
      // An invalid character in the first field stays when the record is
      // cut inside the second.
      if (first && pick != 1 && pick != 2 && pick != 4 && r.next(3) == 0) cut = 42 + r.next(7);
    } else if (plain && r.next(50) == 0) {
      cut = 35 + r.next(14);  // a plain field cut short is plain
    }
    std::string line = record(r, fields, r.next(4) == 0 ? 0 : r.next(31));
    if (cut != std::string::npos) line.resize(cut);
    if (r.next(200) == 0) line.resize(r.next(35));  // short of the prefix
    text += line + line_end;
  }
  return text;
}

// Data records of plain fields with CR LF, of 49 columns or more, from
// the end of `text` until it is `size` bytes long (at least 51 more).
void fill_to(std::string* text, std::size_t size, Lcg& r) {
  const auto add = [&](std::size_t bytes) {
    *text += record(r, "  850.0 1200.0", static_cast<unsigned>(bytes - 2 - 49)) + "\r\n";
  };
  while (size - text->size() > 160) add(51 + r.next(32));
  const std::size_t room = size - text->size();
  if (room >= 102) add(room / 2);
  add(size - text->size());
}

// A case: its name, and what makes its input (made in the test, so that
// the test program stays small: the runs' peak memory includes it).
struct Input {
  std::string name;
  std::function<std::string()> make;
};

const std::string kHead = "MET STATION 00427 LAT 52.10 HOURLY\r\n";

// Data records of `count` with CR LF after kHead, the fields of record `at`
// (from 1) being `fields_at`, the others plain.
std::string plain_but_one(uint64_t seed, int count, int at, const std::string& fields_at,
                          unsigned tail) {
  Lcg r(seed);
  std::string t = kHead;
  for (int i = 1; i <= count; ++i)
    t += record(r, i == at ? fields_at : "  850.0 1200.0", tail) + "\r\n";
  return t;
}

std::vector<Input> inputs() {
  std::vector<Input> all;
  // Generated files: the fault near batch ends (128 records), near block
  // ends (8192 bytes: at 49 to 80 columns, record 100 to 170), or none.
  const int faults[] = {0, 127, 128, 129, 255, 256, 257, 105, 120, 140, 160, 0, 385, 1000};
  int n = 0;
  for (const int fault : faults) {
    for (const char* end : {"\r\n", "\n"}) {
      const uint64_t seed = static_cast<uint64_t>(++n);
      all.push_back(
          {"Generated" + std::to_string(n) + (fault ? "FaultAt" + std::to_string(fault) : ""),
           [=] { return met_file(seed, 3000, fault, end); }});
    }
  }
  // Two values the rule settles only by their value, then a fault in the
  // same batch.
  all.push_back({"ValuesCheckedExactlyThenAFault", [] {
                   std::string t = plain_but_one(1, 40, 20, "1E30   1E-30  ", 5);
                   Lcg r(2);
                   t += record(r, "  850.0  12x  ", 3) + "\r\n";
                   for (int i = 0; i < 10; ++i) t += record(r, "  850.0 1200.0", 5) + "\r\n";
                   return t;
                 }});
  // A 49-column record of other forms as the last whole record of a
  // block: its line end the block's last bytes, or its CR the last byte.
  for (std::size_t cr_at : {std::size_t{8190}, std::size_t{8191}}) {
    all.push_back({"OtherFormsEndTheBlockThenAFaultCrAt" + std::to_string(cr_at), [=] {
                     Lcg r(cr_at);
                     std::string t = kHead;
                     fill_to(&t, cr_at - 49, r);
                     t += record(r, "1.20E+3 -12+3 ", 0) + "\r\n";
                     return t + plain_but_one(3, 50, 30, "  850.0   1E39", 9).substr(kHead.size());
                   }});
  }
  // "  1E2    12x  " as record 127, 128 and 129.
  for (int at : {127, 128, 129}) {
    all.push_back({"OtherFormThenFaultAsRecord" + std::to_string(at),
                   [=] { return plain_but_one(4, 200, at, "  1E2    12x  ", 0); }});
  }
  // An out-of-range value at a batch end.
  for (const char* bad : {"1E39   ", "1.4E-45"}) {
    all.push_back(
        {std::string("OutOfRangeAtABatchEnd") + (bad[1] == 'E' ? "Overflow" : "Underflow"),
         [=] { return plain_but_one(5, 200, 128, std::string("  850.0") + bad, 0); }});
  }
  // A faulty record of 35 to 48 columns right after noted records.
  for (std::size_t columns : {std::size_t{36}, std::size_t{41}, std::size_t{48}}) {
    all.push_back({"AShortFaultyRecordAfterNotedOnesOf" + std::to_string(columns) + "Columns", [=] {
                     Lcg r(columns);
                     std::string t = kHead;
                     for (int i = 1; i <= 60; ++i) {
                       std::string line =
                           record(r, i > 50 ? "1.20E+3-4.5E-2" : "  850.0 1200.0", 4);
                       if (i == 55) line = (prefix(r) + "xxxxxxxxxxxxxx").substr(0, columns);
                       t += line + "\r\n";
                     }
                     return t;
                   }});
  }
  // Control bytes and bytes of 0x80 and above in the prefixes, which a
  // vector scan meets before the line end; then the end mark in a prefix,
  // in a field, after a line end, between a CR and its LF, and at a block's
  // edge.
  const auto with_controls = [] {
    std::string t = plain_but_one(6, 400, 0, "", 6);
    const char kControls[] = {
        '\t', 0x01, 0x1B, 0x7F, static_cast<char>(0x85), static_cast<char>(0xFF)};
    Lcg r(7);
    for (std::size_t record = kHead.size(); record < t.size(); record = t.find('\n', record) + 1)
      if (r.next(3) == 0) t[record + r.next(35)] = kControls[r.next(sizeof kControls)];
    return t;
  };
  all.push_back({"ControlBytesInRecords", with_controls});
  const struct {
    const char* name;
    std::ptrdiff_t from_record;  // offset from record 150's first byte, or
    std::size_t absolute;        // an offset in the file, when not zero
  } marks[] = {{"InAPrefix", 10, 0},         {"InAField", 40, 0},      {"AfterALineEnd", 57, 0},
               {"InsideACrLf", 56, 0},       {"AtABlockEnd", 0, 8191}, {"AtABlockStart", 0, 8192},
               {"InTheSecondBlock", 0, 9000}};
  for (const auto& mark : marks) {
    all.push_back({std::string("EndMark") + mark.name, [=] {
                     std::string t = with_controls();
                     std::size_t at = mark.absolute;
                     if (at == 0) {
                       std::size_t record = kHead.size();
                       for (int i = 1; i < 150; ++i) record = t.find('\n', record) + 1;
                       at = record + static_cast<std::size_t>(mark.from_record);
                     }
                     t.insert(at, "\x1a");
                     return t;
                   }});
  }
  return all;
}

void PrintTo(const Input& input, std::ostream* os) { *os << input.name; }

class Differential : public ::testing::TestWithParam<Input> {};

struct Outcome {
  e2e::RunResult result;
  std::string output;
  std::string ran;
};

Outcome run_version(const std::string& input, const std::string& version) {
  e2e::TempDir dir;
  dir.write("in.met", input);
  e2e::RunOptions options;
  options.binary = e2e::hooked_converter_path();
  options.stdin_bytes = "in.met\nout.met\n";
  options.environment = {{"METMOD_VECTORS", version}, {"METMOD_VECTORS_RAN", "ran"}};
  Outcome o{e2e::run(dir, options), "", ""};
  const auto files = dir.files();
  if (files.count("out.met") != 0) o.output = files.at("out.met");
  if (files.count("ran") != 0) o.ran = files.at("ran");
  return o;
}

TEST_P(Differential, EveryVersionWritesWhatTheSimpleReadingWrites) {
  const Input& input = GetParam();
  const std::string bytes = input.make();
  const Outcome simple = run_version(bytes, "off");
  ASSERT_EQ(simple.ran, "off\n");
  // Each case holds what it was made for: a fault where one was placed.
  const bool faulty = input.name.find("Fault") != std::string::npos ||
                      input.name.find("OutOfRange") != std::string::npos;
  EXPECT_EQ(simple.result.status != 0, faulty) << simple.result.err;
  for (const std::string& version : versions_here()) {
    if (version == "off") continue;
    const Outcome o = run_version(bytes, version);
    EXPECT_EQ(o.ran, version + "\n") << "the forced version did not run";
    EXPECT_EQ(o.result.status, simple.result.status) << version;
    EXPECT_EQ(o.result.out, simple.result.out) << version;
    EXPECT_EQ(o.result.err, simple.result.err) << version;
    EXPECT_TRUE(o.output == simple.output) << version << ": the files differ";
  }
}

INSTANTIATE_TEST_SUITE_P(VectorVersions, Differential, ::testing::ValuesIn(inputs()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
