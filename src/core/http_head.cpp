/*
 * Reads HTTP heads through views into the caller's text and keeps no state between calls.
 * HEAD_findField walks line by line and the other lookups build on it: HEAD_listsToken resumes
 * behind the field just found, and HEAD_fieldText trims what was located. HEAD_faultyLine hands
 * lines one at a time to HEAD_lineFault, carrying along the field line that a fold would continue.
 * HEAD_retryAfterSeconds turns to HEAD_dateSeconds when its value is not all digits. The walks do
 * not stop at an empty line, so the view passed in must end where the head does.
 */
#include "core/http_head.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/datetime.h"

namespace {

// Folds ASCII letters alone, whatever the locale; other bytes come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// `name` followed by its colon at `at`, case ignored.
bool fieldAt(std::string_view head, size_t at, std::string_view name) {
  // `at` must not lie past the head's end, or the unsigned subtraction wraps. The <= keeps one
  // byte for the colon: a 4-byte name needs at least 5 bytes left.
  if (head.size() - at <= name.size() || head[at + name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(head[at + i]) != lower(name[i])) return false;
  return true;
}

}  // namespace

std::optional<HeadField> HEAD_findField(std::string_view head, std::string_view name, size_t from) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  // An empty name would match a line that begins with a colon.
  if (name.empty()) return std::nullopt;
  size_t line = from;
  // `from` inside a line: the next line is the first to look at.
  if (line > 0 && line <= head.size() && head[line - 1] != '\n') {
    // A caller resuming at the previous field's end stands on its CR or line feed, so this moves
    // on to the line behind it. Without a further line feed npos stays and the loop below does not
    // run.
    line = head.find('\n', line);
    if (line != std::string_view::npos) ++line;
  }
  for (; line != std::string_view::npos && line < head.size();) {
    size_t lf = head.find('\n', line);
    if (fieldAt(head, line, name)) {
      // In "Host: a\r\n" the value starts at 5 and moves to 6 past the blank; the end starts at 8,
      // the line feed, and steps back to 7 for the CR.
      HeadField f{line, line + name.size() + 1, lf == std::string_view::npos ? head.size() : lf};
      while (f.value < f.end && isBlank(head[f.value])) ++f.value;
      // One CR at most is taken off, and the end does not fall in front of the value when that is
      // empty.
      if (f.end > f.value && head[f.end - 1] == '\r') --f.end;
      return f;
    }
    line = lf == std::string_view::npos ? lf : lf + 1;
  }
  return std::nullopt;
}

