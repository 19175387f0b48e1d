#include "history/trend_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/lang_text.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "data/val_resolve.h"
#include "history/alarm_rows.h"
#include "history/export_names.h"
#include "history/igraphic.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "net/http_limits.h"
#include "net/srvr_files.h"
#include "page/dialog.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "platform/os_dialogs.h"
#include "core/datetime.h"

namespace {

int32_t loadStatus = 0;

constexpr const char* kVersion4 = "#!Pravon_SavedTrendFile;Version_4";
constexpr const char* kVersion2 = "Pravon_SavedTrendFile;Version_2";
// The plain CSV form of trends of Version 6 and above: no description lines.
constexpr const char* kPlainHeader = "Timestamp (s);Date;Time;";
constexpr int kPlainVersion = 6;

// A file-open dialog waiting for its graph. It lives outside the bump heaps, so
// that a page change or a heap clear before the dialog ends leaves nothing dangling;
// the graph is found again by its object number and its trend.
struct PendingOpen {
  FileOpenOwner owner;
  bool waiting;
  int16_t objectId;
  char trendName[TREND_NAME_SIZE];
};
PendingOpen pending{};

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// One line of at most size - 1 bytes without its line feed and a final carriage
// return, `nextByte` answering -1 at the end; the rest of a longer line is skipped.
template <class NextByte>
int32_t readRawLine(char* buffer, int32_t size, int32_t* end, NextByte nextByte) {
  int32_t n = 0;
  int c = 0;
  while ((c = nextByte()) >= 0 && c != '\n') {
    if (n < size - 1) {
      buffer[n++] = static_cast<char>(c);
      continue;
    }
    // Too long: cut here, the rest of the line skipped.
    LOG_error(0, "buffer OVF in EM_fileReadln()!\n");
    while ((c = nextByte()) >= 0 && c != '\n') {
    }
    break;
  }
  if (c < 0) *end = 1;
  if (n > 0 && buffer[n - 1] == '\r') --n;
  buffer[n] = '\0';
  return n;
}

// A file of the controller is read as its bytes, as a local one is: the names of a
// file the program wrote are UTF-8, which reading them as text would change.
int32_t readLine(SavedFileReader& r, char* buffer, int32_t size) {
  if (r.file != nullptr) return EM_fileReadln(buffer, size, r.file, &r.end);
  return readRawLine(buffer, size, &r.end, [&r] { return FS_readByte(r.handle); });
}

// Opens the file for reading. A file of the controller is read whole first: a
// transfer that broke off (its close tells) or a file past what a reply may bring is
// no file. False when it cannot be had (logged).
bool openReader(SavedFileReader& r, const char* name, bool remote) {
  if (!remote) {
    r.file = OS_fopenUtf8(name, "r");
    if (r.file == nullptr) {
      LOG_fileNotFound(name);
      return false;
    }
    // The program ends every line it writes: a file without a last line end was cut.
    if (std::fseek(r.file, -1, SEEK_END) == 0) r.endsWithLineEnd = std::fgetc(r.file) == '\n';
    std::rewind(r.file);
    return true;
  }
  const FileHandle stream = [&] {
    // A file that comes slowly is read on across cycles, a share of each.
    StreamStepScope stepping;
    return FS_open(name, "ru");
  }();
  if (stream <= 0 && lastReplyInfo.status == HTTP_STATUS_PENDING) {
    loadStatus = EM_SAVED_UNDER_WAY;
    return false;
  }
  if (stream <= 0) {
    // The library engine reads the body before it opens the stream: a transfer that
    // broke off fails the open, with no HTTP status.
    if (lastReplyInfo.status < 0)
      LOG_error(0, "Trend file %s: the transfer broke off, not read\n", name);
    else
      LOG_fileNotFound(name);
    return false;
  }
  const int64_t limit = HTTP_maxBodyBytes();
  std::string text;
  char block[8192];
  bool tooLarge = false;
  for (int32_t n; !tooLarge && (n = FS_read(block, sizeof block, stream)) > 0;) {
    tooLarge = static_cast<int64_t>(text.size()) + n > limit;
    if (!tooLarge) text.append(block, static_cast<size_t>(n));
  }
  const bool whole = FS_close(stream) == 0;
  if (tooLarge) {
    LOG_error(0, "Trend file %s: larger than %lld bytes, not read\n", name, static_cast<long long>(limit));
    return false;
  }
  if (!whole) {
    LOG_error(0, "Trend file %s: the transfer broke off, not read\n", name);
    return false;
  }
  r.endsWithLineEnd = text.empty() || text.back() == '\n';
  r.handle = FS_openMemoryStream(nullptr);
  if (r.handle == 0 ||
      (!text.empty() && FS_chainAppend(r.handle, text.data(), static_cast<int32_t>(text.size())) == nullptr)) {
    if (r.handle > 0) FS_close(r.handle);
    r.handle = FS_INVALID_HANDLE;
    LOG_error(0, "Trend file %s: no memory to read it, not read\n", name);
    return false;
  }
  BIS_rewindMemoryStream(r.handle);
  return true;
}

void closeReader(SavedFileReader& r) {
  if (r.file != nullptr) std::fclose(r.file);
  if (r.handle > 0) FS_close(r.handle);
  r.file = nullptr;
  r.handle = FS_INVALID_HANDLE;
}

// The list text limit of a trend property: its variable's buffer, at most the list size.
size_t listLimit(TrendRecord* record, const char* property) {
  const char* name = EM_propertyName(record, property);
  const CoEntry* entry = CO_findEntry(name);
  const int32_t size = entry != nullptr ? entry->bufferSize : CO_bufferSizeFor(name);
  return static_cast<size_t>(std::clamp<int32_t>(size, 1, static_cast<int32_t>(TREND_LIST_TEXT_SIZE)) - 1);
}

// A description line as a row of the curve list: the file ends its fields with ';',
// the list's last column ends at the line end. Written so, the rows take no more room
// than the list the file was written from.
std::string_view listRow(std::string_view line) {
  if (!line.empty() && line.back() == ';') line.remove_suffix(1);
  return line;
}

// The first `columns` TAB-separated columns of a list row, or all of them for -1.
std::string_view listColumns(std::string_view row, int32_t columns) {
  size_t end = 0;
  for (int32_t i = 0; columns >= 0 && i < columns && end != std::string_view::npos; ++i)
    end = row.find('\t', i == 0 ? 0 : end + 1);
  return columns < 0 || end == std::string_view::npos ? row : row.substr(0, end);
}

// The header line of "AvailableTrendsHeadered." (with its line feed), "" without one.
std::string listHeader(TrendRecord* record) {
  const char* old = EM_getProperty(record, "AvailableTrendsHeadered.");
  if (old == nullptr || !startsWith(old, "#sp")) return "";
  std::string text;
  for (const char* p = old; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA2) {
      ++p;
      return text + "\n";
    }
    if (c == 0xA2 || c == '\n') return text + "\n";
    text += *p;
  }
  return text + "\n";
}

