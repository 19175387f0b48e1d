// The alarm lists into the file viewer (binding, lines, focus loss) and the CO
// store (writes of "@MACROALR" names).
#include "app/program_wiring.h"
#include "data/data_hooks.h"
#include "history/alarm_list.h"
#include "widgets/file_viewer.h"

void PROGRAM_wireAlarms() {
  AlarmListHooks& list = ALR_listHooks();
  list.bindListObject = ALR_bindListObject;
  list.loadListFromFile = ALR_loadListFromFile;
  list.detachFilterCOs = ALR_detachFilterCOs;
  DATA_hooks().ALR_filterMacroWrite = ALR_filterMacroWrite;
}
