/*
 * Saves the rows held in the alarm list to a file chosen by the user or numbered automatically.
 * ALR_exportRows picks the name, writes through a file replacement and leaves the result to
 * EM_finishExport. The target and the CGI version select one of three formats: the numbered export
 * for VODU targets, tab-separated columns for CGI version 2, or semicolon-separated lines. The
 * last two walk the same linked list of rows and write one line for each.
 */
#include "history/alarm_export.h"

#include <cstring>
#include <string>
#include <string_view>

#include "core/config_record.h"
#include "core/datetime.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/str.h"
#include "history/alarm_numbered.h"
#include "history/alarm_rows.h"
#include "history/export_names.h"
#include "page/dialog.h"
#include "page/html_page.h"
#include "platform/os_dialogs.h"

namespace {

void put(FILE* file, std::string_view text) { std::fwrite(text.data(), 1, text.size(), file); }

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// One column name (its language text) and a TAB, unless the header would reach its limit.
bool addName(std::string& header, const char* name) {
  const std::string text = std::string(orEmpty(HTML_getText(name))) + '\t';
  // A refused name leaves the header as it was. The length stays below the limit, so the closing
  // line feed still fits within it.
  if (header.size() + text.size() >= ALR_EXPORT_HEADER_MAX) return false;
  header += text;
  return true;
}

}  // namespace

int32_t ALR_chooseExportFile(AlarmListCtx* ctx, char* name) {
  // Tabs separate the columns only in the version 2 format, hence its own extension; VODU targets
  // keep ".csv" in either version.
  const char* extension = ctx->cgiVersion == 2 && ctx->voduTarget == 0 ? ".tsv" : ".csv";
  if (cfg.built_in_dialog != 0) {
    if (EM_makeNumberedExportFile(name, "Alr_", extension) == 0) {
      LOG_error(0, "Failed to save file:\n%s", name);
      return 0;
    }
    return 1;
  }
  EM_datedFileName("Alr_", extension);
  char chosen[OS_DIALOG_PATH_SIZE] = {};
  // A dialog that returns 0 or an empty path ends the export, and name stays unchanged.
  if (OS_saveFileDialog(EM_exportName(), chosen, ctx->cgiVersion == 2 ? 0 : 1) == 0 || chosen[0] == '\0') return 0;
  STR_copy(name, chosen, OS_DIALOG_PATH_SIZE);
  return 1;
}

void ALR_exportList(AlarmListCtx* ctx, FILE* file) {
  put(file, "Block Seq Nr;Item ID;Type ID;Description;Time ON;Time OFF;State;\n");
  const bool utc = ctx->voduTarget != 0;
  std::string line;
  for (ListNode* node = ctx->rows.count > 0 ? ctx->rows.head : nullptr; node != nullptr; node = node->next) {
    const auto* row = static_cast<const AlarmRow*>(node->data);
    line.clear();
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%d;%d;", row->item, row->typeId);
    std::string_view text = orEmpty(row->text);
    const size_t rowLength = std::strlen(numbers);
    // The 51 is set aside for the rest of the line. With "12;3;" as numbers (5 characters) a text
    // above 199 is cut to 204 - 5 = 199.
    if (rowLength + text.size() + 51 > 255) text = text.substr(0, rowLength < 204 ? 204 - rowLength : 0);
    // Seven names head six values: the first field (the block sequence) stays empty.
    line += ';';
    line += numbers;
    line += ALR_exportField(text, ';');
    line += ';';
    line += ALR_timeText(row->timeOn, utc || !DT_getLocalTime());
    line += ';';
    line += ALR_timeText(row->timeOff, utc || !DT_getLocalTime());
    line += ';';
    line += ALR_stateText(row);
    line += '\n';
    put(file, line);
  }
}

void ALR_exportHeader(AlarmListCtx* ctx, FILE* file) {
  // List version 22 adds the alarm text, a fourth group and the descriptions of groups 5 to 10: 23
  // columns instead of 14 if none is refused. The names must keep the column order of
  // ALR_renderExportRowV2.
  const bool wide = ctx->listVersion >= 22;
  put(file, wide ? "#!-- ALR_VERSION = 2.01\n" : "#!-- ALR_VERSION = 2.00\n");
  std::string header;
  for (const char* name : {"Item ID", "Type ID", "Alarm Descript"}) addName(header, name);
  if (wide) addName(header, "Alarm Txt");
  char name[32];
  const int valueGroups = wide ? 4 : 3;
  for (int g = 1; g <= valueGroups; ++g) {
    std::snprintf(name, sizeof name, "Grp%d", g);
    if (!addName(header, name)) break;
    std::snprintf(name, sizeof name, "Grp%d Descript", g);
    if (!addName(header, name)) break;
  }
  if (wide) {
    for (int g = 5; g <= 10; ++g) {
      std::snprintf(name, sizeof name, "Grp%d Descript", g);
      if (!addName(header, name)) break;
    }
  }
  for (const char* fixed : {"Prio", "Prio Descript", "Time ON", "Time OFF", "Alarm State"}) addName(header, fixed);
  header += '\n';
  put(file, header);
  std::string line;
  for (ListNode* node = ctx->rows.count > 0 ? ctx->rows.head : nullptr; node != nullptr; node = node->next) {
    line.clear();
    ALR_renderExportRowV2(ctx, static_cast<const AlarmRow*>(node->data), line);
    put(file, line);
  }
}

int32_t ALR_exportRows(AlarmListCtx* ctx) {
  char name[EM_NAME_SIZE] = {};
  if (ALR_chooseExportFile(ctx, name) == 0) return 0;
  OsFileReplacement replacement(OS_toNativePath(name));
  FILE* file = replacement.stream();
  // A file that could not be opened takes the same way out, so EM_finishExport settles failure and
  // success alike.
  if (file == nullptr) return EM_finishExport(replacement, name);
  if (ctx->voduTarget != 0) {
    // VODU exports carry no byte-order mark.
    ALR_exportNumbered(ctx, file);
  } else {
    // The mark must be the first bytes of the file, so it goes out before either format writes its
    // header.
    put(file, "\xEF\xBB\xBF");
    if (ctx->cgiVersion == 2)
      ALR_exportHeader(ctx, file);
    else
      ALR_exportList(ctx, file);
  }
  return EM_finishExport(replacement, name);
}
