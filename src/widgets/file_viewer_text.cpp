// The file viewer's text model: the escaped-text reader, the line markup, the
// scan that counts lines and columns, one line or cell of the content, and the
// selection with its publication through the painter's actions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/val_access.h"
#include "page/view_state.h"
#include "widgets/file_viewer.h"
#include "widgets/file_viewer_lines.h"

namespace {

constexpr int kScanSize = 256;  // a scanned file line is looked at up to here
constexpr int kFileLineKeep = 254;
// With its terminator a line of this length fills a FV_TEXT_SIZE buffer exactly.
constexpr int kTextLineKeep = 255;

struct Module {
  int32_t lookAhead = 0;  // FileViewerP_readFileChar's slot
  char published[FV_TEXT_SIZE] = {};
  char valueCopy[FV_TEXT_SIZE] = {};
  std::string translated;  // a translated copy of a value's text
} module;

bool holds(const ConditionNode& node) { return MP_hooks().evaluateCondition(&node, nullptr, 0) == 1; }

bool isComment(const char* line) { return line[0] == '#' && line[1] == '!'; }
bool isHeader(const char* line) { return std::strncmp(line, "#sp;", 4) == 0; }

// The upper limit comes first, so an empty content (count 0) gives -1 and then 0.
int32_t clampLine(int32_t value, int32_t count) {
  if (value > count - 1) value = count - 1;
  return value < 0 ? 0 : value;
}

// Lines per page for the selection code: at least one row, so that a selection
// scrolled into view always lands on a row.
int32_t pageRows(FileViewerObject* obj) {
  int32_t lpp = FileViewerP_linesPerPage(obj);
  return lpp < 1 ? 1 : lpp;
}

// Scrolls the absolute line `index` into view and selects it.
void showLine(FileViewerObject* obj, int32_t index) {
  const int32_t lpp = pageRows(obj);
  if (index < obj->firstVisible) {
    obj->firstVisible = index;
    obj->selectedRow = 0;
  } else if (index >= obj->firstVisible + lpp) {
    obj->firstVisible = index - lpp + 1;
    obj->selectedRow = lpp - 1;
  } else {
    obj->selectedRow = index - obj->firstVisible;
  }
  if (obj->firstVisible < 0) obj->firstVisible = 0;
}

// One line of a scan: header and comment lines are taken apart, a data line
// counts and may raise the column count.
void scanLine(FileViewerObject* obj, std::string_view line, int32_t tabs, int32_t* count) {
  if (line.size() >= 2 && line[0] == '#' && line[1] == '!') return;
  if (line.substr(0, 4) == "#sp;") {
    char header[kScanSize];
    // The view has no terminator, and parseHeaderLine needs one, so the line is copied and cut at
    // 255 characters.
    const size_t n = line.size() < kScanSize - 1 ? line.size() : kScanSize - 1;
    std::memcpy(header, line.data(), n);
    header[n] = '\0';
    FileViewerP_parseHeaderLine(obj, header);
    return;
  }
  ++*count;
  // Limited before the cast, since a line with very many TABs would not fit 16 bits; endScan
  // lowers the count to the real maximum.
  if (1 + tabs > obj->columnCount) obj->columnCount = static_cast<int16_t>(1 + tabs > 32767 ? 32767 : 1 + tabs);
}

// TABs of a line, eight bytes at a time: every scan counts them in every line.
int32_t countTabs(std::string_view line) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  int32_t n = 0;
  size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    // A TAB byte becomes 0 here. Adding 0x7F to the low seven bits then sets the top bit of every
    // byte with a low bit set, and never carries into the next byte, as 0x7F + 0x7F is 0xFE.
    const uint64_t x = word ^ (kOnes * '\t');
    const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);  // 0x80 in each byte that was a TAB
    // The shift leaves a 1 in each TAB byte, and the multiplication adds all eight into the top
    // byte: three TABs in the word give 3. The byte order does not matter.
    n += static_cast<int32_t>(((zero >> 7) * kOnes) >> 56);
  }
  for (; i < line.size(); ++i) n += line[i] == '\t';
  return n;
}

