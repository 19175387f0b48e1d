// The painter factory and the page layers: a fixture page with backgrounds, a
// foreground and a marked group, read through test painters.
#include "page/painter_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::object;
using pagetest::operator+;

// A painter whose common part carries a name (property 1) and optionally a tab index (property 77).
void namedPainter(TeqWriter& w, const std::string& name, int x, int y, int tabIndex = -1) {
  // The box is always 20 by 20, so the hit tests can be worked out from x and y alone.
  TeqWPainter p;
  p.x = x, p.y = y, p.w = 20, p.h = 20;
  p.classNumber = 3;
  p.className = "IButtonP";
  p.typeCode = 22;
  TeqWMPainter mp;
  TeqWRepaint label;
  label.property = 1;
  label.value = TeqWValue::of(VK_STRING, name);
  label.condition = TeqWCondition::always();
  mp.repaints.push_back(label);
  // Without a tab index property 77 is left out; repaintInt then falls back to -1, and testNotify
  // reports the object as not focusable.
  if (tabIndex >= 0) {
    TeqWRepaint tab = label;
    tab.property = 77;
    // The index is stored as text because repaintInt reads it back with atoi.
    tab.value.text = std::to_string(tabIndex);
    mp.repaints.push_back(tab);
  }
  w.painterWithCommonPart(p, mp);
}

// A null object or one without property 1 gives "?", so a wrong id shows up as a failed comparison
// and not as a crash.
std::string nameOf(int id) {
  const pagetest::TestObject* o = object(id);
  for (int i = 0; o != nullptr && i < o->mp.nRepaints; ++i) {
    if (o->mp.repaints[i].property == 1) return o->mp.repaints[i].value.value.text;
  }
  return "?";
}

// Lists the names by ascending id, from the lowest object to the topmost. It also checks that each
// object's id still equals its table index, which moving objects between layers could break.
std::vector<std::string> order() {
  std::vector<std::string> names;
  for (int id = 0; id < OB_table().count; ++id) {
    names.push_back(nameOf(id));
    EXPECT_EQ(OB_get(id)->id, id);
  }
  return names;
}

class PainterFactoryTest : public ::testing::Test {
 protected:
  // main.teq names bg1.teq and fg.teq and holds a marked group; bg1.teq names
  // bg2.teq (and a foreground, which a background may not name).
  void storeFixture() {
    pagetest::pageStore()["main.teq"] = pagetest::page(105, [](TeqWriter& w) {
      w.dimension(400, 300);
      w.layerRef(1, "bg1.teq");
      w.layerRef(0, "fg.teq");
      namedPainter(w, "A", 10, 10, 2);
      // The marked element stands directly before its group. The group inside it checks that M2
      // moves along with M1 and that the nesting still counts as one marked group.
      w.markedElement(0, 0, 400, 300, "");
      w.groupBegin();
      namedPainter(w, "M1", 50, 50);
      w.groupBegin();
      namedPainter(w, "M2", 60, 60);
      w.groupEnd();
      w.groupEnd();
      namedPainter(w, "B", 100, 10, 1);
      w.endMarker();
    });
    // Pages written here as version 103 or 104 simply end with their last record, while those of
    // version 105 finish with endMarker().
    pagetest::pageStore()["bg1.teq"] = pagetest::page(104, [](TeqWriter& w) {
      w.layerRef(0, "other.teq");
      w.layerRef(1, "bg2.teq");
      namedPainter(w, "BG1a", 0, 0);
      namedPainter(w, "BG1b", 0, 0);
    });
    pagetest::pageStore()["bg2.teq"] = pagetest::page(103, [](TeqWriter& w) { namedPainter(w, "BG2", 0, 0); });
    pagetest::pageStore()["fg.teq"] = pagetest::page(105, [](TeqWriter& w) {
      namedPainter(w, "FG", 0, 0, 3);
      w.endMarker();
    });
  }
  pagetest::PageEnv env;
};

