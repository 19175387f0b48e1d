#pragma once
// Resource and command ids of the window shell. The command ids are the ones
// the menus, accelerators and status-bar prompts share.
#include <cstdint>

namespace res {
constexpr int IDR_MAINFRAME = 128;  // menu, accelerators, tool bar, document template
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_CONFIG = 130;
constexpr int IDS_FULL_SCREEN_QUESTION = 27;
constexpr int IDS_SOCKETS_INIT_FAILED = 104;

constexpr int IDC_ABOUT_VERSION = 1007;
constexpr int IDC_ABOUT_BUILD = 1015;
constexpr int IDC_ABOUT_PRODUCT = 1017;

constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_SAVE_AS = 57604;
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_DIRECT = 57608;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_FILE_MRU_FILE1 = 57616;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;

constexpr int ID_VIEW_REFRESH = 32771;
constexpr int ID_VIEW_CONFIGURATION = 32772;
constexpr int ID_VIEW_FULL_SCREEN = 32773;
constexpr int ID_VIEW_FIT_TO_WINDOW = 32774;
constexpr int ID_VIEW_KEYPAD = 32776;
constexpr int ID_WEB_START_SERVER = 32777;
constexpr int ID_WEB_STOP_SERVER = 32778;
constexpr int ID_FILE_CAPTURE_SCREEN = 32780;
constexpr int ID_FILE_OPEN_LOG = 32781;
constexpr int ID_FILE_OPEN_CONFIG = 32782;
constexpr int ID_VIEW_FULL_SCREEN_MONITOR2 = 32783;
constexpr int ID_VIEW_FULL_SCREEN_MONITOR3 = 32784;
constexpr int ID_WEB_OXA_AGENT = 32786;
constexpr int ID_VIEW_HOME = 32787;

constexpr int RECENT_FILE_COUNT = 10;
}  // namespace res

// Texts of the document template and the string table.
namespace text {
constexpr const char* APP_TITLE = "Lumaview";
constexpr const char* FULL_SCREEN_QUESTION = "Full Screen, press Alt+F11 to restore the normal window\nContinue?";
constexpr const char* OPEN_FILTER = "Lumaview Files (*.html)";
constexpr const char* PROMPT_REFRESH = "Refresh the current view";
constexpr const char* PROMPT_KEYPAD = "Enable or disable the use of keypad.teq";
constexpr const char* PROMPT_CAPTURE = "Capture screen into bmp file\nCapture";
}  // namespace text
