// Log lines as the program writes them: a format of its own (built here from the
// input: literal text, conversions with flags, widths, precisions and length
// modifiers, unknown and cut conversions, and the line end that closes it) with
// arguments from outside (texts, characters, numbers, from the input). What must
// hold: no control byte of an argument stays raw, TAB aside and except the line
// ends (CR and LF, nothing between them) that close a line whose format ends with
// that argument; "%n" writes nothing; an excerpt is at most LOG_EXCERPT_BYTES of its text, escaped, in
// printable ASCII, passes a line unchanged and reads back as the text it cut.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"

namespace {

void fail(const char* what, const std::string& line) {
  std::fprintf(stderr, "log_format_fuzz: %s: [%s]\n", what, LOG_excerpt(line).c_str());
  std::abort();
}

// The input read front to back; past its end every read gives 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  uint64_t word(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
    return value;
  }
  // A terminated text: up to `most` bytes, ending early at a zero byte.
  std::string text(size_t most) {
    std::string out;
    while (out.size() < most && left_ > 0) {
      uint8_t b = byte();
      if (b == 0) break;
      out += static_cast<char>(b);
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

enum class Kind : uint8_t { Int, Long, LongLong, Double, LongDouble, Text, Pointer };

struct Argument {
  Kind kind;
  long long integer = 0;
  double real = 0;
  std::string text;
  void* pointer = nullptr;
};

struct Line {
  std::string format;
  std::vector<Argument> arguments;
  // Where the last %s or %c conversion ends in the format.
  size_t textEnd = std::string::npos;
  // The format ends with it, only the closing behind it.
  bool endsWithText = false;
  std::string closing;
};

// Arguments a line may take: deep enough for "%*.*s" or three conversions.
constexpr size_t kMostArguments = 3;

int sentinel = 0;

void add(Line& line, Kind kind, Bytes& in) {
  Argument a{kind};
  switch (kind) {
    case Kind::Int:
      a.integer = static_cast<int32_t>(in.word(4));
      break;
    case Kind::Long:
    case Kind::LongLong:
      a.integer = static_cast<long long>(in.word(8));
      break;
    case Kind::Double:
    case Kind::LongDouble: {
      uint64_t bits = in.word(8);
      std::memcpy(&a.real, &bits, sizeof bits);
      break;
    }
    case Kind::Text:
      a.text = in.text(in.word(2) % 1024);
      break;
    case Kind::Pointer:
      a.pointer = &sentinel;
      break;
  }
  line.arguments.push_back(a);
}

// A width or precision: none, digits or '*' (an int argument, small).
void addNumber(Line& line, Bytes& in, bool precision) {
  const uint8_t choice = in.byte();
  if (choice % 4 == 0) return;
  if (precision) line.format += '.';
  if (choice % 4 == 1) return;
  // A '*' only while the conversion's own argument still has room.
  if (choice % 4 == 2 || line.arguments.size() + 1 >= kMostArguments) {
    line.format += std::to_string(choice & 0x80 ? in.word(2) % 1000 : in.byte() % 40);
    return;
  }
  line.format += '*';
  Argument a{Kind::Int};
  a.integer = static_cast<int>(in.byte() % 201) - 100;
  line.arguments.push_back(a);
}

void addFlags(Line& line, Bytes& in) {
  static const char kFlags[] = "-+ #0'";
  const uint8_t bits = in.byte();
  for (int i = 0; i < 6; ++i)
    if (bits & (1 << i)) line.format += kFlags[i];
  if (bits & 0x40) line.format += kFlags[bits % 6];
}

// A conversion that takes an argument, its length modifier chosen for its type.
void addConversion(Line& line, Bytes& in) {
  struct Modifier {
    const char* text;
    Kind kind;
  };
  static const Modifier kIntegers[] = {{"", Kind::Int},        {"hh", Kind::Int},  {"h", Kind::Int},
                                       {"l", Kind::Long},      {"ll", Kind::LongLong}, {"q", Kind::LongLong},
                                       {"j", Kind::Long},      {"z", Kind::Long},  {"t", Kind::Long}};
  static const Modifier kReals[] = {{"", Kind::Double}, {"l", Kind::Double}, {"L", Kind::LongDouble}};
  static const char kConversions[] = "diouxXeEfFgGaAcspn";
  if (line.arguments.size() >= kMostArguments) return;
  const char conversion = kConversions[in.byte() % (sizeof kConversions - 1)];
  line.format += '%';
  addFlags(line, in);
  addNumber(line, in, false);
  addNumber(line, in, true);
  Kind kind = Kind::Pointer;
  if (std::strchr("diouxX", conversion) != nullptr) {
    const Modifier& m = kIntegers[in.byte() % std::size(kIntegers)];
    line.format += m.text;
    kind = m.kind;
  } else if (std::strchr("eEfFgGaA", conversion) != nullptr) {
    const Modifier& m = kReals[in.byte() % std::size(kReals)];
    line.format += m.text;
    kind = m.kind;
  } else if (conversion == 'c') {
    kind = Kind::Int;
  } else if (conversion == 's') {
    kind = Kind::Text;
  }
  line.format += conversion;
  add(line, kind, in);
  if (conversion == 'c') line.arguments.back().integer = static_cast<char>(in.byte());
  if (conversion == 's' || conversion == 'c') line.textEnd = line.format.size();
}

// The program's own text: no control bytes but TAB, a '%' written as "%%".
void addText(Line& line, Bytes& in) {
  for (char ch : in.text(in.byte() % 24)) {
    auto b = static_cast<unsigned char>(ch);
    if (ch == '%')
      line.format += "%%";
    else
      line.format += (b < 0x20 && ch != '\t') || b == 0x7F ? '.' : ch;
  }
}

Line makeLine(Bytes& in) {
  Line line;
  for (int piece = 0; piece < 8 && !in.empty(); ++piece) {
    const uint8_t choice = in.byte() % 8;
    if (choice < 3) {
      addText(line, in);
    } else if (choice < 6) {
      addConversion(line, in);
    } else if (choice == 6) {
      // No argument: "%m", "%%", a letter that is no conversion, or a cut one at the end.
      static const char* const kBare[] = {"%m", "%%", "%y", "%-8k", "%5.2b", "%lv", "%", "%-0"};
      const char* bare = kBare[in.byte() % 8];
      line.format += bare;
      if (bare[std::strlen(bare) - 1] == '%' || std::strcmp(bare, "%-0") == 0) break;
    } else {
      static const char* const kClosings[] = {"", "\n", "\r\n", "\n\n"};
      line.closing = kClosings[in.byte() % 4];
      break;
    }
  }
  line.endsWithText = line.textEnd == line.format.size();
  line.format += line.closing;
  return line;
}

std::string formatLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = LOG_vformatLine(format, args);
  va_end(args);
  return out;
}

// The line's arguments, each passed as the type its conversion reads, behind the
// `Taken` ones already passed.
template <size_t Taken, typename... A>
std::string format(const Line& line, size_t next, A... passed) {
  if constexpr (Taken < kMostArguments) {
    if (next < line.arguments.size()) {
      const Argument& a = line.arguments[next];
      switch (a.kind) {
        case Kind::Int:
          return format<Taken + 1>(line, next + 1, passed..., static_cast<int>(a.integer));
        case Kind::Long:
          return format<Taken + 1>(line, next + 1, passed..., static_cast<long>(a.integer));
        case Kind::LongLong:
          return format<Taken + 1>(line, next + 1, passed..., a.integer);
        case Kind::Double:
          return format<Taken + 1>(line, next + 1, passed..., a.real);
        case Kind::LongDouble:
          return format<Taken + 1>(line, next + 1, passed..., static_cast<long double>(a.real));
        case Kind::Text:
          return format<Taken + 1>(line, next + 1, passed..., a.text.c_str());
        case Kind::Pointer:
          return format<Taken + 1>(line, next + 1, passed..., a.pointer);
      }
    }
  }
  return formatLine(line.format.c_str(), passed...);
}

// Conversions that take the arguments that travel in registers (printing nothing
// and "0"s), so that the line's own arguments are read from memory.
constexpr const char* kRegisterFill = "%.0s%.0s%.0s%.0s%.0s%.0f%.0f%.0f%.0f%.0f%.0f%.0f%.0f";

std::string formatBehindFill(const Line& line) {
  Line filled = line;
  filled.format = kRegisterFill + line.format;
  const char* e = "";
  const double z = 0;
  return format<0>(filled, 0, e, e, e, e, e, z, z, z, z, z, z, z, z);
}

bool isControl(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7F; }

size_t controls(const std::string& text) {
  size_t n = 0;
  for (char ch : text) n += isControl(static_cast<unsigned char>(ch)) ? 1 : 0;
  return n;
}

void checkLine(const Line& line, const std::string& out) {
  // Raw control bytes only in the line ends that close the line: a CR that blanks
  // or rewrites the line on a terminal is no line end.
  size_t tail = out.size();
  while (tail > 0 && (out[tail - 1] == '\n' || out[tail - 1] == '\r')) --tail;
  for (size_t i = 0; i < tail; ++i)
    if (isControl(static_cast<unsigned char>(out[i]))) fail("a raw control byte inside the line", out);
  // Those of the closing only, unless the line ends with a text argument.
  const size_t raw = out.size() - tail;
  if (raw < controls(line.closing) || (!line.endsWithText && raw != controls(line.closing)))
    fail("the line's closing line end changed", out);
}

// The bytes an excerpt stands for: its escapes read back.
std::string readExcerpt(const std::string& excerpt) {
  std::string out;
  for (size_t i = 0; i < excerpt.size(); ++i) {
    if (excerpt[i] != '\\') {
      out += excerpt[i];
      continue;
    }
    if (excerpt.compare(i + 1, 1, "x") != 0 || i + 4 > excerpt.size()) fail("a backslash that escapes nothing", excerpt);
    out += static_cast<char>(std::strtoul(excerpt.substr(i + 2, 2).c_str(), nullptr, 16));
    i += 3;
  }
  return out;
}

void checkExcerpt(const std::string& text) {
  const std::string excerpt = LOG_excerpt(text);
  if (excerpt != LOG_excerpt(text.c_str())) fail("the two excerpt forms differ", excerpt);
  if (excerpt.size() > 4 * LOG_EXCERPT_BYTES + 3) fail("an excerpt out of bounds", excerpt);
  for (char ch : excerpt)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)
      fail("an excerpt with a byte that is not printable ASCII", excerpt);
  const bool cut = text.size() > LOG_EXCERPT_BYTES;
  std::string kept = excerpt;
  if (cut) {
    if (kept.size() < 3 || kept.compare(kept.size() - 3, 3, "...") != 0) fail("a cut excerpt without \"...\"", excerpt);
    kept.resize(kept.size() - 3);
  }
  if (readExcerpt(kept) != text.substr(0, LOG_EXCERPT_BYTES)) fail("an excerpt that reads back wrong", excerpt);
  if (formatLine("%s\n", excerpt.c_str()) != excerpt + "\n") fail("an excerpt changed by its line", excerpt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const uint8_t first = in.byte();
  errno = first & 0x7F;
  const Line line = makeLine(in);
  sentinel = 0x5A5A;
  const std::string out = first & 0x80 ? formatBehindFill(line) : format<0>(line, 0);
  if (sentinel != 0x5A5A) fail("\"%n\" wrote through its argument", out);
  checkLine(line, out);
  for (const Argument& a : line.arguments)
    if (a.kind == Kind::Text) checkExcerpt(a.text);
  return 0;
}