TEST_F(PainterFactoryTest, FixturePageOrdersLayersAndRaisesMarkedGroups) {
  storeFixture();
  // Reading the page only notes the names of its layers. Its own objects are in file order until
  // TEQ_loadLayers fetches the layers and raises the marked group.
  ASSERT_EQ(pagetest::loadFromStore("main.teq"), 0);
  EXPECT_EQ(order(), (std::vector<std::string>{"A", "M1", "M2", "B"}));
  EXPECT_EQ(TEQ_reader().markedGroups, 1);
  TEQ_loadLayers();
  // Backgrounds below (the deeper one lowest), the page, its foreground, and the
  // marked group above everything.
  EXPECT_EQ(order(), (std::vector<std::string>{"BG2", "BG1a", "BG1b", "A", "B", "FG", "M1", "M2"}));
  // The three backgrounds are BG2, BG1a and BG1b. M1 and M2 end up above the foreground but are
  // not counted in it, so only FG is.
  EXPECT_EQ(OB_table().backgroundCount, 3);
  EXPECT_EQ(OB_table().foregroundCount, 1);
  EXPECT_EQ(TEQ_layers().layersLoaded, 1);
  EXPECT_EQ(TEQ_reader().loadMode, 0);
  EXPECT_STREQ(TEQ_reader().pendingForeground, "");
  EXPECT_STREQ(TEQ_reader().pendingBackground, "");
  EXPECT_NE(env.log().find("Warning: Ignore Foreground TEQ in Background TEQ (bg1.teq)\n"), std::string::npos);

  // Tab order: B (1), A (2), FG (3), then round again.
  std::vector<std::string> tabs;
  // Three objects have a tab index, so the fourth step shows the wrap back to B. The others are
  // passed over.
  for (int i = 0; i < 4; ++i) {
    OB_focusNext();
    tabs.push_back(nameOf(OB_table().focusId));
  }
  EXPECT_EQ(tabs, (std::vector<std::string>{"B", "A", "FG", "B"}));
  OB_focusPrevious();
  EXPECT_EQ(nameOf(OB_table().focusId), "FG");

  // Hit tests: FG (0,0)-(20,20) lies over BG objects, A at (10,10) lies below FG.
  EXPECT_EQ(nameOf(OB_objectAt(15, 15)), "FG");
  EXPECT_EQ(nameOf(OB_objectAt(25, 25)), "A");
  EXPECT_EQ(OB_objectAt(55, 55), -1);  // M1 does not take the focus
  ObPoint point{55, 55};
  // Id 6 is M1 in the final order. Asked directly, it answers the hit test although OB_objectAt
  // passes over it for not taking the focus.
  EXPECT_EQ(nameOf(OB_notify(6, NE_HIT_TEST, 0, &point)), "M1");
}

TEST_F(PainterFactoryTest, TheTenThousandAndFirstPainterIsRefusedOnce) {
  Bytes bytes = pagetest::page(105, [](TeqWriter& w) {
    TeqVectorSink body;
    // The common part is written once into its own sink, and its bytes are reused for each of the
    // painters.
    TeqWriter(body, 105).mpainter(TeqWMPainter{}, 0);
    TeqWPainter p;
    p.classNumber = 1;
    for (int i = 0; i < OB_MAX_OBJECTS + 2; ++i) w.painter(p, body.bytes);
    w.endMarker();
  });
  // Refused painters do not fail the page: reading goes on to the end and returns 0, with the two
  // surplus ones only counted.
  ASSERT_EQ(pagetest::readPage(bytes), 0);
  EXPECT_EQ(OB_table().count, OB_MAX_OBJECTS);
  EXPECT_EQ(OB_table().overflowCount, 2);
  std::string log = env.log();
  size_t first = log.find("Maximum number of objects (10000) reached !");
  ASSERT_NE(first, std::string::npos);
  // Two painters were refused, yet the message may appear just once.
  EXPECT_EQ(log.find("Maximum number of objects", first + 1), std::string::npos);
}