// -1 in the first start tells endScan that no header line set the columns.
void beginScan(FileViewerObject* obj) {
  for (int16_t& start : obj->columnStarts) start = -1;
  obj->columnCount = 1;
}

void endScan(FileViewerObject* obj, int32_t count) {
  if (obj->columnCount > FV_MAX_COLUMNS) obj->columnCount = FV_MAX_COLUMNS;
  if (obj->columnCount < 1) obj->columnCount = 1;
  // With another number of lines the old index may mean a different line, so the next sync must
  // not take it for already published.
  if (count != obj->lineCount) obj->lastPublished = FV_PUBLISH_AGAIN;
  obj->lineCount = count;
  // Without a header the columns share the width evenly: 3 columns give a step of 33 and starts at
  // 0, 33 and 66 percent.
  if (obj->columnStarts[0] == -1) {
    const int step = 100 / obj->columnCount;
    for (int k = 0; k < obj->columnCount; ++k) obj->columnStarts[k] = static_cast<int16_t>(k * step);
  }
}

// The text of a value source, translated like a viewer's content unless it is read raw.
const char* contentText(const FileViewerObject* obj, const ValueSource& value) {
  const char* name = TEQ_sourceText(value);
  const char* text = VAL_getText(name, value.kind);
  if (text == nullptr) {
    VAL_getTextCopy(name, value.kind, module.valueCopy);
    text = module.valueCopy;
  }
  if (obj->mode & FV_MODE_RAW) return text;
  // Translation works in place, so it runs on a copy and leaves the value's own text alone. The
  // result is overwritten by the next call.
  module.translated.assign(text);
  FileViewerP_unescapeText(module.translated.data());
  return module.translated.c_str();
}

// Copies at most `keep` bytes of [begin, end) without a CR before the end.
void copyPiece(char* out, const char* begin, const char* end, size_t keep) {
  // The CR is taken off before the cut, so it is found at the real end of the piece even when the
  // piece is too long to keep whole.
  if (end > begin && end[-1] == '\r') --end;
  size_t n = static_cast<size_t>(end - begin);
  if (n > keep) n = keep;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}

