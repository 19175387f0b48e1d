/*
 * Holds the program's one ScreenInfo, built on the first call.
 */
#include "platform/screen_info.h"

ScreenInfo& PLAT_screenInfo() {
  static ScreenInfo info;
  return info;
}
