#pragma once
// The one-button page of the controller-protocol tests, its start page and the
// settings that open it with default settings on one of the two HTTP engines.
#include <string>

namespace e2e {

// A button that shows the value of Speed and, pressed, writes Target=42.
constexpr const char* kControllerPage =
    "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
    "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
    "painter IButtonP 40 40 300 100 type=22\n  action MOUSE_UP 2 PPO:Target STRING:42\n"
    "  repaint 1 PPO:Speed\nend\n";

inline std::string controllerStartPage(const std::string& applet, const std::string& parameters) {
  return "<html><body>\n<applet code=\"" + applet + ".class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"Plant0.teq\">\n" +
         parameters + "</applet></body></html>\n";
}

inline std::string controllerSettings(const std::string& startUrl, int engine) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
         "  <version>148</version>\r\n  <start_page>" +
         startUrl + "</start_page>\r\n  <config_page></config_page>\r\n  <mfc_http_en>" + std::to_string(engine) +
         "</mfc_http_en>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n</Lumvu>\r\n";
}

}  // namespace e2e
