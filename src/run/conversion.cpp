// conversion.cpp - the run: dialogue, connects, header, record loop and
// budget, disconnects.
#include "run/conversion.h"

#include <cstdint>
#include <cstring>

#include "diag/monitor.h"
#include "io/connect.h"
#include "io/dialogue.h"
#include "io/unit_table.h"
#include "run/met_records.h"

namespace metmod {
namespace {

constexpr std::size_t kNameLength = 11;
constexpr int32_t kRecordBudget = 300000;
constexpr float kCapValue = 320.0f;

// Lives for the whole run; texts hold NUL characters until filled.
struct RunState {
  char input_name[kNameLength * kLetterBytesMost];
  char output_name[kNameLength * kLetterBytesMost];
  std::size_t input_name_bytes;  // its kNameLength letters
  std::size_t output_name_bytes;
  char header_text[kTextWidth];
  char record_prefix[kTextWidth];
  char cap_fields[kDataFieldsAndEnd];  // both fields edited, and the line end
  int32_t record_budget;
};
RunState g_run;

}  // namespace

void run_conversion() {
  start_up();
  write_prompt(" Name of Input Met file: ");
  g_run.input_name_bytes = g_run.output_name_bytes = kNameLength;
  read_reply(g_run.input_name, kNameLength, &g_run.input_name_bytes);
  write_prompt(" Name of Modified Met file: ");
  read_reply(g_run.output_name, kNameLength, &g_run.output_name_bytes);

  // Both names are read before either file is touched.
  convert_met_files(g_run.input_name, g_run.input_name_bytes, g_run.output_name,
                    g_run.output_name_bytes);
}

void convert_met_files(const char* input_name, std::size_t input_bytes, const char* output_name,
                       std::size_t output_bytes) {
  connect_unit(kInputUnit, input_name, input_bytes);
  connect_unit(kOutputUnit, output_name, output_bytes);
  Unit& input = find_or_create_unit(kInputUnit);
  Unit& output = find_or_create_unit(kOutputUnit);

  read_header_record(input, g_run.header_text);
  write_header_record(output, g_run.header_text);

  // Every data record is written with the same values: edited once.
  edit_numeric_field(kCapValue, g_run.cap_fields);
  edit_numeric_field(kCapValue, g_run.cap_fields + kNumericWidth);
  std::memcpy(g_run.cap_fields + 2 * kNumericWidth, kLineEnd, kLineEndLength);

  // Record by record; the records that lie whole in the input's block are
  // taken as one run, then one goes the general way.
  g_run.record_budget = kRecordBudget;
  for (;;) {
    g_run.record_budget -=
        convert_records_in_block(input, output, g_run.cap_fields, g_run.record_budget);
    if (g_run.record_budget == 0) break;  // the next record is never fetched
    const char* prefix = read_data_record(input, g_run.record_prefix);
    if (prefix == nullptr) break;
    write_data_record(output, prefix, g_run.cap_fields);
    if (--g_run.record_budget == 0) break;
  }

  disconnect_unit(kInputUnit);
  disconnect_unit(kOutputUnit);
  // Converted in place, the file is still the original here: the
  // replacement takes its place inside end_normally, once the console has
  // had its last flush.
  end_normally();
}

}  // namespace metmod
