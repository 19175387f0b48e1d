// The audit trail, the file commanders and the converted alarm tables into the
// CO and PPO stores, the system COs, the view manager, the painters and the
// application's log dump.
#include <cstdint>

#include "app/app_main.h"
#include "app/program_wiring.h"
#include "data/data_handover.h"
#include "data/data_hooks.h"
#include "data/sys_co.h"
#include "history/audit_trail.h"
#include "history/converted_alarm_table.h"
#include "history/file_commander.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"
#include "widgets/text_field.h"

namespace {

void wireAuditTrail() {
  DataHooks& data = DATA_hooks();
  // Writes made while the trail connects are taken too: they wait for the connection.
  data.AUDIT_isActive = AUDIT_isRecording;
  data.AUDIT_logCoWrite = AUDIT_logCoWrite;
  data.AUDIT_logPpoWrite = AUDIT_logPpoWrite;
  data.AUDIT_reset = [] { AUDIT_reset(); };
  VmHooks& vm = VM_hooks();
  vm.auditPoll = [] { AUDIT_poll(); };
  vm.auditJump = AUDIT_logJump;
  vm.auditEnd = [] { AUDIT_end(); };
  // Presses reach the trail by three roads; each records only with the press bit on.
  PAINTER_services().auditMouseEnabled = AUDIT_mouseEnabled;
  PAINTER_services().auditMouse = AUDIT_logMouse;
  PAINTER_inputHooks().auditPress = [](int16_t id, void* pressRecord) {
    const auto* press = static_cast<const PressRecord*>(pressRecord);
    if (press == nullptr) return;
    ObPoint point{press->x, press->y};
    AUDIT_logMouse(id, &point);
  };
  TF_hooks().auditMouse = [](TeqObject* object, int16_t x, int16_t y) {
    ObPoint point{x, y};
    AUDIT_logMouse(object->id, &point);
  };
}

// The commanders answer into a text that lives until the next read. An unknown
// name reads as the commander's "not found" text, as the commander says it.
char commanderText[LFT_TEXT_SIZE];

void wireFileCommanders() {
  SysCoHooks& sysco = SYSCO_hooks();
  sysco.readLocalFt = [](const char* item) -> const char* {
    LFT_readLocalVar(item, commanderText);
    return commanderText;
  };
  sysco.readHttpFt = [](const char* item) -> const char* {
    LFT_readHttpVar(item, commanderText);
    return commanderText;
  };
  sysco.writeLocalFt = [](const char* item, const char* text) { return static_cast<int>(LFT_writeLocalVar(item, text)); };
  sysco.writeHttpFt = [](const char* item, const char* text) { return static_cast<int>(LFT_writeHttpVar(item, text)); };
}

void wireAlarmTables() {
  SYSCO_hooks().sortAlarmTable = [](int32_t table) { ALR_sortAlarmTable(static_cast<uint16_t>(table)); };
  APP_hooks().dumpAlarmTables = ALR_dumpAlarmTables;
  APP_hooks().runOnWorker = [](void (*call)()) { return DATA_runOnWorker(call); };
}

}  // namespace

void PROGRAM_wireHistory() {
  wireAuditTrail();
  wireFileCommanders();
  wireAlarmTables();
}