// '.' of a number text becomes the decimal symbol.
char decimalSymbol() {
  const char* symbol = LANG_getText("DEC_SYMB");
  return symbol != nullptr && symbol[0] != '\0' && symbol[1] == '\0' ? symbol[0] : '.';
}

void put(FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

// The displayed curves in list order, at most 20.
int32_t displayedCurves(TrendRecord* r, TrendCurve** out) {
  int32_t n = 0;
  if (r->curves != nullptr && r->curves->count > 0)
    for (ListNode* node = r->curves->head; node != nullptr && n < EM_SAVED_MAX_CURVES; node = node->next) {
      auto* c = static_cast<TrendCurve*>(node->data);
      if (c->hidden == 0) out[n++] = c;
    }
  return n;
}

std::string nowText() {
  const std::tm* now = OS_localTimeNow();
  if (now == nullptr) return "";
  const int32_t layout = SV_dateTimeLayout();
  char date[64], time[64];
  DT_formatDate(date, sizeof date, *now, layout);
  DT_formatTime(time, sizeof time, *now, layout);
  const bool joined = layout == 15 || layout == 17 || layout == 25 || layout == 26;
  return std::string(date) + (joined ? "" : " ") + time;
}

// One record of a trend file: a header line, or a quoted record over several lines.
// The reader reads that much; the writer's longest header, every column name quoted
// with its quotes doubled, stays within it.
constexpr size_t kRecordMax = 8 * EM_SAVED_LINE_SIZE;
// Room past the bound in a line buffer, so that a longer line shows as longer.
constexpr size_t kLineSlack = 8;
constexpr size_t kLongestColumnName = std::max(TREND_NAME_SIZE - 1, 11 + 1 + (sizeof(TrendServerTrend::ppoName) - 1) + 1 +
                                                                        (sizeof(TrendCurve::column13) - 1));
static_assert(std::char_traits<char>::length(kPlainHeader) + EM_SAVED_MAX_CURVES * (2 * kLongestColumnName + 3) + 1 <=
              kRecordMax);

void writeHeader(FILE* f, IGraphicP* g, TrendCurve** curves, int32_t n) {
  TrendRecord* r = g->trend;
  std::string text;
  char number[64];
  if (r->version < 6) {
    text = std::string(kVersion4) + ";" + HTML_state().appletName + ";LV_Ver." + LOG_VERSION_TEXT + ";\n";
    text += "#!Corvane Trends Log File generated on: " + nowText() + ";\n";
    text += std::to_string(n) + ";\n";
    for (int32_t i = 0; i < n; ++i) {
      const TrendCurve* c = curves[i];
      text += c->name;
      WNUM_printG(number, sizeof number, c->yMin);
      text += std::string("\t") + number;
      WNUM_printG(number, sizeof number, c->yMax);
      text += std::string("\t") + number;
      std::snprintf(number, sizeof number, "\t%u,%u,%u;\n", c->red, c->green, c->blue);
      text += number;
    }
    text += "\n#!(s);Date;Time;";
    for (int32_t i = 0; i < n; ++i) text += std::string(curves[i]->name) + ";";
  } else {
    text = kPlainHeader;
    for (int32_t i = 0; i < n; ++i) {
      const TrendCurve* c = curves[i];
      if (c->serverTrend != nullptr && c->column13[0] != '\0')
        text += ALR_exportField(std::to_string(c->number) + " " + c->serverTrend->ppoName + " " + c->column13, ';');
      else
        text += ALR_exportField(c->name, ';');
      text += ';';
    }
  }
  put(f, text + "\n");
}

std::string valueText(const TrendPoint* p, char decimal) {
  char text[64];
  if (EM_isStatusPoint(p))
    EM_formatStatus(text, sizeof text, p->value);
  else
    WNUM_printGExact(text, sizeof text, p->value);
  if (decimal != '.')
    for (char* c = text; *c != '\0'; ++c)
      if (*c == '.') *c = decimal;
  return text;
}

// "NAN" and "INF" as the export's "%G" writes them, with a sign or none.
bool scanNotFinite(const char* text, double* value) {
  const bool minus = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const auto is = [text](const char* word) { return STR_equalNoCase(text, word) != 0; };
  if (is("INF")) {
    *value = minus ? -HUGE_VAL : HUGE_VAL;
  } else if (is("NAN")) {
    *value = minus ? -std::nan("") : std::nan("");
  } else {
    return false;
  }
  return true;
}

// A value field of a saved row: "S=" marks a status value.
bool scanField(const char* field, double* value, bool* status) {
  *status = field[0] == 'S' && field[1] == '=';
  const char* number = *status ? field + 2 : field;
  return WNUM_scanDouble(number, value) != 0 || scanNotFinite(number, value);
}

// One record of the CSV form split at its separator. A field that begins with a
// double quote runs to the next lone quote ("" stands for one), separators and line
// breaks included; anything else is taken as it stands, so unquoted files read as ever.
struct CsvRecord {
  std::vector<std::string> fields;
  bool lastEnded = true;  // the last field was followed by a separator
  bool open = false;      // the text ended inside quotes
};

CsvRecord splitRecord(std::string_view text, char separator) {
  CsvRecord out;
  std::string field;
  bool quoted = false, fieldStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == separator) {
      out.fields.push_back(std::move(field));
      field.clear();
      fieldStart = true;
    } else if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else {
      fieldStart = false;
      field += c;
    }
  }
  out.open = quoted;
  out.lastEnded = fieldStart && !quoted;
  if (!out.lastEnded) out.fields.push_back(std::move(field));
  return out;
}

