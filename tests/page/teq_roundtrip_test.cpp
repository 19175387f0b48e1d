// Pages written by the encoder in every old and new form read back to the same
// objects, attributes, common parts and layer names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_test_support.h"

namespace {

using pagetest::object;

// The parameter is the file version. One page is written in that version and read back, and where
// a version cannot hold something the expectation changes with it.
class RoundTripTest : public ::testing::TestWithParam<int> {
 protected:
  int version() const { return GetParam(); }

  // Value kinds each version can carry: version 99 has texts only.
  TeqWValue colourOr(const char* text) const {
    return version() >= 100 ? TeqWValue::colour(TEQ_rgb(1, 2, 3)) : TeqWValue::of(VK_STRING, text);
  }

  // The three actions have three condition shapes: one comparison, a nested tree and none.
  // PageReadsBackAsWritten compares against these literals, so a change here needs the same change
  // there.
  TeqWMPainter commonPart() const {
    TeqWMPainter mp;
    TeqWAction press;
    press.trigger = TRIG_MOUSE_DOWN;
    press.code = 2;
    press.destination = TeqWValue::of(VK_CO, "target");
    press.source = TeqWValue::of(VK_PPO, "motor.speed");
    press.params = {TeqWValue::of(VK_STRING, "p1"), colourOr("p2")};
    // A value of version 99 ends with its kind and has no place for a trailing number.
    press.params[0].trailing = version() >= 100;
    press.condition = TeqWCondition::comparison(4, TeqWValue::of(VK_PPO, "level"), TeqWValue::of(VK_STRING, "10"));
    TeqWAction release;
    release.trigger = TRIG_GAINED_FOCUS;
    release.code = 14;
    release.destination = TeqWValue::of(VK_CO, "count");
    release.source = TeqWValue::of(VK_STRING, "1");
    // Operator 1 joins a comparison with a second node, and operator 3 has a single operand. The
    // inner node must come back as operand kind 2, with its unused b at kind 0.
    release.condition = TeqWCondition::node(
        1, {TeqWCondition::comparison(1, TeqWValue::of(VK_CO, "a"), TeqWValue::of(VK_STRING, "1")),
            TeqWCondition::node(3, {TeqWCondition::comparison(11, TeqWValue::of(VK_LANG, "b"),
                                                              TeqWValue::of(VK_STRING, "x"))})});
    release.extension = true;
    TeqWAction plain;
    plain.trigger = TRIG_REPAINT;
    plain.code = 40;
    plain.destination = TeqWValue::of(VK_STRING, "");
    plain.source = TeqWValue::of(VK_URL, "page2.teq");
    mp.actions = {press, release, plain};

    TeqWRepaint text;
    text.property = 5;
    text.value = TeqWValue::of(VK_LANG, "greeting");
    text.condition = TeqWCondition::always();
    TeqWRepaint fill;
    fill.property = 39;
    fill.value = colourOr("#010203");
    fill.condition = TeqWCondition::comparison(3, TeqWValue::of(VK_PPO, "alarm"), TeqWValue::of(VK_STRING, "0"));
    fill.extras = {{8, 1}, {10, 7}};
    mp.repaints = {text, fill};
    mp.fkeys = {"F1", "ENTER"};
    return mp;
  }

