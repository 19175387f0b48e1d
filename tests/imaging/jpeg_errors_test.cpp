// The decoder's refusals and its behaviour on damaged input: each error code from
// a made or patched file, truncation, garbage in front, failing reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "draw/draw_image_cache.h"
#include "jpeg_test_support.h"

using jpegtest::Picture;

namespace {

// Patches applied to a cjpeg file; each answers false when the file has no place for it.
using Patch = std::function<bool(std::string&)>;

// Sets the byte `offset` bytes after `base` (a marker's offset, npos when missing).
bool setByte(std::string& f, size_t base, size_t offset, uint8_t value) {
  if (base == std::string::npos || base + offset >= f.size()) return false;
  f[base + offset] = char(value);
  return true;
}

// The offset of the n-th (0-based) marker `code`.
size_t nthMarker(const std::string& f, uint8_t code, int n) {
  size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    size_t found = jpegtest::findMarker(f.substr(at), code);
    if (found == std::string::npos) return found;
    at += found + (i < n ? 2 : 0);
  }
  return at;
}

// The SOF is at the first C0 or C2 marker; fields from its FF byte: length 2..3,
// precision 4, height 5..6, width 7..8, count 9.
size_t frameHeader(const std::string& f) {
  size_t at = jpegtest::findMarker(f, 0xC0);
  return at != std::string::npos ? at : jpegtest::findMarker(f, 0xC2);
}

// The offset of the first progressive scan header with these spectral and
// approximation fields, and the end of its data (the next marker).
std::pair<size_t, size_t> scanWith(const std::string& f, uint8_t ss, uint8_t se, uint8_t approx) {
  for (int n = 0;; ++n) {
    const size_t sos = nthMarker(f, 0xDA, n);
    if (sos == std::string::npos || sos + 4 >= f.size()) return {std::string::npos, 0};
    const size_t length = size_t(uint8_t(f[sos + 2])) << 8 | uint8_t(f[sos + 3]);
    const size_t fields = sos + 2 + length - 3;
    if (uint8_t(f[fields]) != ss || uint8_t(f[fields + 1]) != se || uint8_t(f[fields + 2]) != approx) continue;
    size_t end = sos + 2 + length;
    while (end + 1 < f.size() && !(uint8_t(f[end]) == 0xFF && uint8_t(f[end + 1]) != 0 &&
                                   (uint8_t(f[end + 1]) < 0xD0 || uint8_t(f[end + 1]) > 0xD7)))
      ++end;
    return {sos, end};
  }
}

// The DC refinement scan (one bit a block, all components) repeated `copies` times
// more: cheap scans that still visit every block.
bool repeatDcRefinement(std::string& f, int copies) {
  auto [sos, end] = scanWith(f, 0, 0, 0x10);
  if (sos == std::string::npos) return false;
  const std::string scan = f.substr(sos, end - sos);
  for (int i = 0; i < copies; ++i) f.insert(end, scan);
  return true;
}

struct ErrorCase {
  const char* name;
  const char* options;  // cjpeg options; null: a CMYK file from ImageMagick
  Patch patch;
  int32_t expected;
};

