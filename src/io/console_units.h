// console_units.h - units 0, 5 and 6 on the standard streams: console lines
// as records, carriage control by first character, the owed line end.
#pragma once
#include <cstddef>

#include "diag/diagnostic.h"
#include "io/line_piece.h"
#include "io/unit_table.h"

namespace metmod {

// Creates the records of units 0, 5 and 6, each bound to its standard stream
// when that passed the start-up test. Done at start so that no report,
// not even one from the fault handler, has to obtain memory for them.
void bind_console_units();

// A console line longer than this comes in pieces of this length.
constexpr std::size_t kConsolePieceLength = kBlockSize - 1;

// Fetches the next line (or the next piece of the current line) of the
// console input unit. At the end of input the run ends with error 21 for
// unit 5: console reads have no end-of-file exit.
LinePiece fetch_console_record();

// Drops the rest of the current console line.
void finish_console_read();

// The current console line from its current piece on, for error 185.
ImageSource stream_console_record();

// Writes bytes to standard output as they are (no carriage control, no
// line-open change): the console output unit's stream, not the console
// window. A refusal is error 22 "C library=fwrite" for unit 6,
// reported once: afterwards the stream stays silent, so that ending the run
// cannot run into the same failure again.
void write_standard_output(const char* data, std::size_t length);

// Carriage control by first character: the bytes that stand for a console
// record of `length` (>= 1) bytes, into `out` (room for length + 1), given
// whether a line is open and whether the stream is a terminal. Pure.
std::size_t apply_carriage_control(const char* record, std::size_t length, bool line_open,
                                   bool terminal, char* out);

// A file unit opens `file` for writing. When it is the file that standard
// output writes too (the modified met file named /dev/stdout, or standard
// output sent to it), the prompts written so far go out first and nothing
// after them, so that the records written from the file's start over them
// are never overwritten by console output.
void yield_standard_output(const sys::FileInfo& file);
// True when standard output writes `file`; then drop_standard_output lets
// nothing more reach it, not even what waits in its buffer.
bool standard_output_writes(const sys::FileInfo& file);
void drop_standard_output();
// True when standard error writes `file`; then divert_error_unit sends the
// diagnostics to the console window instead.
bool standard_error_writes(const sys::FileInfo& file);
void divert_error_unit();

// Writes one record to the console output unit; its first character is the
// carriage-control character. Error 22 "C library=fwrite" for unit 6 when
// the stream refuses bytes.
void emit_console_record(const char* record, std::size_t length);

// Error unit: begins a record (ending a terminal line still open on the
// console output unit), takes its bytes, ends it with a line end. The sink
// returns false when the error unit refused bytes. The record's bytes are
// text in `encoding`: a diagnostic's and a met file's in the system's own
// code page, a reply's in the console input's.
void begin_error_record(sys::TextEncoding encoding = sys::TextEncoding::SystemPage);
Sink make_error_sink();
bool end_error_record();
// One whole record of the error unit; false when it refused bytes.
bool write_error_line(const char* data, std::size_t length);
// After a failed diagnostic the error unit is not used again.
void abandon_error_unit();
// Message box mode: from now on the error unit's records, each with its
// line feed, are collected instead of written, and shown in one message box
// with the information icon when the diagnostic is complete.
void collect_error_records();
// What has been collected, NUL-ended: the text of the message box.
const char* collected_records();
void show_collected_records(const char* caption);

// Writes the line end that `u` still owes; flushes a console output unit
// that is not a terminal.
void end_console_lines(Unit& u);

}  // namespace metmod
