// The formatting of log and console lines. Formats are the program's own text;
// the strings and characters put into them may come from anywhere, so no control
// byte of theirs reaches a line raw: it could end the line and start a forged one,
// or drive the terminal that shows the console copy.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"

namespace {

// A TAB can neither end a line nor drive a terminal, and the program's own texts
// put tables into lines with it.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

void appendEscaped(std::string& out, unsigned char c) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
  out += escaped;
}

// A text put into a line. Only the last argument of a line keeps the line ends it
// closes with: "%s" with "Failed!\n" is how many messages are written. Those are
// CR and LF alone: a CR before blanks would wipe the line on a terminal.
std::string cleanArgument(const char* text, size_t length, bool endsLine) {
  size_t keepFrom = length;
  if (endsLine) {
    size_t last = length;
    while (last > 0 && (text[last - 1] == '\n' || text[last - 1] == '\r')) --last;
    if (std::memchr(text + last, '\n', length - last) != nullptr) keepFrom = last;
  }
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (isControl(c) && i < keepFrom)
      appendEscaped(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

void pad(std::string& out, const std::string& text, int width, bool left) {
  size_t fill = width > 0 && static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
  if (!left) out.append(fill, ' ');
  out += text;
  if (left) out.append(fill, ' ');
}

// A text or character argument, padded to its width. Its line ends close the line
// only when no padding follows them.
void putText(std::string& out, const char* text, size_t length, bool endsLine, int width, bool left) {
  std::string clean = cleanArgument(text, length, endsLine);
  if (endsLine && left && width > 0 && static_cast<size_t>(width) > clean.size())
    clean = cleanArgument(text, length, false);
  pad(out, clean, width, left);
}

template <typename T>
void formatOne(std::string& out, const std::string& spec, T value) {
  char small[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
  out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string LOG_vformatLine(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  const int savedErrno = errno;
  va_list ap;
  va_copy(ap, args);
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      size_t n = next != nullptr ? static_cast<size_t>(next - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string flags;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) flags += *p++;
    int width = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        flags += '-';
        width = -width;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    std::string length;
    while (*p != '\0' && std::strchr("hljztLq", *p) != nullptr) length += *p++;
    const char conversion = *p;
    if (conversion == '\0') {
      out.append(start);
      break;
    }
    ++p;
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    const bool endsLine = std::strspn(p, "\r\n") == std::strlen(p);
    const bool left = flags.find('-') != std::string::npos;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        const bool isSigned = conversion == 'd' || conversion == 'i';
        spec += length + conversion;
        if (length == "l") {
          if (isSigned) formatOne(out, spec, va_arg(ap, long));
          else formatOne(out, spec, va_arg(ap, unsigned long));
        } else if (length == "ll" || length == "q") {
          if (isSigned) formatOne(out, spec, va_arg(ap, long long));
          else formatOne(out, spec, va_arg(ap, unsigned long long));
        } else if (length == "j") {
          if (isSigned) formatOne(out, spec, va_arg(ap, intmax_t));
          else formatOne(out, spec, va_arg(ap, uintmax_t));
        } else if (length == "z") {
          formatOne(out, spec, va_arg(ap, size_t));
        } else if (length == "t") {
          formatOne(out, spec, va_arg(ap, ptrdiff_t));
        } else {
          if (isSigned) formatOne(out, spec, va_arg(ap, int));
          else formatOne(out, spec, va_arg(ap, unsigned int));
        }
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") {
          spec += "L";
          spec += conversion;
          formatOne(out, spec, va_arg(ap, long double));
        } else {
          spec += conversion;
          formatOne(out, spec, va_arg(ap, double));
        }
        break;
      case 'p':
        spec += 'p';
        formatOne(out, spec, va_arg(ap, void*));
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        putText(out, &c, 1, endsLine, width, left);
        break;
      }
      case 's': {
        const char* text = va_arg(ap, const char*);
        if (text == nullptr) text = "(null)";
        size_t n = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : std::strlen(text);
        putText(out, text, n, endsLine, width, left);
        break;
      }
      case 'm':
        pad(out, std::strerror(savedErrno), width, left);
        break;
      case 'n':
        // Never written through: a line has nothing to report back.
        (void)va_arg(ap, void*);
        break;
      default:
        out.append(start, static_cast<size_t>(p - start));
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string LOG_formatLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = LOG_vformatLine(format, args);
  va_end(args);
  return out;
}
