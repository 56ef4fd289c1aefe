// gen_met.cpp - writes a met file: a header, then N data records (date,
// hour, wind, temperature and stability in 1-35, two values in 36-49, other
// readings after them), in one of four mixes of field spellings:
//   bench      60-80 columns; one first field in eight "1.2E+03", the rest
//              one-decimal "  850.0" (the default)
//   clean      60-80 columns, every field one-decimal
//   realistic  57-81 columns; 78 % of the fields one-decimal, 10 % "   320.",
//              7 % exponent forms "1.20E+3", 4 % integers "    850", 1 % the
//              missing-value flag "-9999.0", in random order; one record in
//              a hundred shorter than 49 columns, one field in a hundred
//              blank
//   odd        exponents, signs, inner blanks, INF and NaN, letters D and Q
//   exponent   every field in an exponent form: "1.20E+3" or "-1.2E-2"
//   gen_met RECORDS [crlf|lf] [SEED] [MIX] > file
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t g_state;
uint32_t next_random() {  // xorshift64*, fixed seed: the same file every time
  g_state ^= g_state >> 12;
  g_state ^= g_state << 25;
  g_state ^= g_state >> 27;
  return static_cast<uint32_t>((g_state * 2685821657736338717ULL) >> 32);
}
double uniform(double low, double high) {
  return low + (high - low) * (next_random() / 4294967296.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_met RECORDS [crlf|lf] [SEED] [MIX]\n");
    return 2;
  }
  const long records = std::atol(argv[1]);
  const char* end = argc > 2 && std::strcmp(argv[2], "lf") == 0 ? "\n" : "\r\n";
  g_state = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20241220;
  if (g_state == 0) g_state = 1;
  const char* mix = argc > 4 ? argv[4] : "bench";
  const bool realistic = std::strcmp(mix, "realistic") == 0;
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  std::printf("MET STATION 00427 LAT 52.10 LON 5.18 HOURLY 2024%s", end);
  for (long i = 0; i < records; ++i) {
    const long hour = i % 24, day = 1 + (i / 24) % 28, month = 1 + (i / (24 * 28)) % 12;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "2024%02ld%02ld %02ld %03d %4.1f %5.1f %c %4d", month, day,
                  hour, static_cast<int>(uniform(0, 360)), uniform(0, 25), uniform(-25, 38),
                  "ABCDEF"[next_random() % 6], static_cast<int>(uniform(0, 3000)));
    char line[160];
    int length = std::snprintf(line, sizeof line, "%-35.35s", prefix);
    for (int f = 0; f < 2; ++f) {
      const bool exponent = std::strcmp(mix, "bench") == 0 && f == 0 && next_random() % 8 == 0;
      const double value = f == 0 ? uniform(100, 1500) : uniform(200, 2500);
      char* at = line + length;
      if (std::strcmp(mix, "bench") == 0) {
        std::snprintf(at, 8, exponent ? "%7.1E" : "%7.1f", value);
      } else if (std::strcmp(mix, "clean") == 0) {
        std::snprintf(at, 8, "%7.1f", value);
      } else if (realistic) {
        const unsigned pick = next_random() % 100;
        if (pick < 78)
          std::snprintf(at, 8, "%7.1f", value);
        else if (pick < 88)
          std::snprintf(at, 8, "%6.0f.", value);
        else if (pick < 95)
          std::snprintf(at, 8, "%4.2fE+3", value / 1000);  // "1.20E+3"
        else if (pick < 99)
          std::snprintf(at, 8, "%7.0f", value);
        else
          std::memcpy(at, "-9999.0", 7);
        if (next_random() % 100 == 0) std::memset(at, ' ', 7);
      } else if (std::strcmp(mix, "exponent") == 0) {
        if (next_random() % 2 == 0)
          std::snprintf(at, 8, "%4.2fE+3", value / 1000);  // "1.20E+3"
        else
          std::snprintf(at, 8, "%4.1fE-2", -value / 1000);  // "-1.2E-2"
      } else {                                              // odd
        static const char* const kOdd[] = {"1.5E-3 ", " -12+3 ", "  1 2.5", "  -INF ", "  NaN  ",
                                           "1d2    ", " 1.25q2", "  +850.", " 8 5 0 ", "-1.5D+2",
                                           "   inf ", " 12.5  ", "-0.0E0 ", "  .5e1 "};
        std::memcpy(at, kOdd[next_random() % (sizeof kOdd / sizeof *kOdd)], 7);
      }
      length += 7;
    }
    int tail = 11 + static_cast<int>(next_random() % 21);  // 60 to 80 columns in all
    if (realistic) {
      tail = 8 + static_cast<int>(next_random() % 25);  // 57 to 81
      if (next_random() % 100 == 0) {                   // a short record, cut inside its fields
        length = 40 + static_cast<int>(next_random() % 9);
        tail = 0;
      }
    }
    for (int k = 0; k < tail; ++k)
      line[length++] = k % 5 == 0 ? ' ' : static_cast<char>('0' + next_random() % 10);
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    std::fputs(end, stdout);
  }
  return 0;
}
