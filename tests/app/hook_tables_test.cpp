// Every hook table of the program after the program's own wiring: each slot is
// connected to its owner, or is named in the one table below of slots whose
// default is the owner's own code. A slot added to a table breaks the build of this
// file until it is listed here; a new slot left at its default fails the walk.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "codesys/cds3_session.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_sidefiles.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/xml_reader.h"
#include "core/zip.h"
#include "data/cond_compare.h"
#include "data/data_hooks.h"
#include "data/fmt_display.h"
#include "data/plcpost.h"
#include "data/sys_co.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "history/trend_actions.h"
#include "draw/draw_context.h"
#include "draw/draw_image_cache.h"
#include "history/event_list.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/opc_xmlda.h"
#include "net/s7_login.h"
#include "net/udp_discovery.h"
#include "net/srvr_detect.h"
#include "page/act_engine.h"
#include "page/codesys_teq_writer.h"
#include "page/frame_page.h"
#include "page/gestures.h"
#include "page/html_page.h"
#include "page/keyboard.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/teq_hooks.h"
#include "page/view_state.h"
#include "platform/os_network.h"
#include "platform/os_process.h"
#include "widgets/file_viewer.h"
#include "remote/web_hooks.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"
#include "widgets/text_field.h"
#include "remote/vnc_viewer.h"
// After the other headers: the window headers make "slots" a keyword.
#include "app/app_main.h"
#include "app/edit_controls.h"
#include "app/store_hooks.h"
#include "app/lumaview_view.h"
#include "app/settings.h"
#include "app/view_input.h"
#include "support/test_support.h"

