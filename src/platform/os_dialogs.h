#pragma once
// The file-save, file-open and folder dialogs. Each runs modally on the window
// thread, owned by the main window; the calling thread waits until it closes.
// Without a screen (the offscreen platform) nobody can answer: they count as
// cancelled. A cancelled dialog leaves the destination unchanged.
#include <cstdint>
#include <string>

constexpr int32_t OS_DIALOG_PATH_SIZE = 260;

// Filter lists in the form "Text|pattern|Text|pattern||".
constexpr const char* OS_FILTER_CSV_FIRST = "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||";
constexpr const char* OS_FILTER_ALL_FIRST = "All Files (*.*)|*.*|CSV Files (*.csv)|*.csv||";

// The filter list as the dialog takes it ("CSV Files (*.csv);;All Files (*)"):
// each entry's text with its own pattern, "*.*" meaning every file.
std::string OS_dialogFilter(const char* list);

// Proposes `defaultName` (may be null; a "cgi-bin/" prefix is dropped), opens in
// `storage_path` when it is set, asks before overwriting. 1 and the chosen path
// (UTF-8, at most 259 bytes) in destination[OS_DIALOG_PATH_SIZE], else 0.
int32_t OS_saveFileDialog(const char* defaultName, char* destination, int32_t csvFirst);
// What the save dialog proposes for a default name: the name without a
// "cgi-bin/" prefix, in the `storage_path` folder when that is set.
std::string OS_saveDialogProposal(const char* defaultName);
// An existing file: 1 and its path, else 0. The CSV filter comes first when
// `extension` is "csv".
int32_t OS_openFileDialog(char* destination, const char* extension);
// A folder of the file system: 1 and its path, else 0. `startFolder` may be null.
int32_t OS_browseForFolder(char* destination, const char* title, const char* startFolder = nullptr);
// The screen capture's dialog: BMP files, ".bmp" added to a name without it.
bool OS_saveCaptureDialog(const char* proposed, std::string& chosen);
