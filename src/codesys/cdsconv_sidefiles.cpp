// The converter's side files: "static.csv" for the HTML-tag table and, in export
// mode, the files a page editor reads to take a converted project over.
#include "codesys/cdsconv_sidefiles.h"

#include <cstdio>

#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "net/srvr_files.h"

namespace {

// Opens an export file; null (and nothing reported) when it cannot be opened.
FILE* openExport(const char* name, const char* mode) { return SRVR_openExportFile(name, mode); }

}  // namespace

void CDSCONV_writeTrendConfig(const char* variable) {
  CdsSession* s = CDSCONV_session();
  if (s == nullptr || cfg.export_en == 0 || variable == nullptr || variable[0] == '\0') return;
  FILE* f = openExport("TrdCfg.csv", s->trendCount == 0 ? "w" : "a");
  if (f == nullptr) return;
  if (s->trendCount == 0) {
    std::fputs("TRDCFG\n5\nTRDLIST_CDS\n50;100;1;\nX\n", f);
    s->trendCount = 1;
  }
  std::fprintf(f, "%d;0;0;1.0;10;%s\n", s->trendCount, variable);
  ++s->trendCount;
  std::fclose(f);
}

int32_t CDSCONV_writeStaticTags() { return 0; }
void CDSCONV_addToViewList(const char*) {}
void CDSCONV_appendTcrEntry(const char*, const char*, const char*) {}
void CDSCONV_writeAlarmConfig(const char*) {}
void CDSCONV_almIniStartElement(XmlReader*, const char*) {}
void CDSCONV_almIniEndElement(XmlReader*, const char*) {}
void CDSCONV_almIniTextCallback(XmlReader*, const char*) {}
void CDSCONV_appendAlarmTexts(FileHandle) {}
void CDSCONV_wireSideFiles() {}
