// hostile_test.cpp - large and hostile inputs: no crash, no hang, the same
// small memory, the documented result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "e2e/runner.h"
#include "e2e/texts.h"

namespace {

using namespace e2e::texts;  // NOLINT(google-build-using-namespace)

using e2e::crlf;

// Peak memory stays small whatever the input (not in an instrumented build,
// nor under a checker such as valgrind, whose own memory would be measured).
void expect_small_memory(const e2e::RunResult& r) {
#ifndef METMOD_INSTRUMENTED
  const char* checker = std::getenv("METMOD_E2E_WRAPPER");
  // Under a checker or an emulator it is their memory that is measured.
  if ((checker == nullptr || *checker == '\0') && !e2e::emulated()) {
    // The bound is 3 MiB, so a run that held even a small part of the 100 MiB record in memory
    // would fail here.
    EXPECT_LT(r.peak_kib, 3 * 1024) << "KiB";
  }
#else
  (void)r;
#endif
}

TEST(HostileInput, OneHundredMegabyteRecord) {
  e2e::TempDir dir;
  {
    int fd = ::open(dir.at("in.met").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The name fills 35 columns and the two numbers 14 more, so the sevens that follow start at
    // column 50 of the same record and must not reach the output.
    std::string head = "HEADER\r\n" + pad("BIG", 35) + "  850.0 1200.0";
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::string chunk(1 << 20, '7');
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    // The long record ends only here. NEXT carries no numbers, yet must come out as a full record,
    // which shows that reading resumed exactly after the line end.
    std::string tail = "\r\nNEXT\r\n";
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out.met"), pad("HEADER", 35) + "\r\n" + converted("BIG") + converted("NEXT"));
  expect_small_memory(r);
}

TEST(HostileInput, InputLargerThanFourGigabytes) {
  e2e::TempDir dir;
  // Sparse: three records, each a line of about two gigabytes of NUL bytes
  // after its 49 columns, the last one past the 4 GiB mark.
  const int64_t starts[] = {0, (int64_t{1} << 31) + 5, (int64_t{1} << 32) + 7};
  const std::string texts[] = {"FIRST", "SECOND", "THIRD"};
  int fd = ::open(dir.at("in.met").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string head = "HEADER\n";
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  for (int i = 0; i < 3; ++i) {
    // The leading line feed ends the line of the record before; the first record needs none, since
    // the header brings its own.
    std::string record = (i == 0 ? "" : "\n") + pad(texts[i], 35) + "    1.5   -2.0";
    // The first record goes right after the header, at offset 7, so starts[0] is not used. The
    // others leave holes that read back as NUL bytes.
    off_t at = static_cast<off_t>(i == 0 ? static_cast<int64_t>(head.size()) : starts[i]);
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), at), static_cast<ssize_t>(record.size()));
  }
  // Ends the third line at offset 4563402752, about 256 MiB past its text.
  ASSERT_EQ(::pwrite(fd, "\n", 1, (int64_t{1} << 32) + (int64_t{1} << 28)), 1);
  ::close(fd);
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out.met"), pad("HEADER", 35) + "\r\n" + converted("FIRST") +
                                     converted("SECOND") + converted("THIRD"));
  expect_small_memory(r);
}

TEST(HostileInput, BinaryGarbageEndsWithWholeRecords) {
  // The fixed seed gives the same 20 inputs on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    e2e::TempDir dir;
    std::string garbage(static_cast<std::size_t>(1 + random() % 200000), '\0');
    // At least one byte in seven on average is a line feed, so most lines are short and only a few
    // reach the number columns.
    for (char& c : garbage) c = static_cast<char>(random() % 7 == 0 ? '\n' : random() & 0xFF);
    dir.write("in.met", garbage);
    e2e::RunResult r = e2e::run_with_input(dir, kNames);
    EXPECT_TRUE(r.status == 0 || r.status == 4 || r.status == 8 || r.status == 12) << r.status;
    const std::string out = dir.read("out.met");
    if (out.empty()) continue;
    // A header takes 35 columns plus CR LF. This must stop the test, because the unsigned
    // subtraction below would wrap on a shorter file.
    ASSERT_GE(out.size(), 37u);
    // Each record takes 51 bytes: a file with two has 37 + 2 * 51 = 139. Any remainder means a
    // record was cut.
    EXPECT_EQ((out.size() - 37) % 51, 0u);
    EXPECT_EQ(out.substr(35, 2), "\r\n");
    for (std::size_t at = 37; at < out.size(); at += 51)
      EXPECT_EQ(out.substr(at + 35, 16), "   320.   320.\r\n");
  }
}

TEST(HostileBytes, NulBytesPassThroughUnchanged) {
  e2e::TempDir dir;
  std::string nuls(100000, '\0');
  // The explicit length 4 keeps the NUL in the string. It lands after 35 + 3 bytes, hence position
  // 38, counted from zero, in the diagnostic.
  dir.write("in.met", nuls + "\n" + std::string(35, '\0') + std::string("  1\0", 4) + "\n");
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 4);
  // The length 53 counts the NUL and the CR LF; without it the text would end at the NUL.
  EXPECT_EQ(r.err, std::string("Invalid decimal character \0 was detected (unit= 1).\r\n", 53) +
                       "(the relative position causing an error in a record = 38 )\r\n" +
                       std::string(35, '\0') + std::string("  1\0", 4) + "\r\n" +
                       std::string(38, ' ') + "?\r\n" + kLocation);
  // The header is cut to 35 of its 100000 NULs, and the refused record leaves nothing behind it.
  EXPECT_EQ(dir.read("out.met"), std::string(35, '\0') + "\r\n");
}

TEST(HostileBytes, OneMegabyteHeaderLine) {
  e2e::TempDir dir;
  dir.write("in.met", std::string(1 << 20, 'h') + "\r\n" + pad("DATA", 35) + "   1.0   2.0\r\n");
  e2e::RunResult r = e2e::run_with_input(dir, kNames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPrompts);
  // The rest of the header line is dropped, not taken for a record.
  EXPECT_EQ(dir.read("out.met"), std::string(35, 'h') + "\r\n" + converted("DATA"));
  expect_small_memory(r);
}

}  // namespace
