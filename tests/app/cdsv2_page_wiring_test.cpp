// A converted V2 page through the program's own wiring: the page's objects name
// their controller variables by symbol, and loading the page puts each symbol's
// controller address in the name's place. The texts shown through a display
// format then carry the controller's values and follow them, the hide condition
// follows its variable, and no read looks up a name the PPO store does not hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cds2_page_wiring.h"
#include "page/mpainter.h"
#include "widgets/ibutton.h"
#include "widgets/text_field.h"
#include "widgets/xrectangle.h"

namespace {

class CdsV2PageWiring : public cds2test::Cds2PageWiring {
 protected:
  template <typename Object>
  static std::vector<Object*> objectsOfType(int16_t painterType) {
    std::vector<Object*> out;
    for (int32_t id = 0; id < OB_table().count; ++id)
      if (TeqObject* o = OB_get(id); o != nullptr && o->painterType == painterType)
        out.push_back(reinterpret_cast<Object*>(o));
    return out;
  }
  static const MpRepaint* repaint(const MPainter& mp, uint16_t property) {
    for (int i = 0; i < mp.nRepaints; ++i)
      if (mp.repaints[i].property == property) return &mp.repaints[i];
    return nullptr;
  }
  // What a text field shows before its display format: the value of its property 5.
  static std::string shown(const TextFieldObject* field) {
    const MpRepaint* value = repaint(field->mpainter, 5);
    if (value == nullptr) return "<no value>";
    char text[256];
    return MP_hooks().valueTextCopy(&value->value, text, sizeof text) != 0 ? text : "<unread>";
  }
};

TEST_F(CdsV2PageWiring, TheVariablesOfAPageAreReadUnderTheirControllerAddresses) {
  cds2test::Cds2Sim sim;
  sim.control("set?4,0,1,0=1");
  sim.control("set?4,20,2,3=17");
  sim.control("set?4,24,20,8=hello");
  project("--live");
  open(sim);

  // The two texts: "Count %d" over PLC_PRG.count and "%s" over PLC_PRG.name.
  const auto fields = objectsOfType<TextFieldObject>(26);
  ASSERT_EQ(fields.size(), 2u) << env_.log();
  const MpRepaint* count = repaint(fields[0]->mpainter, 5);
  const MpRepaint* name = repaint(fields[1]->mpainter, 5);
  ASSERT_TRUE(count != nullptr && name != nullptr);
  EXPECT_STREQ(count->value.value.text, "4,20,2,3");
  EXPECT_STREQ(name->value.value.text, "4,24,20,8");
  EXPECT_EQ(shown(fields[0]), "17");
  EXPECT_EQ(shown(fields[1]), "hello");

  // The rectangle hides while PLC_PRG.hide is 1; the button toggles PLC_PRG.b.
  const auto rectangles = objectsOfType<XRectangleObject>(20);
  ASSERT_EQ(rectangles.size(), 1u);
  const MpRepaint* hide = repaint(*rectangles[0]->mpainter, 2);
  ASSERT_NE(hide, nullptr);
  EXPECT_EQ(MP_hooks().evaluateCondition(&hide->condition, nullptr, 0), 1);
  const auto buttons = objectsOfType<ButtonObject>(22);
  ASSERT_EQ(buttons.size(), 1u);
  ASSERT_GE(buttons[0]->mpainter.nActions, 1);
  EXPECT_STREQ(buttons[0]->mpainter.actions[0].source.value.text, "4,12,1,0");

  // The next cycles follow the controller.
  sim.control("set?4,0,1,0=0");
  sim.control("set?4,20,2,3=42");
  sim.control("set?4,24,20,8=world");
  for (int cycle = 0; cycle < 2; ++cycle) ASSERT_EQ(PPO_refreshByTarget(1, 1000), 1) << env_.log();
  EXPECT_EQ(shown(fields[0]), "42");
  EXPECT_EQ(shown(fields[1]), "world");
  EXPECT_EQ(MP_hooks().evaluateCondition(&hide->condition, nullptr, 0), 0);
  EXPECT_EQ(env_.log().find("Undefined PPO"), std::string::npos) << env_.log();
}

}  // namespace