// The record that begins with `line` (';', or TAB when its first line has none). A
// quoted field may hold line breaks: the record goes on over the next lines, up to
// the record bound.
CsvRecord readRecord(SavedFileReader& reader, const char* line) {
  const char separator = std::strchr(line, ';') != nullptr ? ';' : '\t';
  std::string text = line;
  CsvRecord record = splitRecord(text, separator);
  std::vector<char> more;
  while (record.open && reader.end == 0 && text.size() < kRecordMax) {
    more.resize(kRecordMax - text.size() + kLineSlack);
    readLine(reader, more.data(), static_cast<int32_t>(more.size()));
    text.append("\n").append(more.data());
    record = splitRecord(text, separator);
  }
  return record;
}

// The row of the graph's own list that describes `name`, else the name alone: a
// plain file names its curves but keeps neither their ranges nor their colours.
std::string listRowOf(TrendRecord* r, std::string_view name) {
  const char* list = EM_getProperty(r, "AvailableTrends.");
  std::string_view text = list != nullptr ? list : "";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view row = text.substr(0, end);
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    if (row.substr(0, row.find('\t')) == name) return std::string(row);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::string(name);
}

int64_t withStatus(int64_t t, bool status) {
  return status ? static_cast<int64_t>(static_cast<uint64_t>(t) | TREND_STATUS_BIT) : t;
}

