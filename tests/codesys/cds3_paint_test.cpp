// The paint interpreter: record walk, readers and their alignment, the two
// passes, rectangle lists, render locations, client options and the records
// that would stop the walk.
#include "cds3_paint_fixture.h"

#include "core/trace.h"
#include "draw/draw_image.h"

using namespace cds3painttest;

namespace {

using Paint = PaintTest;

// The record header takes 8 bytes, so the position and the consumed count both start at 8. Each
// reader first rounds the count up to the size of its value: after the u8 at 16 the count is 17,
// and the next u32 moves on to 20. Without that step padding would be read as data and every later
// value of the record would shift.
TEST_P(Paint, ReadersAlignEachValueToItsSizeFromTheRecordStart) {
  Buffer b = buffer();
  // u8 at 8, u16 at 10, u32 at 12, u8 at 16, u32 at 20, float at 24, colour at 28.
  b.add(b.record(50).u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u8(7).u32(42).f32(2.5f).color(0x80112233));
  const std::string& d = b.data();
  // The third member, length, is the read position, and capacity is the end of the data. The
  // record begins at byte 0 of the data here, which is why position and consumed count run in
  // step.
  ByteBuffer r{const_cast<uint8_t*>(b.bytes()), static_cast<int32_t>(d.size()), 8, static_cast<uint8_t>(big())};
  uint32_t consumed = 8;
  EXPECT_EQ(CDS3_readU8(&r, &consumed), 0xAB);
  EXPECT_EQ(CDS3_readU16(&r, &consumed), 0x1234);
  // The count covers padding as well as values: 8, one byte, one byte of padding, then two for the
  // u16.
  EXPECT_EQ(consumed, 12u);
  EXPECT_EQ(CDS3_readU32(&r, &consumed), 0xDEADBEEFu);
  EXPECT_EQ(CDS3_readU8(&r, &consumed), 7);
  EXPECT_EQ(CDS3_readU32(&r, &consumed), 42u);
  EXPECT_EQ(consumed, 24u);
  EXPECT_FLOAT_EQ(CDS3_readFloat(&r, &consumed), 2.5f);
  uint8_t alpha = 0;
  // Red and blue change places on reading: 0x112233 comes back as 0x332211.
  EXPECT_EQ(CDS3_readColor(&r, &consumed, &alpha), 0x332211u);
  EXPECT_EQ(alpha, 255) << "the alpha byte counts only once the server enabled it";
  // Past the data: 0, and the reader stays at the end.
  EXPECT_EQ(CDS3_readU32(&r, &consumed), 0u);
  EXPECT_EQ(r.length, r.capacity);
}

TEST_P(Paint, TextsFromEightBitAndUtf16) {
  Buffer b = buffer();
  b.add(b.record(50).str8("Gr\xfc\xdf").str16(u"\u00c4\u20ac!"));
  ByteBuffer r{const_cast<uint8_t*>(b.bytes()), static_cast<int32_t>(b.size()), 8, static_cast<uint8_t>(big())};
  uint32_t consumed = 8;
  char text[64];
  CDS3_readText(&r, &consumed, false, text, sizeof text);
  EXPECT_STREQ(text, "Gr\xfc\xdf") << "without a code page the bytes stay as they are";
  CDS3_readText(&r, &consumed, true, text, sizeof text);
  EXPECT_STREQ(text, "\xc3\x84\xe2\x82\xac!");
  // A UTF-16 text is cut at whole characters that fit the destination.
  ByteBuffer again{const_cast<uint8_t*>(b.bytes()), static_cast<int32_t>(b.size()), 8, static_cast<uint8_t>(big())};
  consumed = 8;
  // Read again only to bring the position to the UTF-16 text, which starts wherever the 8-bit text
  // ends.
  CDS3_readText(&again, &consumed, false, text, sizeof text);
  char small[5];
  // Five bytes hold four and the terminator. The first character takes two and the next would need
  // three more, so the text ends there; the one-byte exclamation mark behind it is not pulled
  // forward.
  CDS3_readText(&again, &consumed, true, small, sizeof small);
  EXPECT_STREQ(small, "\xc3\x84") << "the euro sign's three bytes no longer fit";
  // Command 66: option 8 with a value makes 8-bit texts UTF-8, option 4 turns on auto scaling.
  Buffer flags = buffer();
  flags.add(flags.record(66).u16(8).u32(0));
  run(flags);
  EXPECT_EQ(CDS3_drawing().textsUtf8, 0);
  // The new records are appended, so the second run replays option 8 with 0 before option 8 with
  // 1, and the later value wins. Option 4 switches scaling on although its value is 0.
  flags.add(flags.record(66).u16(8).u32(1)).add(flags.record(66).u16(4).u32(0));
  run(flags);
  EXPECT_EQ(CDS3_drawing().textsUtf8, 1);
  EXPECT_EQ(CDS3_drawing().autoFontScaling, 1);
}

// A new rectangle is settled by the first entry that contains it or lies inside it: a contained
// one is dropped, a containing one takes that entry's place, and without a match it is appended.
// The list can therefore still hold nested rectangles: in the last case 30 x 10 replaces the first
// entry while {20, 0, 5, 5}, which lies inside it, stays.
TEST_P(Paint, AddRectKeepsTheLargerOfNestedRectangles) {
  struct Case {
    const char* what;
    std::vector<DrawRect> added;
    std::vector<DrawRect> kept;
  };
  const Case cases[] = {
      {"inner after outer", {{10, 10, 100, 50}, {20, 20, 10, 10}}, {{10, 10, 100, 50}}},
      {"outer after inner", {{20, 20, 10, 10}, {10, 10, 100, 50}}, {{10, 10, 100, 50}}},
      {"equal twice", {{5, 5, 5, 5}, {5, 5, 5, 5}}, {{5, 5, 5, 5}}},
      {"disjoint", {{0, 0, 5, 5}, {50, 50, 5, 5}}, {{0, 0, 5, 5}, {50, 50, 5, 5}}},
      {"overlapping", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 10, 10}, {5, 5, 10, 10}}},
      {"first match decides", {{0, 0, 5, 5}, {20, 0, 5, 5}, {0, 0, 30, 10}}, {{0, 0, 30, 10}, {20, 0, 5, 5}}},
  };
  for (const Case& c : cases) {
    LinkedList list;
    LL_init(&list);
    list.allocator = MU_allocHeap3;
    list.releaser = nullptr;
    // The result is 1 for a dropped rectangle too, so it does not tell whether the list grew.
    for (const DrawRect& r : c.added) EXPECT_EQ(CDS3_addRect(&list, r), 1) << c.what;
    ASSERT_EQ(count(list), static_cast<int32_t>(c.kept.size())) << c.what;
    for (size_t i = 0; i < c.kept.size(); ++i) {
      const DrawRect got = rectAt(list, static_cast<int32_t>(i));
      EXPECT_TRUE(got.x == c.kept[i].x && got.y == c.kept[i].y && got.w == c.kept[i].w && got.h == c.kept[i].h)
          << c.what << " entry " << i;
    }
  }
}

