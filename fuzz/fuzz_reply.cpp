// fuzz_reply.cpp - the free-form reply reader over any console input: no
// more than 11 bytes ever reach the destination, and a reading repeats
// exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/dialogue.h"

#include "io/console_units.h"

namespace {

// Console input as the console unit delivers it: CR dropped, byte 26 ends
// it, lines cut at LF, a NUL ends a line early, pieces of kConsolePieceLength bytes.
class FuzzLines final : public metmod::LineSource {
 public:
  explicit FuzzLines(const std::string& input) {
    std::string text;
    for (char c : input) {
      if (c == 26) break;
      if (c != '\r') text += c;
    }
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t lf = text.find('\n', at);
      std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
      at = lf == std::string::npos ? text.size() : lf + 1;
      line = line.substr(0, line.find('\0'));
      std::size_t from = 0;
      do {
        std::size_t take = std::min<std::size_t>(metmod::kConsolePieceLength, line.size() - from);
        pieces_.push_back({line.substr(from, take), from + take == line.size()});
        from += take;
      } while (from < line.size());
    }
  }
  bool fetch(metmod::LinePiece* line) override {
    if (next_ == pieces_.size()) return false;
    *line = {pieces_[next_].text.data(), pieces_[next_].text.size(), pieces_[next_].ends};
    ++next_;
    return true;
  }
  void finish() override {
    while (next_ > 0 && next_ < pieces_.size() && !pieces_[next_ - 1].ends) ++next_;
  }

 private:
  struct Piece {
    std::string text;
    bool ends;
  };
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The destination: 11 letters of up to four bytes, NUL-filled as at the
  // start of a run, with guard bytes on both sides.
  constexpr int kRoom = 11 * static_cast<int>(metmod::kLetterBytesMost);
  unsigned char first[20 + kRoom + 20], second[sizeof first];
  std::memset(first, 0xA5, sizeof first);
  std::memset(first + 20, 0, kRoom);
  std::memcpy(second, first, sizeof second);
  FuzzLines lines_a(input), lines_b(input);
  const metmod::ReplyOutcome a =
      metmod::scan_reply(lines_a, reinterpret_cast<char*>(first + 20), 11);
  const metmod::ReplyOutcome b =
      metmod::scan_reply(lines_b, reinterpret_cast<char*>(second + 20), 11);
  for (int i = 0; i < static_cast<int>(sizeof first); ++i)
    if ((i < 20 || i >= 20 + kRoom) && first[i] != 0xA5) std::abort();  // written outside
  if (a.status != b.status || std::memcmp(first, second, sizeof first) != 0) std::abort();
  const bool stored = a.status == metmod::ReplyStatus::Stored;
  bool untouched = true;
  for (int i = 20; i < 20 + kRoom; ++i) untouched &= first[i] == 0;
  if (!stored && !untouched) std::abort();  // only a stored value changes the destination
  // A stored value fills its letters' bytes, and no byte past them.
  if (stored && (a.length < 11 || a.length > static_cast<std::size_t>(kRoom))) std::abort();
  for (int i = 20 + static_cast<int>(a.length); stored && i < 20 + kRoom; ++i)
    if (first[i] != 0) std::abort();
  if (a.status == metmod::ReplyStatus::RepeatTooLarge) {
    if (a.digit_count == 0) std::abort();
    metmod::ImageSource digits = a.digits;
    const char* piece;
    std::size_t length;
    uint64_t seen = 0;
    while (digits.next(digits.context, &piece, &length)) {
      for (std::size_t i = 0; i < length; ++i)
        if (piece[i] < '0' || piece[i] > '9') std::abort();
      seen += length;
    }
    if (seen != a.digit_count) std::abort();
  }
  return 0;
}
