// The alarm lists into the file viewer (binding, lines, focus loss) and the CO
// store (writes of "@MACROALR" names).
#include "app/program_wiring.h"
#include "data/data_hooks.h"
#include "history/alarm_list.h"
#include "history/event_display.h"
#include "history/event_list.h"
#include "page/pointer_input.h"
#include "widgets/file_viewer.h"

void PROGRAM_wireAlarms() {
  AlarmListHooks& list = ALR_listHooks();
  list.bindListObject = ALR_bindListObject;
  list.loadListFromFile = ALR_loadListFromFile;
  list.detachFilterCOs = ALR_detachFilterCOs;
  list.clearMessages = AEL_clearMessages;
  DATA_hooks().AEL_coBufferSize = AEL_coBufferSize;
  // Operator input runs between the lines of long event-file reads.
  AEL_hooks().pumpInput = [] { IN_pump(); };
  DATA_hooks().ALR_filterMacroWrite = ALR_filterMacroWrite;
}
