// micro_bench.cpp - the numeric field readers and the record transport over
// an in-memory file, with every allocation counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/connect.h"
#include "io/content_digest.h"
#include "io/transport.h"
#include "io/unit_table.h"
#include "run/fields.h"
#include "run/plain_fields.h"

// Every malloc, calloc and realloc of the code under test passes here.
extern "C" {
// With the linker's --wrap option, calls to malloc go to __wrap_malloc while __real_malloc names
// the library's own function; without that option these names do not resolve.
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
// A plain counter of calls, neither atomic nor lowered by free. Callers take its value before and
// after a stretch of work and report the difference, which holds while benchmarks run on one
// thread.
static long g_allocations = 0;
void* __wrap_malloc(size_t n) {
  ++g_allocations;
  return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t m) {
  ++g_allocations;
  return __real_calloc(n, m);
}
// Counts one for each call, even where the block could grow in place.
void* __wrap_realloc(void* p, size_t n) {
  ++g_allocations;
  return __real_realloc(p, n);
}
}

namespace {

// Values run from 100.00 to 2499.99, so each spelling fills exactly seven characters: i = 0 gives
// "1.0E+02", i = 1 gives 179.19 and "  179.2". The fixed stride of 7919 gives the same fields in
// every run.
std::vector<std::string> realistic_fields() {
  std::vector<std::string> fields;
  char text[32];
  for (int i = 0; i < 4096; ++i) {
    double v = 100.0 + (i * 7919 % 240000) / 100.0;
    if (i % 8 == 0)
      std::snprintf(text, sizeof text, "%7.1E", v);
    else
      std::snprintf(text, sizeof text, "%7.1f", v);
    fields.emplace_back(text, metmod::kNumericWidth);
  }
  return fields;
}

// Each entry is exactly seven characters, since the reader gets a bare pointer and no length.
// Among them " -12+3 " is -12 with exponent 3 and no letter, and "   1 2 " has a blank between its
// digits.
std::vector<std::string> odd_fields() {
  return {"1.5E-3 ", " -12+3 ", "   1 2 ", "  -INF ", "  NaN  ", "1d2    ", "--5    ",
          "0.00012", " .5E+01", "   -0.0", "       ", "2E-45  ", "9999999", " 1.25q2"};
}

// The fields are built before the first count is taken, so their own allocations stay out. The
// counter reported is the total over all iterations, not a figure per field.
void scan(benchmark::State& state, const std::vector<std::string>& fields) {
  long before = g_allocations;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(metmod::scan_numeric_field(fields[i].data()));
    // Wrapping by comparison keeps a division out of the timed loop.
    if (++i == fields.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocations"] = static_cast<double>(g_allocations - before);
}

void BM_ScanRealisticMix(benchmark::State& state) { scan(state, realistic_fields()); }
void BM_ScanOddForms(benchmark::State& state) { scan(state, odd_fields()); }
BENCHMARK(BM_ScanRealisticMix);
BENCHMARK(BM_ScanOddForms);

// Pairs of fields in the plain spellings of a realistic file, mixed:
// one-decimal, "   320.", integers, the missing-value flag; each with the
// record's line end after it.
std::vector<std::string> plain_pairs() {
  std::vector<std::string> pairs;
  char text[32];
  for (int i = 0; i < 4096; ++i) {
    std::string pair;
    for (int f = 0; f < 2; ++f) {
      const double v = 100.0 + ((i * 7919 + f * 104729) % 240000) / 100.0;
      // Since 31 has no factor in common with 100, any hundred successive i meet every form once
      // for each field: 84 one-decimal, 11 with a bare point, 4 integers and 1 flag. For i = 0 the
      // forms are 0 and 17, giving "  100.0" and " 1147.3".
      const int form = (i * 31 + f * 17) % 100;
      if (form < 84)
        std::snprintf(text, sizeof text, "%7.1f", v);
      else if (form < 95)
        std::snprintf(text, sizeof text, "%6.0f.", v);
      else if (form < 99)
        std::snprintf(text, sizeof text, "%7.0f", v);
      else
        std::snprintf(text, sizeof text, "-9999.0");
      pair.append(text, metmod::kNumericWidth);
    }
    pairs.push_back(pair + "\r\n");  // the AVX2 reader loads the line end too
  }
  return pairs;
}

// One loop serves all pair readers, so their figures differ by the reader alone. An item here is a
// pair, not a field.
template <class Read>
void pair_reader_over_plain_mix(benchmark::State& state, Read read) {
  const std::vector<std::string> pairs = plain_pairs();
  long before = g_allocations;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(pairs[i].data()));
    if (++i == pairs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocations"] = static_cast<double>(g_allocations - before);
}

void BM_PairReaderPlainMix(benchmark::State& state) {
  pair_reader_over_plain_mix(state, metmod::plain_pair_as_built);
}
BENCHMARK(BM_PairReaderPlainMix);

void BM_PairReaderPortablePlainMix(benchmark::State& state) {
  pair_reader_over_plain_mix(state, metmod::plain_pair_portable);
}
BENCHMARK(BM_PairReaderPortablePlainMix);

#if METMOD_X86_VECTORS
// The AVX2 record run's reader, with its constants made for each pair here.
[[gnu::target("avx2")]] unsigned plain_pair_avx2(const char* fields) {
  // Turns the faults into the mask the other readers return: bit 0 for the first field, bit 1 for
  // the second.
  return metmod::plain_of_faults(
      metmod::plain_pair_faults_avx2(fields, metmod::avx2_pair_constants()));
}
void BM_PairReaderAvx2PlainMix(benchmark::State& state) {
  // Must come before the first call, because an AVX2 instruction on a processor without it ends
  // the program with an illegal-instruction signal.
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  pair_reader_over_plain_mix(state, plain_pair_avx2);
}
BENCHMARK(BM_PairReaderAvx2PlainMix);
#endif

std::string met_text(int records) {
  std::string text = "MET STATION 00427 HOURLY 2024\r\n";
  for (int i = 0; i < records; ++i) {
    std::string line = "20240101 " + std::to_string(i % 24) + " 270  5.1  12.3 D  1200";
    // Pads the prefix to 35 columns; the two fields take it to 49, and the tail of 11 to 31 digits
    // makes 60 to 80.
    line.resize(35, ' ');
    line += "  850.0 1200.0";
    line.append(static_cast<std::size_t>(11 + i % 21), '7');
    text += line + "\r\n";
  }
  return text;
}

// A file on a memory file system, so that the figures are the transport's.
std::string memory_file(const std::string& bytes) {
  // A writable array, as mkstemp puts the chosen name over the X's. The caller must unlink the
  // file; empty bytes are fine, a write of 0 matching size 0.
  char name[] = "/dev/shm/metmod-bench-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  ::close(fd);
  return name;
}

void BM_FetchRecord(benchmark::State& state) {
  const std::string text = met_text(20000);
  const std::string path = memory_file(text);
  metmod::connect_unit(40, path.c_str(), path.size());
  metmod::Unit& u = metmod::find_or_create_unit(40);
  // Opening here keeps its cost out of the loop and gives u.fd a value for the lseek. The record
  // read is not lost, as each pass rewinds.
  metmod::fetch_record(u, metmod::EndOfFileExit::Present);  // opens the file
  long allocations = 0;
  long records = 0;
  for (auto _ : state) {
    ::lseek(u.fd, 0, SEEK_SET);
    // Moving the descriptor alone is not enough: the buffer positions and the end mark left by the
    // previous pass must go too, or the next fetch would not start afresh from the file.
    u.in.read_pos = u.in.read_end = 0;
    u.in.end_marked = false;
    long before = g_allocations;
    while (metmod::fetch_record(u, metmod::EndOfFileExit::Present) == metmod::Fetch::Record) {
      benchmark::DoNotOptimize(metmod::view_columns(u, 49));
      metmod::finish_read(u);
      ++records;
    }
    allocations += g_allocations - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["allocations_per_record"] =
      records != 0 ? static_cast<double>(allocations) / static_cast<double>(records) : 0.0;
  metmod::disconnect_unit(40);
  ::unlink(path.c_str());
}
BENCHMARK(BM_FetchRecord);

void BM_EmitRecord(benchmark::State& state) {
  const std::string path = memory_file("");
  metmod::connect_unit(41, path.c_str(), path.size());
  metmod::Unit& u = metmod::find_or_create_unit(41);
  const std::string record(49, 'r');
  constexpr int kRecords = 20000;
  long allocations = 0;
  // Done before counting, so that allocations made on opening are not charged to the records.
  metmod::start_record(u);  // opens the file
  for (auto _ : state) {
    long before = g_allocations;
    for (int i = 0; i < kRecords; ++i) {
      metmod::start_record(u);
      metmod::put_record_bytes(u, record.data(), record.size());
      metmod::emit_record(u);
    }
    allocations += g_allocations - before;
    // The rewind is kept out of the time. Descriptor and file_pos go back together so they agree,
    // and the file stays about one pass long, 20000 x 51 = 1,020,000 bytes, instead of growing
    // with every iteration.
    state.PauseTiming();
    ::lseek(u.fd, 0, SEEK_SET);
    u.out.file_pos = 0;
    state.ResumeTiming();
  }
  // 51 is the 49 record bytes plus CR LF.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * 51);
  state.counters["allocations_per_record"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kRecords);
  metmod::disconnect_unit(41);
  ::unlink(path.c_str());
}
BENCHMARK(BM_EmitRecord);

// The in-place guard's digest: it takes every byte of the file twice (as
// read and again at the commit), so its speed bounds what in place costs
// over a direct run.
void BM_ContentDigest(benchmark::State& state) {
  const std::string text = met_text(20000);
  for (auto _ : state) {
    // A fresh digest for each pass, fed in blocks of 8192 bytes with a shorter last one; using its
    // value keeps the compiler from dropping the work.
    metmod::ContentDigest digest;
    for (std::size_t at = 0; at < text.size(); at += 8192)
      digest.add(text.data() + at, std::min<std::size_t>(8192, text.size() - at));
    benchmark::DoNotOptimize(digest.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ContentDigest);

}  // namespace

// Supplies main, which runs the benchmarks registered above and takes the library's options, such
// as --benchmark_filter.
BENCHMARK_MAIN();