const ErrorCase kErrorCases[] = {
    {"Precision12", "", [](std::string& f) { return setByte(f, frameHeader(f), 4, 12); }, JPEG_ERR_PRECISION},
    {"Arithmetic", "-arithmetic", nullptr, JPEG_ERR_ARITHMETIC},
    {"Sampling4x1", "-sample 4x1", nullptr, JPEG_ERR_SAMPLING},
    {"NoStartOfImage", "", [](std::string& f) { return setByte(f, 0, 1, 0xD7); }, JPEG_ERR_NO_SOI},
    {"RestartMarkerOutsideData", "",
     [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xE0), 1, 0xD3); }, JPEG_ERR_UNEXPECTED_MARKER},
    {"TemBeforeFrame", "", [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xE0), 1, 0x01); },
     JPEG_ERR_UNEXPECTED_MARKER},
    {"LosslessFrame", "", [](std::string& f) { return setByte(f, frameHeader(f), 1, 0xC3); },
     JPEG_ERR_UNSUPPORTED_FRAME},
    {"RestartOutOfOrder", "-restart 1B",
     [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xD1), 1, 0xD3); }, JPEG_ERR_RESTART},
    {"SpectralEndBeforeStart", "-progressive",
     // The second scan is an AC scan (Ss 1, Se 5 for luma); make Se 0.
     [](std::string& f) {
       size_t sos = nthMarker(f, 0xDA, 1);
       return sos != std::string::npos && setByte(f, sos, 8, 0);
     },
     JPEG_ERR_SPECTRAL},
    {"DcScanWithAcBand", "-progressive",
     [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDA), 12, 5); }, JPEG_ERR_SPECTRAL},
    {"LowBitAbove13", "-progressive",
     [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDA), 13, 0x0E); },
     JPEG_ERR_APPROXIMATION},
    {"HighBitNotLowPlusOne", "-progressive",
     [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDA), 13, 0x31); },
     JPEG_ERR_APPROXIMATION},
    {"QuantTableNumber4", "", [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDB), 4, 4); },
     JPEG_ERR_DQT_TABLE},
    {"QuantTableMissing", "", [](std::string& f) { return setByte(f, frameHeader(f), 12, 3); },
     JPEG_ERR_NO_QUANT_TABLE},
    {"HuffmanTableMissing", "", [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDA), 6, 0x33); },
     JPEG_ERR_NO_HUFFMAN_TABLE},
    {"HuffmanSlotAbove7", "", [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xC4), 4, 0x20); },
     JPEG_ERR_DHT_SLOT},
    {"HuffmanCountsOverSubscribed", "",
     // Three codes of length 1, the total kept: no decode table may be built from it.
     [](std::string& f) {
       size_t dht = jpegtest::findMarker(f, 0xC4);
       if (dht == std::string::npos) return false;
       size_t counts = dht + 5;
       int moved = 0;
       for (size_t i = 1; i < 16 && moved < 3; ++i) {
         while (uint8_t(f[counts + i]) > 0 && moved < 3) {
           f[counts + i] = char(uint8_t(f[counts + i]) - 1);
           ++moved;
         }
       }
       f[counts] = char(uint8_t(f[counts]) + moved);
       return moved == 3;
     },
     JPEG_ERR_DHT_COUNTS},
    {"FrameLengthWrong", "", [](std::string& f) { return setByte(f, frameHeader(f), 3, 20); }, JPEG_ERR_SOF_LENGTH},
    {"ScanComponentUnknown", "", [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDA), 5, 9); },
     JPEG_ERR_SOS_COMPONENT},
    {"ScanLengthWrong", "", [](std::string& f) { return setByte(f, jpegtest::findMarker(f, 0xDA), 3, 9); },
     JPEG_ERR_SOS_LENGTH},
    {"HeightZero", "",
     [](std::string& f) { return setByte(f, frameHeader(f), 5, 0) && setByte(f, frameHeader(f), 6, 0); },
     JPEG_ERR_HEIGHT},
    {"WidthAbove8192", "",
     [](std::string& f) { return setByte(f, frameHeader(f), 7, 0x20) && setByte(f, frameHeader(f), 8, 1); },
     JPEG_ERR_WIDTH},
    // 8192 x 8192 is within the frame's limits but over the picture size limit;
    // refused before coefficient buffers of about 400 MB are asked for.
    {"ProgressiveOverSizeLimit", "-progressive",
     [](std::string& f) {
       size_t sof = frameHeader(f);
       return setByte(f, sof, 5, 0x20) && setByte(f, sof, 6, 0) && setByte(f, sof, 7, 0x20) &&
              setByte(f, sof, 8, 0);
     },
     JPEG_ERR_LIMIT},
    {"CmykFromImageMagick", nullptr, nullptr, JPEG_ERR_COLOUR_SPACE},
    // Every block visited more than sixteen times over: refused before the scan
    // that would pass it (a few scans more than usual still decode, below).
    {"ScansPastTheWorkOfAPicture", "-progressive", [](std::string& f) { return repeatDcRefinement(f, 20); },
     JPEG_ERR_LIMIT},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class JpegRefuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JpegRefuses, WithItsCodeAndNoBlocksLeft) {
  const ErrorCase& c = GetParam();
  lvtest::TempDir dir;
  std::string file;
  if (c.options == nullptr) {
    lvtest::writeFile(dir.file("in.ppm"), jpegtest::makePpm(Picture::Photo, 33, 17));
    ASSERT_EQ(jpegtest::run("convert " + dir.file("in.ppm") + " -colorspace CMYK " + dir.file("cmyk.jpg")), 0);
    file = lvtest::readFile(dir.file("cmyk.jpg"));
  } else {
    file = jpegtest::makeJpeg(dir, Picture::Photo, 33, 17, c.options);
  }
  ASSERT_FALSE(file.empty());
  if (c.patch) {
    ASSERT_TRUE(c.patch(file));
  }

  jpegtest::MemoryInput input;
  input.data = file;
  JpegDecoderPtr d = JPEG_create(input.callbacks());
  ASSERT_TRUE(d);
  int32_t result = JPEG_status(d.get());
  if (result == 0 && JPEG_decodeBegin(d.get()) != 0) result = JPEG_status(d.get());
  const uint8_t* row = nullptr;
  int32_t length = 0;
  while (result == 0) {
    const int32_t r = JPEG_decodeScanLine(d.get(), &row, &length);
    if (r == 1) break;
    if (r != 0) result = JPEG_status(d.get());
  }
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(JPEG_memoryBlocks(d.get()), 0);
  // A stopped decoder answers -1 to everything after.
  EXPECT_EQ(JPEG_decodeBegin(d.get()), -1);
  EXPECT_EQ(JPEG_decodeScanLine(d.get(), &row, &length), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegRefuses, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A picture may cost sixteen visits of each of its blocks, whichever decoder it goes
// to: a small file of many cheap scans over a large frame took seconds of either.
TEST(JpegWork, ScansPastTheLimitAreRefusedByBothDecodersWithALine) {
  lvtest::TempDir dir;
  lvtest::resetCoreState();
  OS_setAppFolder(dir.path().c_str());
  cfg.debug_level = 1;
  std::strcpy(cfg.log_file, "work_log.txt");
  LOG_enable(true);
  const std::string plain = jpegtest::makeJpeg(dir, Picture::Photo, 33, 17, "-progressive");
  ASSERT_FALSE(plain.empty());
  struct Case {
    int copies;
    bool allowed;
  } const cases[] = {{0, true}, {4, true}, {20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies);
    std::string file = plain;
    ASSERT_TRUE(repeatDcRefinement(file, c.copies));
    const jpegtest::Decoded own = jpegtest::decodeAll(file);
    EXPECT_EQ(own.status, c.allowed ? 0 : JPEG_ERR_LIMIT);
    EXPECT_EQ(GW_JpegWorkAllowed(reinterpret_cast<const uint8_t*>(file.data()), file.size()), c.allowed);
  }
  LOG_flush();
  const std::string log = lvtest::readFile(dir.file("work_log.txt"));
  EXPECT_EQ(lvtest::timesLogged(log, "JPEG: 33 x 17 picture refused after 19 scans: more work than a picture may take\n"),
            2u)
      << log;
  LOG_reset();
}

class JpegDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    file = jpegtest::makeJpeg(dir, Picture::Photo, 64, 48, "-quality 85");
    ASSERT_FALSE(file.empty());
    reference = jpegtest::referenceDecode(dir, file);
  }
  lvtest::TempDir dir;
  std::string file;
  std::string reference;
};

