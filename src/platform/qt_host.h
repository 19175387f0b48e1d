#pragma once
// Start-up services of the window system: choosing the Qt platform plug-in,
// turning SIGTERM and SIGINT into an ordinary close of the main window, and
// ending in order when the display goes away.
#include <functional>

// Chooses the Qt platform plug-in before the application object exists: a
// QT_QPA_PLATFORM set by the user wins; with no display "offscreen" is used.
// Returns the name chosen ("" when Qt picks its default).
const char* PLAT_choosePlatformPlugin();

// Runs `onSignal` on the window thread when SIGTERM or SIGINT arrives. Until the
// message loop handles it, the program clock's sleeps are interrupted
// (CLK_sleepsInterrupted), so that a start-up still under way can end at once.
// Call after the application object exists.
void PLAT_closeOnTerminationSignals(std::function<void()> onSignal);

// Runs `onLost` on the window thread when the window system's connection breaks (the
// X server or the compositor went away), before Qt ends the process with exit(1);
// `onLost` is expected not to return. Call after the application object exists.
void PLAT_onDisplayLost(std::function<void()> onLost);