TEST_P(Paint, InvalidatedRectanglesClampToThePageAndClipTheForeground) {
  Buffer b = buffer();
  b.add(cds3paint::invalidate(b, 10, 10, 59, 39));
  b.add(cds3paint::invalidate(b, 20, 20, 29, 29));  // inside the first
  b.add(cds3paint::invalidate(b, -5, 150, 400, 300));
  b.add(cds3paint::fill(b, 0, kServerRed));
  b.add(cds3paint::line(b, 5, kServerBlack, 0));
  // Covers the whole page, so any pixel that stays white was held back by the clip and not by the
  // shape.
  b.add(cds3paint::rect(b, 0, 0, 0, kWidth - 1, kHeight - 1));
  run(b);
  const LinkedList& rects = CDS3_drawing().invalidRects;
  ASSERT_EQ(count(rects), 2);
  const DrawRect clamped = rectAt(rects, 1);
  EXPECT_EQ(clamped.x, 0);
  EXPECT_EQ(clamped.y, 150);
  // The far edge is limited to kWidth, not to the last pixel, and both corners belong to the
  // rectangle: from 0 to kWidth makes kWidth + 1. The height follows the same rule from 150 to
  // kHeight.
  EXPECT_EQ(clamped.w, kWidth + 1);
  EXPECT_EQ(clamped.h, kHeight - 150 + 1);
  EXPECT_EQ(at(10, 10), kRed);
  EXPECT_EQ(at(59, 39), kRed);
  EXPECT_EQ(at(61, 41), kWhite);
  EXPECT_EQ(at(5, 100), kWhite);
  EXPECT_EQ(at(5, 160), kRed);
  EXPECT_EQ(DRAW_ctx().clipList, nullptr) << "the run leaves no clip list behind";
}

