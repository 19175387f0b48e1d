#pragma once
// The platform layer's system variables and services, wired into the program
// (part of the program itself, beside program_wiring).

// Installs the callbacks of the platform's system variables (platform start).
void PL_registerSystemVariableHandlers();
// Reads the volume, logs the sound output and installs the LV_Volume callbacks.
void PL_logWaveOutDevices();
// A text another program sent: into CO_RFID, and a WEBfactory device message's
// content to its handler (worker).
void OS_onCopyData(const char* text);
// Fills the hooks of the platform's services (called by PROGRAM_wireSubsystems).
void PROGRAM_wirePlatform();