int32_t readVersion2Rows(IGraphicP* g, int32_t count, SavedCurveItem* items, SavedFileReader& reader) {
  char line[EM_SAVED_LINE_SIZE];
  while (reader.end == 0) {
    const int32_t length = readLine(reader, line, sizeof line);
    if (length == 0 || startsWith(line, "#!")) continue;
    const char separator = std::strchr(line, ';') != nullptr ? ';' : '\t';
    if (std::strchr(line, separator) == nullptr) {
      loadStatus = EM_SAVED_NO_SEPARATOR;
      continue;
    }
    char* p = line;
    for (int32_t i = 0; i < count && p != nullptr; ++i) {
      char* when = p;
      char* value = std::strchr(when, separator);
      if (value == nullptr) break;
      *value++ = '\0';
      char* next = std::strchr(value, separator);
      if (next != nullptr) *next++ = '\0';
      p = next;
      if (when[0] == ' ' || value[0] == ' ' || items[i].curve == nullptr) continue;
      // A decimal comma, as in version 4 rows.
      for (char* c = value; *c != '\0'; ++c)
        if (*c == ',') *c = '.';
      double v = 0;
      bool status = false;
      if (!scanField(value, &v, &status)) continue;
      const int64_t t = DT_parseLocalDateTime(when);
      if (t <= 0) continue;
      if (EM_storePointCounted(g->trend, items[i].curve, v, withStatus(t, status)) == 0) return EM_SAVED_HEAP_FULL;
    }
  }
  return 0;
}

