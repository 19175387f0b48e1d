// The page run and its main cycle.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "page/object_table.h"
#include "page/start_page.h"
#include "page/view_state.h"

namespace {

uint32_t tickMs() { return static_cast<uint32_t>(CLK_tickMs()); }

// The menu's check of Fit to Window, as the worker last set the scale.
void publishWindowFit() { VM_state().windowFitted = VM_state().windowFitRequest == 2 || cfg.scaleMode == 0.0f; }

// Fit To Window of the view, applied at the start of a page run.
void applyWindowFit() {
  int32_t request = VM_state().windowFitRequest.load();
  if (cfg.kiosk == 2 || cfg.kiosk == 3 || cfg.kiosk == 4 || cfg.scale_factor != 1.0f) request = 0;
  VM_state().windowFitRequest = request;
  switch (request) {
    case 1:
      if (cfg.kiosk != 5) cfg.kiosk = 6;
      cfg.scale_factor = cfg.scaleMode = 1.0f;
      break;
    case 2:
      cfg.kiosk = 0;
      cfg.scale_factor = cfg.scaleMode = 0.0f;
      break;
    case 3:
      cfg.kiosk = 0;
      cfg.scale_factor = cfg.scaleMode = 1.0f;
      break;
    default: break;
  }
  publishWindowFit();
}

// A view command of the window waits for the worker.
bool viewCommandPending() {
  const ViewState& vs = VM_state();
  return vs.refreshRequested || vs.windowFitToggles != 0 || vs.zoomRequest >= 0.0f;
}

// The pointer input keeps the start as a tick of the monotonic clock.
void longPressCheck() {
  int64_t start = VM_hooks().longPressStart();
  if (start == 0 || cfg.return_to_config_page_sec <= 0) return;
  if (CLK_tickMs() - start <= int64_t{cfg.return_to_config_page_sec} * 1000) return;
  VM_hooks().clearLongPress();
  VM_longPressFired();
}

void inputBlock() {
  longPressCheck();
  VM_hooks().tooltipCheck();
  VM_hooks().inputPumps();
}

void dialogStep() {
  ViewState& vs = VM_state();
  if (!VM_hooks().pointerHeld() && vs.messageBoxPending) {
    vs.messageBoxPending = 0;
    if (vs.messageBoxEnabled && vs.messageBoxName[0] != '\0') {
      std::snprintf(vs.dialogName, sizeof vs.dialogName, "%s", vs.messageBoxName);
      vs.dialogRequest = VM_DIALOG_MESSAGE_BOX;
      vs.dialogKind = VM_DIALOG_MESSAGE_BOX;
      VM_hooks().openDialogView();
    }
  } else if (vs.dialogRequest) {
    VM_hooks().openDialogView();
  }
}

uint32_t effectivePeriod() {
  ViewState& vs = VM_state();
  uint32_t period = static_cast<uint32_t>(vs.period);
  uint32_t poll = static_cast<uint32_t>(SV_pollPeriodSubstitute());
  if (poll != 0 && poll < 3600000u) period = poll;
  if (poll != vs.lastPollPeriod) {
    vs.lastPollPeriod = poll;
    vs.changed = 1;
  }
  return period;
}

void redrawInWait(uint8_t request) {
  ViewState& vs = VM_state();
  if (request == 1 || request == 2) vs.fullRedraw = 1;
  if (request == 3) vs.fullRedraw = 0;
  VM_redrawLocked();
}

void normalWait(uint32_t cycleStart) {
  ViewState& vs = VM_state();
  for (;;) {
    inputBlock();
    // A page of a long Period still has its files and pictures come at their pace.
    VM_hooks().stepFileFetches();
    if (VM_idleWait() == 1) {
      // Refresh and the other view commands are served at the start of the next cycle.
      if (viewCommandPending()) return;
      bool captured = vs.captureRequested.exchange(0) != 0;
      if (captured) VM_hooks().captureScreen();
      uint8_t request = vs.redrawRequest.exchange(0);
      if (request != 0 && VM_isRunning()) {
        redrawInWait(request);
      } else if (!captured) {
        if (request != 0) vs.redrawRequest = request;
        return;
      }
    }
    if (!VM_isRunning()) return;
    if (PPO_takeLateUdpReply()) {
      vs.redrawRequest = 0;
      redrawInWait(1);
    }
    uint32_t period = effectivePeriod();
    if ((tickMs() - cycleStart) / 10 >= period / 10) return;
  }
}

void shortWait(uint32_t cycleStart) {
  for (;;) {
    CLK_sleepMs(1);
    if (!VM_isRunning() || VM_hooks().inputPump()) return;
    if (tickMs() - cycleStart >= effectivePeriod()) return;
  }
}

void emptyHeapStep() {
  ViewState& vs = VM_state();
  if (vs.emptyHeapCycles < 4) {
    ++vs.emptyHeapCycles;
    return;
  }
  if (cfg.prompt_url != 0 || cfg.config_page[0] != '\0') {
    LOG_print(1, "Critical error: empty heap1 (%s)!\n", vs.pageName);
    // The error stays up as long as the start page's errors do before the run
    // starts again, so the operator can read it.
    VM_showErrorPage("Failed to load!", vs.pageName);
    vs.restartRequested = 1;
    return;
  }
  VM_drawErrorPage("Failed to load!", vs.pageName);
  if (vs.restartRequested) LOG_print(1, "Critical error: empty heap1 (%s)!\n", vs.pageName);
}

}  // namespace

