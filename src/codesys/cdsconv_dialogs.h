#pragma once
// The built-in dialogs of converted CoDeSys V2 pages: change user level, change
// password, choose the language, open and save a watch list. A page has no such
// dialogs, so the page finish appends them as groups of ordinary objects that
// stay hidden until a button's INTERN command shows them. Main worker thread only.
#include <cstdint>

struct CdsElement;

// A dialog's box: width and height go in, the centred position comes back.
struct CdsDialogBox {
  int16_t x, y, width, height;
};

// Centres the dialog on the page (a page smaller than the dialog grows to it)
// and writes its frame: the marker, a group start, a page-wide input catcher and
// the event painter that hides the dialog when the page opens. Every object
// written after it through CDSCONV_resetDialogElement is hidden while
// `hideVariable` is "1".
void CDSCONV_emitDialogFrame(CdsElement* e, CdsDialogBox* box, const char* hideVariable, int32_t painterId);
// The title bar of the dialog whose box the element holds (as the frame leaves it).
void CDSCONV_emitDialogTitle(CdsElement* e, const char* title);
// A fresh element record that keeps the current dialog's hide variable.
void CDSCONV_resetDialogElement(CdsElement* e);

void CDSCONV_emitChangeUserLevelDialog(CdsElement* e);
void CDSCONV_emitChangePasswordDialog(CdsElement* e);
void CDSCONV_emitChangeLanguageDialog(CdsElement* e);
// open: 1 the open dialog, 0 the save dialog.
void CDSCONV_emitWatchListDialogs(CdsElement* e, int open);
// The alarm table's message dialog (cdsconv_alarm_table.cpp).
void CDSCONV_emitAlarmMessageDialog(CdsElement* e);

// Writes the dialogs `requests` asks for (CDS_DIALOG_* bits) in their fixed
// order, each on a freshly reset element record.
void CDSCONV_emitRequestedDialogs(uint32_t requests);
