// unit_table.h - the unit record and its lookup by number: the bottom of io,
// below every other file here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/content_digest.h"
#include "sys/sys.h"

namespace metmod {

constexpr std::size_t kBlockSize = 8192;      // transfer buffer of a file unit
constexpr std::size_t kOtherBlockSize = 512;  // ... of a file of kind "other"
constexpr std::size_t kWindowSize = 64;       // columns a layout may ask for at once
constexpr int kSlotCount = 100;               // units 0..99 live in the table

constexpr int32_t kErrorUnit = 0;
constexpr int32_t kInputUnit = 1;
constexpr int32_t kOutputUnit = 2;
constexpr int32_t kConsoleInput = 5;
constexpr int32_t kConsoleOutput = 6;

enum class Binding : uint8_t { None, StdIn, StdOut, StdErr };
enum class FileKind : uint8_t { Unknown, Regular, Pipe, CharacterDevice, Other };

// How far a record image has been handed out (transport.cpp).
enum class ImageStage : uint8_t { Head, Piece, Further };

struct Unit;

// Reading a file unit (transport.cpp). The unread bytes are
// buffer[read_pos, read_end). The current record's piece in the buffer is
// [read_pos, piece_end); when piece_lf is set the record ends with it.
// head_len bytes of the record came from earlier blocks and are kept in
// `window`.
struct ReadState {
  std::size_t read_end;
  std::size_t read_pos;
  std::size_t piece_end;
  std::size_t piece_next;  // where the next piece or record begins
  std::size_t head_len;
  std::size_t as_read;  // buffer[0, as_read) is the block as read; after it, CRs were removed
  bool piece_lf;
  bool end_marked;  // the data ends at read_end: the file's end read, or its end mark met
  ImageStage image_stage;
  uint64_t block_offset;  // file offset of the block in the buffer
  std::size_t block_raw;  // its length as read, before text-mode filtering
  // Every block as read goes into *digest while it is set: into
  // first_reads from the file's open until an output is opened for another
  // file, and in place into the replacement's, which takes them over.
  ContentDigest* digest;
  ContentDigest first_reads;
  char window[kWindowSize];
};

// Writing a file unit (transport.cpp): the buffer holds the next bytes at
// file offset file_pos.
struct WriteState {
  std::size_t write_pos;
  uint64_t file_pos;
  uint64_t written_end;  // file offset after the last byte stored
  uint64_t whole_end;    // file offset after the last whole record stored
};

// In-place conversion (replacement.cpp): output goes to a replacement file
// while `source` reads the original, kept open in original_fd. The states
// and the ways of the commit: doc/ARCHITECTURE.md.
struct Replacement {
  char* temp_path;    // the replacement, set while it is to be removed at an end
  char* target_path;  // the file converted, as its name resolves
  Unit* source;
  sys::Handle original_fd;
  sys::Handle folder;  // the replacement's folder, to remove it through
  bool ready;          // written and flushed: waits for the normal end
  bool grown;          // the commit took room past the original's end
  // The commit may have changed the original's bytes: from here on the
  // replacement is kept as the one whole copy of the converted file.
  bool original_changing;
  // The original as the source opened it: when the commit comes, it must
  // still be that file, unchanged, under the name, and hold the bytes that
  // `digest` took as they were read and copied.
  sys::FileInfo original;
  sys::FileAbilities abilities;
  ContentDigest digest;
};

struct Unit {
  int32_t number;
  FileKind kind;
  bool connected;
  bool is_directory;  // what the connect found under the name
  bool opened;
  bool buffered;
  bool written;  // this unit has stored bytes in its file
  bool failed;   // a transfer failed: only cleanup is left to do

  sys::Handle fd;
  sys::FileInfo named_as;  // what the name named at the connect, when `named`
  bool named;
  sys::FileInfo opened_as;  // the file as it was when opened for transfer
  char* path;               // the name as the file system receives it (NUL-ended)

  char* buffer;
  std::size_t buffer_size;
  ReadState in;
  WriteState out;
  Replacement replacement;

  // Console units (console_units.cpp).
  Binding binding;  // set by bind_console_units
  bool line_open;   // not on a character device: a line end is owed

  Unit* next;  // units above 99, in order of first use
};

// Returns the record of unit `number`, creating it zero-filled on first use.
Unit& find_or_create_unit(int32_t number);

// Returns the record of `number` if it was ever used, else null.
Unit* find_unit(int32_t number);

// Calls `fn` on every unit in use, slots first, then the list.
template <class Fn>
void for_each_unit(Fn fn);

namespace detail {
extern Unit* g_slots[kSlotCount];
extern Unit* g_list;
}  // namespace detail

template <class Fn>
void for_each_unit(Fn fn) {
  for (Unit* u : detail::g_slots)
    if (u != nullptr) fn(*u);
  for (Unit* u = detail::g_list; u != nullptr; u = u->next) fn(*u);
}

}  // namespace metmod
