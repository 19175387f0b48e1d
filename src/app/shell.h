#pragma once
// The window shell as the rest of the application sees it.
class QWidget;

// True while the main window exists (any thread).
bool SHELL_hasMainWindow();
// The main window (window thread only); null when there is none.
QWidget* SHELL_mainWindow();
