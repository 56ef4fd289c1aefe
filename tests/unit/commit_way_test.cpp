// commit_way_test.cpp - the decision table of doc/ARCHITECTURE.md ("The
// decision") and choose_commit_way agree on every cell: the table is read
// from the page itself, every combination of what a file and its file
// system allow is looked up there (first row that matches) and asked of
// the code.
#include "io/commit_way.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using metmod::CommitWay;
using metmod::Refusal;

// A row holds one more cell than there are conditions, so index kColumns is the cell that names
// the way.
constexpr std::size_t kColumns = 7;  // the conditions; the way follows them
using Row = std::array<std::string, kColumns + 1>;

// Only spaces are stripped. Text that is all spaces, or empty, gives an empty string, since the
// first search then finds nothing.
std::string trimmed(const std::string& text) {
  const std::size_t from = text.find_first_not_of(' ');
  const std::size_t to = text.find_last_not_of(' ');
  return from == std::string::npos ? "" : text.substr(from, to - from + 1);
}

// The rows of the table that follows the heading "### The decision".
std::vector<Row> decision_table() {
  std::vector<Row> rows;
  std::FILE* page = std::fopen(METMOD_SOURCE_DIR "/doc/ARCHITECTURE.md", "r");
  // A page that cannot be opened gives no rows, which the test reports through its check on the
  // number of rows.
  if (page == nullptr) return rows;
  char line[512];
  bool in_section = false;
  int table_lines = 0;
  while (std::fgets(line, sizeof line, page) != nullptr) {
    const std::string text = line;
    // The heading must match to its newline. Any other "### " heading ends the section, while a
    // deeper one ("#### ") does not, as its fourth character is no blank.
    if (text.rfind("### ", 0) == 0) in_section = text == "### The decision\n";
    if (!in_section || text.rfind("| ", 0) != 0) continue;
    if (++table_lines == 1) continue;  // the heading; its rule starts "|---"
    Row row;
    // Starts past the leading bar: in "| any | yes |" the first cell is cut from 1 up to the bar
    // at 6 and trimmed to "any", and the next starts at 7.
    std::size_t at = 1;
    for (std::string& cell : row) {
      const std::size_t bar = text.find('|', at);
      cell = trimmed(text.substr(at, bar - at));
      at = bar + 1;
    }
    rows.push_back(row);
  }
  std::fclose(page);
  return rows;
}

struct Lengths {
  const char* shape;
  uint64_t converted;
  uint64_t original;
};
// The shape names must be spelled as in the table's last condition. Blocks are those of the 4096
// set in the test: a converted length of 8192 fills two exactly, 8199 leaves 7 bytes in a third.
constexpr Lengths kShapes[] = {
    {"not shorter", 8192 + 100, 8192},
    {"shorter, whole blocks", 8192, 3 * 8192 + 5},
    {"shorter, part block", 8192 + 7, 3 * 8192},
};

struct Way {
  CommitWay way;
  Refusal refusal;
};
// The keys are the exact wording of the table's last column, so rewording a way on the page needs
// the same change here.
const std::map<std::string, Way> kWays = {
    {"refuse: identity", {CommitWay::Refuse, Refusal::Identity}},
    {"refuse: holders unknown", {CommitWay::Refuse, Refusal::HoldersUnknown}},
    {"refuse: no room certain", {CommitWay::Refuse, Refusal::NoRoomCertain}},
    {"refuse: held", {CommitWay::Refuse, Refusal::Held}},
    {"clone whole", {CommitWay::CloneWhole, Refusal::None}},
    {"clone by blocks", {CommitWay::CloneByBlocks, Refusal::None}},
    {"reserve and overwrite", {CommitWay::ReserveAndOverwrite, Refusal::None}},
    {"allocate first and overwrite", {CommitWay::AllocateFirst, Refusal::None}},
};

TEST(CommitWay, TheDocumentedTableAndTheCodeAgreeOnEveryCell) {
  const std::vector<Row> rows = decision_table();
  ASSERT_GE(rows.size(), 5u) << "no decision table in doc/ARCHITECTURE.md";
  // Checked before the loops so that the lookup with at() below cannot throw on an unknown way.
  for (const Row& row : rows) ASSERT_EQ(kWays.count(row[kColumns]), 1u) << row[kColumns];
  int cells = 0;
  // Each bit is one yes/no condition: 5 (binary 000101) means a reliable identity and a held file,
  // with the rest denied.
  for (int bits = 0; bits < 64; ++bits) {
    for (const Lengths& shape : kShapes) {
      metmod::sys::FileAbilities a{};
      a.identity_reliable = bits & 1;
      a.holders_visible = bits & 2;
      const bool held = bits & 4;
      a.can_clone = bits & 8;
      a.fresh_copies = bits & 16;
      a.can_reserve = bits & 32;
      a.block_size = 4096;
      // The order must be that of the table's columns, because cells are compared by index.
      const std::array<std::string, kColumns> cell = {
          a.identity_reliable ? "reliable" : "unreliable",
          a.holders_visible ? "visible" : "unknown",
          held ? "yes" : "no",
          a.can_clone ? "yes" : "no",
          a.fresh_copies ? "yes" : "no",
          a.can_reserve ? "yes" : "no",
          shape.shape};
      const Row* match = nullptr;
      for (const Row& row : rows) {
        bool all = true;
        for (std::size_t c = 0; c < kColumns && all; ++c)
          all = row[c] == "any" || row[c] == cell[c];
        if (all) {
          match = &row;
          break;
        }
      }
      std::string where;
      for (const std::string& value : cell) where += value + " | ";
      ASSERT_NE(match, nullptr) << "no row of the table for " << where;
      const Way expected = kWays.at((*match)[kColumns]);
      const metmod::WayChoice got = metmod::choose_commit_way(
          a, held ? metmod::sys::Holders::Present : metmod::sys::Holders::None, shape.converted,
          shape.original);
      EXPECT_EQ(got.way, expected.way) << where;
      EXPECT_EQ(got.refusal, expected.refusal) << where;
      ++cells;
    }
  }
  // 64 combinations times 3 shapes.
  EXPECT_EQ(cells, 192);
}

// Each refusal is told apart, and fits the diagnostic's room for a cause.
TEST(CommitWay, EachRefusalHasItsOwnWords) {
  std::map<std::string, Refusal> seen;
  for (const Refusal r :
       {Refusal::Identity, Refusal::HoldersUnknown, Refusal::NoRoomCertain, Refusal::Held,
        Refusal::Changed, Refusal::OwnOutput, Refusal::OpenedMeanwhile}) {
    const std::string text = metmod::refusal_text(r);
    EXPECT_FALSE(text.empty());
    EXPECT_LT(text.size(), 96u);
    // The text is the key, so emplace fails when two refusals share their words.
    EXPECT_TRUE(seen.emplace(text, r).second) << text;
  }
}

}  // namespace
