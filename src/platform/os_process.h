#pragma once
// Starting other programs and documents, the names of running programs, and the
// save-file dialog.
//
// A command text never reaches a shell: it is split into an argument vector
// (blanks separate, double quotes group) and the program is started with
// posix_spawnp, seeing only the descriptors 0 to 2. Every child is reaped.
#include <cstdint>
#include <string>
#include <vector>

// Requests of the process starter that other subsystems carry out; each default
// logs what was asked and does nothing.
struct ProcessHooks {
  // "killme": end the program.
  void (*requestExit)();
  // "rebootme": leave the visualization for the configuration page.
  void (*returnToConfigPage)();
  // "capture [name]": a screen capture; null asks the operator for the name.
  void (*saveScreenshot)(const char* name);
};
ProcessHooks& OS_processHooks();
void OS_resetProcessHooks();

// Runs a command text: "killme", "rebootme", "capture [name]"; "android." texts
// are refused; anything else starts a program, or opens a URL or document with
// the desktop's opener. Failures are only logged.
void OS_startProcess(const char* command);

// The words of a command text: blanks separate, double quotes group (and are
// dropped); an open quote runs to the end.
std::vector<std::string> OS_splitCommandLine(const char* text);

// Starts argv[0] (looked up in PATH) with the arguments of the null-terminated
// vector, without a shell, with the descriptors 0 to 2 only and default signal
// handling; does not wait for it. False when it could not start.
bool OS_spawnProcess(const char* const* argv);

// Hands a URL or document to the desktop's opener (xdg-open) as its one argument;
// logs "Start process: [%s]" and answers false when the opener could not start.
bool OS_openWithDesktop(const char* url);

// Base name of the program that process `pid` runs (at most 259 bytes, UTF-8)
// into `out`; 1 when it was read, else 0 and `out` empty.
int32_t OS_getProcessExeName(uint32_t pid, char* out, size_t size);

// Children started and not yet reaped.
int32_t OS_runningChildren();