TEST_P(Paint, TheBackgroundIsDrawnOnceAndRestoresInvalidatedRectangles) {
  Buffer b = page();
  b.add(cds3paint::location(b, 1));
  b.add(cds3paint::fill(b, 0, kServerBlue));
  b.add(cds3paint::line(b, 5, kServerBlack, 0));
  b.add(cds3paint::rect(b, 0, 0, 0, 99, 99));
  b.add(cds3paint::location(b, 1));  // already there: no second redirection
  b.add(cds3paint::location(b, 0));
  b.add(cds3paint::fill(b, 0, kServerRed));
  // Overlaps the blue background between 50 and 99, so pixel 55, 55 is red on the screen and blue
  // in the back buffer. The second run depends on that difference.
  b.add(cds3paint::rect(b, 0, 50, 50, 149, 149));
  run(b);
  // Location 1 came twice and location 0 once; the redirections must balance all the same.
  EXPECT_EQ(GW_ImageDrawDepth(), 0);
  EXPECT_EQ(backAt(10, 10), kBlue);
  EXPECT_EQ(backAt(120, 120), kWhite) << "foreground drawing stays out of the back buffer";
  EXPECT_EQ(at(10, 10), kWhite) << "the background is not on the screen until a rectangle is restored";
  EXPECT_EQ(at(120, 120), kRed);
  // The next paint invalidates a part: the back buffer comes back there first.
  Buffer next = buffer();
  next.add(cds3paint::invalidate(next, 0, 0, 59, 59));
  run(next);
  EXPECT_EQ(at(10, 10), kBlue);
  EXPECT_EQ(at(55, 55), kBlue) << "the restored part covers the old foreground";
  // Outside the 0 to 59 square that was invalidated, so the earlier foreground survives.
  EXPECT_EQ(at(120, 120), kRed);
}

// The render location is state of the session, while the redirection into the back buffer lasts
// only for a run. The second run has no location record, yet its rectangle lands in the back
// buffer because the first run ended at location 1.
TEST_P(Paint, ABackgroundLocationLastsAcrossRunsWithoutTakingTheProgramsDrawing) {
  Buffer b = page();
  b.add(cds3paint::location(b, 1));
  run(b);
  EXPECT_EQ(GW_ImageDrawDepth(), 0) << "between runs the program draws into its own buffer";
  GW_FillRect(0, 0, 5, 5, kRed);
  EXPECT_EQ(at(1, 1), kRed);
  Buffer next = buffer();
  next.add(cds3paint::fill(next, 0, kServerGreen));
  next.add(cds3paint::rect(next, 0, 200, 100, 219, 119));
  run(next);
  EXPECT_EQ(backAt(210, 110), kGreen);
  EXPECT_EQ(at(210, 110), kWhite);
}