  // Attributes go before the painter they apply to: interior is off for the button and on again
  // for the text. A version 105 page needs the end marker, while the older ones end with their
  // last byte.
  pagetest::Bytes writePage() const {
    return pagetest::page(version(), [&](TeqWriter& w) {
      w.dimension(400, 300);
      w.font(TeqWFont{"Arial", 1, 14, true, false});
      w.outlineColor(TEQ_rgb(0x10, 0x20, 0x30));
      w.interiorColor(TEQ_rgb(0xA0, 0xB0, 0xC0));
      w.interior(false);
      w.lineStyle(2);
      w.lineWidth(3);
      w.backgroundColor(TEQ_rgb(9, 8, 7));
      w.layerRef(0, "front.teq");
      w.layerRef(1, "back.teq");

      TeqWPainter button;
      button.x = 10, button.y = 20, button.w = 100, button.h = 50;
      button.classNumber = 3;
      button.className = "IButtonP";
      button.fallbackName = "XRectangleP";
      // This value is not what the object ends up with: after the read its header value is 8, the
      // flags of the common part.
      button.headerValue = 5;
      button.typeCode = 22;
      w.painterWithCommonPart(button, commonPart());

      w.interior(true);
      TeqWPainter text;
      text.x = 300, text.y = 200, text.w = 90, text.h = 12;
      text.className = "DefaultTextP";
      text.classByName = true;
      text.typeCode = 26;
      text.withLength = true;
      text.extension = true;
      w.painterWithCommonPart(text, TeqWMPainter{});
      if (version() >= 105) w.endMarker();
    });
  }

