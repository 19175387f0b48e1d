#include <cstring>

#include "data/fmt_display.h"
#include "data/fmt_internal.h"

namespace {

// Until the view manager takes the flag over, it is kept here so that the entry
// checks still see their own reports.
int32_t pendingBox = 0;

const char* identity(const char* key) { return key; }
const char* noText(const char*) { return nullptr; }
void ignoreText(const char*, const char*) {}
int32_t ownPending() { return pendingBox; }
void setOwnPending(int32_t value) { pendingBox = value; }
char noLetter() { return 0; }

constexpr FmtHooks kDefaults = {FMT_defaultResultBuffer, identity, noText, ignoreText, ignoreText, noText,
                                ignoreText, ownPending, setOwnPending, noLetter};
FmtHooks hooks = kDefaults;

}  // namespace

FmtHooks& FMT_hooks() { return hooks; }

void FMT_reset() {
  hooks = kDefaults;
  pendingBox = 0;
  std::memset(FMT_defaultResultBuffer(), 0, FMT_TEXT_SIZE);
  FMT_resetEntryState();
}