namespace {

using AnyFunction = void (*)();

// One entry of a table's slot list, without the table's type, so that lists for tables of
// different types share one loop. The comparison is held as a function because function pointers
// of different signatures cannot be kept in one typed field and still be compared directly.
struct Slot {
  // The member's identifier as HOOK_SLOT turned it into text. It is compared by content with the
  // slot column of kWaiting and printed in failures, so renaming a member in its struct means
  // renaming it in its list and in its row, if it has one.
  const char* name;
  // Both arguments must point to objects of the table type this entry was made for. The pointers
  // carry no type, so the compiler cannot catch a mix-up; HOOK_TABLE keeps them matched by
  // building the entries and the two table functions from the same T.
  bool (*differs)(const void* live, const void* pristine);
};

// Compares one slot in two instances of the same table. The member is a template argument, not a
// run-time one, so each listed slot gets a plain function of its own whose address fits
// Slot::differs whatever the slot's signature is.
template <class T, auto member>
bool slotDiffers(const void* live, const void* pristine) {
  // The casts undo the conversion to void pointer in liveTable and pristineTable, and are valid
  // just for that same T. What is compared is the stored function pointer: two null slots count as
  // equal, and so does a slot that was assigned the very function it already held.
  return static_cast<const T*>(live)->*member != static_cast<const T*>(pristine)->*member;
}

// The table as the program left it, and its copy from before any wiring ran.
template <class T, T& (*accessor)()>
const void* liveTable() {
  // Hands out the address of the table itself and copies nothing, so what the wiring stores there
  // is seen by a walk that follows. The accessor runs on each call.
  return &accessor();
}
// The first call decides what counts as the default. It has to come before the wiring; a first
// call afterwards would copy the connected pointers, and then every slot of that table would look
// untouched. PristineTables makes that early call.
template <class T, T& (*accessor)()>
const void* pristineTable() {
  // A function-local static is initialised once, on the first call, and later calls return the
  // same copy. Each pair of table type and accessor instantiates its own function and so has its
  // own copy. It is a copy by value, so later assignments to the live table do not reach it.
  static const T copy = accessor();
  return &copy;
}

// Describes one table in a form that does not depend on its type, so kTables can hold tables of
// many types. HOOK_TABLE fills it as a constant; the table itself is reached through the two
// functions when a test runs.
struct TableWalk {
  // The unqualified type name, made from the macro argument. It serves as a key twice: against the
  // table column of kWaiting, and against the type names that the last test takes out of the
  // headers.
  const char* name;
  // Points to the constant array that the same HOOK_TABLE line defines. That array lives as long
  // as the program, so nothing here owns or frees it.
  const Slot* entries;
  // Number of entries, taken from the array by std::size. The assertion in HOOK_TABLE ties it to
  // the size of the struct, so a loop up to count passes over as many slots as the struct holds.
  size_t count;
  // A function and not an address, because the walk is a compile-time constant while the accessor
  // is called at run time. It may be called at any time and shows the table as it is at that
  // moment.
  const void* (*live)();
  // Has the same shape as live, but its first call has a lasting effect: it takes the copy. Later
  // calls just return that copy.
  const void* (*pristine)();
};

// The name and the member pointer come from the same token, so the text printed for a slot cannot
// drift from the slot that is compared. A member that has been removed or renamed in its struct
// stops the build here, because &T::member no longer names anything.
#define HOOK_SLOT(T, member) Slot{#member, slotDiffers<T, &T::member>}
// Every member is a function pointer, so the size tells whether the list is whole.
#define HOOK_TABLE(T, accessor, ...)                                                               \
  constexpr Slot slotsOf##T[] = {__VA_ARGS__};                                                     \
  static_assert(sizeof(T) == std::size(slotsOf##T) * sizeof(AnyFunction),                         \
                #T " has a slot that this walk does not list");                                    \
  constexpr TableWalk walkOf##T{#T, slotsOf##T, std::size(slotsOf##T), liveTable<T, accessor>, \
                                pristineTable<T, accessor>};

// Worked example: ActHooks lists 12 slots, so with 8-byte function pointers the assertion expects
// a struct of 96 bytes. A thirteenth pointer in the struct makes it 104 and the build stops until
// the slot is listed. The check compares counts and not names, so list each member once. The type
// must be a plain identifier, since the macro pastes it into slotsOfActHooks and walkOfActHooks. A
// new table needs its line here and also its address in kTables, which is what the tests loop
// over.
HOOK_TABLE(ActHooks, ACT_hooks,
           HOOK_SLOT(ActHooks, openKeypad),
           HOOK_SLOT(ActHooks, isTextField),
           HOOK_SLOT(ActHooks, isEventArea),
           HOOK_SLOT(ActHooks, dialogKind),
           HOOK_SLOT(ActHooks, mouseDown),
           HOOK_SLOT(ActHooks, mouseUp),
           HOOK_SLOT(ActHooks, focusAt),
           HOOK_SLOT(ActHooks, chooseFile),
           HOOK_SLOT(ActHooks, chooseFolder),
           HOOK_SLOT(ActHooks, uploadChosenFile),
           HOOK_SLOT(ActHooks, setTransition),
           HOOK_SLOT(ActHooks, delayNextWrite))
HOOK_TABLE(AlarmListHooks, ALR_listHooks,
           HOOK_SLOT(AlarmListHooks, bindListObject),
           HOOK_SLOT(AlarmListHooks, loadListFromFile),
           HOOK_SLOT(AlarmListHooks, clearMessages),
           HOOK_SLOT(AlarmListHooks, detachFilterCOs))
HOOK_TABLE(AppHooks, APP_hooks,
           HOOK_SLOT(AppHooks, pageRun),
           HOOK_SLOT(AppHooks, clearServer),
           HOOK_SLOT(AppHooks, startUrl),
           HOOK_SLOT(AppHooks, setLinkMode),
           HOOK_SLOT(AppHooks, resetConfigReady),
           HOOK_SLOT(AppHooks, dropPageFocus),
           HOOK_SLOT(AppHooks, webServerState),
           HOOK_SLOT(AppHooks, startWebServerThread),
           HOOK_SLOT(AppHooks, stopWebServer),
           HOOK_SLOT(AppHooks, stopWebServerAndWait),
           HOOK_SLOT(AppHooks, startTunnelAgent),
           HOOK_SLOT(AppHooks, tunnelAgentRunning),
           HOOK_SLOT(AppHooks, stopTunnelAgent),
           HOOK_SLOT(AppHooks, loadPlugins),
           HOOK_SLOT(AppHooks, unloadPlugins),
           HOOK_SLOT(AppHooks, abortInternetRequest),
           HOOK_SLOT(AppHooks, cancelConnectAttempt),
           HOOK_SLOT(AppHooks, noteUserActivity),
           HOOK_SLOT(AppHooks, closeConnections),
           HOOK_SLOT(AppHooks, clearImageCache),
           HOOK_SLOT(AppHooks, registerSystemVariableHandlers),
           HOOK_SLOT(AppHooks, logWaveOutDevices),
           HOOK_SLOT(AppHooks, probeScreen),
           HOOK_SLOT(AppHooks, dumpPpoTable),
           HOOK_SLOT(AppHooks, dumpCoTable),
           HOOK_SLOT(AppHooks, dumpAlarmTables),
           HOOK_SLOT(AppHooks, runOnWorker),
           HOOK_SLOT(AppHooks, copyData),
           HOOK_SLOT(AppHooks, webfactoryDeviceMessage))
HOOK_TABLE(AppStoreHooks, APP_storeHooks,
           HOOK_SLOT(AppStoreHooks, findValue),
           HOOK_SLOT(AppStoreHooks, readValue),
           HOOK_SLOT(AppStoreHooks, writeValue),
           HOOK_SLOT(AppStoreHooks, watchValue),
           HOOK_SLOT(AppStoreHooks, swapValues),
           HOOK_SLOT(AppStoreHooks, forEachValue),
           HOOK_SLOT(AppStoreHooks, viewState),
           HOOK_SLOT(AppStoreHooks, pointerHeld),
           HOOK_SLOT(AppStoreHooks, requestFullRedraw),
           HOOK_SLOT(AppStoreHooks, redrawNow),
           HOOK_SLOT(AppStoreHooks, rescalePage),
           HOOK_SLOT(AppStoreHooks, setPageScale))
HOOK_TABLE(Cds3Hooks, CDS3_hooks,
           HOOK_SLOT(Cds3Hooks, runPaintCommands))
HOOK_TABLE(ClTransport, CL_transport,
           HOOK_SLOT(ClTransport, getText),
           HOOK_SLOT(ClTransport, postText),
           HOOK_SLOT(ClTransport, run),
           HOOK_SLOT(ClTransport, ilrParseReply),
           HOOK_SLOT(ClTransport, ppoCounter),
           HOOK_SLOT(ClTransport, valuesChanged))
HOOK_TABLE(CodesysTeqWriterHooks, CODESYSTEQWRITER_hooks,
           HOOK_SLOT(CodesysTeqWriterHooks, openOutput),
           HOOK_SLOT(CodesysTeqWriterHooks, rowReference),
           HOOK_SLOT(CodesysTeqWriterHooks, isBeckhoff),
           HOOK_SLOT(CodesysTeqWriterHooks, variablePrefix),
           HOOK_SLOT(CodesysTeqWriterHooks, knowsVariable))
HOOK_TABLE(CdsConvHooks, CDSCONV_hooks,
           HOOK_SLOT(CdsConvHooks, resetParseState),
           HOOK_SLOT(CdsConvHooks, composeFrames),
           HOOK_SLOT(CdsConvHooks, resetPageState),
           HOOK_SLOT(CdsConvHooks, finishPage),
           HOOK_SLOT(CdsConvHooks, writeLanguageCsv),
           HOOK_SLOT(CdsConvHooks, iniLanguageEntry),
           HOOK_SLOT(CdsConvHooks, addToViewList),
           HOOK_SLOT(CdsConvHooks, registerVariable),
           HOOK_SLOT(CdsConvHooks, readOpcLists),
           HOOK_SLOT(CdsConvHooks, currentVisuVariable),
           HOOK_SLOT(CdsConvHooks, forcedPageLoaded))
HOOK_TABLE(CdsElementHooks, CDSCONV_elementHooks,
           HOOK_SLOT(CdsElementHooks, imageSize))
HOOK_TABLE(CdsSideFileHooks, CDSCONV_sideFileHooks,
           HOOK_SLOT(CdsSideFileHooks, alarmText))
HOOK_TABLE(CdsFrameHooks, CDSCONV_frameHooks,
           HOOK_SLOT(CdsFrameHooks, installTableHooks))
HOOK_TABLE(CondHooks, COND_hooks,
           HOOK_SLOT(CondHooks, pointerOverCurrent))
HOOK_TABLE(DataHooks, DATA_hooks,
           HOOK_SLOT(DataHooks, SV_readSystemCo),
           HOOK_SLOT(DataHooks, SV_writeSystemCo),
           HOOK_SLOT(DataHooks, SV_readKeypadVar),
           HOOK_SLOT(DataHooks, keyPadWriteVal),
           HOOK_SLOT(DataHooks, KP_cutAtCursor),
           HOOK_SLOT(DataHooks, KP_cutToMaxLength),
           HOOK_SLOT(DataHooks, FMT_formatValue),
           HOOK_SLOT(DataHooks, FMT_applyTcrScaling),
           HOOK_SLOT(DataHooks, FMT_checkAndConvertEntry),
           HOOK_SLOT(DataHooks, TCR_isActive),
           HOOK_SLOT(DataHooks, TCR_findByName),
           HOOK_SLOT(DataHooks, TCR_findByAddress),
           HOOK_SLOT(DataHooks, TCR_findForName),
           HOOK_SLOT(DataHooks, TCR_address),
           HOOK_SLOT(DataHooks, TCR_field),
           HOOK_SLOT(DataHooks, TCR_fieldText),
           HOOK_SLOT(DataHooks, TCR_getWriteAddress),
           HOOK_SLOT(DataHooks, TCR_registerFieldPpos),
           HOOK_SLOT(DataHooks, TCR_typeCode),
           HOOK_SLOT(DataHooks, VAL_resolveName),
           HOOK_SLOT(DataHooks, AUDIT_isActive),
           HOOK_SLOT(DataHooks, AUDIT_logCoWrite),
           HOOK_SLOT(DataHooks, AUDIT_logPpoWrite),
           HOOK_SLOT(DataHooks, AUDIT_reset),
           HOOK_SLOT(DataHooks, AEL_coBufferSize),
           HOOK_SLOT(DataHooks, ALR_filterMacroWrite),
           HOOK_SLOT(DataHooks, EM_readMacroCO),
           HOOK_SLOT(DataHooks, EM_writeMacroCO),
           HOOK_SLOT(DataHooks, EM_readRofstCO),
           HOOK_SLOT(DataHooks, EM_writeRofstCO),
           HOOK_SLOT(DataHooks, OB_focusedRank),
           HOOK_SLOT(DataHooks, OB_isModal),
           HOOK_SLOT(DataHooks, OB_setModal),
           HOOK_SLOT(DataHooks, VM_resetModalAndEdit),
           HOOK_SLOT(DataHooks, VM_closeMessageBox),
           HOOK_SLOT(DataHooks, VM_requestRedraw),
           HOOK_SLOT(DataHooks, VM_setRedrawNeeded),
           HOOK_SLOT(DataHooks, VM_requestFullRedraw),
           HOOK_SLOT(DataHooks, VM_viewState),
           HOOK_SLOT(DataHooks, VM_pageType),
           HOOK_SLOT(DataHooks, VM_pagePeriodMs),
           HOOK_SLOT(DataHooks, VM_failuresUntilWarn),
           HOOK_SLOT(DataHooks, NET_readTimeoutMs),
           HOOK_SLOT(DataHooks, VM_pageKey),
           HOOK_SLOT(DataHooks, ST_stationCount),
           HOOK_SLOT(DataHooks, ST_setStationCount),
           HOOK_SLOT(DataHooks, PCO_requestSave),
           HOOK_SLOT(DataHooks, PCO_loadPersistentCO),
           HOOK_SLOT(DataHooks, CFG_loadConfigVariables),
           HOOK_SLOT(DataHooks, CFG_getConfigValue),
           HOOK_SLOT(DataHooks, CFG_tickStartCounter),
           HOOK_SLOT(DataHooks, LANG_loadCsv),
           HOOK_SLOT(DataHooks, screenSize),
           HOOK_SLOT(DataHooks, screenBitsPerPixel),
           HOOK_SLOT(DataHooks, readCsvLines),
           HOOK_SLOT(DataHooks, LVLIB_readLocalPpo),
           HOOK_SLOT(DataHooks, SRVR_escapeCgiArgs),
           HOOK_SLOT(DataHooks, CLHTTP_sendCgi),
           HOOK_SLOT(DataHooks, CLHTTP_resetReadFileLog),
           HOOK_SLOT(DataHooks, resetReplyCounters),
           HOOK_SLOT(DataHooks, CLUDP_isActive),
           HOOK_SLOT(DataHooks, CLUDP_readReply),
           HOOK_SLOT(DataHooks, CL_storeReadFileReply),
           HOOK_SLOT(DataHooks, CL_readValText),
           HOOK_SLOT(DataHooks, redundancyState),
           HOOK_SLOT(DataHooks, redundantUrl),
           HOOK_SLOT(DataHooks, clearRedundantSystem),
           HOOK_SLOT(DataHooks, setRedundantWatchValue),
           HOOK_SLOT(DataHooks, redundancyWatchName),
           HOOK_SLOT(DataHooks, VM_startUrl))
HOOK_TABLE(DrawHooks, DRAW_hooks,
           HOOK_SLOT(DrawHooks, requestFullRepaint),
           HOOK_SLOT(DrawHooks, dialogOpen),
           HOOK_SLOT(DrawHooks, pageLoadInProgress),
           HOOK_SLOT(DrawHooks, pageChangeInProgress),
           HOOK_SLOT(DrawHooks, framePageLoaded),
           HOOK_SLOT(DrawHooks, framePageConfigured),
           HOOK_SLOT(DrawHooks, currentPageName),
           HOOK_SLOT(DrawHooks, markChanged),
           HOOK_SLOT(DrawHooks, drawSelectionFrame),
           HOOK_SLOT(DrawHooks, drawAllLabels),
           HOOK_SLOT(DrawHooks, invalidateWindow),
           HOOK_SLOT(DrawHooks, requestLayoutRefresh),
           HOOK_SLOT(DrawHooks, redrawChildWindows),
           HOOK_SLOT(DrawHooks, resizeMainWindow),
           HOOK_SLOT(DrawHooks, fullScreen),
           HOOK_SLOT(DrawHooks, saveFileDialog),
           HOOK_SLOT(DrawHooks, pointerPosition),
           HOOK_SLOT(DrawHooks, showTooltips),
           HOOK_SLOT(DrawHooks, tooltipOnTouch),
           HOOK_SLOT(DrawHooks, tooltipFont),
           HOOK_SLOT(DrawHooks, drawImage),
           HOOK_SLOT(DrawHooks, imageCacheHoldsSeveral),
           HOOK_SLOT(DrawHooks, clearImageCache),
           HOOK_SLOT(DrawHooks, valueText),
           HOOK_SLOT(DrawHooks, initialValueLoad),
           HOOK_SLOT(DrawHooks, pollPeriodMs),
           HOOK_SLOT(DrawHooks, pagePeriodMs),
           HOOK_SLOT(DrawHooks, cycleTimes),
           HOOK_SLOT(DrawHooks, cycleCounter),
           HOOK_SLOT(DrawHooks, painterCount),
           HOOK_SLOT(DrawHooks, ppoCount))
HOOK_TABLE(DrawPainterHooks, DRAW_painterHooks,
           HOOK_SLOT(DrawPainterHooks, arrow3d),
           HOOK_SLOT(DrawPainterHooks, raisedFrame3d),
           HOOK_SLOT(DrawPainterHooks, ellipse),
           HOOK_SLOT(DrawPainterHooks, rotatePoints))
HOOK_TABLE(EditControlHooks, EDIT_controlHooks,
           HOOK_SLOT(EditControlHooks, postObjectEvent),
           HOOK_SLOT(EditControlHooks, pushNamedKey),
           HOOK_SLOT(EditControlHooks, pushChar),
           HOOK_SLOT(EditControlHooks, modifierDown),
           HOOK_SLOT(EditControlHooks, modifierUp),
           HOOK_SLOT(EditControlHooks, clearViewKey),
           HOOK_SLOT(EditControlHooks, requestFullRedraw),
           HOOK_SLOT(EditControlHooks, takeWaitingKey),
           HOOK_SLOT(EditControlHooks, inputWaiting),
           HOOK_SLOT(EditControlHooks, viewCharacter),
           HOOK_SLOT(EditControlHooks, viewHeldKey))
HOOK_TABLE(FmtHooks, FMT_hooks,
           HOOK_SLOT(FmtHooks, actionResultBuffer),
           HOOK_SLOT(FmtHooks, translate),
           HOOK_SLOT(FmtHooks, languageText),
           HOOK_SLOT(FmtHooks, languageAdd),
           HOOK_SLOT(FmtHooks, languageAddIfAbsent),
           HOOK_SLOT(FmtHooks, coValue),
           HOOK_SLOT(FmtHooks, setCo),
           HOOK_SLOT(FmtHooks, messageBoxPending),
           HOOK_SLOT(FmtHooks, setMessageBoxPending),
           HOOK_SLOT(FmtHooks, serverLetter))
HOOK_TABLE(FramePageHooks, VM_frameHooks,
           HOOK_SLOT(FramePageHooks, profile),
           HOOK_SLOT(FramePageHooks, setProfileSize),
           HOOK_SLOT(FramePageHooks, resizeMainWindow),
           HOOK_SLOT(FramePageHooks, showConnectingScreen))
HOOK_TABLE(FsPageHooks, FS_pageHooks,
           HOOK_SLOT(FsPageHooks, provideBuiltinPage),
           HOOK_SLOT(FsPageHooks, pageLoadMode),
           HOOK_SLOT(FsPageHooks, isCodesysPage),
           HOOK_SLOT(FsPageHooks, isVncPage))
HOOK_TABLE(FsRemoteHooks, FS_remoteHooks,
           HOOK_SLOT(FsRemoteHooks, fileOpen),
           HOOK_SLOT(FsRemoteHooks, fileClose),
           HOOK_SLOT(FsRemoteHooks, remoteFile),
           HOOK_SLOT(FsRemoteHooks, loadFile),
           HOOK_SLOT(FsRemoteHooks, writeExportCopy),
           HOOK_SLOT(FsRemoteHooks, lastHttpStatus),
           HOOK_SLOT(FsRemoteHooks, httpBodyState))
HOOK_TABLE(GestureHooks, MH_gestureHooks,
           HOOK_SLOT(GestureHooks, requestFullRedraw),
           HOOK_SLOT(GestureHooks, markChanged))
HOOK_TABLE(HeapHooks, MU_hooks,
           HOOK_SLOT(HeapHooks, onHeap1Cleared),
           HOOK_SLOT(HeapHooks, onHeap2Cleared),
           HOOK_SLOT(HeapHooks, beforeHeap3Cleared),
           HOOK_SLOT(HeapHooks, beforeHeap4Cleared),
           HOOK_SLOT(HeapHooks, languageHeapUsed),
           HOOK_SLOT(HeapHooks, languageHeapSize),
           HOOK_SLOT(HeapHooks, isCds3Page),
           HOOK_SLOT(HeapHooks, fatalExit))
HOOK_TABLE(ImageHooks, IMG_hooks,
           HOOK_SLOT(ImageHooks, lastHttpStatus),
           HOOK_SLOT(ImageHooks, resetHttpStatus),
           HOOK_SLOT(ImageHooks, compressedProjectFiles),
           HOOK_SLOT(ImageHooks, fetchCompressedFile),
           HOOK_SLOT(ImageHooks, pictureComing))
HOOK_TABLE(HtmlHooks, HTML_hooks,
           HOOK_SLOT(HtmlHooks, replyStatus),
           HOOK_SLOT(HtmlHooks, replyRetryAfter),
           HOOK_SLOT(HtmlHooks, replyLocation),
           HOOK_SLOT(HtmlHooks, replyServer),
           HOOK_SLOT(HtmlHooks, dropAuthorization),
           HOOK_SLOT(HtmlHooks, serverUnresolved),
           HOOK_SLOT(HtmlHooks, probeGet),
           HOOK_SLOT(HtmlHooks, detectServerType),
           HOOK_SLOT(HtmlHooks, serverLetter),
           HOOK_SLOT(HtmlHooks, setServerLetter),
           HOOK_SLOT(HtmlHooks, targetState),
           HOOK_SLOT(HtmlHooks, setTargetState),
           HOOK_SLOT(HtmlHooks, applyServerSettings),
           HOOK_SLOT(HtmlHooks, setPpoPrefix),
           HOOK_SLOT(HtmlHooks, s7FormLoginState),
           HOOK_SLOT(HtmlHooks, s7FormLogin),
           HOOK_SLOT(HtmlHooks, s7StartUser),
           HOOK_SLOT(HtmlHooks, s7OpenSession),
           HOOK_SLOT(HtmlHooks, opcKeepServicePath),
           HOOK_SLOT(HtmlHooks, opcSetEndpointUrl),
           HOOK_SLOT(HtmlHooks, cdsCreateSession),
           HOOK_SLOT(HtmlHooks, cdsSetFlags),
           HOOK_SLOT(HtmlHooks, cdsSelectEncoding),
           HOOK_SLOT(HtmlHooks, cdsLoadProject),
           HOOK_SLOT(HtmlHooks, cds3ReadStartVisuFromParams),
           HOOK_SLOT(HtmlHooks, cds3ReadStartVisuFromJson),
           HOOK_SLOT(HtmlHooks, cds3Connect),
           HOOK_SLOT(HtmlHooks, cds3OpenFirstView),
           HOOK_SLOT(HtmlHooks, vncOpenPage),
           HOOK_SLOT(HtmlHooks, languageText),
           HOOK_SLOT(HtmlHooks, resizeMainWindow),
           HOOK_SLOT(HtmlHooks, showConnectingScreen),
           HOOK_SLOT(HtmlHooks, openLoginDialog),
           HOOK_SLOT(HtmlHooks, registerStationList),
           HOOK_SLOT(HtmlHooks, selectTlsEngine),
           HOOK_SLOT(HtmlHooks, controllerLinkInUse))
HOOK_TABLE(InHooks, IN_hooks,
           HOOK_SLOT(InHooks, inputDisabled),
           HOOK_SLOT(InHooks, pageChangePending),
           HOOK_SLOT(InHooks, holdInput),
           HOOK_SLOT(InHooks, traceOn),
           HOOK_SLOT(InHooks, longPressFired),
           HOOK_SLOT(InHooks, wakeDisplay),
           HOOK_SLOT(InHooks, clearTooltip),
           HOOK_SLOT(InHooks, requestFullRedraw),
           HOOK_SLOT(InHooks, vncPointer),
           HOOK_SLOT(InHooks, remotePointer))
HOOK_TABLE(EventListHooks, AEL_hooks,
           HOOK_SLOT(EventListHooks, pumpInput))
HOOK_TABLE(InetHooks, INET_hooks,
           HOOK_SLOT(InetHooks, jumpToUrl),
           HOOK_SLOT(InetHooks, setServerBase),
           HOOK_SLOT(InetHooks, stopLoadingRequested))
HOOK_TABLE(KbHooks, KB_hooks,
           HOOK_SLOT(KbHooks, pressedPointers),
           HOOK_SLOT(KbHooks, pageSize),
           HOOK_SLOT(KbHooks, noteActivity),
           HOOK_SLOT(KbHooks, inputTarget),
           HOOK_SLOT(KbHooks, toggleSip),
           HOOK_SLOT(KbHooks, saveConfig),
           HOOK_SLOT(KbHooks, back),
           HOOK_SLOT(KbHooks, traceKeys),
           HOOK_SLOT(KbHooks, requestRedraw),
           HOOK_SLOT(KbHooks, vncKey),
           HOOK_SLOT(KbHooks, typeIntoEditControl))
HOOK_TABLE(LogHooks, LOG_hooks,
           HOOK_SLOT(LogHooks, osName),
           HOOK_SLOT(LogHooks, osVersion),
           HOOK_SLOT(LogHooks, screenInfo),
           HOOK_SLOT(LogHooks, ramDiskMaxUsed),
           HOOK_SLOT(LogHooks, messageBoxText),
           HOOK_SLOT(LogHooks, clearErrorType),
           HOOK_SLOT(LogHooks, focusMessageBox),
           HOOK_SLOT(LogHooks, dialogPagePending),
           HOOK_SLOT(LogHooks, repairAfterMessageBox))
HOOK_TABLE(MpHooks, MP_hooks,
           HOOK_SLOT(MpHooks, isObjectBlocked),
           HOOK_SLOT(MpHooks, runObjectAction),
           HOOK_SLOT(MpHooks, evaluateCondition),
           HOOK_SLOT(MpHooks, valueText),
           HOOK_SLOT(MpHooks, valueTextCopy),
           HOOK_SLOT(MpHooks, writeCo),
           HOOK_SLOT(MpHooks, notifySelect),
           HOOK_SLOT(MpHooks, resolveName),
           HOOK_SLOT(MpHooks, ppoFind),
           HOOK_SLOT(MpHooks, trackTooltipHover))
HOOK_TABLE(OpcHooks, OPC_hooks,
           HOOK_SLOT(OpcHooks, takeTypeRequest))
HOOK_TABLE(S7Hooks, S7_hooks,
           HOOK_SLOT(S7Hooks, reloadCurrentUrl),
           HOOK_SLOT(S7Hooks, openAuthPage),
           HOOK_SLOT(S7Hooks, closeLoginDialog),
           HOOK_SLOT(S7Hooks, rest))
HOOK_TABLE(UdpHooks, UDP_hooks,
           HOOK_SLOT(UdpHooks, findStationByUid))
HOOK_TABLE(NetHooks, NET_hooks,
           HOOK_SLOT(NetHooks, startPageLoading),
           HOOK_SLOT(NetHooks, refererText),
           HOOK_SLOT(NetHooks, serverLetter),
           HOOK_SLOT(NetHooks, s7SessionToken),
           HOOK_SLOT(NetHooks, initKeepAliveClient),
           HOOK_SLOT(NetHooks, makeCnonce),
           HOOK_SLOT(NetHooks, makeRequestUrl),
           HOOK_SLOT(NetHooks, pageFolder),
           HOOK_SLOT(NetHooks, setServerBase),
           HOOK_SLOT(NetHooks, dialogKindShown),
           HOOK_SLOT(NetHooks, zipArchivesUnpacked),
           HOOK_SLOT(NetHooks, codesysV2StartPage),
           HOOK_SLOT(NetHooks, closeVnc),
           HOOK_SLOT(NetHooks, backEndGetToRamFile),
           HOOK_SLOT(NetHooks, backEndRequestText),
           HOOK_SLOT(NetHooks, backEndRun),
           HOOK_SLOT(NetHooks, backEndOpenStream),
           HOOK_SLOT(NetHooks, chooseUploadFile))
HOOK_TABLE(NetworkHooks, OS_networkHooks,
           HOOK_SLOT(NetworkHooks, listAdapters),
           HOOK_SLOT(NetworkHooks, installVariable))
HOOK_TABLE(ObHooks, OB_hooks,
           HOOK_SLOT(ObHooks, valueText),
           HOOK_SLOT(ObHooks, drawTooltip),
           HOOK_SLOT(ObHooks, invertRectFrame),
           HOOK_SLOT(ObHooks, mousePosition),
           HOOK_SLOT(ObHooks, contentFrameOrigin),
           HOOK_SLOT(ObHooks, dialogPosition),
           HOOK_SLOT(ObHooks, dialogFirstId))
HOOK_TABLE(OsHooks, OS_hooks,
           HOOK_SLOT(OsHooks, extractArchive),
           HOOK_SLOT(OsHooks, storeCopyrightEntry))
HOOK_TABLE(PainterInputHooks, PAINTER_inputHooks,
           HOOK_SLOT(PainterInputHooks, registerGestures),
           HOOK_SLOT(PainterInputHooks, dragStart),
           HOOK_SLOT(PainterInputHooks, dragMove),
           HOOK_SLOT(PainterInputHooks, dragRelease),
           HOOK_SLOT(PainterInputHooks, dragInertia),
           HOOK_SLOT(PainterInputHooks, collectActionFiles),
           HOOK_SLOT(PainterInputHooks, readFocusLinks),
           HOOK_SLOT(PainterInputHooks, auditPress))
HOOK_TABLE(PainterServiceHooks, PAINTER_services,
           HOOK_SLOT(PainterServiceHooks, drawImage),
           HOOK_SLOT(PainterServiceHooks, setImageTransparentColor),
           HOOK_SLOT(PainterServiceHooks, imageSize),
           HOOK_SLOT(PainterServiceHooks, uncacheImage),
           HOOK_SLOT(PainterServiceHooks, callDrawProcedures),
           HOOK_SLOT(PainterServiceHooks, drawShadow),
           HOOK_SLOT(PainterServiceHooks, cornerDiameter),
           HOOK_SLOT(PainterServiceHooks, isHeldByPointer),
           HOOK_SLOT(PainterServiceHooks, registerHitAreas),
           HOOK_SLOT(PainterServiceHooks, lowerVariableName),
           HOOK_SLOT(PainterServiceHooks, auditMouseEnabled),
           HOOK_SLOT(PainterServiceHooks, auditMouse),
           HOOK_SLOT(PainterServiceHooks, drawImagePart))
HOOK_TABLE(PcvTransport, PCV_transport,
           HOOK_SLOT(PcvTransport, acquireBusy),
           HOOK_SLOT(PcvTransport, releaseBusy),
           HOOK_SLOT(PcvTransport, request),
           HOOK_SLOT(PcvTransport, post))
HOOK_TABLE(ProcessHooks, OS_processHooks,
           HOOK_SLOT(ProcessHooks, requestExit),
           HOOK_SLOT(ProcessHooks, returnToConfigPage),
           HOOK_SLOT(ProcessHooks, saveScreenshot))
HOOK_TABLE(ServerPageHooks, SRVR_pageHooks,
           HOOK_SLOT(ServerPageHooks, pageParameter),
           HOOK_SLOT(ServerPageHooks, pageFolder),
           HOOK_SLOT(ServerPageHooks, pageFile),
           HOOK_SLOT(ServerPageHooks, makeServerUrl),
           HOOK_SLOT(ServerPageHooks, requestFullRedraw),
           HOOK_SLOT(ServerPageHooks, openLoginDialog),
           HOOK_SLOT(ServerPageHooks, createCodesysSession),
           HOOK_SLOT(ServerPageHooks, viewGeneration))
HOOK_TABLE(SettingsHooks, CFG_hooks,
           HOOK_SLOT(SettingsHooks, resetPageSettings),
           HOOK_SLOT(SettingsHooks, parseColor),
           HOOK_SLOT(SettingsHooks, enableStatsBox),
           HOOK_SLOT(SettingsHooks, requestFullRedraw))
HOOK_TABLE(SysCoHooks, SYSCO_hooks,
           HOOK_SLOT(SysCoHooks, getInt),
           HOOK_SLOT(SysCoHooks, setInt),
           HOOK_SLOT(SysCoHooks, scaleFactor),
           HOOK_SLOT(SysCoHooks, sessionId),
           HOOK_SLOT(SysCoHooks, tooltipTouch),
           HOOK_SLOT(SysCoHooks, tooltipFont),
           HOOK_SLOT(SysCoHooks, setTooltipFont),
           HOOK_SLOT(SysCoHooks, tooltipColor),
           HOOK_SLOT(SysCoHooks, setTooltipColor),
           HOOK_SLOT(SysCoHooks, focusMoveRunning),
           HOOK_SLOT(SysCoHooks, setFocus),
           HOOK_SLOT(SysCoHooks, imageCacheUsage),
           HOOK_SLOT(SysCoHooks, imageCacheMax),
           HOOK_SLOT(SysCoHooks, clearImageCache),
           HOOK_SLOT(SysCoHooks, reloadPage),
           HOOK_SLOT(SysCoHooks, setViewStateLoaded),
           HOOK_SLOT(SysCoHooks, restartPageRun),
           HOOK_SLOT(SysCoHooks, dialogOpen),
           HOOK_SLOT(SysCoHooks, closeMessageBox),
           HOOK_SLOT(SysCoHooks, closeNamedDialog),
           HOOK_SLOT(SysCoHooks, pushKey),
           HOOK_SLOT(SysCoHooks, pushChar),
           HOOK_SLOT(SysCoHooks, saveScreenshot),
           HOOK_SLOT(SysCoHooks, setRedundantUrl),
           HOOK_SLOT(SysCoHooks, fileOpenCreate),
           HOOK_SLOT(SysCoHooks, fileOpenGet),
           HOOK_SLOT(SysCoHooks, fileOpenSet),
           HOOK_SLOT(SysCoHooks, applyAuthDialog),
           HOOK_SLOT(SysCoHooks, reloadAfterAuth),
           HOOK_SLOT(SysCoHooks, submitForm),
           HOOK_SLOT(SysCoHooks, openKeypadView),
           HOOK_SLOT(SysCoHooks, closeKeypadView),
           HOOK_SLOT(SysCoHooks, writeEditedValue),
           HOOK_SLOT(SysCoHooks, postEditedText),
           HOOK_SLOT(SysCoHooks, endEdit),
           HOOK_SLOT(SysCoHooks, endTargetInput),
           HOOK_SLOT(SysCoHooks, notifyObject),
           HOOK_SLOT(SysCoHooks, vncSendKey),
           HOOK_SLOT(SysCoHooks, writeConfigVariable),
           HOOK_SLOT(SysCoHooks, sortAlarmTable),
           HOOK_SLOT(SysCoHooks, readLocalFt),
           HOOK_SLOT(SysCoHooks, readHttpFt),
           HOOK_SLOT(SysCoHooks, writeLocalFt),
           HOOK_SLOT(SysCoHooks, writeHttpFt),
           HOOK_SLOT(SysCoHooks, udpGetVar),
           HOOK_SLOT(SysCoHooks, udpSetVar),
           HOOK_SLOT(SysCoHooks, convertCharset),
           HOOK_SLOT(SysCoHooks, escapeValue),
           HOOK_SLOT(SysCoHooks, takeAuthHandler),
           HOOK_SLOT(SysCoHooks, cds3LoginPending),
           HOOK_SLOT(SysCoHooks, setCds3Login))
HOOK_TABLE(TcrHooks, TCR_hooks,
           HOOK_SLOT(TcrHooks, resolveName),
           HOOK_SLOT(TcrHooks, registerPpo),
           HOOK_SLOT(TcrHooks, ppoValue),
           HOOK_SLOT(TcrHooks, exportEntry),
           HOOK_SLOT(TcrHooks, serverLetter),
           HOOK_SLOT(TcrHooks, ppoFailed))
HOOK_TABLE(TeqHooks, TEQ_hooks,
           HOOK_SLOT(TeqHooks, setBackgroundColor),
           HOOK_SLOT(TeqHooks, setPageSize),
           HOOK_SLOT(TeqHooks, pageWidth),
           HOOK_SLOT(TeqHooks, pageHeight),
           HOOK_SLOT(TeqHooks, getFont),
           HOOK_SLOT(TeqHooks, clientSize),
           HOOK_SLOT(TeqHooks, isFullScreen),
           HOOK_SLOT(TeqHooks, screenSize),
           HOOK_SLOT(TeqHooks, registerPageName),
           HOOK_SLOT(TeqHooks, registerName),
           HOOK_SLOT(TeqHooks, forEachEmbeddedRef),
           HOOK_SLOT(TeqHooks, targetIsOwnController),
           HOOK_SLOT(TeqHooks, symbolAddressLength),
           HOOK_SLOT(TeqHooks, imageMapping),
           HOOK_SLOT(TeqHooks, keypadPosition),
           HOOK_SLOT(TeqHooks, loadTeqFile),
           HOOK_SLOT(TeqHooks, messageBoxPage),
           HOOK_SLOT(TeqHooks, createRectangle))
HOOK_TABLE(TfHooks, TF_hooks,
           HOOK_SLOT(TfHooks, hasContentFrame),
           HOOK_SLOT(TfHooks, keyPressing),
           HOOK_SLOT(TfHooks, cornerDiameter),
           HOOK_SLOT(TfHooks, drawShadow),
           HOOK_SLOT(TfHooks, drawProcedures),
           HOOK_SLOT(TfHooks, sendEditTextV3),
           HOOK_SLOT(TfHooks, auditMouse),
           HOOK_SLOT(TfHooks, inputHandled),
           HOOK_SLOT(TfHooks, focusMoveAfterEntry))
HOOK_TABLE(ValAccessHooks, VAL_hooks,
           HOOK_SLOT(ValAccessHooks, htmlGetText),
           HOOK_SLOT(ValAccessHooks, pageCommand),
           HOOK_SLOT(ValAccessHooks, startUrl),
           HOOK_SLOT(ValAccessHooks, openWithDesktop),
           HOOK_SLOT(ValAccessHooks, probePageType),
           HOOK_SLOT(ValAccessHooks, isHtmlUrl),
           HOOK_SLOT(ValAccessHooks, playSound),
           HOOK_SLOT(ValAccessHooks, download),
           HOOK_SLOT(ValAccessHooks, showMessageBox),
           HOOK_SLOT(ValAccessHooks, saveFileDialog),
           HOOK_SLOT(ValAccessHooks, actionRunning),
           HOOK_SLOT(ValAccessHooks, ctrlHeld),
           HOOK_SLOT(ValAccessHooks, clearCtrl),
           HOOK_SLOT(ValAccessHooks, makeServerUrl),
           HOOK_SLOT(ValAccessHooks, setConfigError))
HOOK_TABLE(ValResolveHooks, VAL_resolveHooks,
           HOOK_SLOT(ValResolveHooks, htmlLookupRef))
HOOK_TABLE(ViewHooks, VIEW_hooks,
           HOOK_SLOT(ViewHooks, setDeviceContext),
           HOOK_SLOT(ViewHooks, showEditField),
           HOOK_SLOT(ViewHooks, hideEditFields),
           HOOK_SLOT(ViewHooks, updateEditField),
           HOOK_SLOT(ViewHooks, refresh),
           HOOK_SLOT(ViewHooks, fitToWindow),
           HOOK_SLOT(ViewHooks, fitToWindowChecked),
           HOOK_SLOT(ViewHooks, captureScreen),
           HOOK_SLOT(ViewHooks, captureEnabled),
           HOOK_SLOT(ViewHooks, home),
           HOOK_SLOT(ViewHooks, homeEnabled),
           HOOK_SLOT(ViewHooks, print),
           HOOK_SLOT(ViewHooks, printDirect),
           HOOK_SLOT(ViewHooks, printPreview),
           HOOK_SLOT(ViewHooks, printSetup),
           HOOK_SLOT(ViewHooks, cursorHidden),
           HOOK_SLOT(ViewHooks, loadingScreenShown),
           HOOK_SLOT(ViewHooks, setWindowFitRequest),
           HOOK_SLOT(ViewHooks, setViewOffset),
           HOOK_SLOT(ViewHooks, alignToScreen),
           HOOK_SLOT(ViewHooks, requestRedraw),
           HOOK_SLOT(ViewHooks, clientResized))
HOOK_TABLE(ViewInputHooks, VIEW_inputHooks,
           HOOK_SLOT(ViewInputHooks, postPointerEvent),
           HOOK_SLOT(ViewInputHooks, postPointerMove),
           HOOK_SLOT(ViewInputHooks, setMousePosition),
           HOOK_SLOT(ViewInputHooks, inputDisabled),
           HOOK_SLOT(ViewInputHooks, keyHeld),
           HOOK_SLOT(ViewInputHooks, commitEditField),
           HOOK_SLOT(ViewInputHooks, rescale),
           HOOK_SLOT(ViewInputHooks, closeLog),
           HOOK_SLOT(ViewInputHooks, toggleDebugLevel),
           HOOK_SLOT(ViewInputHooks, toggleFullRedraw),
           HOOK_SLOT(ViewInputHooks, showAbout),
           HOOK_SLOT(ViewInputHooks, configDialog),
           HOOK_SLOT(ViewInputHooks, saveConfig),
           HOOK_SLOT(ViewInputHooks, requestExit),
           HOOK_SLOT(ViewInputHooks, keyDown),
           HOOK_SLOT(ViewInputHooks, keyUp),
           HOOK_SLOT(ViewInputHooks, character),
           HOOK_SLOT(ViewInputHooks, shiftOnly),
           HOOK_SLOT(ViewInputHooks, forgetKey))
HOOK_TABLE(VmHooks, VM_hooks,
           HOOK_SLOT(VmHooks, programRunning),
           HOOK_SLOT(VmHooks, commandLineUrl),
           HOOK_SLOT(VmHooks, beginFrame),
           HOOK_SLOT(VmHooks, presentFrame),
           HOOK_SLOT(VmHooks, initScreen),
           HOOK_SLOT(VmHooks, showLoadingScreen),
           HOOK_SLOT(VmHooks, clearPage),
           HOOK_SLOT(VmHooks, clearAllFrames),
           HOOK_SLOT(VmHooks, invalidateWindow),
           HOOK_SLOT(VmHooks, drawErrorPage),
           HOOK_SLOT(VmHooks, clearFontCache),
           HOOK_SLOT(VmHooks, clearImageCache),
           HOOK_SLOT(VmHooks, imageSize),
           HOOK_SLOT(VmHooks, inputPumps),
           HOOK_SLOT(VmHooks, inputPump),
           HOOK_SLOT(VmHooks, pointerHeld),
           HOOK_SLOT(VmHooks, pointerPressed),
           HOOK_SLOT(VmHooks, longPressStart),
           HOOK_SLOT(VmHooks, clearLongPress),
           HOOK_SLOT(VmHooks, tooltipCheck),
           HOOK_SLOT(VmHooks, takeMouseMove),
           HOOK_SLOT(VmHooks, hoverTooltip),
           HOOK_SLOT(VmHooks, createMessageBoxButton),
           HOOK_SLOT(VmHooks, openDialogView),
           HOOK_SLOT(VmHooks, closeDialogView),
           HOOK_SLOT(VmHooks, isLoginDialog),
           HOOK_SLOT(VmHooks, savePersistent),
           HOOK_SLOT(VmHooks, tellUnsavedAtExit),
           HOOK_SLOT(VmHooks, serviceConfigVariables),
           HOOK_SLOT(VmHooks, sampleTrends),
           HOOK_SLOT(VmHooks, releaseTrendGraphs),
           HOOK_SLOT(VmHooks, clearTrends),
           HOOK_SLOT(VmHooks, refreshNetworkInfo),
           HOOK_SLOT(VmHooks, stationSearch),
           HOOK_SLOT(VmHooks, auditPoll),
           HOOK_SLOT(VmHooks, serviceTransfers),
           HOOK_SLOT(VmHooks, pageFileComing),
           HOOK_SLOT(VmHooks, stepFileFetches),
           HOOK_SLOT(VmHooks, auditJump),
           HOOK_SLOT(VmHooks, auditEnd),
           HOOK_SLOT(VmHooks, redundancySwitch),
           HOOK_SLOT(VmHooks, refreshStationList),
           HOOK_SLOT(VmHooks, toggleWindowFit),
           HOOK_SLOT(VmHooks, setServer),
           HOOK_SLOT(VmHooks, setLinkMode),
           HOOK_SLOT(VmHooks, setCookie),
           HOOK_SLOT(VmHooks, closeConnections),
           HOOK_SLOT(VmHooks, formLogout),
           HOOK_SLOT(VmHooks, captureScreen),
           HOOK_SLOT(VmHooks, configDialog),
           HOOK_SLOT(VmHooks, loginIfRemote),
           HOOK_SLOT(VmHooks, applyBasicAuth),
           HOOK_SLOT(VmHooks, endKeypadInput),
           HOOK_SLOT(VmHooks, backgroundColor),
           HOOK_SLOT(VmHooks, setBackgroundColor),
           HOOK_SLOT(VmHooks, viewScrollPosition),
           HOOK_SLOT(VmHooks, vncStep),
           HOOK_SLOT(VmHooks, vncDialogClosed),
           HOOK_SLOT(VmHooks, startProcess),
           HOOK_SLOT(VmHooks, remoteViewStep),
           HOOK_SLOT(VmHooks, remoteDialogClosed),
           HOOK_SLOT(VmHooks, releaseRemoteView),
           HOOK_SLOT(VmHooks, convertCodesysPage),
           HOOK_SLOT(VmHooks, codesysPageOpened),
           HOOK_SLOT(VmHooks, codesysDownloadChanged))
HOOK_TABLE(VncHooks, VNC_hooks,
           HOOK_SLOT(VncHooks, createPasswordField),
           HOOK_SLOT(VncHooks, createMessageBoxButton),
           HOOK_SLOT(VncHooks, bell),
           HOOK_SLOT(VncHooks, dialogRect),
           HOOK_SLOT(VncHooks, placePasswordField))
HOOK_TABLE(VncTransport, VNC_transport,
           HOOK_SLOT(VncTransport, connect),
           HOOK_SLOT(VncTransport, receive),
           HOOK_SLOT(VncTransport, receiveNow),
           HOOK_SLOT(VncTransport, send),
           HOOK_SLOT(VncTransport, close),
           HOOK_SLOT(VncTransport, setWait))
HOOK_TABLE(WebHooks, WEB_hooks,
           HOOK_SLOT(WebHooks, cgiGet),
           HOOK_SLOT(WebHooks, post),
           HOOK_SLOT(WebHooks, ownFiles))
HOOK_TABLE(XmlReaderHooks, XML_hooks,
           HOOK_SLOT(XmlReaderHooks, scratchBlock))
HOOK_TABLE(ZipHooks, ZIP_hooks,
           HOOK_SLOT(ZipHooks, isCodesysV2Page),
           HOOK_SLOT(ZipHooks, exportExtractedFile))

#undef HOOK_TABLE
#undef HOOK_SLOT

constexpr const TableWalk* kTables[] = {
    &walkOfActHooks,
    &walkOfAlarmListHooks,
    &walkOfAppHooks,
    &walkOfAppStoreHooks,
    &walkOfCds3Hooks,
    &walkOfClTransport,
    &walkOfCodesysTeqWriterHooks,
    &walkOfCdsConvHooks,
    &walkOfCdsElementHooks,
    &walkOfCdsFrameHooks,
    &walkOfCdsSideFileHooks,
    &walkOfCondHooks,
    &walkOfDataHooks,
    &walkOfDrawHooks,
    &walkOfDrawPainterHooks,
    &walkOfEditControlHooks,
    &walkOfEventListHooks,
    &walkOfFmtHooks,
    &walkOfFramePageHooks,
    &walkOfFsPageHooks,
    &walkOfFsRemoteHooks,
    &walkOfGestureHooks,
    &walkOfHeapHooks,
    &walkOfHtmlHooks,
    &walkOfImageHooks,
    &walkOfInHooks,
    &walkOfInetHooks,
    &walkOfKbHooks,
    &walkOfLogHooks,
    &walkOfMpHooks,
    &walkOfNetHooks,
    &walkOfS7Hooks,
    &walkOfUdpHooks,
    &walkOfOpcHooks,
    &walkOfNetworkHooks,
    &walkOfObHooks,
    &walkOfOsHooks,
    &walkOfPainterInputHooks,
    &walkOfPainterServiceHooks,
    &walkOfPcvTransport,
    &walkOfProcessHooks,
    &walkOfServerPageHooks,
    &walkOfSettingsHooks,
    &walkOfSysCoHooks,
    &walkOfTcrHooks,
    &walkOfTeqHooks,
    &walkOfTfHooks,
    &walkOfValAccessHooks,
    &walkOfValResolveHooks,
    &walkOfViewHooks,
    &walkOfViewInputHooks,
    &walkOfVmHooks,
    &walkOfWebHooks,
    &walkOfVncHooks,
    &walkOfVncTransport,
    &walkOfXmlReaderHooks,
    &walkOfZipHooks,
};

// Slots at their default after the wiring, each saying why: every module is built,
// so each is a "default is the owner" row, where the table's default already is the
// owner's own code.
struct WaitingSlot {
  // Must be spelled exactly like the type given to HOOK_TABLE. It is plain text that the compiler
  // does not check; EveryWaitingRowNamesASlot checks it at run time.
  const char* table;
  // The member's name within that table. It identifies a slot together with the table name and not
  // alone, as several tables have slots of the same name.
  const char* slot;
  // The reason for the exception, starting with the fixed words "default is the owner: ", which a
  // test below insists on. It is also printed when a listed slot turns out to be connected.
  const char* module;
};
// The list is binding in both directions: a slot without a row must be changed by the wiring, and
// a slot with a row must not be. For ClTransport, four of the six slots have rows, so the wiring
// has to set the other two, ilrParseReply and ppoCounter. All six slots of VncTransport have rows,
// so that whole table must stay as it was. When the wiring starts to set a listed slot, delete its
// row in the same change.
constexpr WaitingSlot kWaiting[] = {
    {"CdsConvHooks", "forcedPageLoaded", "default is the owner: layers loaded, objects notified"},
    {"ClTransport", "getText", "default is the owner: the HTTP engines"},
    {"ClTransport", "postText", "default is the owner: the HTTP engines"},
    {"ClTransport", "run", "default is the owner: the HTTP engines"},
    {"ClTransport", "valuesChanged", "default is the owner: the view manager's redraw flag"},
    {"CodesysTeqWriterHooks", "openOutput", "default is the owner: plain page files"},
    {"DataHooks", "KP_cutAtCursor", "default is the owner: the keypad variables"},
    {"DataHooks", "readCsvLines", "default is the owner: the CSV readers"},
    {"DrawHooks", "redrawChildWindows", "default is the owner: Qt paints the edit controls over every frame"},
    {"HeapHooks", "fatalExit", "default is the owner: ends the process"},
    {"HtmlHooks", "serverLetter", "default is the owner: the PPO store's link state"},
    {"HtmlHooks", "setServerLetter", "default is the owner: the PPO store's link state"},
    {"HtmlHooks", "targetState", "default is the owner: the PPO store's link state"},
    {"HtmlHooks", "setTargetState", "default is the owner: the PPO store's link state"},
    {"HtmlHooks", "controllerLinkInUse", "default is the owner: the view state's server mark"},
    {"InHooks", "inputDisabled", "default is the owner: the touch switches"},
    {"KbHooks", "noteActivity", "default is the owner: the pointer input's activity note"},
    {"KbHooks", "pressedPointers", "default is the owner: the worker's pointer slots"},
    {"NetHooks", "makeCnonce", "default is the owner: random Digest nonces"},
    {"NetHooks", "makeRequestUrl", "default is the owner: the HTTP client's URL builder"},
    {"NetHooks", "backEndGetToRamFile", "default is the owner: the libcurl back end"},
    {"NetHooks", "backEndRequestText", "default is the owner: the libcurl back end"},
    {"NetHooks", "backEndRun", "default is the owner: the libcurl back end"},
    {"NetHooks", "backEndOpenStream", "default is the owner: the libcurl back end"},
    {"NetworkHooks", "listAdapters", "default is the owner: the system's adapters"},
    {"TfHooks", "keyPressing", "default is the owner: text field"},
    {"TfHooks", "inputHandled",
     "default is the owner: nothing reads an input-handled mark; the pointer input hands what no object took on to "
     "a server's view"},
    {"TfHooks", "focusMoveAfterEntry", "default is the owner: no setting moves the focus after an entry"},
    {"ViewHooks", "showEditField", "default is the owner: the view's edit controls"},
    {"ViewHooks", "hideEditFields", "default is the owner: the view's edit controls"},
    {"ViewHooks", "updateEditField", "default is the owner: the view's edit controls"},
    {"VncTransport", "connect", "default is the owner: the keep-alive client's slots"},
    {"VncTransport", "receive", "default is the owner: the keep-alive client's slots"},
    {"VncTransport", "receiveNow", "default is the owner: the keep-alive client's slots"},
    {"VncTransport", "send", "default is the owner: the keep-alive client's slots"},
    {"VncTransport", "close", "default is the owner: the keep-alive client's slots"},
    {"VncTransport", "setWait", "default is the owner: the keep-alive client's slots"},
};

// Looks up the exception for one slot, scanning the rows from the top. The result points into
// kWaiting, so it stays valid for the life of the program and the caller must not free it. If a
// pair were listed twice, the first row would be the one returned.
const WaitingSlot* waitingRow(const char* table, const char* slot) {
  // Both names have to match. The slot name serverLetter occurs in FmtHooks, HtmlHooks, NetHooks
  // and TcrHooks, but only the HtmlHooks one has a row; matching on the slot name alone would
  // excuse the other three as well. The text is compared with strcmp because equal literals from
  // the macro and from the rows need not share an address.
  for (const WaitingSlot& row : kWaiting)
    if (std::strcmp(row.table, table) == 0 && std::strcmp(row.slot, slot) == 0) return &row;
  // Null is the normal answer and not an error: it tells the caller that this slot has to be
  // connected.
  return nullptr;
}

// The copies are taken before any test runs, so before anything is wired.
class PristineTables : public ::testing::Environment {
 public:
  // GoogleTest calls this ahead of the first test of the run, whichever tests a filter selects, so
  // the copies do not depend on test order. Were it called again in a repeated run, the statics in
  // pristineTable would keep the first copies, which matters because the tables are wired by then.
  void SetUp() override {
    // The returned pointer is dropped on purpose; the call is made for its side effect of taking
    // the copy. A table missing from kTables gets no copy here.
    for (const TableWalk* table : kTables) table->pristine();
  }
};
// A call at namespace scope has to initialise something, hence the variable. It registers the
// environment during static initialisation, before main can start the tests. GoogleTest takes
// ownership of the object and deletes it, so it must not be deleted here. Registering touches no
// hook table; the copying waits for SetUp.
const auto* const pristine = ::testing::AddGlobalTestEnvironment(new PristineTables);

// Checks the wiring against the slot lists and kWaiting in one pass. It runs the wiring itself, so
// it also works when it is the only test selected. The hook tables are process-wide and are not
// put back afterwards, so tests that run later in the same process find them connected.
TEST(HookTables, EverySlotIsConnectedOrWaitsForANamedModule) {
  // This has to come after PristineTables::SetUp and before the loop. Without the call every live
  // table would still equal its copy, and all slots without a row would be reported.
  PROGRAM_wireSubsystems();
  // Tables are visited in the order of kTables, which sets just the order of the failure messages.
  // The checks inside are EXPECT and not ASSERT, so one run reports all slots that are wrong
  // instead of stopping at the first.
  for (const TableWalk* table : kTables) {
    // The bound comes from the list, not from the struct, and the assertion in HOOK_TABLE is what
    // makes the two agree. No table can have an empty list, since a zero-length array would not
    // compile.
    for (size_t i = 0; i < table->count; ++i) {
      // A reference into the constant list, good for the whole run. Its comparison function
      // belongs to this table's type, so it may be given pointers from this same table and no
      // other.
      const Slot& slot = table->entries[i];
      // Connected means that the pointer now differs from the one held before the wiring. Wiring
      // that assigns the default function again therefore counts as not connected, and such a slot
      // needs a row in kWaiting. The test sees that the pointer changed, not which function it was
      // changed to.
      const bool connected = slot.differs(table->live(), table->pristine());
      // Looked up for every slot, connected or not, since a row is wrong for a connected slot just
      // as a missing row is wrong for an untouched one.
      const WaitingSlot* waiting = waitingRow(table->name, slot.name);
      // Two examples: NetHooks::serverLetter has no row, so its pointer must have changed.
      // HtmlHooks::serverLetter has one, so its pointer must still be the default, and if it is
      // not, the message asks for the row to be dropped and quotes its reason.
      if (waiting == nullptr)
        EXPECT_TRUE(connected) << table->name << "::" << slot.name << " is left at its default";
      else
        EXPECT_FALSE(connected) << table->name << "::" << slot.name << " is connected: drop its row ("
                                << waiting->module << ")";
    }
  }
}

// Guards kWaiting itself, which is plain text. The walk above asks for rows by the names of
// existing slots, so a row with a misspelt or outdated name would never be asked for and would go
// unnoticed there. This test goes the other way, from row to slot. It reads names alone, so it
// needs no wiring.
TEST(HookTables, EveryWaitingRowNamesASlot) {
  // Each row is checked on its own, so a failure names that row and the remaining ones are still
  // examined.
  for (const WaitingSlot& row : kWaiting) {
    // Reset for each row; if it were declared outside the loop, one good row would let all later
    // ones pass.
    bool found = false;
    // Searches all tables for a slot with the row's pair of names. Once found is true the "or"
    // skips the string comparisons, though the loops still run to their end. The table and slot
    // names must match in the same entry: InHooks with inputDisabled is found, while KbHooks with
    // inputDisabled would not be, although both names exist.
    for (const TableWalk* table : kTables)
      for (size_t i = 0; i < table->count; ++i)
        found = found || (std::strcmp(table->name, row.table) == 0 && std::strcmp(table->entries[i].name, row.slot) == 0);
    // Fails for a row whose slot was renamed or removed or whose table is no longer in kTables.
    // The remedy is to correct or delete the row, after looking at what became of the slot.
    EXPECT_TRUE(found) << row.table << "::" << row.slot;
    // Used as a "starts with" test: with start position 0, rfind can match at index 0 or nowhere.
    // The reason "default is the owner: text field" gives 0 and passes; a text without those
    // opening words gives npos and fails, even if the words appear further on. This keeps a row
    // from excusing a slot that still lacks its owner.
    EXPECT_EQ(std::string(row.module).rfind("default is the owner: ", 0), 0u)
        << row.table << "::" << row.slot << " waits for " << row.module << ": connect it to its owner";
  }
}

// A hook table declared anywhere in the sources is one of the tables walked above.
TEST(HookTables, TheWalkCoversEveryTableOfTheSources) {
  // Holds the table names as strings, to be compared with text cut from the headers. Being a set,
  // it holds a name once however often it is inserted, so count below returns 0 or 1.
  std::set<std::string> walked;
  // Filled from kTables and not from the HOOK_TABLE lines. A table that has its macro line but was
  // not added to kTables is therefore missing here too, and its header declaration makes this test
  // fail.
  for (const TableWalk* table : kTables) walked.insert(table->name);
  // Matches an accessor without parameters that returns a reference to a type ending in Hooks or
  // Transport, and captures the type. From "ActHooks& ACT_hooks();" it takes ActHooks; "inline" in
  // front and an opening brace at the end are accepted too. Just white space may stand before the
  // declaration, so commented-out lines and const references do not match. The newline alternative
  // admits declarations below a file's first line. A match ends at the semicolon or brace, leaving
  // the next newline for the declaration that follows. New accessors must keep to this form to be
  // noticed.
  const std::regex accessor(R"((?:^|\n)\s*(?:inline\s+)?(\w+(?:Hooks|Transport))&\s+\w+\(\)\s*[;{])");
  // Counts matches and not distinct types, so a type declared in two headers adds two. That does
  // no harm, since the end of the test asks just whether anything was found.
  int declared = 0;
  // The test reads the source tree at run time, so the sources must be present on the machine that
  // runs it, not just on the one that built it. Subfolders are included. If the folder does not
  // exist, the iterator's constructor throws and the test fails at this point.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(lvtest::sourceDir() + "/src")) {
    // Just files whose extension is exactly ".h" are read, which also passes over ordinary
    // folders. Accessor definitions in .cpp files are skipped; a table is expected to be declared
    // in a header.
    if (entry.path().extension() != ".h") continue;
    // Opened anew for each header and closed at the end of the loop body, so the number of open
    // files does not grow with the size of the tree.
    std::ifstream file(entry.path());
    // Local to the loop body on purpose: a shared stream would carry text and error flags from one
    // header into the next.
    std::stringstream text;
    // Copies the whole file at once, because the pattern can span lines: its white space parts
    // match newlines too. Inserting an empty file sets the fail bit on text, which does not matter
    // here, as str() then returns an empty string and the header adds no matches.
    text << file.rdbuf();
    // The text needs a named string that outlives the loop below, because the match iterator and
    // its results point into it. Calling text.str() twice for begin and end would give iterators
    // of two different temporary strings.
    const std::string source = text.str();
    // Steps through the matches that do not overlap, from the front of the header to its end. The
    // default-constructed iterator named end marks the end of the sequence, so a header without a
    // match skips the body. The regex must stay alive as well, since the iterator refers to it.
    for (std::sregex_iterator it(source.begin(), source.end(), accessor), end; it != end; ++it) {
      // Counted before the check, so a table that is not walked still counts as found and gives
      // one failure rather than a second, misleading one at the end.
      ++declared;
      // Group 1 is the type name alone, while group 0 would also hold the leading newline and the
      // accessor. The name must equal the one given to HOOK_TABLE letter for letter. On a failure,
      // add a HOOK_TABLE line for the type and its address to kTables; the message gives the
      // header to look in.
      EXPECT_TRUE(walked.count((*it)[1].str()) == 1) << (*it)[1].str() << " in " << entry.path() << " is not walked";
    }
  }
  // Without this the test would pass with nothing checked if the folder held no matching header,
  // or if the declarations changed to a form the pattern does not recognise. Zero matches would
  // otherwise look the same as full coverage.
  EXPECT_GT(declared, 0) << "no table found under " << lvtest::sourceDir();
}

}  // namespace