void VM_longPressFired() {
  CO_setValue("LV_Config_Error", "0");
  if (cfg.longPressScript[0] != '\0')
    VM_runLongPressScript(cfg.longPressScript);
  else
    VM_returnToConfigPage();
}

void VM_runLongPressScript(const char* script) { VM_hooks().startProcess(script); }

int32_t VM_refreshFirst() {
  return VM_state().targetKind == 0 && (cfg.optionBits & 0x2) == 0 && PPO_link().linkMode != 0 &&
                 cfg.optimize_first_redraw != 0
             ? 1
             : 0;
}

int32_t VM_idleWait() {
  ViewState& vs = VM_state();
  auto due = [&vs] {
    return !VM_isRunning() || vs.restartRequested || vs.leaveRequested || vs.changePending || vs.changed ||
           vs.redrawRequest || vs.dialogRequest || vs.captureRequested || vs.clientResized || viewCommandPending();
  };
  // Calls other threads handed over to the stores run here, on the worker, whatever
  // else is due: a redraw that asks on for a transfer every time must not keep them
  // out (a web client's library call waits for this).
  if (DATA_serviceHandover() > 0) vs.changed = 1;
  if (due()) return 1;
  vs.workerIdle = 1;
  CLK_sleepMs(20);
  while (VM_isRunning() && !vs.paintAllowed) {
    DATA_serviceHandover();
    CLK_sleepMs(20);
  }
  vs.workerIdle = 0;
  if (DATA_serviceHandover() > 0) vs.changed = 1;
  return 0;
}

void VM_purgeFullRamDisk() {
  if (!RD_isFull()) return;
  RD_deleteAll(".teq");
  if (VM_state().targetKind == 2) {
    RD_deleteAll(".xml");
    RD_deleteAll(".zip");
  }
  RD_clearFull();
}

void VM_takeViewCommands() {
  ViewState& vs = VM_state();
  for (uint32_t toggles = vs.windowFitToggles.exchange(0); toggles > 0; --toggles) VM_hooks().toggleWindowFit();
  const float zoom = vs.zoomRequest.exchange(-1.0f);
  if (zoom >= 0.0f) VM_rescalePage(zoom);
  publishWindowFit();
}

bool VM_takeClientResize() {
  ViewState& vs = VM_state();
  if (vs.clientResized.exchange(0) == 0 || cfg.scaleMode > 0.0f || vs.state != VS_RUNNING) return false;
  VM_reloadPage(0);
  return vs.changePending != 0;
}