TEST_F(PainterFactoryTest, BackgroundChainStopsAfterTenLevels) {
  // Each file names the next one, so only the level limit can end the chain. The page starts it at
  // bg1.teq, which makes L10 the tenth level; bg11.teq is in the store but must not be loaded, and
  // bg0.teq is never named.
  for (int level = 0; level <= 11; ++level) {
    pagetest::pageStore()["bg" + std::to_string(level) + ".teq"] = pagetest::page(104, [level](TeqWriter& w) {
      w.layerRef(1, "bg" + std::to_string(level + 1) + ".teq");
      namedPainter(w, "L" + std::to_string(level), 0, 0);
    });
  }
  ASSERT_EQ(pagetest::readPage(pagetest::page(104, [](TeqWriter& w) {
              w.layerRef(1, "bg1.teq");
              namedPainter(w, "page", 0, 0);
            })),
            0);
  TEQ_loadLayers();
  EXPECT_EQ(order(), (std::vector<std::string>{"L10", "L9", "L8", "L7", "L6", "L5", "L4", "L3", "L2", "L1", "page"}));
  EXPECT_NE(env.log().find("Max background level reached, 10\n"), std::string::npos);
}

TEST_F(PainterFactoryTest, LayerNamesMustEndInTeq) {
  // The files with a wrong ending are in the store too, so a refusal can only come from the name
  // and not from a missing file. The ending is compared without regard to case, as "fg2.TEQ"
  // shows.
  pagetest::pageStore()["bg.txt"] = pagetest::page(104, [](TeqWriter& w) { namedPainter(w, "bg", 0, 0); });
  pagetest::pageStore()["fg.TXT"] = pagetest::page(104, [](TeqWriter& w) { namedPainter(w, "fg", 0, 0); });
  pagetest::pageStore()["fg2.TEQ"] = pagetest::page(104, [](TeqWriter& w) { namedPainter(w, "fg2", 0, 0); });
  TeqReader& r = TEQ_reader();
  std::strcpy(r.pendingBackground, "bg.txt");
  EXPECT_EQ(TEQ_loadBackgroundChain(), -1);
  std::strcpy(r.pendingForeground, "fg.TXT");
  TEQ_loadLayers();
  EXPECT_EQ(OB_table().count, 0);
  std::strcpy(r.pendingForeground, "fg2.TEQ");
  TEQ_loadLayers();
  EXPECT_EQ(order(), (std::vector<std::string>{"fg2"}));
  EXPECT_EQ(OB_table().foregroundCount, 1);
}

TEST_F(PainterFactoryTest, FallbackClassOfOldPagesIsTriedAfterOneReport) {
  // A lambda without captures can use static variables only. The list outlives the test, so it is
  // cleared for repeated runs.
  static std::vector<std::string>* loaded;
  static std::vector<std::string> names;
  names.clear();
  loaded = &names;
  // The fixture gave every class a test loader. Clearing the table and setting one entry makes
  // XRectangleP the only class that can be loaded.
  TEQ_resetPainterLoaders();
  TEQ_setPainterLoader(PL_XRectangleP, [](TeqSource& s, TeqAttrs* a, int v) {
    loaded->push_back("rect");
    return pagetest::testLoader(s, a, v);
  });
  Bytes bytes = pagetest::page(103, [](TeqWriter& w) {
    TeqWPainter p;
    p.className = "FancyP";
    p.fallbackName = "XRectangleP";
    w.painterWithCommonPart(p, TeqWMPainter{});
    // Here the fallback is unknown as well, so the record yields no object, yet the page is still
    // read with result 0.
    TeqWPainter unknown;
    unknown.className = "FancyP";
    unknown.fallbackName = "AlsoUnknownP";
    w.painterWithCommonPart(unknown, TeqWMPainter{});
  });
  ASSERT_EQ(pagetest::readPage(bytes), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"rect"}));
  EXPECT_EQ(OB_table().count, 1);
  LOG_close();  // tells the count of a repeated line
  const std::string log = env.log();
  EXPECT_EQ(lvtest::timesLogged(log, "Unknown painter"), 2u) << log;  // once per record
}

// record holds the bytes behind the version byte. box and variant are compared only when an object
// is expected, and a null logged means that no message is checked.
struct HeaderCase {
  const char* name;
  Bytes record;
  int objects;
  int variant;
  std::vector<int16_t> box;
  const char* logged;
};

