// Qt keys reach the keyboard layer as its virtual keys.
#include "platform/qt_keys.h"

#include <gtest/gtest.h>

#include <Qt>

#include "platform/virtual_keys.h"

// Runs Qt key codes through PLAT_virtualKey and compares the answers with the virtual keys
// expected. Letters and digits give their character codes, and a key without a counterpart gives
// 0: F12 is mapped, F13 and AltGr are not.
TEST(QtKeys, MapsToVirtualKeys) {
  const struct {
    int qt;
    int32_t vk;
  } cases[] = {
      {Qt::Key_F1, VK_F1},         {Qt::Key_F5, VK_F1 + 4},      {Qt::Key_F12, VK_F12},
      {Qt::Key_Left, VK_LEFT},     {Qt::Key_Down, VK_DOWN},      {Qt::Key_Home, VK_HOME},
      {Qt::Key_End, VK_END},       {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT},
      {Qt::Key_Insert, VK_INSERT}, {Qt::Key_Delete, VK_DELETE},  {Qt::Key_Pause, VK_PAUSE},
      {Qt::Key_CapsLock, VK_CAPITAL}, {Qt::Key_NumLock, VK_NUMLOCK}, {Qt::Key_ScrollLock, VK_SCROLL},
      {Qt::Key_Meta, VK_LWIN},     {Qt::Key_Menu, VK_APPS},      {Qt::Key_Shift, VK_SHIFT},
      {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},     {Qt::Key_A, 'A'},
      {Qt::Key_7, '7'},            {Qt::Key_AltGr, 0},           {Qt::Key_F13, 0},
  };
  // A failing row prints its Qt code in hexadecimal, the form Qt's own key list uses.
  for (const auto& c : cases) EXPECT_EQ(PLAT_virtualKey(c.qt), c.vk) << std::hex << c.qt;
}