// Rows of the CSV form: the time, its date and time texts, then one value per curve;
// the row ends at its last separator (a cut line loses its cut value only).
int32_t readPlainRows(IGraphicP* g, int32_t count, SavedCurveItem* items, SavedFileReader& reader) {
  char line[EM_SAVED_LINE_SIZE];
  while (reader.end == 0) {
    const int32_t length = readLine(reader, line, sizeof line);
    if (length == 0 || startsWith(line, "#!")) continue;
    CsvRecord record = readRecord(reader, line);
    if (!record.lastEnded) record.fields.pop_back();
    std::vector<std::string>& f = record.fields;
    int64_t t = 0;
    if (f.size() < 3 || WNUM_scanInt64(f[0].c_str(), &t) == 0 || t <= 0) continue;
    for (int32_t i = 0; i < count && static_cast<size_t>(i) + 3 < f.size(); ++i) {
      std::string& value = f[static_cast<size_t>(i) + 3];
      std::replace(value.begin(), value.end(), ',', '.');
      double v = 0;
      bool status = false;
      if (scanField(value.c_str(), &v, &status) && items[i].curve != nullptr &&
          EM_storePointCounted(g->trend, items[i].curve, v, withStatus(t, status)) == 0)
        return EM_SAVED_HEAP_FULL;
    }
  }
  return 0;
}

}  // namespace

int32_t EM_savedFileStatus() { return loadStatus; }

int32_t EM_fileReadln(char* buffer, int32_t size, FILE* file, int32_t* end) {
  return readRawLine(buffer, size, end, [file] { return std::fgetc(file); });
}

int32_t EM_matchSavedCurves(IGraphicP* g, SavedCurveItem* items, int32_t count) {
  TrendRecord* r = g->trend;
  if (r->curves != nullptr && r->curves->count > 0)
    for (ListNode* n = r->curves->head; n != nullptr; n = n->next) static_cast<TrendCurve*>(n->data)->insertCursor = nullptr;
  int32_t matched = 0;
  for (int32_t i = 0; i < count; ++i) {
    items[i].curve = nullptr;
    // One curve per item: two items of one name would pour their points into one
    // curve, the list holding a name only once.
    const auto taken = [&](const TrendCurve* c) {
      return std::any_of(items, items + i, [c](const SavedCurveItem& e) { return e.curve == c; });
    };
    if (r->curves != nullptr && r->curves->count > 0)
      for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
        auto* c = static_cast<TrendCurve*>(n->data);
        if (std::strcmp(c->name, items[i].name) == 0 && !taken(c)) {
          items[i].curve = c;
          ++matched;
          break;
        }
      }
  }
  return matched;
}

int32_t EM_readSavedTrendRows(IGraphicP* g, int32_t count, SavedCurveItem* items, SavedFileReader& reader) {
  char line[EM_SAVED_LINE_SIZE];
  while (reader.end == 0) {
    const int32_t length = readLine(reader, line, sizeof line);
    if (length == 0 || startsWith(line, "#!")) continue;
    int64_t t = 0;
    if (WNUM_scanInt64(line, &t) == 0 || t <= 0) continue;
    const char separator = std::strchr(line, ';') != nullptr ? ';' : std::strchr(line, '\t') != nullptr ? '\t' : 0;
    if (separator == 0) continue;
    // The values follow the time, date and time fields.
    char* p = line;
    for (int i = 0; i < 3 && p != nullptr; ++i) {
      p = std::strchr(p, separator);
      if (p != nullptr) ++p;
    }
    if (p == nullptr) continue;
    for (char* c = p; *c != '\0'; ++c)
      if (*c == ',') *c = '.';
    for (int32_t i = 0; i < count; ++i) {
      char* next = std::strchr(p, separator);
      if (next == nullptr) break;  // the row ends at its last separator
      *next = '\0';
      double v = 0;
      bool status = false;
      if (scanField(p, &v, &status) && items[i].curve != nullptr &&
          EM_storePointCounted(g->trend, items[i].curve, v, withStatus(t, status)) == 0)
        return EM_SAVED_HEAP_FULL;
      p = next + 1;
    }
  }
  return 0;
}

