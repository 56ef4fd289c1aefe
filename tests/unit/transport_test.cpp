// transport_test.cpp - records found in place, pieces over block ends,
// text mode on the way in and out.
#include "io/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/connect.h"
#include "io/content_digest.h"
#include "io/memory.h"
#include "io/text_mode.h"
#include "io/unit_table.h"

namespace {

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory a test: ctest runs the tests side by side.
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = (std::filesystem::temp_directory_path() / (std::string("metmod-transport-") + test))
               .string();
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
  }
  // Every test starts from an empty unit table: no unit keeps a file, a
  // buffer or a read position from the one before.
  void TearDown() override {
    metmod::for_each_unit([](metmod::Unit& u) { metmod::disconnect_unit(u.number); });
    for (metmod::Unit*& slot : metmod::detail::g_slots) forget(slot);
    while (metmod::detail::g_list != nullptr) {
      metmod::Unit* next = metmod::detail::g_list->next;
      forget(metmod::detail::g_list);
      metmod::detail::g_list = next;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  static void forget(metmod::Unit*& u) {
    if (u == nullptr) return;
    metmod::release_memory(u->buffer);
    metmod::release_memory(u->path);
    metmod::release_memory(u);
    u = nullptr;
  }
  std::string path(const char* name) { return dir_ + "/" + name; }
  void write(const char* name, const std::string& bytes) {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  std::string read(const char* name) {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  metmod::Unit& connect(int32_t number, const char* name) {
    std::string full = path(name);
    metmod::connect_unit(number, full.c_str(), full.size());
    return metmod::find_or_create_unit(number);
  }
  // Every record of the file, each cut to its first `want` columns.
  std::vector<std::string> records(metmod::Unit& u, std::size_t want) {
    std::vector<std::string> out;
    while (metmod::fetch_record(u, metmod::EndOfFileExit::Present) == metmod::Fetch::Record) {
      metmod::Columns c = metmod::view_columns(u, want);
      out.emplace_back(c.data, c.length);
      metmod::finish_read(u);
    }
    return out;
  }
  std::string image(metmod::Unit& u) {
    metmod::ImageSource source = metmod::stream_record_image(u);
    std::string out;
    const char* data;
    std::size_t length;
    while (source.next(source.context, &data, &length)) out.append(data, length);
    return out;
  }

  std::string dir_;
};

TEST_F(Transport, RecordsAcrossEveryBlockBoundaryComeOutWhole) {
  // Lines of every length from 0 to 120 put a boundary at every place in
  // a record, with CRs that shift the columns.
  std::string in;
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t length = 0; length <= 120; ++length) {
      std::string line;
      for (std::size_t i = 0; i < length; ++i)
        line += static_cast<char>('!' + (i * 7 + length) % 90);
      in += line + (length % 3 == 0 ? "\r\n" : "\n");
      expected.push_back(line.substr(0, 49));
    }
  }
  write("in", in);
  EXPECT_EQ(records(connect(40, "in"), 49), expected);
}

TEST_F(Transport, CarriageReturnsVanishAndByte26EndsTheFile) {
  write("in",
        "ab\rcd\r\n\r\r\nlast\x1a"
        "after\n");
  EXPECT_EQ(records(connect(40, "in"), 49), (std::vector<std::string>{"abcd", "", "last"}));
}

TEST_F(Transport, CarriageReturnsOnlyBlockIsSkipped) {
  std::string in = "first\n" + std::string(20000, '\r') + "second\n";
  write("in", in);
  EXPECT_EQ(records(connect(40, "in"), 49), (std::vector<std::string>{"first", "second"}));
}

// Files of short lines with LF, CR LF, lone CRs, CRs at block ends and
// other control bytes, read record by record, against the text mode applied
// to the whole file at once; the end mark at the end, anywhere in a block
// (after a lone CR, inside a CR LF), or at a block's edge.
TEST_F(Transport, RecordsAreTheTextModeOfTheWholeFile) {
  const char kControls[] = {
      '\t', 0x01, 0x1B, 0x7F, static_cast<char>(0x85), static_cast<char>(0xFF)};
  uint64_t state = 7;
  const auto next = [&state](unsigned range) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33) % range;
  };
  for (int file = 0; file < 60; ++file) {
    std::string in;
    const unsigned lone_crs = file % 4 == 0 ? 0 : 1 + file % 7;  // in 1000 bytes
    while (in.size() < 30000) {
      const unsigned pick = next(1000);
      if (pick < 15)
        in += "\r\n";
      else if (pick < 20)
        in += '\n';
      else if (pick < 20 + lone_crs)
        in += '\r';
      else if (pick < 26 + lone_crs)
        in += kControls[next(sizeof kControls)];
      else
        in += static_cast<char>('a' + next(26));
      if (file % 5 == 1 && in.size() % 8192 == 8191) in += '\r';  // a CR ends the block
    }
    if (file % 3 == 2) in += std::string("\r\x1a") + "after\n";
    if (file % 3 == 1) {
      const std::size_t edges[] = {8191, 8192, 16383, 16384, 0, 1};
      const std::size_t at = file % 12 == 1 ? edges[file / 12 % 6] : next(30000);
      in.insert(at, "\x1a");
    }
    std::string text = in;
    text.resize(metmod::filter_text_in(text.data(), text.size()).length);
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t lf = text.find('\n', at);
      if (lf == std::string::npos) lf = text.size();
      expected.push_back(text.substr(at, std::min<std::size_t>(lf - at, 49)));
      at = lf + 1;
    }
    write("in", in);
    ASSERT_EQ(records(connect(40, "in"), 49), expected) << "file " << file;
    metmod::disconnect_unit(40);
  }
}

