// Arbitrary bytes as a project's alm_ini.xml: read by the side files' parse
// (mode 4) and by the conversion of a visualization with two alarm tables (the
// first reads the classes and alarms through the page pass, mode 0, the second
// takes them as they are), then a second page with a table of its own. Every
// conversion ends and every page it writes reads back without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsconv_sidefiles.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "page/html_page.h"
#include "fuzz_cds_support.h"
#include "fuzz_support.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "widgets/xpolygon.h"

namespace {

constexpr const char* kTable =
    "<element type=\"alarm-table\"><rect>10,10,400,200</rect><has-first-column>true</has-first-column>"
    "<has-first-row>true</has-first-row><has-status-line>true</has-status-line><row-size>20</row-size>"
    "<slider-size>15</slider-size><priority-to>50</priority-to><alarm-group>__ANY__</alarm-group>"
    "<sort-table-column>1</sort-table-column><expr-commit-all><expr><var>.PLC_PRG.ack</var></expr></expr-commit-all>"
    "<column-list>"
    "<alarm-column><column-text>A</column-text><column-size>200</column-size><column-alarm-type>0</column-alarm-type></alarm-column>"
    "<alarm-column><column-text>B</column-text><column-size>150</column-size><column-alarm-type>5</column-alarm-type></alarm-column>"
    "<alarm-column><column-text>C</column-text><column-size>90</column-size><column-alarm-type>9</column-alarm-type></alarm-column>"
    "</column-list></element>";

void putText(const char* name, const std::string& text) { fuzzcds::put(name, text.data(), text.size()); }

void convertAndRead(const char* page) {
  char name[64];
  std::strcpy(name, page);
  if (CDSCONV_convertPage(name, sizeof name) == 0) fuzzcds::readWrittenPage(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096);
  (void)started;
  if (size > 65536) return 0;
  fuzzcds::useLoaders();
  RD_reset();
  TCR_reset();
  TCR_setActive(1);
  CDSCONV_reset();
  // A new view: heap 2 with the session's classes and alarms and the CO store on it.
  MU_clearHeap2();
  HTML_dropTable();
  CO_resetStore();
  CO_initStore();
  CDSCONV_createSession();
  CDSCONV_wireFrames();
  CDSCONV_wirePass();
  CDSCONV_wireSideFiles();
  fuzzcds::put("alm_ini.xml", data, size);
  if (CDSCONV_allocBuffers() == 0) {
    ParseXML("alm_ini.xml", 4);
    CDSCONV_releaseBuffers();
  }
  const std::string head = "<?xml version=\"1.0\"?><visualisation><size>640,480</size>";
  putText("visu.xml", head + kTable + kTable + "</visualisation>");
  putText("other.xml", head + kTable + "</visualisation>");
  convertAndRead("visu");
  convertAndRead("other");
  return 0;
}
