#pragma once
// Connects the later subsystems to the hook tables of the earlier ones. Part of the
// program itself (not of lv_app), so no library links a library above it.

// Call on the window thread before the application's start-up.
void PROGRAM_wireSubsystems();
// The view manager and the rectangle painter (called by PROGRAM_wireSubsystems).
void PROGRAM_wireViewManager();
// The system COs' services of later subsystems (called by PROGRAM_wireSubsystems).
void PROGRAM_wireSystemCos();
// The image cache, its decoders and the painters' picture services (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireImages();
// Configuration variables, the station list and the remote library call (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireConfigVariables();
// The project preload, the fallback servers and the redundant systems into the
// painters, the stores and the system COs (called by PROGRAM_wireSubsystems).
void PROGRAM_wirePreload();
// The tunnel agent's thread into the application frame (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireTunnelAgent();
