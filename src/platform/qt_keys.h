#pragma once
// Qt keys to the keyboard layer's virtual-key codes.
#include <cstdint>

// The virtual key of a Qt key code (Qt::Key); letters and digits map to their
// upper-case character, keys without a code (AltGr among them) to 0.
int32_t PLAT_virtualKey(int qtKey);