// The start of data line `line` of a text, null when there is none.
const char* dataLine(const char* text, int32_t line) {
  // Comment and header lines get no number, as in scanLine, so an index here means the same line
  // that the scan counted. A LF at the very end starts no further line.
  int32_t index = 0;
  for (const char* p = text; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    if (!isComment(p) && !isHeader(p)) {
      if (index == line) return p;
      ++index;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return nullptr;
}

// "%i" of a text, -1 when it is no number.
int32_t integerOf(const char* text) {
  int value = -1;
  // %i also takes hexadecimal and octal: "0x10" gives 16 and "010" gives 8. Text after the number
  // is ignored.
  if (text == nullptr || std::sscanf(text, "%i", &value) != 1) return -1;
  return value;
}

// The markup counts as long as its numbers printed back, but never reaches past
// the characters the numbers were read from (a sign or a blank would lead it
// beyond the end of the line).
bool readsRgb(const char* p, ColorRef* colour, size_t* length) {
  unsigned short r, g, b;
  int consumed = 0;
  if (std::sscanf(p, "%hu,%hu,%hu%n", &r, &g, &b, &consumed) != 3) return false;
  char printed[32];
  *length = static_cast<size_t>(std::snprintf(printed, sizeof printed, "%hu,%hu,%hu", r, g, b));
  // "-1,0,0" is read as 65535,0,0, which prints as 9 characters though only 6 were read; the
  // smaller number keeps the caller inside the line.
  if (*length > static_cast<size_t>(consumed)) *length = static_cast<size_t>(consumed);
  *colour = TEQ_rgb(static_cast<uint8_t>(r % 256), static_cast<uint8_t>(g % 256), static_cast<uint8_t>(b % 256));
  return true;
}

}  // namespace

// Returns one translated character. When the character after a backslash or 0xC2 completes no
// escape, it is held in *pending and handed out untranslated by the next call, so two backslashes
// come out as two. A held zero byte is stored as -2, because 0 means an empty slot; a held -1
// reports the end one call later.
int32_t FileViewerP_readEscChar(int32_t handle, FvCharReader getc, int32_t* pending) {
  if (*pending != 0) {
    int32_t c = *pending;
    *pending = 0;
    return c == -2 ? 0 : c;
  }
  int32_t c = getc(handle);
  if (c == '\\') {
    int32_t d = getc(handle);
    switch (d) {
      case '0': return 0;
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: *pending = d == 0 ? -2 : d; return '\\';
    }
  }
  // 0xC2 begins the UTF-8 form of the cent sign (0xA2) and the section sign (0xA7), which stand
  // for LF and TAB in this text.
  if (c == 0xC2) {
    int32_t d = getc(handle);
    if (d == 0xA2) return '\n';
    if (d == 0xA7) return '\t';
    *pending = d == 0 ? -2 : d;
    return 0xC2;
  }
  return c;
}

int32_t FileViewerP_readFileChar(int32_t handle) { return FileViewerP_readEscChar(handle, FS_fileGetc, &module.lookAhead); }

void FileViewerP_clearLookAhead() { module.lookAhead = 0; }

// Works in place: no replacement is longer than what it replaces, so the write position never
// passes the read position. Returns the new end of the text, not its start. A backslash as the
// last character is kept.
char* FileViewerP_unescapeText(char* text) {
  char* w = text;
  for (const char* r = text; *r != '\0';) {
    const auto c = static_cast<unsigned char>(*r);
    if (c == 0xC2 && static_cast<unsigned char>(r[1]) == 0xA2) {
      *w++ = '\n';
      r += 2;
    } else if (c == 0xC2 && static_cast<unsigned char>(r[1]) == 0xA7) {
      *w++ = '\t';
      r += 2;
    } else if (c == '\\' && r[1] != '\0') {
      switch (r[1]) {
        case 'n': *w++ = '\n'; break;
        case 'r': *w++ = '\r'; break;
        case 't': *w++ = '\t'; break;
        // Unlike in readEscChar, a doubled backslash becomes a single one here.
        case '\\': *w++ = '\\'; break;
        // An unknown escape keeps both characters. This includes \0, as a real zero would end the
        // text.
        default:
          *w++ = '\\';
          *w++ = r[1];
          break;
      }
      r += 2;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return w;
}

// Takes an optional background and then an optional foreground off the front of a line.
// "#sbc;255,0,0;#sfc;0,0,0;Pump" gives red, black and the text "Pump". The result points into
// `line`, so it lives no longer than that buffer.
FvRowMarkup FileViewerP_rowMarkup(const char* line) {
  FvRowMarkup m{line, false, false, 0, 0};
  size_t length = 0;
  if (std::strncmp(line, "#sbc;", 5) == 0 && readsRgb(line + 5, &m.background, &length)) {
    m.hasBackground = true;
    const char* after = line + 5 + length;
    if (*after == '#') {
      // The markup stays in the first column, which the page hides.
      if (const char* f = std::strstr(after, "#sfc;"); f != nullptr && readsRgb(f + 5, &m.foreground, &length))
        m.hasForeground = true;
      return m;
    }
    m.text = *after == ';' ? after + 1 : after;
  }
  if (std::strncmp(m.text, "#sfc;", 5) == 0) {
    const char* after = m.text + 5;
    // Without three numbers the "#sfc;" is still taken off the text, but no colour is set.
    if (readsRgb(after, &m.foreground, &length)) {
      m.hasForeground = true;
      after += length;
    }
    if (*after == ';' || *after == '#') ++after;
    m.text = after;
  }
  return m;
}

int32_t FileViewerP_selectedIndex(const FileViewerObject* obj) {
  if (obj == nullptr) return -1;
  // In multiple selection the first mark in the list stands for the whole selection, whatever the
  // cursor row is.
  if (obj->mode & FV_MODE_MULTI) return obj->markedCount > 0 ? obj->marked[0] : -1;
  return obj->selectedRow < 0 ? -1 : obj->firstVisible + obj->selectedRow;
}

const MpRepaint* FileViewerP_contentRecord(const FileViewerObject* obj) {
  const MpRepaint* found = nullptr;
  for (int i = 0; i < obj->mpainter.nRepaints; ++i) {
    const MpRepaint& r = obj->mpainter.repaints[i];
    if (r.property == 5 && holds(r.condition)) found = &r;
  }
  return found;
}

void FileViewerP_lineFromText(const char* text, char* out, int32_t line) {
  // Emptied first, so a line that does not exist reads as an empty text.
  out[0] = '\0';
  const char* p = dataLine(text, line);
  if (p == nullptr) return;
  const char* end = std::strchr(p, '\n');
  copyPiece(out, p, end != nullptr ? end : p + std::strlen(p), kTextLineKeep);
}

void FileViewerP_columnFromText(const char* text, char* out, int32_t line, int32_t column) {
  out[0] = '\0';
  const char* p = dataLine(text, line);
  if (p == nullptr) return;
  for (int32_t c = 0; c < column; ++c) {
    // Stopping at LF as well keeps the search within the line: column 2 of "a TAB b" finds no
    // second TAB and stays empty instead of taking a cell of the next line.
    p += std::strcspn(p, "\t\n");
    if (*p != '\t') return;
    ++p;
  }
  copyPiece(out, p, p + std::strcspn(p, "\t\n"), kTextLineKeep);
}

// Reads from the current position of the handle to the wanted line and collects one cell at a time
// in `buffer`, or the whole line when `column` is negative. `out` stays empty when the line or the
// column does not exist.
void FileViewerP_lineFromFile(int32_t handle, char* out, int32_t line, int32_t column) {
  out[0] = '\0';
  char buffer[kFileLineKeep + 1];
  char prefix[5] = {};  // the line's first characters tell comment and header lines
  int32_t index = 0, col = 0, n = 0, seen = 0;
  auto skipped = [&] { return isComment(prefix) || isHeader(prefix); };
  auto finish = [&](bool lineEnd) {
    if (lineEnd && n > 0 && buffer[n - 1] == '\r') --n;
    std::memcpy(out, buffer, static_cast<size_t>(n));
    out[n] = '\0';
  };
  for (;;) {
    const int32_t c = FileViewerP_readFileChar(handle);
    if (c == -1 || c == '\n') {
      // An empty line counts when a LF ends it, but nothing after the last LF does: "a" and a LF
      // are one line, not two.
      if ((seen > 0 || c == '\n') && !skipped()) {
        if (index == line) {
          if (column < 0 || col == column) finish(true);
          return;
        }
        ++index;
      }
      if (c == -1) return;
      n = seen = col = 0;
      std::memset(prefix, 0, sizeof prefix);
      continue;
    }
    if (seen < 4) prefix[seen] = static_cast<char>(c);
    ++seen;
    // For a single column each TAB closes a cell and the buffer starts again; for a whole line the
    // TABs are kept as text.
    if (column >= 0 && c == '\t' && !skipped()) {
      if (index == line && col == column) {
        finish(false);
        return;
      }
      ++col;
      n = 0;
      continue;
    }
    // Characters beyond the limit are dropped, but reading goes on so that the end of the line is
    // still found.
    if (n < kFileLineKeep) buffer[n++] = static_cast<char>(c);
  }
}

void FileViewerP_lineText(FileViewerObject* obj, char* out, int32_t line, int32_t column) {
  out[0] = '\0';
  const MpRepaint* content = FileViewerP_contentRecord(obj);
  // Rejects the -1 of an empty selection, so publishing without a selection gives an empty text. A
  // column of -1 passes and means the whole line.
  if (content == nullptr || line < 0 || line >= obj->lineCount || column >= obj->columnCount) return;
  if (content->value.kind == VK_FILE) {
    const char* name = obj->sourceName != nullptr ? obj->sourceName : "";
    const int32_t handle = name[0] != '\0' ? RD_open(name, "r", 1) : -1;
    if (handle < 0) {
      LOG_fileNotFound(name);
      return;
    }
    // A character held from an earlier read would otherwise appear as the first one of this file.
    FileViewerP_clearLookAhead();
    FileViewerP_lineFromFile(handle, out, line, column);
    FS_close(handle);
    return;
  }
  const char* text = contentText(obj, content->value);
  if (column < 0)
    FileViewerP_lineFromText(text, out, line);
  else
    FileViewerP_columnFromText(text, out, line, column);
}

// Each number follows a comma or semicolon, and the semicolon of "#sp;" introduces the first.
// "#sp;0,25,60;" gives the starts 0, 25 and 60 and a count of 3; the empty rest after the last
// semicolon ends the loop.
void FileViewerP_parseHeaderLine(FileViewerObject* obj, const char* line) {
  int count = 0;
  const char* p = line;
  while (count < FV_MAX_COLUMNS) {
    p += std::strcspn(p, ",;\n");
    if (*p != ',' && *p != ';') break;
    ++p;
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    // -1 cannot be a start, because it marks an unset column.
    if (end == p || value == -1) break;
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    obj->columnStarts[count++] = static_cast<int16_t>(value);
  }
  // Replaces the count so far. It can be 0 when the header holds no number; a data line or endScan
  // then raises it to 1.
  obj->columnCount = static_cast<int16_t>(count);
}

int32_t FileViewerP_scanFile(FileViewerObject* obj, const char* name) {
  const int32_t handle = name != nullptr && name[0] != '\0' ? RD_open(name, "r", 1) : -1;
  if (handle < 0) {
    // Without a file the selection, marks and scroll position are dropped too, as they would point
    // at lines that are gone.
    FileViewerP_reset(obj, 1);
    return -1;
  }
  beginScan(obj);
  int32_t count = 0;
  {
    FvLineReader lines(handle, false);
    std::string_view line;
    bool ended;
    // Only the first 255 bytes of a line are seen, so TABs further on do not raise the column
    // count.
    while (lines.next(&line, &ended, kScanSize - 1))
      scanLine(obj, line, countTabs(line), &count);
  }
  FS_close(handle);
  endScan(obj, count);
  return count;
}

// Changes the caller's buffer unless the viewer is raw. Translating comes first, so an escaped \n
// splits lines here as a real LF does.
void FileViewerP_parseText(FileViewerObject* obj, char* text) {
  if (!(obj->mode & FV_MODE_RAW)) FileViewerP_unescapeText(text);
  beginScan(obj);
  int32_t count = 0;
  for (const char* p = text; *p != '\0';) {
    const size_t length = std::strcspn(p, "\n");
    const std::string_view line(p, length);
    scanLine(obj, line, countTabs(line), &count);
    p += length;
    if (*p == '\n') ++p;
  }
  endScan(obj, count);
}

int32_t FileViewerP_selectionActionCount(const FileViewerObject* obj) {
  int32_t count = 0;
  for (int i = 0; i < obj->mpainter.nActions; ++i) {
    const ActionRecord& a = obj->mpainter.actions[i];
    if (a.code != 6 && a.code != 7 && a.code != 10 && a.code != 15 && a.code != 20) continue;
    if (!holds(a.condition)) continue;
    // One active action of code 15 or 20 turns the selection off, whatever was counted before:
    // callers then publish nothing and drop the selection, or only scroll.
    if (a.code == 15 || a.code == 20) return 0;
    ++count;
  }
  return count;
}

int32_t FileViewerP_publishSelection(FileViewerObject* obj) {
  if (FileViewerP_selectionActionCount(obj) == 0) return 0;
  // Uses the cursor row even in multiple selection, where selectedIndex would return the first
  // mark.
  const int32_t s = obj->selectedRow < 0 ? -1 : obj->firstVisible + obj->selectedRow;
  int32_t written = 0;
  for (int i = 0; i < obj->mpainter.nActions; ++i) {
    const ActionRecord& a = obj->mpainter.actions[i];
    if ((a.code != 6 && a.code != 7 && a.code != 10) || !holds(a.condition)) continue;
    const char* target = TEQ_sourceText(a.destination);
    // All actions share this buffer, so each text must be assigned before the next action is
    // handled.
    char* text = module.published;
    if (a.code == 6) {
      if (s >= obj->lineCount) continue;
      std::snprintf(text, FV_TEXT_SIZE, "%i", s);
    } else if (a.code == 7) {
      FileViewerP_lineText(obj, text, s, -1);
    } else {
      // The source of a code 10 action holds the column number. If it is no number or is negative,
      // an empty text is published.
      char columnText[FV_TEXT_SIZE];
      VAL_getTextCopy(TEQ_sourceText(a.source), a.source.kind, columnText);
      const int32_t column = integerOf(columnText);
      text[0] = '\0';
      if (column >= 0) FileViewerP_lineText(obj, text, s, column);
    }
    VAL_assign(text, target, a.destination.kind);
    ++written;
  }
  return written;
}

// Returns the index held in the destination of the last code 6 action, -1 if that is no number,
// without looking at conditions. With no such action the viewer's own selection is returned. The
// viewer's `text` buffer is overwritten.
int32_t FileViewerP_readSelectionVar(FileViewerObject* obj) {
  bool any = false;
  int32_t value = -1;
  for (int i = 0; i < obj->mpainter.nActions; ++i) {
    const ActionRecord& a = obj->mpainter.actions[i];
    if (a.code != 6) continue;
    any = true;
    VAL_getTextCopy(TEQ_sourceText(a.destination), a.destination.kind, obj->text);
    value = integerOf(obj->text);
  }
  return any ? value : FileViewerP_selectedIndex(obj);
}

int32_t FileViewerP_syncSelection(FileViewerObject* obj) {
  if (FileViewerP_selectionActionCount(obj) == 0) {
    obj->lastPublished = FV_PUBLISH_AGAIN;
    obj->selectedRow = -1;
    obj->markedCount = 0;
    return -1;
  }
  int32_t v = FileViewerP_readSelectionVar(obj);
  // The variable still holds what was last published, so the selection stays as it is.
  // FV_PUBLISH_AGAIN in lastPublished gets past this check.
  if (v == obj->lastPublished) return v;
  int32_t lpp = FileViewerP_linesPerPage(obj);
  if (lpp > obj->lineCount) lpp = obj->lineCount;
  obj->linesPerPage = static_cast<int16_t>(lpp);
  // A value past the end selects the last line: 99 with 10 lines becomes 9, and the publication
  // below writes the 9 back. With no lines it becomes -1 and clears the selection.
  if (v > obj->lineCount - 1) v = obj->lineCount - 1;
  if (v < 0) {
    obj->firstVisible = 0;
    obj->selectedRow = -1;
    obj->markedCount = 0;
    obj->lastPublished = -1;
  } else {
    obj->firstVisible = clampLine(obj->firstVisible, obj->lineCount);
    obj->selectedRow = v - obj->firstVisible;
    obj->lastPublished = v;
  }
  FileViewerP_publishSelection(obj);
  return v;
}

void FileViewerP_selectLine(FileViewerObject* obj, int32_t index) {
  const int32_t firstBefore = obj->firstVisible, rowBefore = obj->selectedRow;
  // An index outside the content clears the selection and the marks but leaves the scroll
  // position.
  if (index < 0 || index >= obj->lineCount) {
    obj->selectedRow = -1;
    obj->lastPublished = -1;
    obj->markedCount = 0;
    return;
  }
  showLine(obj, index);
  // Selecting the line that is already selected publishes nothing again and keeps the marks.
  if (obj->firstVisible != firstBefore || obj->selectedRow != rowBefore) {
    obj->lastPublished = FV_PUBLISH_AGAIN;
    obj->markedCount = 0;
  }
}

void FileViewerP_moveSelection(FileViewerObject* obj, int32_t delta) {
  // Without an active selection action the same delta scrolls the content instead.
  if (FileViewerP_selectionActionCount(obj) == 0) {
    obj->firstVisible = clampLine(obj->firstVisible + delta, obj->lineCount);
    FileViewerP_requestRedraw(obj);
    return;
  }
  if (obj->lineCount < 1) return;
  if (obj->selectedRow < 0) {
    if (delta > 0) {
      obj->firstVisible = 0;
      obj->selectedRow = 0;
    } else if (delta < 0) {
      const int32_t lpp = pageRows(obj);
      obj->firstVisible = obj->lineCount - lpp < 0 ? 0 : obj->lineCount - lpp;
      obj->selectedRow = obj->lineCount - 1 - obj->firstVisible;
    }
    return;
  }
  // Added in 64 bits, so a very large delta is limited to the first or last line instead of
  // overflowing.
  int64_t target = static_cast<int64_t>(obj->firstVisible) + obj->selectedRow + delta;
  if (target < 0) target = 0;
  if (target > obj->lineCount - 1) target = obj->lineCount - 1;
  showLine(obj, static_cast<int32_t>(target));
}

void FileViewerP_toggleMark(FileViewerObject* obj) {
  if (obj->selectedRow < 0) return;
  const int32_t line = obj->firstVisible + obj->selectedRow;
  for (int i = 0; i < obj->markedCount; ++i) {
    if (obj->marked[i] != line) continue;
    // Closes the gap and keeps the order of the others: removing 7 from 4, 7, 9 leaves 4, 9. The
    // order matters, as selectedIndex returns the first mark.
    std::memmove(&obj->marked[i], &obj->marked[i + 1], sizeof obj->marked[0] * static_cast<size_t>(obj->markedCount - i - 1));
    --obj->markedCount;
    return;
  }
  // When the list is full, a further line is left unmarked.
  if (obj->markedCount < FV_MAX_MARKED) obj->marked[obj->markedCount++] = line;
}

bool FileViewerP_isRowSelected(const FileViewerObject* obj, int32_t row) {
  if (!(obj->mode & FV_MODE_MULTI)) return row == obj->selectedRow;
  const int32_t line = obj->firstVisible + row;
  for (int i = 0; i < obj->markedCount; ++i)
    if (obj->marked[i] == line) return true;
  return false;
}

void FileViewerP_reset(FileViewerObject* obj, int full) {
  for (int16_t& start : obj->columnStarts) start = -1;
  obj->columnCount = 1;
  // A partial reset clears only the column layout and keeps the selection and scroll position.
  if (!full) return;
  obj->selectedRow = -1;
  obj->keyGrab = -1;
  obj->lastPublished = FV_PUBLISH_AGAIN;
  obj->markedCount = 0;
  obj->firstVisible = 0;
  obj->linesPerPage = static_cast<int16_t>(FileViewerP_linesPerPage(obj));
}

int32_t FileViewerP_lineHeight(const FileViewerObject* obj) {
  const FontEntry* font = obj->drawFont != nullptr ? obj->drawFont : obj->header.font;
  int32_t height = font != nullptr ? font->size + 3 : 13;
  if (obj->lineHeightFactor != 0) height *= obj->lineHeightFactor;
  // linesPerPage divides by this value, so it must never be 0.
  return height < 1 ? 1 : height;
}

int32_t FileViewerP_linesPerPage(FileViewerObject* obj) {
  int32_t h = obj->header.h < 0 ? -obj->header.h : obj->header.h;
  // A row that fits only in part is not counted: height 200, border 2 and line height 15 give 196
  // / 15 = 13.
  int32_t lpp = (h - 2 * obj->border) / FileViewerP_lineHeight(obj);
  // A border larger than the object gives 0 rows, and the upper limit lets callers store the
  // result in 16 bits.
  return lpp < 0 ? 0 : lpp > 32767 ? 32767 : lpp;
}

void FileViewerP_requestRedraw(const FileViewerObject* obj) {
  ViewState& vs = VM_state();
  vs.changed = 1;
  const int16_t id = obj->header.id;
  // Keeps the lowest id among the changed objects; a negative value means none is noted yet.
  if (id >= 0 && (vs.lowestChangedId < 0 || id < vs.lowestChangedId)) vs.lowestChangedId = id;
  // A request that is already waiting keeps its value.
  if (vs.redrawRequest.load() == 0) vs.redrawRequest = 3;
}
