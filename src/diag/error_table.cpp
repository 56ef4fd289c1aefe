// error_table.cpp - every error the converter can meet.
#include "diag/error_table.h"

namespace metmod {
namespace {

// Maps each error number to the severity and template that reporting uses. The level's numeric
// value becomes the exit status, so changing one changes what the process returns. Slots fill in
// the order callers pass parameters: kIoError takes the cause first, then the unit. A null message
// makes format_diagnostic return false without writing.
constexpr ErrorEntry kErrors[] = {
    // 19 and 911 print fixed lines of their own (faults.cpp, monitor.cpp).
    {kProcessorFault, ErrorLevel::U, nullptr},
    {kEndOfFile, ErrorLevel::S, "AN ENDFILE RECORD WAS DETECTED IN A [READ] STATEMENT (UNIT=%)."},
    {kIoError, ErrorLevel::S, "AN [I/O] ERROR WAS DETECTED (%, UNIT=%)."},
    {kDirectory, ErrorLevel::E, "AN [I/O] STATEMENT CANNOT BE EXECUTED FOR A DIRECTORY (UNIT=%)."},
    {kInvalidFileName, ErrorLevel::E,
     "THE VALUE OF THE [FILE] SPECIFIER IN AN [OPEN] STATEMENT IS INVALID (UNIT=%)."},
    {kIntegerRange, ErrorLevel::E,
     "INTEGER*1, INTEGER*2 OR INTEGER*4 NUMBER (%)IS OUT OF RANGE (UNIT=%)."},
    {kInvalidDecimal, ErrorLevel::W, "INVALID DECIMAL CHARACTER [%] WAS DETECTED (UNIT=%)."},
    {kRealRange, ErrorLevel::E, "REAL NUMBER (%)IS OUT OF RANGE (UNIT=%)."},
    {kInvalidRepeat, ErrorLevel::E,
     "THE INVALID [REPEAT] COUNT WAS DETECTED IN [LIST-DIRECTED] OR [NAMELIST] INPUT DATA "
     "(UNIT=%)."},
    {kWorkArea, ErrorLevel::U, nullptr},
};

}  // namespace

// A linear scan, so entries need no order; the result points into static storage and stays valid.
const ErrorEntry* find_error(int number) {
  for (const ErrorEntry& e : kErrors)
    if (e.number == number) return &e;
  return nullptr;
}

}  // namespace metmod