TEST_F(JpegDamaged, GarbageBeforeStartWithin513BytesStillDecodes) {
  for (size_t garbage : {size_t(1), size_t(200), size_t(511)}) {
    const jpegtest::Decoded got = jpegtest::decodeAll(std::string(garbage, '\x11') + file);
    EXPECT_EQ(got.status, 0) << garbage;
    EXPECT_EQ(got.pixels, reference) << garbage;
  }
  EXPECT_EQ(jpegtest::decodeAll(std::string(512, '\x11') + file).createStatus, JPEG_ERR_NO_SOI);
  // The marker found must be followed by another marker.
  EXPECT_EQ(jpegtest::decodeAll(std::string("\x11\xFF\xD8\x00", 4) + file.substr(2)).createStatus, JPEG_ERR_NO_SOI);
}

TEST_F(JpegDamaged, TruncatedFileDeliversItsFirstRowsAndStaysInBounds) {
  const size_t sos = jpegtest::findMarker(file, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  const size_t data = sos + 2 + ((uint8_t(file[sos + 2]) << 8) | uint8_t(file[sos + 3]));
  // Cut in the middle of the data: the first MCU row (16 rows of 64 x 3 bytes) is intact.
  for (size_t cut : {data + (file.size() - data) / 2, data + (file.size() - data) / 2 + 1}) {
    const jpegtest::Decoded got = jpegtest::decodeAll(file.substr(0, cut), 100);
    EXPECT_TRUE(got.status == 0 || got.status == JPEG_ERR_CORRUPT_DATA) << got.status;
    ASSERT_GE(got.pixels.size(), size_t(16 * 64 * 3));
    EXPECT_LE(got.pixels.size(), reference.size());
    EXPECT_EQ(got.pixels.substr(0, 16 * 64 * 3), reference.substr(0, 16 * 64 * 3));
  }
}

TEST_F(JpegDamaged, HeaderWithoutScanDataStillBegins) {
  // Everything after the scan header is cut away: the size is known, the rows
  // decode on the one-bits of the padding or stop with -227.
  const size_t sos = jpegtest::findMarker(file, 0xDA);
  const size_t data = sos + 2 + ((uint8_t(file[sos + 2]) << 8) | uint8_t(file[sos + 3]));
  jpegtest::MemoryInput input;
  input.data = file.substr(0, data);
  JpegDecoderPtr d = JPEG_create(input.callbacks());
  ASSERT_EQ(JPEG_status(d.get()), 0);
  EXPECT_EQ(JPEG_width(d.get()), 64);
  EXPECT_EQ(JPEG_height(d.get()), 48);
  EXPECT_EQ(JPEG_decodeBegin(d.get()), 0);
  const jpegtest::Decoded rest = jpegtest::decodeAll(file.substr(0, data));
  EXPECT_TRUE(rest.status == 0 || rest.status == JPEG_ERR_CORRUPT_DATA) << rest.status;
}

TEST_F(JpegDamaged, FailingReadStopsWith232) {
  // Large enough that the failing read comes while rows are delivered.
  const std::string large = jpegtest::makeJpeg(dir, Picture::Photo, 400, 300, "-quality 85");
  jpegtest::MemoryInput input;
  input.data = large.substr(0, large.size() / 2);
  input.failAtEnd = true;
  input.step = 500;
  const jpegtest::Decoded got = jpegtest::decodeAll(input);
  EXPECT_EQ(got.status, JPEG_ERR_READ);
  EXPECT_EQ(got.lastResult, JPEG_ERR_CORRUPT_DATA);  // the row call that met it
  EXPECT_FALSE(got.pixels.empty());
}

TEST_F(JpegDamaged, ScanWithoutEndOrScanMarker) {
  // An image whose only scan header is replaced by a comment has no scan.
  std::string f = file;
  const size_t sos = jpegtest::findMarker(f, 0xDA);
  f[sos + 1] = char(0xFE);
  EXPECT_EQ(jpegtest::decodeAll(f).beginResult, -1);
  EXPECT_EQ(jpegtest::decodeAll(f).status, JPEG_ERR_UNEXPECTED_MARKER);
}

}  // namespace
