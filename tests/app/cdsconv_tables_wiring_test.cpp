// Converted sliders and array tables through the program's own wiring: a
// project written by the simulator's project writer, converted and loaded with
// the real painters; the page opened, the slider's knob pressed, dragged and
// released through the pointer input, the value written to the controller; the
// array table's rows naming their elements, with the symbols of every element.
#include <gtest/gtest.h>

#include "app/cds2_page_wiring.h"
#include "data/co_store.h"
#include "data/val_resolve.h"
#include "page/pointer_input.h"
#include "widgets/ibutton.h"

namespace {

class CdsTablesWiring : public cds2test::Cds2PageWiring {
 protected:
  static ButtonObject* slider() {
    for (int32_t id = 0; id < OB_table().count; ++id) {
      TeqObject* o = OB_get(id);
      if (o == nullptr || o->painterType != 22) continue;  // buttons
      auto* b = reinterpret_cast<ButtonObject*>(o);
      if (b->sliderH != nullptr) return b;
    }
    return nullptr;
  }
};

TEST_F(CdsTablesWiring, ADraggedSliderKnobWritesItsValueToTheController) {
  cds2test::Cds2Sim sim;
  project("--slider");
  open(sim);

  ButtonObject* knob = slider();
  ASSERT_NE(knob, nullptr) << env_.log();


  // The slider is 400 x 30: arrow buttons of 30, a knob of 20, 400 - 60 - 20 + 1 pixels of travel.
  EXPECT_STREQ(CO_getValue("$BS12_scrollrange.1"), "321") << env_.log();
  const int16_t x = static_cast<int16_t>(knob->header.x + 5), y = static_cast<int16_t>(knob->header.y + 5);
  ASSERT_EQ(x, 20 + 30 + 5);
  MH_mouseDown(x, y, 0);
  EXPECT_EQ(MH_slot(0).moveTarget, knob->header.id) << "the knob follows the pointer";
  IN_postPointerMove(x + 107, y, 0);
  EXPECT_EQ(MH_pumpPointerMoves(), 1);
  EXPECT_EQ(knob->knobX, 107);
  MH_mouseUp(static_cast<int16_t>(x + 107), y, 0);
  // 0 + (100 - 0) x 107 / 321 reaches the controller as the INT the variable is.
  EXPECT_NE(sim.control("store").find("4,40,2,1=33\n"), std::string::npos) << sim.control("requests") << env_.log();
  EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1);
  EXPECT_STREQ(PPO_getValue("4,40,2,1"), "33");
}

TEST_F(CdsTablesWiring, AnArrayTableNamesEachRowsElementAndKnowsTheirSymbols) {
  cds2test::Cds2Sim sim({"array=4,100,4,10,2,1,100", "array=4,102,4,10,2,1,200"});
  project("--array-table 10");
  open(sim);
  EXPECT_STREQ(CO_getValue("$BS12_tblRowInd.1"), "1") << env_.log();
  const TcrEntry* last = TCR_findByName("plc_prg.arr[10].n");
  ASSERT_NE(last, nullptr) << env_.log();
  EXPECT_STREQ(last->address, "4,138,2,1");
  EXPECT_EQ(TCR_findByName("plc_prg.arr[11].m"), nullptr);
  // The scrollbar's lower arrow, clicked: every row shows its next element.
  ButtonObject* down = nullptr;
  for (int32_t id = 0; id < OB_table().count; ++id) {
    if (OB_get(id) == nullptr || OB_get(id)->painterType != 22) continue;
    auto* b = reinterpret_cast<ButtonObject*>(OB_get(id));
    for (int i = 0; i < b->mpainter.nActions; ++i)
      if (b->mpainter.actions[i].code == 14 && b->header.y > 100) down = b;
  }
  ASSERT_NE(down, nullptr);
  const int16_t x = static_cast<int16_t>(down->header.x + down->header.w / 2);
  const int16_t y = static_cast<int16_t>(down->header.y + down->header.h / 2);
  MH_mouseDown(x, y, 0);
  EXPECT_EQ(MH_slot(0).holder, down->header.id) << "the arrow under its triangle takes the press";
  MH_mouseUp(x, y, 0);
  EXPECT_STREQ(CO_getValue("$BS12_tblRowInd.1"), "2") << env_.log();
  EXPECT_STREQ(VAL_resolveName("plc_prg.arr[0+@COFF_$BS12_tblRowInd.1@].m"), "plc_prg.arr[2].m");
}

}  // namespace
