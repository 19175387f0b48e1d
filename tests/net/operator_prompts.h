#pragma once
// The operator at the back end's prompts, for the HTTP client's tests: password
// prompts are answered with the given credentials (or cancelled), certificate
// prompts accepted or refused. Needs the Qt test application.
#include <QObject>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_inet.h"
#include "platform/window_requests.h"

namespace nettest {

class OperatorPrompts {
 public:
  OperatorPrompts() = default;
  ~OperatorPrompts() { OS_clearRequestReceiver(RequestReceiver::MainWindow); }
  OperatorPrompts(const OperatorPrompts&) = delete;
  OperatorPrompts& operator=(const OperatorPrompts&) = delete;

  // A null user cancels the password prompt.
  void answer(const char* user, const char* password, bool acceptCertificate = false) {
    asked.clear();
    OS_setRequestReceiver(RequestReceiver::MainWindow, &window_,
                          [this, user, password, acceptCertificate](uint32_t message, uintptr_t, void* data) -> intptr_t {
                            if (message == WM_USER_ASK_CREDENTIALS) {
                              auto* p = static_cast<InetCredentialsPrompt*>(data);
                              asked.push_back(p->server);
                              if (user == nullptr) return 0;
                              std::strcpy(p->user, user);
                              std::strcpy(p->password, password);
                              return 1;
                            }
                            if (message == WM_USER_CERTIFICATE_PROBLEM) {
                              auto* p = static_cast<InetCertificatePrompt*>(data);
                              asked.push_back(std::to_string(p->error));
                              return acceptCertificate ? 1 : 0;
                            }
                            return 0;
                          });
  }

  // The host:port of each password prompt, the error of each certificate prompt.
  std::vector<std::string> asked;

 private:
  QObject window_;
};

}  // namespace nettest
