/*
 * Maps a kind's number to its printed name; the table must keep ValueKind's order, and 13 prints
 * "?".
 */
#include "page/teq_values.h"

const char* TEQ_valueKindName(int kind) {
  static constexpr const char* names[VK_COUNT] = {"UNDEFINED", "PPO",   "LANG", "STRING", "FILE",
                                                   "CO",        "TEQINDEX", "URL", "SYMBOL", "PWPPO",
                                                   "PWCO",      "COLOR", "FONT", "?",      "CGI"};
  return kind >= 0 && kind < VK_COUNT ? names[kind] : "?";
}
