#pragma once
// The operations of the action OPERATION_TO_DEST: arithmetic, bit, text, time,
// base64 and digest operations on up to four operand texts, and the format
// inheritance of the action INHERIT FORMAT. Everything here works on texts; the
// action engine reads the operands from the page's value sources.
#include <cstdint>

// The result of every operation fits this buffer (with its terminator).
constexpr int ACT_RESULT_SIZE = 256;

struct ActOperationInput {
  const char* operation;       // the source's text
  const char* const* params;   // parameter texts (null when absent); A = params[0] ...
  int nParams;
  const char* destinationValue;  // the destination's current text (BSET, BCLR)
  bool param1IsDestination;      // parameter 1 names the destination itself (SHA256)
  uint8_t paintCounter;          // the object's; errors are logged while it is below 20
  // Writes the action's trace; called beside error lines below debug level 3.
  void (*trace)(void* context);
  void* traceContext;
  // The result goes to the controller: a number is printed with all its digits.
  bool written = false;
};

// True for the operations that compute from the destination's current value.
bool ACT_operationReadsDestination(const char* operation);

// Computes the operation into out (ACT_RESULT_SIZE bytes): 1 when out is to be
// written to the destination (an empty text included), 0 when nothing is written.
int ACT_operation(const ActOperationInput& in, char* out);

// Gives the CO destination the display format of a PPO source (flags as for
// CO_attachFormat), or takes any format away for other sources. Only CO and PWCO
// destinations are touched.
void ACT_inheritFormat(int sourceKind, const char* source, int destinationKind, const char* destination,
                       int32_t flags);