int32_t EM_readSavedTrendFile(IGraphicP* g, const char* name) {
  loadStatus = 0;
  if (g == nullptr || g->trend == nullptr || name == nullptr || name[0] == '\0') return 0;
  TrendRecord* r = g->trend;
  SavedFileReader reader;
  if (!openReader(reader, name, r->remoteMode == 1)) return 0;
  // Header lines are read up to the record bound: a file the program wrote reads back.
  std::vector<char> buffer(kRecordMax + kLineSlack, '\0');
  char* const line = buffer.data();
  const auto size = static_cast<int32_t>(buffer.size());
  const auto headerRead = [&](int32_t length) {
    if (static_cast<size_t>(length) <= kRecordMax) return true;
    LOG_error(0, "Trend file %s: a header line longer than %d bytes, not read\n", name, static_cast<int32_t>(kRecordMax));
    closeReader(reader);
    return false;
  };
  int32_t length = 0;
  while (reader.end == 0 && (length = readLine(reader, line, size)) == 0) {
  }
  if (!headerRead(length)) return 0;
  int version = 0;
  if (startsWith(line, kVersion4))
    version = 4;
  else if (startsWith(line, kVersion2))
    version = 2;
  else if (startsWith(line, kPlainHeader))
    version = kPlainVersion;
  if (version == 0) {
    LOG_error(0, "Unsupported file version!\n %s...\n", line);
    closeReader(reader);
    return 0;
  }
  int32_t n = 0, count = 0;
  SavedCurveItem items[EM_SAVED_MAX_CURVES] = {};
  const std::string header = listHeader(r);
  std::string lines;
  const size_t limit = std::min(listLimit(r, "AvailableTrends."), listLimit(r, "AvailableTrendsHeadered."));
  const size_t room = limit > header.size() ? limit - header.size() : 0;
  constexpr const char* kNamesTooLong = "its curve names do not fit the trend list";
  // The description lines, as rows of the list; the text before a row's first TAB
  // names its curve.
  std::vector<std::string> rows;
  size_t namesSize = 0;  // the list text of the names alone
  const auto fail = [&](const char* why) {
    LOG_error(0, "Trend file %s: %s, not read\n", name, why);
    closeReader(reader);
    return 0;
  };
  if (version == kPlainVersion) {
    // The column header names the curves; the rows follow it.
    const CsvRecord columns = readRecord(reader, line);
    if (columns.open) return fail("the column header ends inside quotes");
    // The program ends its header with a line feed: without one the file was cut.
    if (reader.end != 0) return fail("the file ends inside its column header");
    for (size_t i = 3; i < columns.fields.size(); ++i) {
      rows.push_back(listRowOf(r, columns.fields[i]));
      namesSize += listColumns(rows.back(), 1).size() + 1;
      if (namesSize > room) return fail(kNamesTooLong);
    }
  } else {
    do {
      length = readLine(reader, line, size);
    } while (reader.end == 0 && startsWith(line, "#!"));
    if (!headerRead(length)) return 0;
    const int32_t described = WNUM_atol(line);
    if (described <= 0 && reader.end != 0) return fail("the file ends before its column header");
    for (int32_t i = 0; i < described; ++i) {
      if (reader.end != 0) return fail("the file ends inside its curve descriptions");
      if (!headerRead(readLine(reader, line, size))) return 0;
      rows.emplace_back(listRow(line));
      namesSize += listColumns(rows.back(), 1).size() + 1;
      if (namesSize > room) return fail(kNamesTooLong);
    }
  }
  n = static_cast<int32_t>(rows.size());
  // The curves are rebuilt from the list, so a row it cannot hold would be a curve
  // lost. Rows that do not fit whole keep their ranges without their colours, else
  // their names alone: every curve comes back with its points.
  int32_t columnsKept = -1;
  for (const int32_t columns : {-1, 3, 1}) {
    lines.clear();
    for (const std::string& row : rows) lines.append(listColumns(row, columns)).append("\n");
    if (lines.size() <= room) {
      columnsKept = columns;
      break;
    }
  }
  if (columnsKept != -1)
    LOG_error(0, "Trend file %s: its curve descriptions do not fit the trend list whole, read %s\n", name,
              columnsKept == 3 ? "without their colours" : "by their names alone");
  for (int32_t i = 0; i < std::min(n, EM_SAVED_MAX_CURVES); ++i) {
    const std::string_view row = rows[static_cast<size_t>(i)];
    const size_t nameLength = std::min<size_t>(row.substr(0, row.find('\t')).size(), EM_SAVED_NAME_SIZE - 1);
    std::memcpy(items[i].name, row.data(), nameLength);
    items[i].name[nameLength] = '\0';
  }
  // Empty lines, then the column header.
  if (version != kPlainVersion) {
    do {
      length = readLine(reader, line, size);
    } while (reader.end == 0 && line[0] == '\0');
    if (!headerRead(length)) return 0;
    if (line[0] == '\0') return fail("the file ends before its column header");
    if (reader.end != 0) return fail("the file ends inside its column header");
  }
  // The header is whole; a file that ends without its last line end was cut inside
  // a row, whose last value would pass for the curve's value.
  if (!reader.endsWithLineEnd) return fail("the file ends inside a data row");
  if (n > 0) {
    EM_setProperty(r, "AvailableTrends.", lines.c_str());
    EM_setProperty(r, "AvailableTrendsHeadered.", (header + lines).c_str());
    count = std::min(n, EM_SAVED_MAX_CURVES);
  }
  if (n > 0 && reader.end == 0) {
    EM_loadAvailableTrends(g);
    const int32_t matched = EM_matchSavedCurves(g, items, count);
    if (matched == 0) {
      loadStatus = EM_SAVED_NO_MATCH;
    } else if (matched < count) {
      // The list read a name otherwise (a row break or a '#' in it) or holds it once
      // for two curves: a curve's points would be lost.
      const auto lost = std::find_if(items, items + count, [](const SavedCurveItem& i) { return i.curve == nullptr; });
      LOG_error(0, "Trend file %s: the curve \"%s\" does not read back into the trend list, not read\n", name,
                LOG_excerpt(lost->name).c_str());
      loadStatus = EM_SAVED_NO_MATCH;
    } else {
      const int32_t result = version == 2            ? readVersion2Rows(g, count, items, reader)
                             : version == kPlainVersion ? readPlainRows(g, count, items, reader)
                                                        : EM_readSavedTrendRows(g, count, items, reader);
      if (result != 0) loadStatus = result;
    }
  }
  closeReader(reader);
  return loadStatus == 0 ? 1 : 0;
}

