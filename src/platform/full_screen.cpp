/*
 * Holds the one full-screen record, built at the first call and shared by reference.
 */
#include "platform/full_screen.h"

FullScreenState& PLAT_fullScreenState() {
  static FullScreenState state;
  return state;
}
