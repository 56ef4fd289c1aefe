// error_table.h - the error numbers, their levels and message templates:
// vocabulary shared by every layer (see diagnostic.h).
#pragma once
#include <cstdint>

namespace metmod {

enum class ErrorLevel : uint8_t { I = 0, W = 4, E = 8, S = 12, U = 16 };

constexpr int kEndOfFile = 21;
constexpr int kIoError = 22;
constexpr int kDirectory = 72;
constexpr int kInvalidFileName = 102;
constexpr int kIntegerRange = 171;
constexpr int kInvalidDecimal = 173;
constexpr int kRealRange = 176;
constexpr int kInvalidRepeat = 185;
constexpr int kProcessorFault = 19;
constexpr int kWorkArea = 911;

// A template is stored in capitals. "[...]" marks a segment printed exactly
// as stored; "%" is a parameter slot, filled in order.
struct ErrorEntry {
  int number;
  ErrorLevel level;
  const char* message;
};

// Returns the entry of `number`, or null for a number not in the table.
const ErrorEntry* find_error(int number);

}  // namespace metmod