void EM_onSavedFileChosen(IGraphicP* g, const char* name) {
  if (EM_readSavedTrendFile(g, name) == 0) return;
  EM_fitWindowToData(g->trend);
  EM_copyProperty(g->trend, "ActiveTrendsLoadDatas.", "UPDATE_ACTV_TRENDS");
}

void EM_dropSavedFileDialog() { pending.waiting = false; }

namespace {

void savedFileChosen(void* userData, const char* path) {
  auto* p = static_cast<PendingOpen*>(userData);
  if (p == nullptr || !p->waiting) return;
  p->waiting = false;
  if (path == nullptr) return;
  auto* g = reinterpret_cast<IGraphicP*>(OB_get(p->objectId));
  if (g == nullptr || g->header.notify != IGraphicP_notify || g->trend == nullptr ||
      std::strcmp(g->trend->name, p->trendName) != 0)
    return;
  EM_onSavedFileChosen(g, path);
}

}  // namespace

int32_t EM_loadRemoteSavedFile(IGraphicP* g) {
  if (g == nullptr || g->trend == nullptr) return 0;
  TrendRecord* r = g->trend;
  if (r->remoteMode == 1) {
    const char* file = EM_getProperty(r, "ActiveTrendsLoadRemoteFile.");
    if (file == nullptr) return 0;
    // State-12 targets hand out files by their bare name; others by their path.
    const std::string name = PPO_link().controllerType == 12 ? std::string("plc?") + file : std::string(file);
    return EM_readSavedTrendFile(g, name.c_str());
  }
  if (cfg.built_in_dialog != 0) {
    pending.owner = FileOpenOwner{savedFileChosen, &pending};
    pending.waiting = true;
    pending.objectId = g->header.id;
    STR_copy(pending.trendName, r->name, sizeof pending.trendName);
    if (DLG_openCsvFileDialog(&pending.owner, cfg.storage_path) == 0) pending.waiting = false;
    return 0;
  }
  char path[OS_DIALOG_PATH_SIZE] = {};
  if (OS_openFileDialog(path, "csv") == 0 || path[0] == '\0') return 0;
  return EM_readSavedTrendFile(g, path);
}