TEST_P(Paint, ClientOptionTwoEnablesAlpha) {
  const uint32_t halfRed = 0x80FF0000u;
  Buffer before = page();
  before.add(cds3paint::line(before, 5, kServerBlack, 0));
  before.add(cds3paint::fill(before, 0, halfRed));
  before.add(cds3paint::rect(before, 0, 0, 0, 9, 9));
  run(before);
  EXPECT_EQ(at(5, 5), kRed) << "without the option the alpha byte is ignored";
  Buffer after = page();
  after.add(after.record(42).u32(2));
  after.add(cds3paint::line(after, 5, kServerBlack, 0));
  after.add(cds3paint::fill(after, 0, halfRed));
  // Drawn beside the first rectangle, on pixels that are still white. Over the red one the blend
  // would give red with or without alpha.
  after.add(cds3paint::rect(after, 0, 20, 0, 29, 9));
  run(after);
  EXPECT_EQ(at(25, 5), drawtest::blend(kWhite, kRed, 0x80));
}

// After each handler the walk continues at the record's start plus its stated size, wherever the
// handler stopped reading. Both directions are tried: a record with bytes left over and one whose
// handler reads too far.
TEST_P(Paint, ShortAndLongHandlersResynchroniseOnTheRecordSize) {
  Buffer b = page();
  b.add(cds3paint::line(b, 5, kServerBlack, 0));
  // A fill record with eight bytes more than the handler reads.
  auto padded = cds3paint::fill(b, 0, kServerRed);
  padded.u32(0x11111111).u32(0x22222222);
  b.add(padded);
  b.add(cds3paint::rect(b, 0, 0, 0, 9, 9));
  // A rectangle record that claims only its header and shape: the handler reads
  // on into the next record, and the walk goes back to that record.
  b.add(b.record(1).u16(0));
  b.add(cds3paint::fill(b, 0, kServerBlue));
  b.add(cds3paint::rect(b, 0, 20, 0, 29, 9));
  run(b);
  EXPECT_EQ(at(5, 5), kRed);
  EXPECT_EQ(at(25, 5), kBlue) << "the record after the short one is still run";
}

TEST_P(Paint, UnknownCommandsAreLoggedOnceInARowAndAtMostAHundredTimes) {
  Buffer b = page();
  for (uint32_t id : {45u, 45u, 53u, 45u, 67u, 116u, 118u, 1000u}) b.add(b.record(id));
  run(b);
  const std::string log = closedLogText();
  // The second 45 in a row is silent, and the one after 53 is logged again. The count also shows
  // that only one of the two passes logs, since both together would give four.
  EXPECT_EQ(lvtest::timesLogged(log, "unknown command: 45\n"), 2u);
  EXPECT_NE(log.find("unknown command: 53\n"), std::string::npos);
  EXPECT_NE(log.find("unknown command: 1000\n"), std::string::npos);
  EXPECT_EQ(log.find("unknown command: 117"), std::string::npos);
  Buffer many = buffer();
  // Alternating ids keep the once-in-a-row rule from dropping anything, so only the limit of a
  // hundred can hold back lines of these 300 records.
  for (int i = 0; i < 300; ++i) many.add(many.record(i % 2 == 0 ? 61 : 62));
  run(many);
  EXPECT_EQ(lvtest::timesLogged(closedLogText(), "unknown command:"), 100u);
}

