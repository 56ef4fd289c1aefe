// dialogue.h - prompts and free-form replies at the console.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/diagnostic.h"
#include "io/line_piece.h"
#include "sys/sys.h"

namespace metmod {

// Where replies come from: the console input unit, or a test's lines.
class LineSource {
 public:
  // Sets the next line or piece; false at the end of input.
  virtual bool fetch(LinePiece* line) = 0;
  // Drops the rest of the current line.
  virtual void finish() = 0;

 protected:
  ~LineSource() = default;
};

enum class ReplyStatus { Stored, Unchanged, EndOfInput, RepeatZero, RepeatTooLarge };

struct ReplyOutcome {
  ReplyStatus status;
  // RepeatTooLarge: the digits in front of "*", as many as were typed, and
  // whether keeping them failed (a scratch file that could not be written:
  // what failed, else null).
  ImageSource digits;
  uint64_t digit_count;
  const sys::Failure* failure;
  std::size_t length;  // Stored: the bytes of the destination's n letters
};

// A letter takes at most this many bytes (UTF-8's longest).
constexpr std::size_t kLetterBytesMost = 4;
constexpr std::size_t kMaxReplyDestination = 256;

// Reads one free-form value from `source` into the `n` letters of `dest`
// (room for n * kLetterBytesMost bytes, at most kMaxReplyDestination):
// quoted or undelimited, with repeat counts and null values; blank lines
// are passed over. `dest` is written only when a value is stored, filled
// with blanks or cut to n letters (sys::letter_length in the encoding its
// lines come in: a cut never falls inside a letter, and a one-byte code
// page's letters are its bytes). The
// rest of the line is dropped after a value, a null value or a slash.
ReplyOutcome scan_reply(LineSource& source, char* dest, std::size_t n);

// Shows a prompt record on the console output unit.
void write_prompt(const char* text);

// Reads a reply typed at the console into the `n` letters of `dest`,
// setting `*length` to their bytes when a value is stored; faults end the
// run.
void read_reply(char* dest, std::size_t n, std::size_t* length);

}  // namespace metmod
