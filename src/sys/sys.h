// sys.h - the platform seam: every call into the operating system. One
// source per platform implements it (posix.cpp, win32.cpp); nothing else
// includes an operating-system header.
//
// A function that can fail says what failed: the call it made, by the name
// the diagnostics show, and the platform C runtime's errno value. Interrupted
// calls are retried inside. Nothing here reports, prints or allocates.
//
// Every call into the system passes one check first (fault_hook.h): in a
// test build that check can fail the call or end the process at it; in
// every other build it is nothing at all.
#pragma once
#include <cstddef>
#include <cstdint>

namespace metmod::sys {

// An open file: a C runtime file descriptor on both platforms.
using Handle = int;
constexpr Handle kNoHandle = -1;

constexpr std::size_t kPathCapacity = 4096;  // room for any path we build

// The call that was made, as diagnostics name it ("open", "ftruncate"), and
// its error number: 0 when it succeeded.
struct Failure {
  const char* call;
  int error;
  explicit operator bool() const { return error != 0; }
};

// A read or a write: the bytes moved (0 at the end of a file, or when
// nothing was stored), or -1 with the failure. `failure.call` always names
// the call.
struct Transfer {
  long count;
  Failure failure;
};

enum class FileType : uint8_t { Regular, Fifo, CharacterDevice, Directory, Other };

struct FileInfo {
  FileType type;
  uint64_t size;
  uint64_t device;
  uint64_t inode;
  uint64_t links;
  uint64_t block_size;  // the file system's unit of allocation for it
  // When its bytes (modified) and its bytes or attributes (changed) last
  // changed, in the platform's finest unit: equal stamps, the same file.
  int64_t modified;
  int64_t changed;
  uint32_t mode;  // permission bits, set-ID bits included (0 on Windows)
};

// --- names
//
// A name comes from standard input as bytes in one of two encodings, and
// the dialogue keeps it so (its diagnostics show the bytes as they came).
// At the connect it becomes a path: every path given to these functions or
// made by them is UTF-8 on Windows, which turns it into the system's
// letters (the wide calls), and bytes as they are elsewhere.

enum class TextEncoding : uint8_t {
  Utf8,        // UTF-8; on Linux any bytes, taken as they are
  SystemPage,  // Windows: the ANSI code page (one or two bytes a letter)
};

// True where names from a file or a pipe without a byte-order mark may be
// in the system's own code page rather than UTF-8: Windows, unless its
// ANSI code page is UTF-8.
bool names_may_be_in_system_page();

// How many bytes the letter that begins with `first` takes in `encoding`
// (a lead byte of a two-byte page: two), and whether `next` can be one of
// its later bytes; a name is cut between letters, never inside one.
std::size_t letter_length(unsigned char first, TextEncoding encoding);
bool continues_letter(unsigned char next, TextEncoding encoding);

// UTF-8's rule, which the platforms share: a byte that begins no UTF-8
// letter (one past its first, or never used) is a letter alone.
inline std::size_t utf8_letter_length(unsigned char first) {
  if (first >= 0xF0 && first < 0xF5) return 4;
  if (first >= 0xE0 && first < 0xF0) return 3;
  if (first >= 0xC2 && first < 0xE0) return 2;
  return 1;
}
inline bool utf8_continues_letter(unsigned char next) { return (next & 0xC0) == 0x80; }

// The letters of UTF-16 text, units[0, count), as UTF-8 (a lone surrogate
// as '?'). `out` holds at least 3 * count bytes; returns the bytes made.
inline std::size_t text_from_utf16(const uint16_t* units, std::size_t count, char* out) {
  std::size_t made = 0;
  for (std::size_t i = 0; i < count; ++i) {
    uint32_t letter = units[i];
    if (letter >= 0xD800 && letter < 0xE000) {
      const bool paired =
          letter < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000;
      if (!paired) {
        out[made++] = '?';
        continue;
      }
      letter = 0x10000 + ((letter - 0xD800) << 10) + (units[++i] - 0xDC00u);
    }
    if (letter < 0x80) {
      out[made++] = static_cast<char>(letter);
    } else if (letter < 0x800) {
      out[made++] = static_cast<char>(0xC0 | (letter >> 6));
      out[made++] = static_cast<char>(0x80 | (letter & 0x3F));
    } else if (letter < 0x10000) {
      out[made++] = static_cast<char>(0xE0 | (letter >> 12));
      out[made++] = static_cast<char>(0x80 | ((letter >> 6) & 0x3F));
      out[made++] = static_cast<char>(0x80 | (letter & 0x3F));
    } else {
      out[made++] = static_cast<char>(0xF0 | (letter >> 18));
      out[made++] = static_cast<char>(0x80 | ((letter >> 12) & 0x3F));
      out[made++] = static_cast<char>(0x80 | ((letter >> 6) & 0x3F));
      out[made++] = static_cast<char>(0x80 | (letter & 0x3F));
    }
  }
  return made;
}

// What becomes of a name's bytes as a path.
enum class NameLetters : uint8_t {
  Path,         // made, NUL-ended, into `out`
  NoLetters,    // the bytes are no letters of their encoding
  TwoReadings,  // legacy bytes that the console's code page (the OEM page
                // without a console) reads as other letters than the ANSI
                // page: which were meant cannot be told
};
// `bytes[0, n)` in `encoding` as a path, into `out` (`capacity` bytes,
// room for four a letter and a NUL), `*length` its bytes (a NUL among them
// stays).
NameLetters path_from_name(const char* bytes, std::size_t n, TextEncoding encoding, char* out,
                           std::size_t capacity, std::size_t* length);

// True when `name` names one of the devices that Windows reserves in every
// folder (CON, CONIN$, CONOUT$, PRN, AUX, COM0-COM9, LPT0-LPT9 and COM or
// LPT with a superscript 1, 2 or 3, in any case, with or without an
// extension or a colon, trailing dots and blanks ignored), as the last
// part of its path once "." and ".." are taken as the system takes them:
// such a name is no met file. NUL, where writing may be meant, is not among them. Never on
// Linux, whose devices have paths of their own.
bool names_a_device(const char* name);

// What `path` names, following links.
Failure query_name(const char* path, FileInfo* info);
// True for a name that is used as it stands, not joined to the current
// directory: one that does not depend on it, and on Windows also a name on
// another drive's own current directory ("C:obs.met"), which only the
// system can resolve.
bool is_absolute(const char* path);
// The character that joins a directory and a name.
char path_separator();
// The current directory, NUL-ended, into `out` (kPathCapacity bytes). Its
// failure is a C library function's ("getcwd").
Failure current_directory(char* out);
// The name with every link and relative step resolved, into `out`.
Failure resolve_name(const char* path, char* out);

// --- files

// Creates `path` empty (0664 under the permission mask) and closes it.
Failure create_empty_file(const char* path);

enum class Access : uint8_t { ReadWrite, ReadOnly, WriteOnly };

// Opens an existing file in binary mode, shared with other processes, not
// inherited by child processes.
Failure open_file(const char* path, Access access, Handle* out);
Failure query_file(Handle file, FileInfo* info);

Transfer read_file(Handle file, char* buffer, std::size_t length);
Transfer write_file(Handle file, const char* data, std::size_t length);
// The same at an absolute offset, leaving the file position alone.
Transfer read_file_at(Handle file, char* buffer, std::size_t length, uint64_t offset);
Transfer write_file_at(Handle file, const char* data, std::size_t length, uint64_t offset);

Failure cut_file(Handle file, uint64_t length);
// Copies `from`'s bytes [offset, offset + length) into `to` at the same
// offset inside the system, without passing them through the process,
// stopping early at the end of `from` (error 0). `*copied` is what was
// stored in `to`. `*inside` false, with nothing copied, where the system
// cannot copy between these two files (another file system, no such call):
// the caller copies them itself.
Failure copy_inside(Handle from, Handle to, uint64_t offset, uint64_t length, uint64_t* copied,
                    bool* inside);
// Gives `file` the whole content of `from` by sharing its extents (no room
// needed): the commit's clone, only where FileAbilities::can_clone says
// so. `file` may be left longer than `from`. A failure may have shared
// some extents already.
Failure share_contents(Handle file, Handle from);
// The same for `from`'s bytes [offset, offset + length), given to `file`
// at the same offset; `length` 0 takes them to the end of `from`. Only
// whole blocks are shared, save a range that ends at the end of `from` and
// at or past the end of `file`.
Failure share_range(Handle file, Handle from, uint64_t offset, uint64_t length);
// Makes sure that writing the file's first `length` bytes needs no room
// that is not already the file's: they are allocated, and shared with no
// other file, the file's size unchanged. Only where
// FileAbilities::can_reserve says so; room taken past the end stays until
// the file is cut to its length.
Failure reserve_space(Handle file, uint64_t length);
Failure sync_file(Handle file);
Failure close_file(Handle file);
Failure remove_file(const char* path);
// Gives the file these permission bits (FileInfo::mode) again.
Failure set_mode(Handle file, uint32_t mode);
// Gives the file its time of last change (FileInfo::modified) again, its
// bytes being as they were.
Failure set_modified_time(Handle file, int64_t modified);
// From an interrupt handler, where no lock of the runtime may be taken: the
// same as cut_file and remove_file_in, their errors dropped.
void cut_file_now(Handle file, uint64_t length);
void remove_file_now(Handle folder, const char* path);

// Creates a new file from `path_template`, whose name ends in "XXXXXX", for
// reading and writing, readable by its owner only. `*folder` is then a
// handle on the folder that holds it, through which remove_file_in reaches
// it wherever that folder has been moved since (kNoHandle where a folder
// that holds an open file cannot be moved: Windows); the caller closes it.
Failure create_unique_file(char* path_template, Handle* out, Handle* folder);
// Removes `path`, made by create_unique_file, through `folder` when it is
// one, else by its path.
Failure remove_file_in(Handle folder, const char* path);
// Flushes the folder's entries to the disk (the file made in it survives a
// power loss), where the folder could be opened for that.
Failure sync_folder(Handle folder);
// The directory for temporary files, NUL-ended, into `out`.
void temporary_directory(char* out);
// A scratch file that vanishes when it is closed or the process ends.
Failure create_scratch_file(Handle* out);

// --- in place: what a file and its file system allow

// How far a file's device and inode can be trusted to name it. A file
// system that hands on identities from elsewhere (FUSE, network and
// cluster file systems) can show two names of one file two identities and
// two files one; an overlay shows its layers' files under its own device,
// so its identities hold among themselves but not against the files of
// another device, which may be its layers'.
enum class IdentityScope : uint8_t { Everywhere, OwnDevice, Nowhere };
Failure query_identity(Handle file, IdentityScope* scope);

// What an in-place commit into `original` can do, asked once, before the
// first record is written, by queries that change nothing of it.
// `replacement` is the new, empty file made for it by create_unique_file
// (`path`, `folder`): it is given what decides what the two can share (the
// no-copy-on-write flag) and serves the probes, and is left empty.
struct FileAbilities {
  bool identity_reliable;  // its scope is not Nowhere (in place: one device)
  bool holders_visible;    // every other open of the original can be told
  bool can_clone;          // the replacement's extents can be given to it
  bool fresh_copies;       // every overwrite of its bytes takes new room
  bool can_reserve;        // reserve_space works for it, its holes included
  uint64_t block_size;     // its unit of allocation
};
Failure query_abilities(Handle original, Handle replacement, Handle folder, const char* path,
                        FileAbilities* out);

// At the commit, `*original` being this process's only open of the file
// (`path`), and only where `holders_visible`: whether another open of it
// exists. With none, other programs are held off until it is closed: on
// Linux by a write lease (an open elsewhere waits for it), on Windows by
// `*original` opened again sharing nothing (an open elsewhere fails).
enum class Holders : uint8_t { None, Present };
Failure exclude_holders(Handle* original, const char* path, Holders* out);
// Afterwards, before the original is closed: false when another program
// may have opened it meanwhile after all. A lease holds an open off only
// for the system's lease-break time (/proc/sys/fs/lease-break-time), and
// a commit that took longer while an open waited has let it through.
bool holders_stayed_off(Handle original);

// --- standard streams (0, 1, 2)

// Tests the stream; a closed one is reserved so that no file opened later
// takes its number, and stays unusable. Puts a usable one in binary mode.
bool test_stream(int stream);
bool is_character_device(int stream);
// True when reading the stream gives the letters typed at a console, as
// UTF-8 (Windows' console, read as letters): no byte-order mark, no page.
bool reads_typed_letters(int stream);
// Writes `data`, text in `encoding`, to a standard stream: to a console as
// its letters (the console's own code page may be another), elsewhere as
// the bytes they are. A letter cut between two writes goes out whole with
// the second; the count is of `data`'s bytes.
Transfer write_stream_text(int stream, const char* data, std::size_t length, TextEncoding encoding);

// --- the console window, for the last-resort reports: /dev/tty or CONOUT$.
// Opened on first use; false when there is none or it refused bytes.
bool console_window_write(const char* data, std::size_t length, TextEncoding encoding);

// --- the processor

// Floating-point arithmetic rounds to nearest with every exception masked
// and no exception flag raised.
void use_default_floating_point();
// True when both the processor and the system run AVX2 instructions.
bool processor_runs_avx2();

// --- the process

// Refused writes to a pipe without reader, or past a file-size limit,
// become errors of the write instead of ending the process.
void prepare_process();
[[noreturn]] void exit_process(int status);

enum class Fault : uint8_t { AccessViolation, IllegalInstruction, StackOverflow };
using FaultHandler = void (*)(Fault fault);
// Routes processor faults to `handler`, on a stack of its own.
void install_fault_handler(FaultHandler handler);

// Interruption: Ctrl+C, a kill request, a closed terminal or console.
using InterruptHandler = void (*)();
void install_interrupt_handler(InterruptHandler handler);
// From an interrupt handler: ends the process as the interruption itself
// would have without a handler.
[[noreturn]] void end_interrupted();
// Interruptions wait while held (steps that must finish once begun).
void hold_interrupts();
void release_interrupts();

// --- workers: the batch program's processes, one a file

using WorkerId = long;  // the worker's process id

// Before the first worker: refused writes to a pipe without reader become
// errors of the write (prepare_process), the ended workers are ours to wait
// for whatever our starter set, and standard streams that were closed are
// opened on the null device, so that no file of ours takes their numbers
// (Windows: the standard streams in binary mode, as metmod keeps them).
// Returns the streams that were closed, a bit each (1 << stream).
unsigned prepare_workers();
// The processors this process may run on.
unsigned processor_count();
// A scratch file for a worker's diagnostics: as create_scratch_file, else,
// where the folder for temporary files cannot take one, in memory (Linux)
// or hidden in the folder of `output`, which the conversion writes anyway,
// gone as it is closed (Windows).
Failure create_worker_scratch(const char* output, Handle* out);
// True when `path` itself is a symbolic link (Windows: or a junction),
// whether or not it leads to a file.
bool is_link(const char* path);
// `path` with the long name of each part that the system knows by a short
// one too (Windows' 8.3 names: "LONGFI~1.MET"), in `out` (kPathCapacity
// bytes); as it is where there is none, and elsewhere.
void long_name(const char* path, char* out);
// A name as a file system that takes letters without case takes it, in
// `out` (kPathCapacity bytes): A-Z as a-z on Linux, every letter in its
// capital form on Windows. False when it has no letters.
bool fold_name_case(const char* name, char* out);
// True where the system would take `part`, the last part of a name, as
// another name: on Windows one that ends in a dot or a blank (both
// dropped) or holds a colon (a stream of another file); never elsewhere.
bool name_read_otherwise(const char* part);
// True where a program gets the patterns of its command line (*, ?) as
// they were typed, to expand them itself (Windows); elsewhere the shell
// has.
bool expands_own_wildcards();
// Hands each word of the program's command line after its name to `take`,
// as UTF-8 on Windows (the wide command line: every language), as given
// elsewhere.
void for_each_argument(int argc, char** argv, void (*take)(void* context, const char* word),
                       void* context);

// What a worker does: `work(words)`, which never returns, `words` being
// its job (UTF-8, null-ended). Where the system copies a process (Linux)
// the copy runs it; on Windows this program is started again with `words`
// after its name, and its main hands them to the same work.
struct WorkerStart {
  void (*work)(const char* const* words);
  const char* const* words;
};
// Starts a worker with standard input and output on the null device,
// standard error on `diagnostics` and no other file of ours open. Linux: in
// a process group of its own, interruptions held while it starts (the
// work releases them with worker_started). Windows: on the batch's
// console, whose Ctrl+C reaches it as it reaches the batch.
Failure start_worker(const WorkerStart& start, Handle diagnostics, WorkerId* id);
// In a worker, once it handles interruptions itself: what start_worker
// held may come (Linux); nothing was held on Windows.
void worker_started();
// Waits for a worker to end: which, and the status a shell would show (its
// exit status, or 128 and the signal that ended it).
enum class WorkerWait : uint8_t { Ended, Interrupted, NoneLeft };
WorkerWait wait_worker(WorkerId* id, int* status);
// Hands `signal_number` on to a worker; safe in an interrupt handler.
// Windows: nothing (the console hands Ctrl+C to every process on it).
void signal_worker(WorkerId id, int signal_number);
// For a program that waits for workers: an interruption is noted
// (interruption_signal), handed to `hand_on`, and ends a wait_worker; the
// program goes on.
void note_interruptions(InterruptHandler hand_on);
// The signal of the last interruption, 0 when none came (Windows: SIGINT
// for Ctrl+C, SIGBREAK for Ctrl+Break, SIGTERM for a closed console).
int interruption_signal();

// Each entry of a folder but "." and "..", in the order the system gives:
// its name and what it is, links not followed (a link is Other).
using FolderVisitor = void (*)(void* context, const char* name, FileType type);
Failure list_folder(const char* path, FolderVisitor visit, void* context);
// How many columns the terminal on `stream` shows; 0 when it is none, or
// (Windows) a console that takes no escapes.
int terminal_columns(int stream);

// --- the program's own file

// Finds the program's executable from the first word of the command line
// (on Windows with ".exe" appended when it does not end in ".exe" or
// ".EXE"), else through the search path; false when it cannot be found or
// read.
bool own_executable_readable(const char* first_word);

enum class DisplayMode : uint8_t { Console, MessageBox };
// How diagnostics are shown. Windows reads the subsystem field of the
// program's own file: a console program shows them on the console; a
// windowed one, or a file that cannot be found or read, in a message box.
// Elsewhere always the console.
DisplayMode display_mode(const char* first_word);
// Shows `text` in a message box with the information icon; returns once it
// is closed (at once where there is no display).
void show_message_box(const char* text, const char* caption);

}  // namespace metmod::sys
