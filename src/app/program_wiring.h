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
// The audit trail, the file commanders and the converted alarm tables into the
// stores, the view manager, the painters and the application (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireHistory();
// The built-in web server into the frame's start and stop commands, and the
// program's own files it never serves (called by PROGRAM_wireSubsystems).
void PROGRAM_wireWebServer();
// The VNC viewer into the loader, the redraw, the dialogs, the input and the
// keep-alive client (called by PROGRAM_wireSubsystems).
void PROGRAM_wireVnc();
// The alarm lists into the file viewer and the CO store (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireAlarms();
// The CoDeSys V3 client into the page analysis, loader, redraw, input, dialogs,
// logger and text field (called by PROGRAM_wireSubsystems).
void PROGRAM_wireCodesys();
// The CoDeSys V2 converter into the start-page analysis, the server detection, the
// page loader, the change poll and the view's teardown (after PROGRAM_wireCodesys).
void PROGRAM_wireCodesysV2();
// The converter's side files: the view list, "alm_ini.xml" in export mode and
// the exported symbol file (after PROGRAM_wireCodesysV2).
void PROGRAM_wireCodesysSideFiles();
// The trend engine into the CO store, the main cycle, the view's teardown and the
// heaps (called by PROGRAM_wireSubsystems).
void PROGRAM_wireTrends();
// The Siemens S7 clients, the WEBfactory client and the station search (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireS7WebfactoryDiscovery();
// The tunnel agent's thread into the application frame (called by
// PROGRAM_wireSubsystems).
void PROGRAM_wireTunnelAgent();
// Curve commands, graph data sources and saved trend files.
void PROGRAM_wireCurves();
