#include "net/net_hooks.h"

namespace {

bool notLoading() { return false; }
const char* emptyText() { return ""; }
char noLetter() { return 0; }
const char* noToken() { return nullptr; }
void nothing() {}

NetHooks defaults() {
  return NetHooks{.startPageLoading = notLoading,
                  .refererText = emptyText,
                  .serverLetter = noLetter,
                  .s7SessionToken = noToken,
                  .initKeepAliveClient = nothing};
}

NetHooks hooks = defaults();

}  // namespace

NetHooks& NET_hooks() { return hooks; }
void NET_resetHooks() { hooks = defaults(); }
