// The converter's side files: "static.csv" for the HTML-tag table and, in export
// mode, the files a page editor reads to take a converted project over.
#include "codesys/cdsconv_sidefiles.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/html_page.h"

namespace {

constexpr const char* VIEW_LIST = "CDSviews.cxvl";

CdsSideFileHooks hooks{[](const void*, CdsStaticTagSource*) { return false; }};

bool endsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// True when the export file holds exactly that line.
bool hasLine(const char* file, const std::string& line) {
  FILE* f = SRVR_openExportFile(file, "r");
  if (f == nullptr) return false;
  char buffer[1024];
  bool found = false;
  while (!found && std::fgets(buffer, sizeof buffer, f) != nullptr) {
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    found = text == line;
  }
  std::fclose(f);
  return found;
}

bool exportExists(const char* file) {
  FILE* f = SRVR_openExportFile(file, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// One piece of an export file, whole or not at all: the first piece makes the file
// anew (the file of an earlier conversion stays when that fails), the others are
// appended, so a full disk never leaves a cut line that a reader takes as whole.
bool writeExport(const char* file, const std::string& text, bool create) {
  if (!create) return SRVR_appendExportCopy(file, text) == 0;
  return SRVR_writeExportCopy(file, [&text](FILE* out) {
           return std::fwrite(text.data(), 1, text.size(), out) == text.size();
         }) == 0;
}

// The parse of "alm_ini.xml" in mode 4.
struct AlarmIniParse {
  int state;
  int depth;
  bool textsStarted;  // "AlrTxt.csv" made anew at the document's first message
};
AlarmIniParse almIni{};

// The tag's name is `name` (a tag arrives with its attributes).
bool tagIs(const char* tag, const char* name) {
  const size_t n = std::strlen(name);
  return std::strncmp(tag, name, n) == 0 && (tag[n] == '\0' || tag[n] == ' ' || tag[n] == '/' || tag[n] == '\t');
}

void closeTexts() { almIni.textsStarted = false; }

}  // namespace

CdsSideFileHooks& CDSCONV_sideFileHooks() { return hooks; }

// ---------------------------------------------------------------- static.csv

int32_t CDSCONV_writeStaticTags() {
  const FileHandle file = RD_open("static.csv", "w");
  if (file <= 0) return 0;
  int32_t lines = 0;
  const CdsSession* s = CDSCONV_session();
  if (s != nullptr && (s->flags & (CDS_FLAG_LANGUAGE_FILE | CDS_FLAG_DYNAMIC_TEXT)) != 0) {
    std::string copy;
    HTML_addTag("StaticHTMLTagsFileName", "static.csv");
    const ListNode* node = s->alarmDefinitions.head;
    for (int32_t i = 0; i < s->alarmDefinitions.count && node != nullptr; ++i, node = node->next) {
      CdsStaticTagSource d{};
      if (!hooks.alarmText(node->data, &d)) continue;
      const int32_t id = (s->flags & CDS_FLAG_DYNAMIC_TEXT) != 0 ? d.alarmId : d.textId;
      char key[160];
      std::snprintf(key, sizeof key, "%s.%u;", d.groupPath != nullptr ? d.groupPath : "", static_cast<unsigned>(id));
      for (char* c = key; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      const char* message = d.message != nullptr ? d.message : "";
      FS_fileWriteString(key, file);
      FS_fileWriteString(message, file);
      FS_filePutc('\n', file);
      copy.append(key).append(message).append("\n");
      ++lines;
    }
    if (cfg.export_en != 0) writeExport("static.csv", copy, true);
  }
  FS_fileClose(file);
  return lines;
}

// ---------------------------------------------------------------- CDSviews.cxvl

void CDSCONV_addToViewList(const char* fileName) {
  CdsSession* s = CDSCONV_session();
  if (cfg.export_en == 0 || s == nullptr || fileName == nullptr || fileName[0] == '\0') return;
  std::string name = fileName;
  // A compressed view ("main_xml.zip") is listed under its own name ("main.xml");
  // a name too short to hold base, '_', extension and ".zip" is left out.
  if (endsWithNoCase(name, ".zip")) {
    if (name.size() < 9) return;
    name[name.size() - 8] = '.';
    name.resize(name.size() - 4);
  }
  if (!endsWithNoCase(name, ".xml")) return;
  if (s->viewListStarted != 0 && exportExists(VIEW_LIST)) {
    if (hasLine(VIEW_LIST, name)) return;
    if (!writeExport(VIEW_LIST, name + "\n", false)) return;
  } else {
    const std::string text = std::string("#!-- Codesys XML View List for Corvaen SCADA\n#!-- FormatVersion=1\n") +
                             "#!-- XMLViewOrigin='http://" + SRVR_currentHostText() + "/" + OS_getPageFolder() +
                             "'\n#!-- Start XML View List\n" + name + "\n";
    if (!writeExport(VIEW_LIST, text, true)) return;
    s->viewListStarted = 1;
  }
  LOG_print(0, "[%s] added in CDSviews.cxvl\n", name.c_str());
}

// ---------------------------------------------------------------- webvisu.tcr

void CDSCONV_appendTcrEntry(const char* name, const char* address, const char* fields) {
  CdsSession* s = CDSCONV_session();
  if (s == nullptr || name == nullptr || name[0] == '\0' || address == nullptr || address[0] == '\0') return;
  const bool create = s->symbolFileStarted == 0;
  std::string text = create ? "#!-- PPO FILE GENERATED FROM CoDeSys Lumaview\n" : "";
  const bool none = fields == nullptr || fields[0] == '\0';
  text.append(name).append(";").append(address).append(";").append(none ? " ; ; ; " : fields).append("; ; ; ; ; ;\n");
  if (writeExport("webvisu.tcr", text, create)) s->symbolFileStarted = 1;
}

// ---------------------------------------------------------------- TrdCfg.csv, AlrCfg.csv

void CDSCONV_writeTrendConfig(const char* variable) {
  CdsSession* s = CDSCONV_session();
  if (s == nullptr || cfg.export_en == 0 || variable == nullptr || variable[0] == '\0') return;
  // A file that could not be made is tried again with the next curve; a line that
  // could not be appended still takes its number.
  const bool create = s->trendCount == 0;
  std::string text = create ? "TRDCFG\n5\nTRDLIST_CDS\n50;100;1;\nX\n" : "";
  const int32_t number = create ? 1 : s->trendCount;
  text.append(std::to_string(number)).append(";0;0;1.0;10;").append(variable).append("\n");
  if (!writeExport("TrdCfg.csv", text, create) && create) return;
  s->trendCount = number + 1;
}

void CDSCONV_writeAlarmConfig(const char* variable) {
  CdsSession* s = CDSCONV_session();
  if (s == nullptr || variable == nullptr || variable[0] == '\0') return;
  // A file that could not be made is tried again with the next alarm; a line that
  // could not be appended still takes its number, so the texts stay with their alarms.
  const bool create = s->alarmCount == 0;
  std::string text = create ? "ALRCFG\n5\nALRLIST_CDS\n20;50;100;1;\n0;1;1;19200;8;0;1;0;\nAlarmText.csv\nX\n" : "";
  text.append(std::to_string(s->alarmCount + 1)).append(";3;0;0;").append(variable).append("\n");
  if (!writeExport("AlrCfg.csv", text, create) && create) return;
  ++s->alarmCount;
}

// ---------------------------------------------------------------- alm_ini.xml, mode 4

void CDSCONV_almIniStartElement(XmlReader*, const char* tag) {
  if (tag == nullptr) return;
  if (almIni.depth++ == 0) {
    closeTexts();
    almIni.state = 0;
  }
  if (almIni.state == 0 && tagIs(tag, "alarm-state-var")) almIni.state = 1;
  else if (almIni.state == 0 && tagIs(tag, "alarm-message")) almIni.state = 3;
  else if (almIni.state == 1 && tagIs(tag, "var")) almIni.state = 2;
}

void CDSCONV_almIniTextCallback(XmlReader*, const char* text) {
  CdsSession* s = CDSCONV_session();
  if (text == nullptr || s == nullptr) return;
  if (almIni.state == 2) {
    const char* variable = text[0] == '.' ? text + 1 : text;
    CDSCONV_writeAlarmConfig(variable);
    if (s->alarmTableCounter == 0 && cfg.export_en != 0) CDSCONV_appendTcrEntry(variable, variable, "");
  } else if (almIni.state == 3) {
    const std::string line = "ALRLIST_CDS_" + std::to_string(s->alarmCount + 1) + ";" + text + "\n";
    if (writeExport("AlrTxt.csv", line, !almIni.textsStarted)) almIni.textsStarted = true;
  }
}

void CDSCONV_almIniEndElement(XmlReader*, const char* tag) {
  if (tag == nullptr) return;
  if (almIni.state == 2 || almIni.state == 3) almIni.state = 0;
  if (almIni.depth > 0 && --almIni.depth == 0) closeTexts();
}

void CDSCONV_appendAlarmTexts(FileHandle csv) {
  if (cfg.export_en == 0 || csv <= 0) return;
  FILE* f = SRVR_openExportFile("AlrTxt.csv", "rb");
  if (f == nullptr) return;
  // A full disk refuses every byte after the first it refused, each with a report.
  for (int c; (c = std::fgetc(f)) != EOF;)
    if (FS_filePutc(c, csv) < 0) break;
  std::fclose(f);
}

void CDSCONV_wireSideFiles() {
  CDSCONV_parseModes()[4] = {CDSCONV_almIniStartElement, CDSCONV_almIniEndElement, CDSCONV_almIniTextCallback};
  CDSCONV_hooks().addToViewList = CDSCONV_addToViewList;
}
