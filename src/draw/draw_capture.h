#pragma once
// Screen capture: the back buffer as an uncompressed BMP file (24 bits from a
// 32-bit screen, else the screen's depth).
#include <string>

// Saves the top-left page area of the back buffer. A null or empty name asks
// for one with the save-file dialog (the operator's choice is used as given).
// A given name comes from page data: "<view>.bmp" at its end becomes the page
// name, and only its file-name part is used, inside the capture folder.
void GW_SaveScreenshot(const char* name);
// storage_path when set, else the application folder; ends with '/' unless empty.
std::string GW_CaptureFolder();
