// The CoDeSys V3 client into the start-page analysis, the page loader, the redraw,
// the pointer input, the dialogs, the logger and the text field.
#include "app/program_wiring.h"

#include "codesys/cds3_paint.h"
#include "codesys/cds3_session.h"
#include "codesys/cds3_transport.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "data/sys_co.h"
#include "page/html_page.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "widgets/text_field.h"

namespace {

bool codesysV3Page() { return VM_state().targetKind == 3; }

}  // namespace

void PROGRAM_wireCodesys() {
  HtmlHooks& html = HTML_hooks();
  html.cds3ReadStartVisuFromParams = [](FileHandle handle) { return CDS3_readStartVisuFromParams(handle); };
  html.cds3ReadStartVisuFromJson = CDS3_readStartVisuFromJson;
  html.cds3Connect = [](const char* url, int32_t cached) { return CDS3_connect(cached, url); };
  html.cds3OpenFirstView = [](const char* name) { CDS3_openFirstView(name); };

  SysCoHooks& sysco = SYSCO_hooks();
  sysco.cds3LoginPending = [] { return VM_state().codesysV3Login != 0; };
  sysco.setCds3Login = CDS3_setLogin;
  // A login before any page was started: the page run starts again and connects with it.
  sysco.restartPageRun = [] { VM_state().restartRequested = 1; };

  MU_hooks().isCds3Page = codesysV3Page;
  FS_pageHooks().isCodesysPage = codesysV3Page;
  LOG_hooks().repairAfterMessageBox = [] {
    if (codesysV3Page()) CDS3_refreshView();
  };
  TF_hooks().sendEditTextV3 = CDS3_sendEditText;
  CDS3_installPaintInterpreter();

  VmHooks& vm = VM_hooks();
  vm.remoteViewStep = [] {
    const int32_t step = CDS3_redrawStep();
    return ((step & CDS3_STEP_BUSY) != 0 ? VM_REMOTE_BUSY : 0) | ((step & CDS3_STEP_CLEAR_PAGE) != 0 ? VM_REMOTE_CLEAR : 0);
  };
  vm.remoteDialogClosed = CDS3_onDialogViewClosed;
  vm.releaseRemoteView = CDS3_releaseTransport;
  IN_hooks().remotePointer = [](int32_t kind, int16_t x, int16_t y) {
    // The edit box's own programmatic click is not the operator's.
    if (codesysV3Page() && !CDS3_pointerSuppressed()) CDS3_queuePointerEvent(kind, x, y, IN_dispatchedInputTick());
  };
}