// The field must come from this same head, since its offsets are used as they are.
std::string_view HEAD_fieldText(std::string_view head, const HeadField& field) {
  std::string_view text = head.substr(field.value, field.end - field.value);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

const char* HEAD_fieldValue(const char* head, const char* name) {
  if (head == nullptr || name == nullptr) return nullptr;
  // Both pointers become views by their terminating zero, so each must be a terminated string.
  const std::optional<HeadField> f = HEAD_findField(head, name);
  return f ? head + f->value : nullptr;
}

namespace {

// The fields that frame a body, code it or end the connection: a reader that takes
// one of them otherwise than the others reads another body.
bool isFramingName(std::string_view name) {
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Content-Encoding", "Connection"}) {
    if (name.size() != framing.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = lower(name[i]) == lower(framing[i]);
    if (same) return true;
  }
  return false;
}

// A line without a colon yields an empty name, which equals no framing name.
std::string_view nameOfLine(std::string_view line) {
  const size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

}  // namespace

const char* HEAD_lineFault(std::string_view line, std::string_view fieldLine) {
  if (!line.empty() && isBlank(line[0])) {
    // Behind the status line a folded line continues no field: the reader that takes
    // it for one of its own reads a framing field the others pass over.
    std::string_view own = line;
    while (!own.empty() && isBlank(own.front())) own.remove_prefix(1);
    // Behind "Content-Length: 5" the fold " 0" is a fault; behind "X-A: 1" it is not, but "
    // Connection: close" is.
    return isFramingName(nameOfLine(fieldLine)) || isFramingName(nameOfLine(own)) ? "a folded line" : nullptr;
  }
  const std::string_view name = nameOfLine(line);
  if (name.find_first_of(" \t") != std::string_view::npos && isFramingName(name))
    return "a blank before a field's colon";
  // A bare CR with text behind it ends the line for one reader and is part of the value
  // for another.
  for (size_t cr = line.find('\r'); cr != std::string_view::npos; cr = line.find('\r', cr + 1)) {
    // Skips a whole run of CRs. When nothing else follows, they belong to the line's normal end
    // and the search is over.
    const size_t rest = line.find_first_not_of('\r', cr);
    if (rest == std::string_view::npos) break;
    if (isFramingName(name) || isFramingName(nameOfLine(line.substr(rest)))) return "a bare CR inside a line";
  }
  return nullptr;
}

size_t HEAD_faultyLine(std::string_view head, const char** why) {
  std::string_view fieldLine;
  // The status line too: a bare CR in it puts a field behind it for one reader.
  if (const char* fault = HEAD_lineFault(head.substr(0, head.find('\n')), fieldLine)) {
    if (why != nullptr) *why = fault;
    // Offset 0 is a real answer here, so callers must compare with npos rather than test for zero.
    return 0;
  }
  for (size_t lf = head.find('\n'); lf != std::string_view::npos && lf + 1 < head.size(); lf = head.find('\n', lf + 1)) {
    const size_t start = lf + 1;
    // The line keeps its CR. Without another line feed the count is huge and substr cuts it at the
    // head's end.
    const std::string_view line = head.substr(start, head.find('\n', start) - start);
    if (const char* fault = HEAD_lineFault(line, fieldLine)) {
      if (why != nullptr) *why = fault;
      return start;
    }
    // Folded lines do not replace the field line, so several in a row are all judged against the
    // field that began them.
    if (line.empty() || !isBlank(line[0])) fieldLine = line;
  }
  return std::string_view::npos;
}

bool HEAD_listsToken(std::string_view head, std::string_view name, std::string_view token) {
  for (auto f = HEAD_findField(head, name); f; f = HEAD_findField(head, name, f->end)) {
    std::string_view list = HEAD_fieldText(head, *f);
    while (!list.empty()) {
      // "keep-alive, close" gives comma 10 and leaves " close"; then no comma is found, 6 is taken
      // as the end and the list becomes empty.
      const size_t comma = std::min(list.find(','), list.size());
      std::string_view item = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
      while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
      if (item.size() != token.size()) continue;
      bool same = true;
      for (size_t i = 0; i < item.size() && same; ++i) same = lower(item[i]) == lower(token[i]);
      if (same) return true;
    }
  }
  return false;
}

// Tokens are told apart by their shape, not their place, which lets one loop read all the date
// forms: a colon means the time, a leading digit the day or year, anything else a possible month.
int64_t HEAD_dateSeconds(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  std::tm tm{};
  int day = -1, month = -1, year = -1, hour = -1, minute = 0, second = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" ,-\t", at);
    if (end == std::string_view::npos) end = text.size();
    std::string token(text.substr(at, end - at));
    for (char& c : token) c = lower(c);
    at = end + 1;
    // Neighbouring separators, as in "Thu, 01" or "Jan  1", leave empty tokens between them.
    if (token.empty()) continue;
    if (token.find(':') != std::string::npos) {
      // Hour and minute are required; missing seconds stay 0.
      if (std::sscanf(token.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2) return -1;
    } else if (std::isdigit(static_cast<unsigned char>(token[0])) != 0) {
      int n = std::atoi(token.c_str());
      // The first number of one or two digits is the day and the next number the year. A two-digit
      // year below 70 falls in the 2000s: 69 gives 2069, 70 gives 1970.
      if (token.size() <= 2 && day < 0)
        day = n;
      else if (year < 0)
        year = token.size() <= 2 ? (n < 70 ? 2000 + n : 1900 + n) : n;
    } else if (month < 0 && token.size() >= 3) {
      // Weekday names match no month and leave it unset; once it is set, later words such as "GMT"
      // are passed over.
      for (int m = 0; m < 12; ++m)
        if (token.compare(0, 3, kMonths[m]) == 0) month = m;
    }
  }
  // The starting values of -1 show up here when a part was not found.
  if (day < 1 || day > 31 || month < 0 || year < 1601 || hour < 0) return -1;
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return DT_tmToSeconds(tm);
}

int32_t HEAD_retryAfterSeconds(std::string_view value, int64_t nowSeconds) {
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && (isBlank(value.back()) || value.back() == '\r')) value.remove_suffix(1);
  if (value.empty()) return 0;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t seconds = 0;
    // Capping after each digit keeps the 64-bit product from overflowing however long the number
    // is: "99999999999" ends as 2147483647.
    for (char c : value) seconds = std::min<int64_t>(seconds * 10 + (c - '0'), INT32_MAX);
    return static_cast<int32_t>(seconds);
  }
  const int64_t at = HEAD_dateSeconds(value);
  // A date of 1000 at 940 gives 60, at 1100 it gives 0. Text that is no date, such as "-5",
  // arrives as -1 and gives 0 too.
  return at < 0 ? 0 : static_cast<int32_t>(std::clamp<int64_t>(at - nowSeconds, 0, INT32_MAX));
}
