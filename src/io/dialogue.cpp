// dialogue.cpp - the free-form reply reader and the console dialogue.
#include "io/dialogue.h"

#include <cassert>
#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/console_units.h"
#include "io/unit_table.h"
#include "sys/sys.h"

namespace metmod {
namespace {

constexpr uint64_t kMaxRepeat = 2147483647;

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_separator(char c) { return is_space(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of a repeat count, kept for the diagnostic of one too large:
// the first of them in memory, any beyond in a scratch file, so that a
// reply of any length takes the same memory.
class DigitText {
 public:
  void clear() {
    held_ = 0;
    spilled_ = 0;
  }
  void push(char c) {
    if (held_ == sizeof held_text_) spill();
    held_text_[held_++] = c;
  }
  uint64_t length() const { return spilled_ + held_; }
  bool empty() const { return length() == 0; }
  // What went wrong keeping the digits, if anything did.
  const sys::Failure* failure() const { return failed_ ? &failure_ : nullptr; }

  // Hands the digits out from the first on.
  ImageSource pieces() {
    read_at_ = 0;
    held_given_ = false;
    return {next_piece, this};
  }

 private:
  void spill() {
    if (!failed_ && file_ == sys::kNoHandle) {
      failure_ = sys::create_scratch_file(&file_);
      failed_ = static_cast<bool>(failure_);
    }
    for (std::size_t done = 0; !failed_ && done < held_;) {
      const sys::Transfer written =
          sys::write_file_at(file_, held_text_ + done, held_ - done, spilled_ + done);
      if (written.count <= 0) {
        failure_ = written.failure;  // storing nothing fails all the same, errno 0
        failed_ = true;
      } else {
        done += static_cast<std::size_t>(written.count);
      }
    }
    spilled_ += held_;
    held_ = 0;
  }

  static bool next_piece(void* context, const char** data, std::size_t* length) {
    DigitText& t = *static_cast<DigitText*>(context);
    if (t.read_at_ < t.spilled_ && !t.failed_) {
      const uint64_t left = t.spilled_ - t.read_at_;
      const std::size_t want =
          left < sizeof t.chunk_ ? static_cast<std::size_t>(left) : sizeof t.chunk_;
      const long n = sys::read_file_at(t.file_, t.chunk_, want, t.read_at_).count;
      if (n > 0) {
        t.read_at_ += static_cast<uint64_t>(n);
        *data = t.chunk_;
        *length = static_cast<std::size_t>(n);
        return true;
      }
      t.read_at_ = t.spilled_;  // what cannot be read back is not shown
    }
    if (t.held_given_) return false;
    t.held_given_ = true;
    *data = t.held_text_;
    *length = t.held_;
    return true;
  }

  char held_text_[4096] = {};
  std::size_t held_ = 0;
  uint64_t spilled_ = 0;
  sys::Handle file_ = sys::kNoHandle;
  bool failed_ = false;
  sys::Failure failure_{nullptr, 0};
  uint64_t read_at_ = 0;
  bool held_given_ = false;
  char chunk_[4096] = {};
};
DigitText g_digits;

ReplyOutcome outcome_of(ReplyStatus status) { return {status, {nullptr, nullptr}, 0, nullptr, 0}; }

class ReplyScanner {
 public:
  ReplyScanner(LineSource& source, char* dest, std::size_t n)
      : source_(source), dest_(dest), n_(n) {}

  ReplyOutcome run() {
    if (!next_line()) return end_of_input();
    for (;;) {
      // Seek the value.
      if (pos_ == line_.length) {
        if (!next_line()) return end_of_input();
        continue;
      }
      const char c = line_.data[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == ',' || c == '/') {
        return unchanged();  // a null value, or the end of the reply
      } else if (c == '\'' || c == '"') {
        ++pos_;
        return quoted(c);
      } else {
        ReplyOutcome outcome = outcome_of(ReplyStatus::Stored);
        if (undelimited(&outcome)) return outcome;
        // A repeat count stood in front: the value proper follows.
      }
    }
  }

 private:
  // Makes the next line, or the next piece of this one, current.
  bool next_line() {
    pos_ = 0;
    return source_.fetch(&line_);
  }
  static ReplyOutcome end_of_input() { return outcome_of(ReplyStatus::EndOfInput); }

  ReplyOutcome unchanged() {
    source_.finish();
    return outcome_of(ReplyStatus::Unchanged);
  }

  ReplyOutcome store() {
    std::memcpy(dest_, kept_, kept_length_);
    std::memset(dest_ + kept_length_, ' ', n_ - kept_letters_);
    source_.finish();
    ReplyOutcome stored = outcome_of(ReplyStatus::Stored);
    stored.length = kept_length_ + n_ - kept_letters_;
    return stored;
  }

  void restart_value() { kept_length_ = kept_letters_ = letter_left_ = 0; }

  // Keeps the value's first n letters, each with all of its bytes.
  void keep(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (letter_left_ > 0 && sys::continues_letter(byte, line_.encoding)) {
      --letter_left_;
      kept_[kept_length_++] = c;
      return;
    }
    letter_left_ = 0;
    if (kept_letters_ == n_) return;
    ++kept_letters_;
    kept_[kept_length_++] = c;
    letter_left_ = sys::letter_length(byte, line_.encoding) - 1;
  }

  // Moves to the next piece when the current one is used up but its line
  // goes on; false when the line itself has ended.
  bool continue_line() {
    while (pos_ == line_.length) {
      if (line_.ends_line || !source_.fetch(&line_)) return false;
      pos_ = 0;
    }
    return true;
  }

  ReplyOutcome quoted(char delimiter) {
    restart_value();  // a repeat count in front is no part of the value
    for (;;) {
      if (pos_ == line_.length) {
        // The value goes on with the next line; nothing stands for the break.
        if (!next_line()) return end_of_input();
        continue;
      }
      const char c = line_.data[pos_];
      if (c == delimiter) {
        if (pos_ + 1 < line_.length && line_.data[pos_ + 1] == delimiter) {
          keep(c);
          pos_ += 2;
          continue;
        }
        ++pos_;
        return store();
      }
      keep(c);
      ++pos_;
    }
  }

  // Scans an undelimited value. Returns true with `*outcome` set when the
  // read is over; false after a valid repeat count, with the position on
  // the character that follows it.
  bool undelimited(ReplyOutcome* outcome) {
    restart_value();
    g_digits.clear();
    bool digits_only = true;
    uint64_t count = 0;
    for (;;) {
      if (!continue_line()) break;
      const char c = line_.data[pos_];
      if (is_separator(c)) break;
      if (c == '*' && digits_only && !g_digits.empty()) {
        if (count > kMaxRepeat) {
          *outcome = {ReplyStatus::RepeatTooLarge, g_digits.pieces(), g_digits.length(),
                      g_digits.failure(), 0};
          return true;
        }
        if (count == 0) {
          *outcome = outcome_of(ReplyStatus::RepeatZero);
          return true;
        }
        ++pos_;
        if (!continue_line() || is_space(line_.data[pos_]) || line_.data[pos_] == ',') {
          *outcome = unchanged();  // a repeat count in front of a null value
          return true;
        }
        return false;
      }
      if (digits_only && is_digit(c)) {
        g_digits.push(c);
        count = count * 10 + static_cast<uint64_t>(c - '0');
        if (count > kMaxRepeat) count = kMaxRepeat + 1;  // saturate
      } else {
        digits_only = false;
      }
      keep(c);
      ++pos_;
    }
    *outcome = store();
    return true;
  }

  LineSource& source_;
  char* dest_;
  std::size_t n_;
  LinePiece line_{nullptr, 0, true};
  std::size_t pos_ = 0;
  char kept_[kMaxReplyDestination] = {};
  std::size_t kept_length_ = 0;  // bytes
  std::size_t kept_letters_ = 0;
  std::size_t letter_left_ = 0;  // later bytes of the last letter kept still to come
};

class ConsoleSource final : public LineSource {
 public:
  bool fetch(LinePiece* line) override {
    *line = fetch_console_record();  // the end of input ends the run
    return true;
  }
  void finish() override { finish_console_read(); }
};

}  // namespace

ReplyOutcome scan_reply(LineSource& source, char* dest, std::size_t n) {
  assert(n * kLetterBytesMost <= kMaxReplyDestination);
  ReplyScanner scanner(source, dest, n);
  return scanner.run();
}

void write_prompt(const char* text) { emit_console_record(text, std::strlen(text)); }

void read_reply(char* dest, std::size_t n, std::size_t* length) {
  ConsoleSource source;
  ReplyOutcome outcome = scan_reply(source, dest, n);
  switch (outcome.status) {
    case ReplyStatus::Stored: *length = outcome.length; return;
    case ReplyStatus::Unchanged: return;
    case ReplyStatus::EndOfInput: report_unit_error(kEndOfFile, kConsoleInput);
    case ReplyStatus::RepeatTooLarge:
      if (outcome.failure != nullptr) report_system_error(*outcome.failure, kConsoleInput);
      report_error(ErrorReport(kIntegerRange,
                               {Param::of_pieces(&outcome.digits), Param::of_unit(kConsoleInput)}));
    case ReplyStatus::RepeatZero: {
      const ImageSource image = stream_console_record();
      report_error(ErrorReport(kInvalidRepeat, {Param::of_unit(kConsoleInput)}).with_image(&image));
    }
  }
}

}  // namespace metmod
