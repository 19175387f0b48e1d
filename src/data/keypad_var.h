#pragma once
// Keypad variables: the "_KEY" names through which the on-screen keypad pages edit a
// text (the keypad text, shared with the CO store) and hand it to the edited field.
// Texts are UTF-8; the cursor counts bytes, 0 meaning "at the end".
#include <cstdint>

// Value of a keypad variable into out (256 bytes); other "_KEY" names read as
// stored COs. 1 when answered.
int SV_readKeypadVar(const char* name, char* out);
// Keypad write; other names are stored as plain COs. Answers 1 (or the store's result).
int keyPadWriteVal(const char* name, const char* text);
// Runs when the keypad dialog closes: hands the focus back and ends or posts the edit.
void SV_endKeypadInput();
// The one cut of a keypad text at the cursor (the keypads and the CO store use it).
// Cuts a keypad text in place at the cursor when 0 < cursor < length (and <= 255);
// 1 when it cut.
int SV_cutKeypadAtCursor(char* text);

// An entry opens with its start text in the keypad text: the first character typed
// replaces it (a sign chosen with "+/-" before it stays), an editing key keeps it.
void SV_startKeypadEntry();

int32_t SV_keypadCursor();
// Close mode: 0 none, 1 end the edit, 2 post the edit.
int32_t SV_keypadCloseMode();

// Keypad state as at program start (tests).
void SV_resetKeypad();
