// monitor.cpp - report_error, end_normally and the ends of the run.
#include "diag/monitor.h"

#include <cstring>
#include <initializer_list>

#include "diag/error_table.h"
#include "diag/own_executable.h"
#include "io/connect.h"
#include "io/console_units.h"
#include "io/std_streams.h"
#include "sys/sys.h"

namespace metmod {
namespace {

EndHook g_end_hook = nullptr;
int g_highest_level = 0;
bool g_fault_ending = false;
bool g_reported = false;  // a diagnostic of this run has been written

bool console_put(void*, const char* data, std::size_t length) {
  write_to_console_window(data, length);
  return true;
}

bool write_record_image(const ErrorReport& report) {
  const Sink sink = make_error_sink();
  if (report.has_offset) {
    char line[96];
    static const char kLead[] = "(the relative position causing an error in a record = ";
    std::size_t length = sizeof kLead - 1;
    std::memcpy(line, kLead, length);
    length += format_decimal(report.offset, line + length);
    line[length++] = ' ';
    line[length++] = ')';
    if (!write_error_line(line, length)) return false;
  }
  begin_error_record(report.image->encoding);
  const char* piece;
  std::size_t piece_length;
  while (report.image->next(report.image->context, &piece, &piece_length))
    if (piece_length != 0 && !sink.write(piece, piece_length)) return false;
  if (!end_error_record()) return false;
  if (report.has_offset) {
    begin_error_record();
    char blanks[64];
    std::memset(blanks, ' ', sizeof blanks);
    for (std::size_t left = report.offset; left != 0;) {
      std::size_t take = left < sizeof blanks ? left : sizeof blanks;
      if (!sink.write(blanks, take)) return false;
      left -= take;
    }
    if (!sink.write("?", 1) || !end_error_record()) return false;
  }
  return true;
}

// False as soon as the error unit refuses bytes.
bool write_report(const ErrorReport& report) {
  prepare_diagnostic_display();
  begin_error_record();
  if (!format_diagnostic(report, make_error_sink()) || !end_error_record()) return false;
  if (report.image != nullptr && !write_record_image(report)) return false;
  if (own_executable_readable() && !write_error_line(kLocationLine, kLocationLineLength))
    return false;
  return true;
}

[[noreturn]] void finish_run(int status) {
  close_all_units(status == 0 && !g_fault_ending ? RunEnd::Normal : RunEnd::AfterError);
  if (!stdout_failed()) stdout_flush();
  const int exit_status = g_fault_ending ? 240 : status;
  if (g_end_hook != nullptr) g_end_hook(exit_status);
  sys::exit_process(exit_status);
}

void raise_level(int number) {
  const ErrorEntry* entry = find_error(number);
  int level = entry != nullptr ? static_cast<int>(entry->level) : 16;
  if (level > g_highest_level) g_highest_level = level;
}

// True for the console output refusing the prompts or their line end.
bool is_console_output_error(const ErrorReport& report) {
  return report.number == kIoError && report.param_count == 2 &&
         report.params[1].kind == Param::Kind::Unit && report.params[1].unit == kConsoleOutput;
}

}  // namespace

void start_up() {
  sys::use_default_floating_point();
  g_highest_level = 0;
}

void set_end_hook(EndHook hook) { g_end_hook = hook; }

void report_error(const ErrorReport& report) {
  // After a diagnostic, standard output refusing the prompts' last bytes
  // (on the same full disk, say) adds nothing the user needs: the run goes
  // on ending with the status it has.
  if (g_reported && is_console_output_error(report)) finish_run(g_highest_level);
  raise_level(report.number);
  // An error met while closing after an earlier one is reported as well:
  // it tells of records that may not have reached their file.
  g_reported = true;
  const bool written = write_report(report);
  finish_diagnostic_display();
  if (!written) {
    // The error unit cannot take the diagnostic: say so on the console.
    abandon_error_unit();
    const Sink console{console_put, nullptr};
    format_diagnostic(report, console);
    write_to_console_window("\n", 1);
    static const char kCause[] = "C library=fwrite";
    const ErrorReport failure(
        kIoError, {Param::of_text(kCause, sizeof kCause - 1), Param::of_unit(kErrorUnit)});
    format_diagnostic(failure, console);
    write_to_console_window("\n", 1);
    static const char kLast[] =
        "An error was detected in the standard error output file (unit= 0).";
    write_line_to_console_window(kLast, sizeof kLast - 1);
    g_highest_level = 16;
  }
  finish_run(g_highest_level);
}

void report_unit_error(int number, int32_t unit) {
  report_error(ErrorReport(number, {Param::of_unit(unit)}));
}

namespace {

// Error 22 with its cause text, built from pieces.
[[noreturn]] void report_io_error(std::initializer_list<const char*> pieces, unsigned error_number,
                                  bool with_error_number, int32_t unit) {
  char cause[96];
  std::size_t length = 0;
  for (const char* piece : pieces) {
    const std::size_t piece_length = std::strlen(piece);
    std::memcpy(cause + length, piece, piece_length);
    length += piece_length;
  }
  if (with_error_number) length += format_decimal(error_number % 1000, cause + length);
  report_error(ErrorReport(kIoError, {Param::of_text(cause, length), Param::of_unit(unit)}));
}

}  // namespace

void report_system_error(const sys::Failure& failure, int32_t unit) {
  // Only the last three digits of the error number are shown.
  const unsigned shown = static_cast<unsigned>(failure.error < 0 ? -failure.error : failure.error);
  report_io_error({"system call=", failure.call, ", errno="}, shown, true, unit);
}

void report_io_cause(const char* cause, int32_t unit) { report_io_error({cause}, 0, false, unit); }

void report_library_error(const char* function, int32_t unit) {
  report_io_error({"C library=", function}, 0, false, unit);
}

void end_normally() { finish_run(0); }

void end_after_fault() {
  g_fault_ending = true;
  finish_run(240);
}

void memory_exhausted() {
  static const char kLine[] =
      "jwe0911i-u A work area cannot be reserved because of insufficient area. ";
  write_line_to_console_window(kLine, sizeof kLine - 1);
  sys::exit_process(16);
}

}  // namespace metmod