int32_t EM_exportCursors(IGraphicP* g, ListNode** cursors, int64_t start) {
  TrendCurve* curves[EM_SAVED_MAX_CURVES];
  const int32_t n = displayedCurves(g->trend, curves);
  for (int32_t i = 0; i < n; ++i) {
    cursors[i] = nullptr;
    if (curves[i]->points == nullptr || curves[i]->points->count == 0) continue;
    for (ListNode* node = curves[i]->points->head; node != nullptr; node = node->next)
      if (EM_pointTime(static_cast<TrendPoint*>(node->data)) >= start) {
        cursors[i] = node;
        break;
      }
  }
  return n;
}

int32_t EM_writeTrendFile(const char* name, IGraphicP* g, int64_t start) {
  if (name == nullptr || name[0] == '\0' || g == nullptr || g->trend == nullptr) return 0;
  OsFileReplacement replacement(OS_toNativePath(name));
  FILE* f = replacement.stream();
  if (f == nullptr) return EM_finishExport(replacement, name);
  TrendCurve* curves[EM_SAVED_MAX_CURVES];
  const int32_t n = displayedCurves(g->trend, curves);
  writeHeader(f, g, curves, n);
  ListNode* cursors[EM_SAVED_MAX_CURVES] = {};
  EM_exportCursors(g, cursors, start);
  const char decimal = decimalSymbol();
  // The CSV form quotes its texts; version 4 keeps its texts as they are.
  const bool plain = g->trend->version >= kPlainVersion;
  const auto text = [plain](const char* field) { return plain ? ALR_exportField(field, ';') : std::string(field); };
  std::string row;
  char date[64], time[64], seconds[32];
  for (;;) {
    int64_t earliest = INT64_MAX;
    for (int32_t i = 0; i < n; ++i)
      if (cursors[i] != nullptr) earliest = std::min(earliest, EM_pointTime(static_cast<TrendPoint*>(cursors[i]->data)));
    if (earliest == INT64_MAX) break;
    WNUM_printInt64(seconds, sizeof seconds, earliest);
    EM_formatDate(g, earliest, date, sizeof date);
    EM_formatTime(g, earliest, time, sizeof time);
    row.assign(seconds).append(";").append(text(date)).append(";").append(text(time)).append(";");
    for (int32_t i = 0; i < n; ++i) {
      const auto* p = cursors[i] != nullptr ? static_cast<TrendPoint*>(cursors[i]->data) : nullptr;
      // By the real time: a status point compared with its flag would never match
      // and never advance.
      if (p != nullptr && EM_pointTime(p) == earliest) {
        row += valueText(p, decimal);
        row += ';';
        cursors[i] = cursors[i]->next;
      } else {
        row += " ;";
      }
    }
    row += '\n';
    put(f, row);
  }
  return EM_finishExport(replacement, name);
}

int32_t EM_chooseTrendExportFile(char* path) {
  if (cfg.built_in_dialog != 0) {
    if (EM_makeNumberedExportFile(path, "Trd_", ".csv") == 0) {
      LOG_error(0, "Failed to save file:\n%s", path);
      return 0;
    }
    return 1;
  }
  EM_datedFileName("Trd_", ".csv");
  char chosen[OS_DIALOG_PATH_SIZE] = {};
  if (OS_saveFileDialog(EM_exportName(), chosen, 1) == 0 || chosen[0] == '\0') return 0;
  STR_copy(path, chosen, EM_NAME_SIZE);
  return 1;
}

int32_t EM_exportTrendsFrom(IGraphicP* g, int64_t start) {
  if (g == nullptr || g->trend == nullptr) return 0;
  char path[EM_NAME_SIZE] = {};
  if (EM_chooseTrendExportFile(path) == 0) return 0;
  return EM_writeTrendFile(path, g, start);
}

int32_t EM_exportTrends(IGraphicP* g) { return EM_exportTrendsFrom(g, 0); }
