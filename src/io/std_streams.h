// std_streams.h - the process's standard streams in text mode, and the
// console window. Nothing here reports errors: callers learn of a failure
// from the result and decide what it means.
#pragma once
#include <cstddef>

#include "sys/sys.h"

namespace metmod {

constexpr int kStdIn = 0;
constexpr int kStdOut = 1;
constexpr int kStdErr = 2;

// Tests the three standard streams. A closed one is reserved so that no file
// opened later takes its number, and stays unusable.
void test_standard_streams();
bool stream_usable(int stream);

// --- standard input: one buffered reader shared by every console read.

enum class LineRead { Piece, End };

// Reads the next piece of a line into `dst`, at most `capacity` bytes, and
// sets `*length` and `*ends_line`. The LF is consumed and not stored; a NUL
// ends the line early and the rest of that line is dropped. A line longer
// than `capacity` comes in several pieces; a piece that fills `capacity` and
// is followed by the LF ends the line. End comes only before the first byte
// of a line; a failed read counts as the end.
LineRead read_stdin_piece(char* dst, std::size_t capacity, std::size_t* length, bool* ends_line);

// Drops the rest of the current standard-input line, its LF included.
void drop_stdin_line();

// How the input's names are encoded, known from its first read on: the
// letters typed at a console, a byte-order mark, UTF-8 beyond ASCII, else
// the system's own code page where names may be in it.
sys::TextEncoding stdin_encoding();

// --- standard output: buffered unless made unbuffered.

// Adds bytes; when unbuffered they are written at once. False when the
// stream refused bytes or took fewer than given; the stream then drops
// everything and refuses from then on.
bool stdout_write(const char* data, std::size_t length);
bool stdout_flush();
void stdout_set_unbuffered();
// Writes out what is pending, then swallows every later byte; false when
// the stream refused the pending ones.
bool stdout_detach();
// The same, dropping what is pending.
void stdout_drop();
bool stdout_failed();

// --- standard error: unbuffered, text in `encoding` (a console shows its
// letters). False when refused or short.
bool stderr_write(const char* data, std::size_t length, sys::TextEncoding encoding);

// --- the console window (/dev/tty, CONOUT$), bypassing the standard
// streams, for the last-resort reports. With no console nothing is written
// and the result is false.
bool write_to_console_window(const char* data, std::size_t length,
                             sys::TextEncoding encoding = sys::TextEncoding::SystemPage);
// One line and its line end.
void write_line_to_console_window(const char* data, std::size_t length);

}  // namespace metmod