TEST_F(Transport, LastLineWithoutLineEndIsARecord) {
  write("in", std::string(8192, 'a'));  // exactly one block, no LF
  EXPECT_EQ(records(connect(40, "in"), 49), (std::vector<std::string>{std::string(49, 'a')}));
}

TEST_F(Transport, ImageOfARecordThatStraddlesBlocks) {
  std::string head(8170, 'h');
  std::string record = "0123456789" + std::string(30000, 'r') + "end";
  write("in", head + "\n" + record + "\nnext\n");
  metmod::Unit& u = connect(40, "in");
  ASSERT_EQ(metmod::fetch_record(u, metmod::EndOfFileExit::Present), metmod::Fetch::Record);
  metmod::finish_read(u);
  ASSERT_EQ(metmod::fetch_record(u, metmod::EndOfFileExit::Present), metmod::Fetch::Record);
  metmod::Columns c = metmod::view_columns(u, 49);
  EXPECT_EQ(std::string(c.data, c.length), record.substr(0, 49));
  EXPECT_EQ(image(u), record);
}

TEST_F(Transport, WritesFullBlocksWithCrLfAndCutsTheOldRest) {
  write("out", std::string(50000, 'o'));
  metmod::Unit& u = connect(41, "out");
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    std::string record = "record " + std::to_string(i);
    metmod::start_record(u);
    metmod::put_record_bytes(u, record.data(), record.size());
    metmod::emit_record(u);
    expected += record + "\r\n";
  }
  metmod::disconnect_unit(41);
  EXPECT_EQ(read("out"), expected);
}

TEST_F(Transport, UnitsAboveTheTableWork) {
  write("in", "one\ntwo\n");
  metmod::Unit& in = connect(150, "in");
  metmod::Unit& out = connect(2147483647, "out");
  EXPECT_EQ(&metmod::find_or_create_unit(150), &in);  // found again in the list
  EXPECT_EQ(records(in, 49), (std::vector<std::string>{"one", "two"}));
  metmod::start_record(out);
  metmod::put_record_bytes(out, "x", 1);
  metmod::emit_record(out);
  metmod::disconnect_unit(2147483647);
  EXPECT_EQ(read("out"), "x\r\n");
}

TEST_F(Transport, NeverOpenedUnitLeavesItsFileAlone) {
  write("out", "old\n");
  connect(41, "out");
  metmod::disconnect_unit(41);
  EXPECT_EQ(read("out"), "old\n");
}

}  // namespace

namespace {

// The digest of a stream is the same however it comes in pieces, and a
// change of any one byte, or of the length, changes it.
TEST(ContentDigest, DependsOnTheBytesAloneNotOnThePieces) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 131 + 7) % 251);
  const auto digest_in_pieces = [](const std::string& s, std::size_t piece) {
    metmod::ContentDigest d;
    for (std::size_t at = 0; at < s.size(); at += piece)
      d.add(s.data() + at, std::min(piece, s.size() - at));
    return d.value();
  };
  const uint64_t whole = digest_in_pieces(bytes, bytes.size());
  for (const std::size_t piece : {1, 3, 7, 8, 31, 32, 33, 100, 999})
    EXPECT_EQ(digest_in_pieces(bytes, piece), whole) << piece;
  for (const std::size_t at : {0, 1, 31, 32, 500, 995, 999}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_NE(digest_in_pieces(changed, 64), whole) << at;
  }
  for (const std::size_t length : {0, 1, 4, 8, 31, 32, 999}) {
    EXPECT_NE(digest_in_pieces(bytes.substr(0, length), 5), whole) << length;
    EXPECT_NE(digest_in_pieces(std::string(length, '\0'), 5),
              digest_in_pieces(std::string(length + 1, '\0'), 5))
        << length;
  }
}

}  // namespace
