#pragma once
// Character helpers shared by the string module's source files (not for other modules).
// Locale-independent and safe for bytes above 0x7F.

namespace str_detail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Value of a hexadecimal digit, -1 for any other character.
inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Like hexDigit, but any other character gives its low four bits.
inline int hexNibble(char c) {
  int digit = hexDigit(c);
  return digit >= 0 ? digit : (static_cast<unsigned char>(c) & 0x0F);
}

}  // namespace str_detail
