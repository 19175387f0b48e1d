#pragma once
// Persistent containers: the COs "LV_PERCO_0" .. "LV_PERCO_19" keep their values
// across restarts in the XML file named by the setting `perco_file`.
//
// Values are written XML-escaped, so '<', '&' and "</string>" read back unchanged;
// files of older versions (written unescaped) still read.
#include <cstdint>
#include <string>

constexpr int32_t PCO_COUNT = 20;

// Reads the file into the containers (at every clear of the visualization).
void PCO_loadPersistentCO();
// Takes the values of a file's text into the containers; false when the text is no
// whole file of them (no "<Values>", or cut inside a value).
bool PCO_readPersistentText(const std::string& text);
// 1 when the file was written; 0 when `perco_file` is empty or cannot be written.
// The file is replaced whole or not at all; a failure is reported, and while
// saves keep failing, logged once a minute.
int PCO_savePersistentCO();

// The save request the CO store raises when a container changes; the main cycle
// saves once per cycle while it is set.
void PCO_requestSave();
// Saves when a save was requested; 1 when it wrote the file. A failed save keeps
// the request, so that the next cycle tries again.
int PCO_saveIfRequested();
// At exit: a save still kept (the file held by another process) is told, as lost.
void PCO_tellUnsaved();
// Request back to program start (tests).
void PCO_reset();