TEST_F(PainterFactoryTest, HeaderFormsOfVersion105) {
  static int variant;
  // Goes behind the records that reach the loader, because testLoader reads the common part from
  // the same source. Records that end early do without it.
  const Bytes emptyPart{0x08, 0x00, 0, 0, 0};
  const HeaderCase cases[] = {
      {"no box: 10 by 10 at the origin", Bytes{23, 0x04, 0x07, 29} + emptyPart, 1, 1, {0, 0, 10, 10}, nullptr},
      {"class by name", Bytes{23, 0x08, 0x00, 0x0A} + pagetest::text("XPolylineP") + emptyPart, 1, 13,
       {0, 0, 10, 10}, nullptr},
      {"class 0 with a name", Bytes{23, 0x00, 0x00, 0x00, 0x0A} + pagetest::text("XPolygoneP") + emptyPart, 1, 8,
       {0, 0, 10, 10}, nullptr},
      {"reserved fields, extension and length",
       Bytes{23, 0x83, 0xC3, 0x00, 0x08, 0x02, 0x00, 0x18, 0x04, 0x01, 0x05, 0x06, 0x00, 0x02, 'r', 's', 0x01, 0x09,
             0x00, 0x05} +
           emptyPart,
       1, 0, {1, 2, 3, 4}, nullptr},
      {"invalid type code", Bytes{23, 0x04, 0x01, 0xFF} + emptyPart, 1, 0, {0, 0, 10, 10},
       "Error: Invalid PLC-ID: -1, for \"XRectangleP\"!\n"},
      {"header value -1 ends the record", Bytes{23, 0x10, 0xFF}, 0, 0, {}, nullptr},
      {"class -1 ends the record", Bytes{23, 0x00, 0xFF}, 0, 0, {}, nullptr},
      {"reserved -1 ends the record", Bytes{23, 0x81, 0x00, 0x01, 0xFF}, 0, 0, {}, nullptr},
      {"failing extension ends the record", Bytes{23, 0x40, 0x01, 0x01, 0xFF}, 0, 0, {}, nullptr},
      {"class above 16", Bytes{23, 0x00, 0x11}, 0, 0, {}, "Unknown PLC-ID: 17\n"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own environment, with an empty object table and a log of its own, so a
    // message from an earlier case cannot match. Its constructor also resets the loaders, so the
    // recording ones must be set after it.
    pagetest::PageEnv fresh;
    for (int id = 0; id < PL_COUNT; ++id) {
      TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), [](TeqSource& s, TeqAttrs* a, int v) {
        variant = v;
        return pagetest::testLoader(s, a, v);
      });
    }
    // No case expects -1, so a value left by the case before cannot pass for a loader call.
    variant = -1;
    ASSERT_EQ(pagetest::readPage(Bytes{105} + c.record + Bytes{35, 0xFF}), 0) << fresh.log();
    // An assertion that stops the test, because the object with id 0 is read next.
    ASSERT_EQ(OB_table().count, c.objects);
    if (c.objects > 0) {
      const TeqObject* o = OB_get(0);
      EXPECT_EQ((std::vector<int16_t>{o->x, o->y, o->w, o->h}), c.box);
      EXPECT_EQ(variant, c.variant);
    }
    if (c.logged != nullptr) {
      EXPECT_NE(fresh.log().find(c.logged), std::string::npos) << fresh.log();
    }
  }
}

TEST_F(PainterFactoryTest, BoxesOfDialogObjectsTakeTheDialogOffset) {
  TEQ_reader().dialogKind = 105;
  // The record carries no box, so the default of 10 by 10 at the origin applies. The hook's offset
  // moves it to (7,8) and leaves its size alone.
  OB_hooks().dialogPosition = [](int32_t, int16_t* x, int16_t* y) { *x = 7, *y = 8; };
  ASSERT_EQ(pagetest::readPage(Bytes{105, 23, 0x00, 0x01, 0x08, 0x00, 0, 0, 0, 35, 0xFF}), 0);
  EXPECT_EQ(OB_get(0)->x, 7);
  EXPECT_EQ(OB_get(0)->y, 8);
  EXPECT_EQ(OB_get(0)->w, 10);
}

}  // namespace
