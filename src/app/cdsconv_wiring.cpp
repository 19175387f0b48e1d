// The CoDeSys V2 converter into the start-page analysis, the server detection,
// the page loader, the change poll, the archives and the view's teardown.
#include "app/program_wiring.h"

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_language.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsv2_protocol.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/zip.h"
#include "data/data_hooks.h"
#include "draw/draw_image_cache.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "net/cl_request.h"
#include "net/net_hooks.h"
#include "net/opc_xmlda.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "page/codesys_teq_writer.h"
#include "page/html_page.h"
#include "page/view_state.h"
#include "widgets/painter_services.h"

namespace {

// The kind is looked up at each call, so the hooks that share this test follow the view from page
// to page.
bool codesysV2Page() { return VM_state().targetKind == 2; }

// The V3 client's release of the view, which the V2 teardown runs first.
void (*releaseBefore)() = nullptr;

// Links readOpcLists with the takeTypeRequest hook: the first sets it before a read, the second
// returns it and clears it, so one setting answers one query with true.
bool opcTypeRequest = false;

// Reads the secondary list first, then the main one, and skips empty lists. The flag is set again
// for each list because the hook may have cleared it during the read before.
void readOpcLists() {
  const char* host = SRVR_currentAddressText();
  for (const PpoList* list : {&PPO_secondaryList(), &PPO_list()}) {
    if (list->count == 0) continue;
    opcTypeRequest = true;
    OPC_readValues(host, const_cast<PpoList*>(list));
  }
  // If no read took the flag, it must not stay set for a later OPC request that has nothing to do
  // with these lists.
  opcTypeRequest = false;
}

}  // namespace

// Call this once, and after PROGRAM_wireCodesys. That function assigns releaseRemoteView and
// isCodesysPage outright, so running it later would drop the V2 versions. A second call here would
// store this file's own release hook in releaseBefore, and the hook would then call itself without
// end.
void PROGRAM_wireCodesysV2() {
  HtmlHooks& html = HTML_hooks();
  html.cdsCreateSession = CDSCONV_createSession;
  html.cdsSetFlags = CDSCONV_setFlags;
  html.cdsSelectEncoding = CDSCONV_selectEncoding;
  html.cdsLoadProject = CDSCONV_loadProject;
  SRVR_pageHooks().createCodesysSession = CDSCONV_createSession;
  NET_hooks().codesysV2StartPage = codesysV2Page;
  ZIP_hooks().isCodesysV2Page = codesysV2Page;
  ZIP_hooks().exportExtractedFile = [](const char* source, const char* exportName) {
    // The setting is tested at each extracted file, not at wiring time, so a change of export_en
    // takes effect without wiring again.
    if (cfg.export_en != 0) SRVR_exportRamFile(source, exportName);
  };
  // Replaces the test for kind 3 alone that the V3 wiring installs, so it must accept both kinds.
  FS_pageHooks().isCodesysPage = [] { return VM_state().targetKind == 2 || VM_state().targetKind == 3; };
  PAINTER_services().lowerVariableName = CDSCONV_lowerVariableName;
  OPC_hooks().takeTypeRequest = [] {
    const bool asked = opcTypeRequest;
    opcTypeRequest = false;
    return asked;
  };

  CodesysTeqWriterHooks& writer = CODESYSTEQWRITER_hooks();
  writer.isBeckhoff = [] { return CDSCONV_isBeckhoff(); };
  writer.variablePrefix = [] { return static_cast<const char*>(opcItemPrefix); };
  writer.knowsVariable = [](const char* name) { return TCR_findByName(name) != nullptr; };

  // The bitmaps of a compressed project come zipped, each alone.
  ImageHooks& images = IMG_hooks();
  images.compressedProjectFiles = [] {
    const CdsSession* session = CDSCONV_session();
    // The session is tested for null before its flags are read, as a V2 page may be asked about
    // while no session exists.
    return codesysV2Page() && session != nullptr && (session->flags & CDS_FLAG_COMPRESSED) != 0;
  };
  images.fetchCompressedFile = CDSCONV_fetchCompressedFile;

  CDSCONV_wireFrames();
  CDSCONV_elementHooks().imageSize = [](const char* name, int32_t* w, int32_t* h) {
    // The painter service is looked up when the size is asked for, so one installed after this
    // wiring is still used.
    return PAINTER_services().imageSize(name, w, h);
  };
  CdsConvHooks& conv = CDSCONV_hooks();
  conv.resetPageState = CDSCONV_resetPageState;
  CDSCONV_wirePass();  // the page pass: its own page start and end
  conv.registerVariable = [](const char* name) {
    // Null and empty names are dropped here and do not reach the variable store.
    if (name != nullptr && name[0] != '\0') PPO_registerName(name);
  };
  conv.readOpcLists = readOpcLists;
  // visu_ini.xml and the language files.
  CDSCONV_parseModes()[1] = {CDSCONV_langStartElement, CDSCONV_langEndElement, CDSCONV_langTextCallback};
  CDSCONV_parseModes()[2] = {CDSCONV_visuIniStartElement, CDSCONV_visuIniEndElement, CDSCONV_visuIniTextCallback};
  conv.writeLanguageCsv = CDSCONV_writeLanguageCsv;
  conv.iniLanguageEntry = CDSCONV_iniLanguageEntry;
  conv.currentVisuVariable = CDSCONV_currentVisuVariable;

  VmHooks& vm = VM_hooks();
  vm.convertCodesysPage = CDSCONV_convertPage;
  vm.codesysPageOpened = CDSCONV_onPageOpened;
  // Reports a new download once. With a stored id of 0, reading 7 stores it and returns false, as
  // there is nothing to compare with; reading 9 later stores 9 and returns true; the next 9
  // returns false. A read of 0 leaves the stored id alone.
  vm.codesysDownloadChanged = [] {
    CdsSession* session = CDSCONV_session();
    if (session == nullptr) return false;
    const int32_t id = CDSCONV_readDownloadId();
    if (id == 0 || id == session->downloadId) return false;
    // This must be worked out before the next line overwrites the old id.
    const bool changed = session->downloadId != 0;
    session->downloadId = id;
    return changed;
  };
  // The earlier hook is saved before it is replaced; the new one runs it first and then clears the
  // V2 encoding and drops the session.
  releaseBefore = vm.releaseRemoteView;
  vm.releaseRemoteView = [] {
    if (releaseBefore != nullptr) releaseBefore();
    CDSCONV_clearEncoding();
    CDSCONV_dropSession();
  };

  CODESYS_registerProtocol();
  // A new list starts the V2 reads without the alarm-object rotation.
  DATA_hooks().resetReplyCounters = [] {
    // Without a session there is no counter to reset, and the call does nothing.
    if (CdsSession* session = CDSCONV_session(); session != nullptr) session->requestCounter = 0;
  };
  CL_transport().ppoCounter = PPO_counter;
}
