#include "app/config_dialog.h"

#include <QPointer>
#include <algorithm>
#include <cstring>

#include "app/app_main.h"
#include "app/config_dlg1.h"
#include "app/shell.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/str.h"
#include "platform/os_auth.h"
#include "platform/window_requests.h"

namespace {

// Server properties found by the server detection, and the credential marks.
constexpr uint32_t SERVER_DETECTION_BITS =
    0x200000 | option_bits::ServerCredentialsPending | option_bits::ProxyCredentialsPending;

QPointer<CConfigDlg1> dialog;

bool startsWith(const std::u16string& text, const char16_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string utf8(const std::u16string& text, size_t size) {
  std::string out(size, '\0');
  OS_wideToUtf8(out.data(), text, size);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// What the modal part hands back to the caller's thread.
struct DialogOutcome {
  int32_t result = 0;
  std::string startPage;
  int doNotShow = 0;
  // The operator left host and path as the dialog showed them: the start page stays.
  bool unchanged = false;
};

// The split of a stored start page, telling which field had to be cut.
void splitStartUrl(char host[128], char path[260], const char* url, bool* hostCut, bool* pathCut) {
  host[0] = '\0';
  path[0] = '\0';
  *hostCut = *pathCut = false;
  if (url == nullptr) return;
  if (!STR_startsWithNoCase("http://", url)) {
    STR_copy(path, url, 260);
    *pathCut = std::strlen(url) >= 260;
    return;
  }
  const char* rest = url + 7;
  const char* slash = std::strchr(rest, '/');
  const size_t fullHost = slash != nullptr ? static_cast<size_t>(slash - rest) : std::strlen(rest);
  const size_t hostLength = std::min<size_t>(fullHost, 127);
  std::memcpy(host, rest, hostLength);
  host[hostLength] = '\0';
  *hostCut = fullHost > hostLength;
  if (slash != nullptr) {
    STR_copy(path, slash + 1, 260);
    *pathCut = std::strlen(slash + 1) >= 260;
  }
}

// Steps that need the window: fill, show, check; repeats on an unsupported URL.
DialogOutcome runModal() {
  DialogOutcome outcome;
  QWidget* parent = SHELL_mainWindow();
  if (parent == nullptr) return outcome;
  if (dialog.isNull()) dialog = new CConfigDlg1(parent);  // owned by the main window
  char host[128], path[260];
  bool hostCut = false, pathCut = false;
  splitStartUrl(host, path, cfg.start_page, &hostCut, &pathCut);
  const QString shownHost = QString::fromUtf8(host), shownPath = QString::fromUtf8(path);
  dialog->host = shownHost;
  dialog->path = shownPath;
  dialog->doNotShow = cfg.prompt_url == 0 ? 1 : 0;
  for (;;) {
    if (dialog->DoModal() != 1) return outcome;
    const bool hostKept = dialog->host == shownHost, pathKept = dialog->path == shownPath;
    if (hostKept && pathKept) {
      // Nothing edited: the start page stays as it is, also one the fields showed cut.
      outcome.result = 1;
      outcome.unchanged = true;
      outcome.doNotShow = dialog->doNotShow;
      return outcome;
    }
    // A field shown cut is not the start page's: built into a new one, it would save
    // another page.
    if ((hostCut && hostKept) || (pathCut && pathKept)) {
      LOG_error(0, "The start page is longer than the dialog's fields show; enter host and path whole\n");
      CLK_sleepMs(300);
      continue;
    }
    std::u16string hostText = dialog->host.toStdU16String();
    std::u16string pathText = dialog->path.toStdU16String();
    std::string startPage;
    if (CFG_checkConfigEntry(hostText, pathText, startPage) == ConfigEntry::Accepted) {
      outcome.result = 1;
      outcome.startPage = startPage;
      outcome.doNotShow = dialog->doNotShow;
      return outcome;
    }
    LOG_error(0, "Invalid URL %s\n", startPage.c_str());
    CLK_sleepMs(300);
  }
}

}  // namespace

bool CFG_splitStartUrl(char host[128], char path[260], const char* url) {
  bool hostCut = false, pathCut = false;
  splitStartUrl(host, path, url, &hostCut, &pathCut);
  return !hostCut && !pathCut;
}

bool CFG_isValidUrl(const std::u16string& text) {
  if (startsWith(text, u"http://[") || startsWith(text, u"https://[")) return true;
  size_t colon = text.find(u"://");
  if (colon == std::u16string::npos || colon == 0) return false;
  auto isAlpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  if (!isAlpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char16_t c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  size_t hostStart = colon + 3;
  size_t hostEnd = text.find_first_of(u"/?#", hostStart);
  if (hostEnd == std::u16string::npos) hostEnd = text.size();
  std::u16string scheme = text.substr(0, colon);
  bool fileScheme = scheme.size() == 4 && (scheme[0] | 0x20) == u'f' && (scheme[1] | 0x20) == u'i' &&
                    (scheme[2] | 0x20) == u'l' && (scheme[3] | 0x20) == u'e';
  return hostEnd > hostStart || fileScheme;
}

ConfigEntry CFG_checkConfigEntry(const std::u16string& host, const std::u16string& pathIn, std::string& startPage) {
  std::u16string path = pathIn;
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  std::u16string page;
  if (!path.empty() && CFG_isValidUrl(path)) {
    // Only the schemes the view manager can start, spelt as it expects them.
    if (!(startsWith(path, u"http://") || startsWith(path, u"https://") || startsWith(path, u"vnc:") ||
          startsWith(path, u"VNC:"))) {
      startPage = utf8(path, 1024);
      return ConfigEntry::InvalidUrl;
    }
    page = path;
  } else {
    if (!path.empty() && path[0] == u'/') path.erase(0, 1);
    page = host.empty() ? u"/" + path : u"http://" + host + u"/" + path;
  }
  // Cut to its field, the start page would be another page: too long, it is refused.
  startPage = utf8(page, 4 * page.size() + 1);
  return startPage.size() < sizeof cfg.start_page ? ConfigEntry::Accepted : ConfigEntry::InvalidUrl;
}

int32_t CFG_runConfigDialog() {
  if (!SHELL_hasMainWindow()) {
    APP_hooks().resetConfigReady();
    APP_hooks().clearServer();
    APP_hooks().startUrl(cfg.start_page);
    return 0;
  }
  // Here, not in the window's part: the worker may be the caller, waiting there for
  // the window thread, while the focus drop has to run on the worker.
  APP_hooks().dropPageFocus();
  DialogOutcome outcome;
  if (!OS_callOnWindowThread([&outcome]() { outcome = runModal(); })) return 0;
  if (outcome.result != 1) return 0;
  if (!outcome.unchanged) STR_copy(cfg.start_page, outcome.startPage.c_str(), sizeof cfg.start_page);
  APP_hooks().resetConfigReady();
  cfg.prompt_url = outcome.doNotShow == 0 ? 1 : 0;
  APP_hooks().clearServer();
  APP_hooks().startUrl(cfg.start_page);
  // A new server is detected and authenticated afresh.
  CFG_clearOptionBits(SERVER_DETECTION_BITS);
  OS_clearAuthorization(0);
  return 1;
}
