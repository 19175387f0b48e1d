#pragma once
// Starting another program, and the save-file dialog.
#include <string>

// Starts argv[0] (looked up in PATH) with the arguments of the null-terminated
// vector, without a shell, and does not wait for it; false when it could not start.
bool OS_startProcess(const char* const* argv);
// Hands a URL or document to the desktop's opener (xdg-open) as its one argument;
// logs "Start process: [%s]" and answers false when the opener could not start.
bool OS_openWithDesktop(const char* url);
// Asks the operator for a file to save, proposing `proposed`; runs on the window
// thread (any thread may call). False when cancelled or when there is no window.
bool OS_saveFileDialog(const char* proposed, std::string& chosen);
