#pragma once
// Real peers a test needs: servers, browsers, X servers, network namespaces. On a
// developer's machine without one the test is skipped; under CI=true it fails and
// names the Debian package that scripts/install-deps.sh installs, so a CI machine
// without the peer cannot pass with none of that evidence.
#include <gtest/gtest.h>

#include <string>

namespace lvtest {

// Whether `name` is an executable in a folder of PATH.
bool programOnPath(const std::string& name);
// True under CI=true: no peer may be missing.
bool peersRequired();
// What is missing, and the Debian package that brings it ("" when no package does).
std::string missingPeerText(const std::string& what, const std::string& package);

}  // namespace lvtest

// Ends the test (or its SetUp) unless `available`: skipped, or failed under CI=true.
#define LV_REQUIRE_PEER(available, what, package)                  \
  if (available) {                                                 \
  } else if (::lvtest::peersRequired())                            \
    GTEST_FAIL() << ::lvtest::missingPeerText((what), (package));  \
  else                                                             \
    GTEST_SKIP() << ::lvtest::missingPeerText((what), (package))
