/*
 * Looks for programs along PATH and words the message for a missing peer, which CI=true turns from
 * a skip into a failure.
 */
#include "support/required_peer.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace lvtest {

bool programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    // The last entry sets `end` to the size, so this step ends the loop: "/a:/bc" (size 6) gives
    // starts 0, 3 and then 7.
    start = end + 1;
  }
  return false;
}

bool peersRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string missingPeerText(const std::string& what, const std::string& package) {
  std::string text = what;
  if (!package.empty()) text += " (Debian package " + package + ", installed by scripts/install-deps.sh)";
  if (peersRequired()) text += "; CI=true: a missing peer fails the test";
  return text;
}

}  // namespace lvtest
