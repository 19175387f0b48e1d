/*
 * Asks the user for a file or folder and hands the path back as UTF-8. The public functions
 * prepare title, filter and starting point on the calling thread, then pass a lambda to runDialog,
 * which executes it on the window thread. An empty QString stands for every kind of "no answer" on
 * the way back. The functions with a char buffer send the result through store, which makes it 1
 * or 0; the capture dialog fills a std::string instead and has no length limit.
 */
#include "platform/os_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "core/config_record.h"
#include "core/str.h"
#include "platform/window_requests.h"

namespace {

// Checked before the window thread is asked, so that a run without a user does not wait on a modal
// dialog.
bool screenAvailable() {
  return QGuiApplication::instance() != nullptr && QGuiApplication::platformName() != "offscreen";
}

// Runs the dialog on the window thread; the answer is empty when it was cancelled.
QString runDialog(const std::function<QString()>& dialog) {
  if (!screenAvailable()) return QString();
  QString answer;
  if (!OS_callOnWindowThread([&answer, &dialog] { answer = dialog(); })) return QString();
  return answer;
}

// The destination must hold OS_DIALOG_PATH_SIZE bytes. It is written only when 1 is returned, so
// callers keep their old content on 0.
int32_t store(const QString& answer, char* destination) {
  if (answer.isEmpty()) return 0;
  // The limit counts UTF-8 bytes, not characters: 259 bytes and the closing zero just fit, 260 are
  // refused.
  QByteArray utf8 = answer.toUtf8();
  // A path that does not fit is no path: better nothing than a cut one.
  if (utf8.size() >= OS_DIALOG_PATH_SIZE) return 0;
  STR_copy(destination, utf8.constData(), OS_DIALOG_PATH_SIZE);
  return 1;
}

// Our own dialog on every platform: the same behaviour everywhere, and driven by
// the keyboard alone where no desktop runs.
constexpr QFileDialog::Options kOptions = QFileDialog::DontUseNativeDialog;
const QString kSaveTitle = QStringLiteral("Save As");
const QString kOpenTitle = QStringLiteral("Open");
const QString kFolderTitle = QStringLiteral("Browse For Folder");

}  // namespace

// Walks the list in pairs of text and pattern. For "All Files (*.*)|*.*||" the label becomes "All
// Files", the pattern "*", and the result "All Files (*)". A null or empty list gives an empty
// string.
std::string OS_dialogFilter(const char* list) {
  std::string out;
  if (list == nullptr) return out;
  std::string text = list;
  size_t at = 0;
  while (at < text.size()) {
    size_t bar = text.find('|', at);
    // The second bar of the closing "||" leaves an empty label at this point, which ends the list.
    // Text without a bar has no pattern and is dropped.
    if (bar == std::string::npos || bar == at) break;
    std::string label = text.substr(at, bar - at);
    size_t end = text.find('|', bar + 1);
    std::string pattern = text.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
    if (pattern == "*.*") pattern = "*";
    // The pattern in the label's brackets goes, since the real one is appended below; otherwise it
    // would show twice.
    size_t open = label.find(" (");
    if (open != std::string::npos) label.resize(open);
    if (!out.empty()) out += ";;";
    out += label + " (" + pattern + ")";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::string OS_saveDialogProposal(const char* defaultName) {
  std::string name = defaultName != nullptr ? defaultName : "";
  // Only a prefix at the very start is removed; 8 is its length.
  if (name.rfind("cgi-bin/", 0) == 0) name.erase(0, 8);
  std::string folder = cfg.storage_path;
  if (folder.empty()) return name;
  // Qt expects forward slashes. With storage_path "data\logs" and the name "cgi-bin/a.csv" the
  // proposal is "data/logs/a.csv".
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

int32_t OS_saveFileDialog(const char* defaultName, char* destination, int32_t csvFirst) {
  if (destination == nullptr) return 0;
  QString proposal = QString::fromStdString(OS_saveDialogProposal(defaultName));
  QString filter = QString::fromStdString(OS_dialogFilter(csvFirst ? OS_FILTER_CSV_FIRST : OS_FILTER_ALL_FIRST));
  return store(runDialog([&] {
                 return QFileDialog::getSaveFileName(OS_mainWindowWidget(), kSaveTitle, proposal, filter, nullptr,
                                                     kOptions);
               }),
               destination);
}

int32_t OS_openFileDialog(char* destination, const char* extension) {
  if (destination == nullptr) return 0;
  // The comparison is exact: "CSV" or ".csv" puts the all-files filter first. The extension
  // changes only the order; both filters are offered either way.
  bool csv = extension != nullptr && std::strcmp(extension, "csv") == 0;
  QString filter = QString::fromStdString(OS_dialogFilter(csv ? OS_FILTER_CSV_FIRST : OS_FILTER_ALL_FIRST));
  QString answer = runDialog([&] {
    return QFileDialog::getOpenFileName(OS_mainWindowWidget(), kOpenTitle, QString(), filter, nullptr, kOptions);
  });
  // The dialog takes existing files only; one removed meanwhile is no answer.
  if (!answer.isEmpty() && !QFileInfo(answer).isFile()) return 0;
  return store(answer, destination);
}

int32_t OS_browseForFolder(char* destination, const char* title, const char* startFolder) {
  if (destination == nullptr) return 0;
  // A null or empty title falls back to the standard caption.
  QString caption = title != nullptr && title[0] != '\0' ? QString::fromUtf8(title) : kFolderTitle;
  QString start = QString::fromUtf8(startFolder != nullptr ? startFolder : "").replace('\\', '/');
  QString answer = runDialog([&] {
    return QFileDialog::getExistingDirectory(OS_mainWindowWidget(), caption, start,
                                             kOptions | QFileDialog::ShowDirsOnly);
  });
  if (!answer.isEmpty() && !QFileInfo(answer).isDir()) return 0;
  return store(answer, destination);
}

// `chosen` is assigned only when true is returned.
bool OS_saveCaptureDialog(const char* proposed, std::string& chosen) {
  QString proposal = QString::fromUtf8(proposed != nullptr ? proposed : "");
  QString answer = runDialog([&] {
    QFileDialog dialog(OS_mainWindowWidget(), kSaveTitle, QString(), QStringLiteral("BMP (*.bmp)"));
    dialog.setOptions(kOptions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    dialog.selectFile(proposal);
    // Cancelling yields the same empty string as a missing screen, so one test below covers both.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                 : QString();
  });
  if (answer.isEmpty()) return false;
  chosen = answer.toStdString();
  return true;
}
