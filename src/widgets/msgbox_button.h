#pragma once
// The message-box button: a small warning button that every page shows on top
// of its objects while errors for the operator are pending ("MSGBOX_NR" above
// 0); a release on it opens the message-box page as a dialog.
#include <cstdint>

#include "page/cond_load.h"

// Builds the button from the `warn_btn` setting when it is enabled and heap 1
// is in use. A full object table gives up its last object for it.
void IButtonP_createMsgBox();
// Makes the node the comparison of "MSGBOX_NR" (a CO) with "0" by comparison
// code `op`; 0 (node unchanged) when heap 1 is exhausted or the node is null.
int IButtonP_addMsgBoxNr(ConditionNode* condition, uint16_t op);