void VM_mainCycle() {
  ViewState& vs = VM_state();
  if (!VM_isRunning()) return;
  do {
    if (vs.restartRequested || vs.leaveRequested) return;
    uint32_t cycleStart = tickMs();
    VM_purgeFullRamDisk();
    if (vs.refreshRequested.exchange(0) != 0) VM_refreshView();
    VM_takeViewCommands();
    VM_pollTimestamp();
    VM_followMirrorPage();
    VM_takeClientResize();
    bool refreshFirst = VM_refreshFirst() != 0;
    if (!refreshFirst) {
      inputBlock();
      dialogStep();
      if (vs.changeKind != 0) VM_switchPage();
      if (!VM_isRunning()) return;
    }
    uint32_t commStart = tickMs();
    if (!vs.changePending && !VM_hooks().isLoginDialog()) {
      PPO_refresh(vs.forceRefresh);
      if (!VM_isRunning()) return;
      vs.forceRefresh = 0;
      vs.loadingScreenShown = 0;
      if (vs.state != VS_RUNNING && PPO_valuesCurrent()) {
        // Not after a page that failed to load: nothing of it runs (a V3 view is
        // its server's and has no page of ours).
        const bool loaded = vs.state == VS_LOADED || vs.state == VS_DRAWN || vs.targetKind == 3;
        vs.state = VS_RUNNING;
        // The page runs: a start that came again is over, its lines are the program's.
        if (loaded) LOG_leaveThreadSource();
        if (cfg.debug_level > 0 && loaded) {
          LOG_print(1, "Page running: %s, period %d ms\n", vs.pageName, vs.period);
          LOG_flush();
        }
      }
    }
    vs.commTime = static_cast<int32_t>(tickMs() - commStart);
    vs.changed = 0;
    if (vs.pageStartPending && PPO_valuesCurrent()) {
      if (cfg.show_selection)
        OB_focusFirst();
      else
        OB_table().focusId = -1;
      OB_windowGainFocus();
      vs.pageStartPending = 0;
    }
    if (refreshFirst) {
      if (!vs.pageStartPending) VM_hooks().inputPump();
      dialogStep();
      if (vs.changeKind != 0 && VM_switchPage()) vs.changed = 1;
      if (!VM_isRunning()) return;
    }
    if (!vs.pageStartPending) inputBlock();
    uint32_t drawStart = tickMs();
    if (!vs.changePending) {
      if (cfg.full_redraw) vs.fullRedraw = 1;
      if (MU_getHeapUsed(1) > 0) {
        VM_redrawLocked();
        // Not over a view its server draws (the page just loaded may be one): nothing
        // would paint over the box again.
        if (refreshFirst && vs.loadingScreenShown && vs.targetKind != 3) VM_hooks().showLoadingScreen();
        vs.emptyHeapCycles = 0;
      } else {
        emptyHeapStep();
      }
    }
    vs.drawTime = static_cast<int32_t>(tickMs() - drawStart);
    VM_hooks().savePersistent();
    VM_hooks().serviceConfigVariables();
    VM_hooks().sampleTrends();
    VM_hooks().refreshNetworkInfo();
    VM_hooks().stationSearch();
    LOG_reportMemoryUsage();
    LOG_tick();
    VM_hooks().serviceTransfers();
    if (!vs.pageStartPending) VM_hooks().auditPoll();
    if (vs.targetKind == 2) VM_hooks().redundancySwitch();
    vs.captureAllowed = PPO_valuesCurrent() && !vs.pageStartPending ? 1 : 0;
    if (vs.targetKind == 3)
      shortWait(cycleStart);
    else
      normalWait(cycleStart);
    SV_tick();
    vs.cycleTime = static_cast<int32_t>(tickMs() - cycleStart);
  } while (VM_isRunning());
}

int32_t DefaultStart() {
  ViewState& vs = VM_state();
  DATA_setWorkerThread();
  if (vs.state > VS_CLEARED) VM_destroy();
  VM_init();
  VM_clearAll();
  VM_hooks().initScreen();
  vs.loadingScreenShown = 1;
  VM_hooks().showLoadingScreen();
  if (cfg.debug_level > 0) LOG_print(1, "DefaultStart: %s new=%d \n", "Start.html", vs.changeKind);
  applyWindowFit();
  vs.paintAllowed = 1;
  VM_mainCycle();
  VM_hooks().formLogout();
  VM_destroy();
  VM_hooks().clearAllFrames();
  return 0;
}
