// console_units.cpp - the console units and their line-open state.
#include "io/console_units.h"

#include <cstring>

#include "diag/error_table.h"
#include "diag/monitor.h"
#include "io/std_streams.h"

namespace metmod {
namespace {

bool g_terminal_line_open = false;  // shared by every unit on a terminal

// Each ready flag is set at its unit's first use and not cleared again, so whether a stream is a
// terminal is settled once and holds for the rest of the run.
struct ConsoleState {
  bool input_ready = false;
  // Starting as a piece that ends its line means finish_console_read, called before any fetch, has
  // nothing to drop.
  LinePiece current{nullptr, 0, true};
  ImageStage image_stage = ImageStage::Head;

  bool output_ready = false;
  bool output_terminal = false;
  sys::FileInfo output_file{};  // what standard output writes, when a regular file

  bool error_ready = false;
  bool error_terminal = false;
  bool error_abandoned = false;
  // Of the error unit's current record (a console shows its letters).
  sys::TextEncoding error_encoding = sys::TextEncoding::SystemPage;
};
ConsoleState g_console;

// The console units' buffers, in zeroed memory: a run touches only the
// pages it uses.
char g_console_input[kBlockSize];
// apply_carriage_control puts at most two control bytes in front of length - 1 text bytes, and
// emit_console_record caps the length at kBlockSize, so at most kBlockSize + 1 bytes land here.
char g_console_output[kBlockSize + 2];

// Message box mode: the error unit's records collected for one box. Fixed
// room, since a fault handler may fill it; what does not fit is left out.
struct CollectedRecords {
  bool active = false;
  char text[8192] = {};
  std::size_t length = 0;
};
CollectedRecords g_collected;

// First use of the console output unit.
Unit& console_output() {
  Unit& u = find_or_create_unit(kConsoleOutput);
  if (!g_console.output_ready) {
    g_console.output_ready = true;
    sys::FileInfo info{};
    if (u.binding == Binding::StdOut && !sys::query_file(kStdOut, &info)) {
      g_console.output_terminal = info.type == sys::FileType::CharacterDevice;
      if (info.type == sys::FileType::Regular) g_console.output_file = info;
    }
    u.kind = g_console.output_terminal ? FileKind::CharacterDevice : FileKind::Other;
    if (g_console.output_terminal) {
      // Bytes already buffered go out before buffering is switched off, so they keep their place
      // ahead of the first record.
      if (!stdout_flush()) report_library_error("fwrite", kConsoleOutput);
      stdout_set_unbuffered();
    }
  }
  return u;
}

bool line_open_for(const Unit& u) {
  return g_console.output_terminal ? g_terminal_line_open : u.line_open;
}

void set_line_open(Unit& u, bool open) {
  if (g_console.output_terminal)
    g_terminal_line_open = open;
  else
    u.line_open = open;
}

// The first call hands out the piece already held; later ones read on from standard input until a
// piece ends the line or the input ends. Each read reuses g_console_input, so a piece must be used
// up before the next is asked for. Updating `current` on the way lets finish_console_read know how
// much of the line is left.
bool console_image_next(void*, const char** data, std::size_t* length) {
  if (g_console.image_stage == ImageStage::Head) {
    g_console.image_stage = ImageStage::Further;
    *data = g_console.current.data;
    *length = g_console.current.length;
    return true;
  }
  if (g_console.current.ends_line) return false;
  std::size_t n = 0;
  bool ends = true;
  if (read_stdin_piece(g_console_input, kConsolePieceLength, &n, &ends) == LineRead::End)
    return false;
  g_console.current = {g_console_input, n, ends, stdin_encoding()};
  *data = g_console.current.data;
  *length = n;
  return true;
}

bool error_sink_put(void*, const char* data, std::size_t length) {
  if (g_console.error_abandoned) return false;
  if (g_collected.active) {
    // One byte stays free for the NUL that collected_records adds. With 8190 bytes held the room
    // is 1, so a piece of 5 bytes keeps its first byte and the call still reports success.
    const std::size_t room = sizeof g_collected.text - 1 - g_collected.length;
    const std::size_t take = length < room ? length : room;
    std::memcpy(g_collected.text + g_collected.length, data, take);
    g_collected.length += take;
    return true;
  }
  Unit* u = find_unit(kErrorUnit);
  if (u != nullptr && u->binding == Binding::StdErr)
    return stderr_write(data, length, g_console.error_encoding);
  // No usable standard error: diagnostics go to the console window.
  write_to_console_window(data, length, g_console.error_encoding);
  return true;
}

}  // namespace

void write_standard_output(const char* data, std::size_t length) {
  if (stdout_failed()) return;
  if (!stdout_write(data, length)) report_library_error("fwrite", kConsoleOutput);
}

bool standard_output_writes(const sys::FileInfo& file) {
  // This is filled in by console_output at its first use, and only for a regular file. Device and
  // inode together identify the file, whatever name it was opened by.
  const sys::FileInfo& out = g_console.output_file;
  return out.type == sys::FileType::Regular && out.device == file.device && out.inode == file.inode;
}

void drop_standard_output() { stdout_drop(); }

bool standard_error_writes(const sys::FileInfo& file) {
  sys::FileInfo err;
  const Unit* u = find_unit(kErrorUnit);
  // The query has to come before the comparisons: `err` holds nothing until it succeeds.
  return u != nullptr && u->binding == Binding::StdErr && !sys::query_file(kStdErr, &err) &&
         err.type == sys::FileType::Regular && err.device == file.device && err.inode == file.inode;
}

// Without the binding, error_sink_put falls through to the console window, and end_console_lines
// passes the unit over.
void divert_error_unit() { find_or_create_unit(kErrorUnit).binding = Binding::None; }

void yield_standard_output(const sys::FileInfo& file) {
  if (!standard_output_writes(file)) return;
  if (!stdout_detach()) report_library_error("fwrite", kConsoleOutput);
}

void bind_console_units() {
  static constexpr struct {
    int32_t unit;
    int stream;
    Binding binding;
  } kBindings[] = {{kErrorUnit, kStdErr, Binding::StdErr},
                   {kConsoleInput, kStdIn, Binding::StdIn},
                   {kConsoleOutput, kStdOut, Binding::StdOut}};
  for (const auto& b : kBindings) {
    Unit& u = find_or_create_unit(b.unit);
    // A stream that fails the test still gets its unit, only without this binding: output records
    // are then skipped and a read counts as end of input.
    if (stream_usable(b.stream)) u.binding = b.binding;
  }
}

LinePiece fetch_console_record() {
  Unit& u = find_or_create_unit(kConsoleInput);
  if (!g_console.input_ready) {
    g_console.input_ready = true;
    u.kind = sys::is_character_device(kStdIn) ? FileKind::CharacterDevice : FileKind::Other;
  }
  std::size_t n = 0;
  bool ends = true;
  if (u.binding != Binding::StdIn ||
      read_stdin_piece(g_console_input, kConsolePieceLength, &n, &ends) == LineRead::End) {
    report_unit_error(kEndOfFile, kConsoleInput);
  }
  g_console.current = {g_console_input, n, ends, stdin_encoding()};
  // An image of this record must start with the piece just fetched.
  g_console.image_stage = ImageStage::Head;
  return g_console.current;
}

void finish_console_read() {
  if (!g_console.current.ends_line) drop_stdin_line();
  // Marking the line as ended keeps a second call from dropping the line after it.
  g_console.current.ends_line = true;
}

ImageSource stream_console_record() {
  g_console.image_stage = ImageStage::Head;
  return {console_image_next, nullptr, stdin_encoding()};
}

// A line end is written in front of the next record, not after its own, so the result depends on
// whether a line is open. "0AB" becomes "\n\nAB" on an open line, the full length + 1 bytes, and
// "\nAB" otherwise.
std::size_t apply_carriage_control(const char* record, std::size_t length, bool line_open,
                                   bool terminal, char* out) {
  if (length == 0) {
    if (!line_open) return 0;
    out[0] = '\n';  // nothing to show but the line end owed
    return 1;
  }
  const char control = record[0];
  std::size_t used = 0;
  if (line_open) {
    switch (control) {
      case '0':
        out[used++] = '\n';
        out[used++] = '\n';
        break;
      case '1':
        out[used++] = '\n';
        out[used++] = '\f';
        break;
      // Only a carriage return, so the record overprints the open line.
      case '+': out[used++] = '\r'; break;
      case '\n':
        out[used++] = '\n';
        out[used++] = '\n';
        break;
      // The first character is dropped even when it is no known control: "XYZ" gives "\nYZ".
      default: out[used++] = '\n'; break;
    }
  } else if (length == 1) {
    // With no line open, a lone character is shown as it is: "0" prints 0 rather than a blank
    // line. The copy below then adds nothing.
    out[used++] = control;
  } else {
    switch (control) {
      case '0': out[used++] = '\n'; break;
      case '1': out[used++] = '\f'; break;
      default:
        if (terminal) out[used++] = '\r';
        break;
    }
  }
  std::memcpy(out + used, record + 1, length - 1);
  return used + length - 1;
}

void emit_console_record(const char* record, std::size_t length) {
  Unit& u = console_output();
  if (u.binding != Binding::StdOut) return;  // no standard output: nothing to show
  if (length > kBlockSize) length = kBlockSize;
  std::size_t bytes = apply_carriage_control(record, length, line_open_for(u),
                                             g_console.output_terminal, g_console_output);
  write_standard_output(g_console_output, bytes);
  // The record's own line end is still owed; the next record or end_console_lines writes it.
  set_line_open(u, true);
}

void begin_error_record(sys::TextEncoding encoding) {
  g_console.error_encoding = encoding;
  Unit& u = find_or_create_unit(kErrorUnit);
  if (!g_console.error_ready) {
    g_console.error_ready = true;
    g_console.error_terminal = u.binding == Binding::StdErr && sys::is_character_device(kStdErr);
    u.kind = g_console.error_terminal ? FileKind::CharacterDevice : FileKind::Other;
  }
  if (g_console.error_terminal && g_console.output_terminal && g_terminal_line_open) {
    // Cleared first, as the line end follows at once. The result of the direct write is ignored,
    // so a refusal here does not raise a second report while a diagnostic is being written.
    g_terminal_line_open = false;
    stdout_write("\n", 1);  // the diagnostic starts on a line of its own
  }
}

Sink make_error_sink() { return {error_sink_put, nullptr}; }

bool end_error_record() { return error_sink_put(nullptr, "\n", 1); }

bool write_error_line(const char* data, std::size_t length) {
  begin_error_record();
  // No line end is tried once the text has been refused.
  return make_error_sink().write(data, length) && end_error_record();
}

void abandon_error_unit() { g_console.error_abandoned = true; }

void collect_error_records() { g_collected.active = true; }

const char* collected_records() {
  g_collected.text[g_collected.length] = '\0';
  return g_collected.text;
}

void show_collected_records(const char* caption) {
  if (!g_collected.active || g_collected.length == 0) return;
  sys::show_message_box(collected_records(), caption);
  // Emptying the text keeps a second call from showing the same box again; collecting itself stays
  // on.
  g_collected.length = 0;
}

void end_console_lines(Unit& u) {
  if (u.binding == Binding::None) return;
  const bool terminal = u.kind == FileKind::CharacterDevice;
  const bool read_only = u.number == kConsoleInput;
  // The terminal flag is shared, so the first unit to pay clears the debt for the others. When
  // units 6 and 0 are both on a terminal, closing unit 6 writes the line end and unit 0 then owes
  // nothing through that flag.
  const bool owed = u.line_open || (terminal && !read_only && g_terminal_line_open);
  if (owed) {
    // Both flags are cleared before the write: if it fails and the closing runs again, no line end
    // is owed any more.
    u.line_open = false;
    if (terminal) g_terminal_line_open = false;
    if (u.number == kConsoleOutput)
      write_standard_output("\n", 1);
    else if (u.number == kErrorUnit)
      end_error_record();
  }
  // The check for an earlier failure keeps a stream already reported from being reported again.
  if (u.number == kConsoleOutput && !terminal && !stdout_failed() && !stdout_flush())
    report_library_error("fwrite", kConsoleOutput);
}

}  // namespace metmod
