// gen_met.cpp - writes a realistic met file: a header, then N data records
// of 60 to 80 columns (date, hour, wind, temperature and stability in 1-35,
// two values in 36-49, some in exponent form).
//   gen_met RECORDS [crlf|lf] [SEED] > file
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
    std::fprintf(stderr, "usage: gen_met RECORDS [crlf|lf] [SEED]\n");
    return 2;
  }
  const long records = std::atol(argv[1]);
  const char* end = argc > 2 && std::strcmp(argv[2], "lf") == 0 ? "\n" : "\r\n";
  g_state = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20241220;
  if (g_state == 0) g_state = 1;
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  std::printf("MET STATION 00427 LAT 52.10 LON 5.18 HOURLY 2024%s", end);
  for (long i = 0; i < records; ++i) {
    const long hour = i % 24, day = 1 + (i / 24) % 28, month = 1 + (i / (24 * 28)) % 12;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "2024%02ld%02ld %02ld %03d %4.1f %5.1f %c %4d", month, day,
                  hour, static_cast<int>(uniform(0, 360)), uniform(0, 25), uniform(-25, 38),
                  "ABCDEF"[next_random() % 6], static_cast<int>(uniform(0, 3000)));
    std::printf("%-35.35s", prefix);
    if (next_random() % 8 == 0)
      std::printf("%7.1E", uniform(100, 1500));
    else
      std::printf("%7.1f", uniform(100, 1500));
    std::printf("%7.1f", uniform(200, 2500));
    const int tail = 11 + static_cast<int>(next_random() % 21);  // 60 to 80 columns in all
    for (int k = 0; k < tail; ++k)
      std::putchar(k % 5 == 0 ? ' ' : static_cast<char>('0' + next_random() % 10));
    std::fputs(end, stdout);
  }
  return 0;
}