  pagetest::PageEnv env;
};

// A colour is compared with the one value colourOr() writes, and text is then ignored, so callers
// can pass the text of version 99 for both forms.
void expectValue(const ValueSource& v, uint8_t kind, const char* text) {
  EXPECT_EQ(v.kind, kind);
  if (kind == VK_COLOR) {
    EXPECT_EQ(v.value.color, TEQ_rgb(1, 2, 3));
  } else {
    ASSERT_NE(v.value.text, nullptr);
    EXPECT_STREQ(v.value.text, text);
  }
}

// The kind must be 1 before target.compare is used, since kind 2 has a node there. The right side
// is expected to be a string, as in every comparison commonPart() builds.
void expectComparison(const ConditionOperand& o, uint16_t op, uint8_t leftKind, const char* left, const char* right) {
  ASSERT_EQ(o.kind, 1u);
  const ConditionCompare* c = o.target.compare;
  EXPECT_EQ(c->op, op);
  EXPECT_EQ(c->leftKind, leftKind);
  EXPECT_STREQ(c->left, left);
  EXPECT_EQ(c->rightKind, VK_STRING);
  EXPECT_STREQ(c->right, right);
}

TEST_P(RoundTripTest, PageReadsBackAsWritten) {
  ASSERT_EQ(pagetest::readPage(writePage()), 0) << env.log();
  ASSERT_EQ(OB_table().count, 2);
  EXPECT_STREQ(TEQ_reader().pendingForeground, "front.teq");
  EXPECT_STREQ(TEQ_reader().pendingBackground, "back.teq");

  const pagetest::TestObject* b = object(0);
  EXPECT_EQ(b->header.x, 10);
  EXPECT_EQ(b->header.y, 20);
  EXPECT_EQ(b->header.w, 100);
  EXPECT_EQ(b->header.h, 50);
  EXPECT_EQ(b->header.lineColor, 0x302010u);
  EXPECT_EQ(b->header.fillColor, 0xC0B0A0u);
  // Bit 0 is the interior and bit 1 the outline, so interior(false) leaves 2.
  EXPECT_EQ(b->header.flags & 3, 2);
  EXPECT_EQ(b->header.lineStyle, 2);
  EXPECT_EQ(b->header.lineWidth, 3);
  // Version 99 does not carry the type code, so the 22 comes back as 0 there.
  EXPECT_EQ(b->header.painterType, version() >= 100 ? 22 : 0);
  EXPECT_EQ(b->header.headerValue, 8);  // the common part's flags
  ASSERT_NE(b->header.font, nullptr);
  EXPECT_STREQ(b->header.font->name, "Arial");
  EXPECT_EQ(b->header.font->size, 14);
  // States of triggers 2 and 4.
  EXPECT_EQ(b->header.state & 0x38, 0x18);

  const MPainter& mp = b->mp;
  ASSERT_EQ(mp.nActions, 3);
  const ActionRecord& press = mp.actions[0];
  EXPECT_EQ(press.trigger, TRIG_MOUSE_DOWN);
  EXPECT_EQ(press.code, 2);
  expectValue(press.destination, VK_CO, "target");
  expectValue(press.source, VK_PPO, "motor.speed");
  ASSERT_EQ(press.nParams, 2);
  expectValue(press.params[0], VK_STRING, "p1");
  expectValue(press.params[1], version() >= 100 ? VK_COLOR : VK_STRING, "p2");
  EXPECT_EQ(press.condition.op, 0u);
  expectComparison(press.condition.a, 4, VK_PPO, "level", "10");

  const ActionRecord& release = mp.actions[1];
  EXPECT_EQ(release.trigger, TRIG_GAINED_FOCUS);
  EXPECT_EQ(release.code, 14);
  EXPECT_EQ(release.condition.op, 1u);
  expectComparison(release.condition.a, 1, VK_CO, "a", "1");
  ASSERT_EQ(release.condition.b.kind, 2u);
  const ConditionNode* inner = release.condition.b.target.node;
  EXPECT_EQ(inner->op, 3u);
  expectComparison(inner->a, 11, VK_LANG, "b", "x");
  EXPECT_EQ(inner->b.kind, 0u);

  EXPECT_EQ(mp.actions[2].trigger, TRIG_REPAINT);
  expectValue(mp.actions[2].source, VK_URL, "page2.teq");
  EXPECT_EQ(mp.actions[2].condition.op, 0u);
  // No condition means operator 0 with an empty first operand. A single comparison also has
  // operator 0 but fills a, and the explicit always condition has an operator of its own.
  EXPECT_EQ(mp.actions[2].condition.a.kind, 0u);

  ASSERT_EQ(mp.nRepaints, 2);
  EXPECT_EQ(mp.repaints[0].property, 5);
  expectValue(mp.repaints[0].value, VK_LANG, "greeting");
  EXPECT_EQ(mp.repaints[0].condition.op, COND_OP_ALWAYS);
  EXPECT_EQ(mp.repaints[1].property, 39);
  expectValue(mp.repaints[1].value, version() >= 100 ? VK_COLOR : VK_STRING, "#010203");
  // The extra {10, 7} is stored as 7 << 10 = 7168 and {8, 1} as bit 0, together 7169.
  EXPECT_EQ(mp.repaints[1].extras, 1u | 7u << 10);
  expectComparison(mp.repaints[1].condition.a, 3, VK_PPO, "alarm", "0");

  ASSERT_EQ(mp.nFKeys, 2);
  EXPECT_STREQ(mp.fkeys[0], "F1");
  EXPECT_STREQ(mp.fkeys[1], "ENTER");

  // This painter was written by class name, with a length and an extension. Correct values here
  // also show that the first object ended at the right byte.
  const pagetest::TestObject* t = object(1);
  EXPECT_EQ(t->header.x, 300);
  EXPECT_EQ(t->header.w, 90);
  EXPECT_EQ(t->header.flags & 1, 1);
  EXPECT_EQ(t->mp.nActions, 0);
}

// An unknown class is logged, makes no object and is no error. The body is mostly 23, the painter
// element, so bytes that were not skipped would be taken for more painters.
TEST_P(RoundTripTest, BodiesOfUnknownClassesAreSkippedByTheirLength) {
  pagetest::Bytes bytes = pagetest::page(version(), [&](TeqWriter& w) {
    TeqWPainter unknown;
    unknown.className = "NoSuchP";
    unknown.classNumber = 12;  // XMoireP has no loader
    unknown.withLength = true;
    w.painter(unknown, {23, 23, 23, 0xFF});
    TeqWPainter known;
    known.classNumber = 1;
    known.className = "XRectangleP";
    w.painterWithCommonPart(known, TeqWMPainter{});
    if (version() >= 105) w.endMarker();
  });
  ASSERT_EQ(pagetest::readPage(bytes), 0);
  EXPECT_EQ(OB_table().count, 1);
  EXPECT_NE(env.log().find("Unknown painter at (0, 0, 10, 10) !\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, RoundTripTest, ::testing::Values(99, 100, 104, 105));

}  // namespace