TEST_P(Paint, ARecordTooShortToAdvanceEndsTheRunKeepingWhatWasDrawn) {
  for (int64_t size : {0, 4, 7}) {
    // Without a fresh surface the red pixel of the previous size would satisfy the check below.
    clear();
    Buffer b = page();
    b.add(cds3paint::line(b, 5, kServerBlack, 0));
    b.add(cds3paint::fill(b, 0, kServerRed));
    b.add(cds3paint::rect(b, 0, 0, 0, 9, 9));
    // The second argument overrides the size the record states. All three sizes are below the 8
    // bytes of the header: 0 would keep the walk on the same record, 4 and 7 would lead it into
    // the middle of one.
    b.add(b.record(4), size);
    b.add(cds3paint::rect(b, 0, 20, 0, 29, 9));
    run(b);
    EXPECT_EQ(at(5, 5), kRed) << size;
    EXPECT_EQ(at(25, 5), kWhite) << size;
    EXPECT_EQ(DRAW_ctx().clipList, nullptr);
  }
  // One line for each of the three runs, although a run walks the records twice.
  EXPECT_EQ(occurrences(logText(), "ends the paint data"), 3u);
}

TEST_P(Paint, ClipAndUnclipNarrowTheForegroundToTheInvalidatedParts) {
  Buffer b = buffer();
  b.add(cds3paint::invalidate(b, 0, 0, 99, 99));
  // Command 8 clips. Together with the invalidated square from 0 to 99 this leaves 50 to 99 in
  // both directions for the red rectangle.
  b.add(b.record(8).points({50, 50, 300, 300}));
  b.add(cds3paint::line(b, 5, kServerBlack, 0));
  b.add(cds3paint::fill(b, 0, kServerRed));
  b.add(cds3paint::rect(b, 0, 0, 0, 199, 199));
  b.add(b.record(9).points({0, 0, 0, 0}));
  b.add(cds3paint::fill(b, 0, kServerBlue));
  b.add(cds3paint::rect(b, 0, 0, 0, 9, 9));
  run(b);
  EXPECT_EQ(at(60, 60), kRed);
  EXPECT_EQ(at(40, 60), kWhite) << "outside the clip";
  EXPECT_EQ(at(120, 120), kWhite) << "outside the invalidated rectangle";
  EXPECT_EQ(at(5, 5), kBlue) << "unclipped back to the invalidated rectangles";
  // The value comes from the left edge of the clip record; unclipping with zeros does not reset
  // it.
  EXPECT_EQ(CDS3_drawing().clipOriginX, 50);
}

TEST_P(Paint, TheTraceNamesEveryRecordInBothPasses) {
  traceFlags = trace::Cds3Paint;
  Buffer b = page();
  b.add(b.record(0));
  run(b);
  // The flags are global, so they are cleared before anything else can write trace lines.
  traceFlags = 0;
  const std::string log = closedLogText();
  // The page starts with a single record of command 7, so two lines mean one for each pass.
  EXPECT_EQ(lvtest::timesLogged(log, "CDS3: cmd: 7\n"), 2u);
  EXPECT_EQ(lvtest::timesLogged(log, "CDS3: cmd: 0\n"), 2u);
  EXPECT_NE(log.find("SkipCommand"), std::string::npos);
  EXPECT_NE(log.find("CDS3 Commands done.\n"), std::string::npos);
}

TEST_P(Paint, BlitBackBufferNeedsASession) {
  CDS3_blitBackBuffer(0, 0, 10, 10);
  EXPECT_EQ(at(5, 5), kWhite);
  Buffer b = page();
  b.add(cds3paint::location(b, 1));
  b.add(cds3paint::fill(b, 0, kServerRed));
  b.add(cds3paint::rect(b, 0, 0, 0, 99, 99));
  b.add(cds3paint::location(b, 0));
  run(b);
  CDS3_blitBackBuffer(0, 0, 10, 10);
  EXPECT_EQ(at(5, 5), kRed);
  EXPECT_EQ(at(15, 15), kWhite);
  CDS3_reset();
  // The screen still shows red from the first copy. Painted white, it reveals whether the call
  // after the reset copies anything.
  GW_FillRect(0, 0, 10, 10, kWhite);
  CDS3_blitBackBuffer(0, 0, 10, 10);
  EXPECT_EQ(at(5, 5), kWhite);
}

// The parameter is the byte order that big() reports, so each test above runs once for
// little-endian and once for big-endian data.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Paint, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

}  // namespace
