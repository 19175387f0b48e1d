// Fonts over QRawFont: face mapping, cell metrics from the font's own tables,
// per-character integer advances, and a cache per font of each glyph's
// coverage, rendered once by Qt and blended straight into surfaces after that.
#include "platform/gfx_font.h"

#include <QCoreApplication>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/gfx_internal.h"

namespace pgfx {

namespace {

struct FaceAlias {
  const char* windowsName;  // lower case
  const char* installed;
};

// Metric-compatible faces first; the rest are close relatives that keep the
// page layout readable.
constexpr std::array<FaceAlias, 17> kFaceAliases{{
    {"arial", "Liberation Sans"},
    {"helvetica", "Liberation Sans"},
    {"arial narrow", "Liberation Sans Narrow"},
    {"times new roman", "Liberation Serif"},
    {"times", "Liberation Serif"},
    {"courier new", "Liberation Mono"},
    {"courier", "Liberation Mono"},
    {"tahoma", "DejaVu Sans"},
    {"verdana", "DejaVu Sans"},
    {"segoe ui", "DejaVu Sans"},
    {"ms sans serif", "DejaVu Sans"},
    {"microsoft sans serif", "DejaVu Sans"},
    {"ms shell dlg", "DejaVu Sans"},
    {"ms shell dlg 2", "DejaVu Sans"},
    {"system", "DejaVu Sans"},
    {"lucida console", "DejaVu Sans Mono"},
    {"consolas", "DejaVu Sans Mono"},
}};

constexpr const char* kFallbackFamily = "DejaVu Sans";

int32_t roundToInt(double v) { return int32_t(std::floor(v + 0.5)); }

uint16_t beU16(const QByteArray& t, int off) {
  if (t.size() < off + 2) return 0;
  return uint16_t((uint8_t(t[off]) << 8) | uint8_t(t[off + 1]));
}
int16_t beI16(const QByteArray& t, int off) { return int16_t(beU16(t, off)); }

// A face at design size (pixel size = units per em) gives advances in font units.
struct Face {
  QRawFont raw;       // at the em size, for drawing
  QRawFont units;     // at units-per-em size, for advances
  double unitsPerEm = 2048;

  bool valid() const { return raw.isValid(); }
  quint32 glyphFor(char32_t ch) const {
    char32_t buf[1] = {ch};
    QString s = QString::fromUcs4(buf, 1);
    quint32 glyphs[2] = {0, 0};
    int count = 2;
    if (!raw.glyphIndexesForChars(s.constData(), int(s.size()), glyphs, &count) || count < 1) return 0;
    return glyphs[0];
  }
  int32_t advance(quint32 glyph, double em) const {
    QPointF adv[1];
    quint32 g[1] = {glyph};
    if (!units.advancesForGlyphIndexes(g, adv, 1, QRawFont::UseDesignMetrics)) return 0;
    return roundToInt(adv[0].x() * em / unitsPerEm);
  }
};

Face loadFace(const QFont& qfont, double em) {
  Face f;
  f.raw = QRawFont::fromFont(qfont);
  if (!f.raw.isValid()) return f;
  f.unitsPerEm = f.raw.unitsPerEm() > 0 ? f.raw.unitsPerEm() : 2048;
  f.units = f.raw;
  f.units.setPixelSize(f.unitsPerEm);
  f.raw.setPixelSize(em);
  return f;
}

// One glyph's coverage, cropped to its inked pixels, placed relative to the
// pen position on the baseline.
struct GlyphImage {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> coverage;  // width * height
};

// Where a glyph may ink, relative to the pen on the baseline: the outline's
// bounds with room for the rasteriser's own rounding.
Rect glyphReach(const Face& face, quint32 glyph) {
  constexpr int32_t kPad = 4;
  QRectF bounds = face.raw.boundingRect(glyph);
  return {int32_t(std::floor(bounds.left())) - kPad, int32_t(std::floor(bounds.top())) - kPad,
          int32_t(std::ceil(bounds.right())) + kPad, int32_t(std::ceil(bounds.bottom())) + kPad};
}

// Renders one glyph the way a glyph run draws it, at a whole-pixel pen position.
GlyphImage renderGlyph(const Face& face, quint32 glyph, bool antialiased) {
  GlyphImage out;
  const Rect reach = glyphReach(face, glyph);
  int32_t left = reach.left, top = reach.top, width = reach.width(), height = reach.height();
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return out;
  QImage image(width, height, QImage::Format_Grayscale8);
  if (image.isNull()) return out;
  image.fill(0);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, antialiased);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 255, 255));
    QGlyphRun run;
    run.setRawFont(face.raw);
    run.setGlyphIndexes({glyph});
    run.setPositions({QPointF(-left, -top)});
    p.drawGlyphRun(QPointF(0, 0), run);
  }
  int32_t x0 = width, x1 = -1, y0 = height, y1 = -1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.constScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      if (row[x] == 0) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return out;
  out.left = left + x0;
  out.top = top + y0;
  out.width = x1 - x0 + 1;
  out.height = y1 - y0 + 1;
  out.coverage.resize(size_t(out.width) * size_t(out.height));
  for (int32_t y = 0; y < out.height; ++y) {
    const uint8_t* src = image.constScanLine(y0 + y) + x0;
    uint8_t* dst = out.coverage.data() + size_t(y) * size_t(out.width);
    for (int32_t x = 0; x < out.width; ++x) dst[x] = antialiased ? src[x] : (src[x] >= 128 ? 255 : 0);
  }
  return out;
}

// The glyph images all fonts keep together stay within kGlyphCacheBytes: when a
// new one would pass it, the kept images are let go and rendered again on use.
// An image larger than kMaxKeptGlyphBytes (a glyph of some 250 pixels) is never
// kept, so that huge glyphs do not push out everyone's small ones.
constexpr size_t kGlyphCacheBytes = size_t{64} << 20;
constexpr size_t kMaxKeptGlyphBytes = size_t{64} << 10;

size_t keptSize(const GlyphImage& g) { return sizeof(GlyphImage) + g.coverage.size(); }

// Every font, linked through the fonts themselves, and the bytes their images
// take. Initialised before and outliving every font kept in statics. The mutex is
// taken while a font's own mutex may be held, never the other way round.
std::mutex fontListMutex;
Font::Impl* firstFont = nullptr;
std::atomic<size_t> keptGlyphBytes{0};

}  // namespace

struct Font::Impl {
  FontSpec spec;
  TextMetrics metrics;
  double em = 13;
  std::string family;
  QFont qfont;
  Face face;
  int32_t underlineOffset = 0;  // below the baseline
  int32_t underlineHeight = 1;
  int32_t strikeOffset = 0;     // above the baseline
  int32_t strikeHeight = 1;
  std::array<int32_t, 256> latinWidths{};

  std::mutex mutex;  // guards the raw fonts (they are not shared between threads safely)
  Face fallback;
  bool fallbackTried = false;
  std::unordered_map<char32_t, int32_t> widths;
  std::array<std::unique_ptr<GlyphImage>, 256> latinGlyphs;
  std::unordered_map<char32_t, std::unique_ptr<GlyphImage>> otherGlyphs;
  size_t keptBytes = 0;   // of the images above
  GlyphImage unkept;      // the last image too large to keep
  Impl* previousFont = nullptr;
  Impl* nextFont = nullptr;

  Impl() {
    std::lock_guard<std::mutex> lock(fontListMutex);
    nextFont = firstFont;
    if (firstFont != nullptr) firstFont->previousFont = this;
    firstFont = this;
  }
  ~Impl() {
    std::lock_guard<std::mutex> lock(fontListMutex);
    (previousFont != nullptr ? previousFont->nextFont : firstFont) = nextFont;
    if (nextFont != nullptr) nextFont->previousFont = previousFont;
    keptGlyphBytes -= keptBytes;
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The kept image of `ch`, or null. Call with the mutex held.
  const GlyphImage* keptGlyphLocked(char32_t ch) const {
    if (ch < 256) return latinGlyphs[ch].get();
    auto it = otherGlyphs.find(ch);
    return it != otherGlyphs.end() ? it->second.get() : nullptr;
  }

  // Where the glyph of `ch` may ink, relative to the pen. Call with the mutex held.
  Rect reachLocked(char32_t ch) {
    auto [f, g] = glyphOf(ch);
    return glyphReach(*f, g);
  }

  // The glyph image of `ch`, rendered on first use and kept within the cache's
  // bounds; valid until the next call. Call with the mutex held.
  const GlyphImage& glyphImageLocked(char32_t ch) {
    if (const GlyphImage* kept = keptGlyphLocked(ch)) return *kept;
    auto [f, g] = glyphOf(ch);
    auto image = std::make_unique<GlyphImage>(renderGlyph(*f, g, spec.antialiased));
    const size_t size = keptSize(*image);
    if (size <= kMaxKeptGlyphBytes && keptGlyphBytes + size > kGlyphCacheBytes) dropKeptGlyphs();
    // Fonts drawing on another thread just now keep theirs: then this one is not kept.
    if (size > kMaxKeptGlyphBytes || keptGlyphBytes + size > kGlyphCacheBytes) {
      unkept = std::move(*image);
      return unkept;
    }
    keptBytes += size;
    keptGlyphBytes += size;
    std::unique_ptr<GlyphImage>& slot = ch < 256 ? latinGlyphs[ch] : otherGlyphs[ch];
    slot = std::move(image);
    return *slot;
  }

  // Lets go of the images of every font that is not drawing just now, this one
  // included. Call with the mutex held.
  void dropKeptGlyphs() {
    std::lock_guard<std::mutex> lock(fontListMutex);
    for (Impl* font = firstFont; font != nullptr; font = font->nextFont) {
      if (font == this) {
        font->dropOwnLocked();
      } else if (font->mutex.try_lock()) {
        font->dropOwnLocked();
        font->mutex.unlock();
      }
    }
  }
  void dropOwnLocked() {
    for (auto& g : latinGlyphs) g.reset();
    otherGlyphs.clear();
    keptGlyphBytes -= keptBytes;
    keptBytes = 0;
  }

  // Face and glyph that draw `ch`: the own face, else the fallback face, else
  // the own face's missing-glyph box. Call with the mutex held.
  std::pair<const Face*, quint32> glyphOf(char32_t ch) {
    quint32 g = face.glyphFor(ch);
    if (g != 0) return {&face, g};
    if (!fallbackTried) {
      fallbackTried = true;
      QFont fq(QString::fromLatin1(kFallbackFamily));
      fq.setWeight(qfont.weight());
      fq.setItalic(qfont.italic());
      fallback = loadFace(fq, em);
    }
    if (fallback.valid()) {
      quint32 fg = fallback.glyphFor(ch);
      if (fg != 0) return {&fallback, fg};
    }
    return {&face, 0};
  }
  int32_t widthLocked(char32_t ch) {
    auto it = widths.find(ch);
    if (it != widths.end()) return it->second;
    auto [f, g] = glyphOf(ch);
    int32_t w = f->advance(g, em);
    widths.emplace(ch, w);
    return w;
  }
};

Font::Font() = default;
Font::~Font() = default;
Font::Font(const Font&) = default;
Font& Font::operator=(const Font&) = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::Font(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool Font::systemReady() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

std::string Font::mapFaceName(std::string_view face) {
  std::string lower(face);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  while (!lower.empty() && lower.back() == ' ') lower.pop_back();
  if (lower.empty()) return "Liberation Sans";
  for (const FaceAlias& a : kFaceAliases)
    if (lower == a.windowsName) return a.installed;
  return std::string(face);
}

namespace {

// Fonts are made once per description and kept: pages select the same few
// fonts again and again, and a font's glyph cache lives with it.
struct MadeFonts {
  using Key = std::tuple<std::string, int32_t, int32_t, bool, bool, bool, bool>;
  std::mutex mutex;
  std::map<Key, std::shared_ptr<Font::Impl>> fonts;
};

MadeFonts& madeFonts() {
  static MadeFonts m;
  return m;
}

// More distinct fonts than any page set uses; past it the kept ones are let go
// (handles still held stay valid).
constexpr size_t kMaxMadeFonts = 512;

}  // namespace

Font Font::create(const FontSpec& spec) {
  if (!systemReady()) {
    setLastError(kErrorNoFontSystem);
    return {};
  }
  MadeFonts& made = madeFonts();
  MadeFonts::Key key{spec.face, spec.height, spec.weight, spec.italic, spec.underline, spec.strikeOut, spec.antialiased};
  {
    std::lock_guard<std::mutex> lock(made.mutex);
    auto it = made.fonts.find(key);
    if (it != made.fonts.end()) return Font(it->second);
  }
  Font font = makeFont(spec);
  if (font) {
    std::lock_guard<std::mutex> lock(made.mutex);
    if (made.fonts.size() >= kMaxMadeFonts) made.fonts.clear();
    // Two threads making the same font at once both get a working one; the first one kept wins.
    auto [it, added] = made.fonts.emplace(key, font.impl_);
    if (!added) return Font(it->second);
  }
  return font;
}

Font Font::makeFont(const FontSpec& spec) {
  auto impl = std::make_shared<Impl>();
  impl->spec = spec;
  if (impl->spec.face.empty()) impl->spec.face = "Arial";

  QFont qf(QString::fromStdString(mapFaceName(impl->spec.face)));
  qf.setWeight(QFont::Weight(std::clamp(spec.weight <= 0 ? 400 : spec.weight, 100, 900)));
  qf.setItalic(spec.italic);
  qf.setStyleStrategy(QFont::StyleStrategy(QFont::PreferMatch | QFont::NoFontMerging));
  impl->qfont = qf;

  QRawFont probe = QRawFont::fromFont(qf);
  if (!probe.isValid()) {
    qf.setFamily(QString::fromLatin1(kFallbackFamily));
    impl->qfont = qf;
    probe = QRawFont::fromFont(qf);
  }
  if (!probe.isValid()) {
    setLastError(kErrorInvalidParameter);
    return {};
  }

  // Cell metrics the old way: the OS/2 table's Windows ascent and descent make
  // the cell, the em is scaled so that a positive height is the cell height.
  double upem = probe.unitsPerEm() > 0 ? probe.unitsPerEm() : 2048;
  QByteArray os2 = probe.fontTable("OS/2");
  QByteArray hhea = probe.fontTable("hhea");
  QByteArray post = probe.fontTable("post");
  double hheaAscent = beI16(hhea, 4), hheaDescent = beI16(hhea, 6), lineGap = beI16(hhea, 8);
  double winAscent = beU16(os2, 74), winDescent = beU16(os2, 76);
  if (winAscent + winDescent <= 0) {
    winAscent = hheaAscent > 0 ? hheaAscent : upem * 0.9;
    winDescent = hheaDescent < 0 ? -hheaDescent : upem * 0.2;
  }
  double cellUnits = winAscent + winDescent;
  int32_t cell;
  if (spec.height > 0) {
    cell = spec.height;
    impl->em = spec.height * upem / cellUnits;
  } else if (spec.height < 0) {
    impl->em = -double(spec.height);
    cell = roundToInt(cellUnits * impl->em / upem);
  } else {
    cell = 16;
    impl->em = 16 * upem / cellUnits;
  }
  double scale = impl->em / upem;
  TextMetrics& m = impl->metrics;
  m.height = cell;
  m.ascent = roundToInt(winAscent * scale);
  m.descent = cell - m.ascent;
  m.internalLeading = cell - roundToInt(impl->em);
  m.externalLeading = std::max(0, roundToInt((lineGap - (cellUnits - (hheaAscent - hheaDescent))) * scale));
  m.aveCharWidth = os2.size() >= 4 ? roundToInt(beI16(os2, 2) * scale) : roundToInt(probe.averageCharWidth());
  m.maxCharWidth = hhea.size() >= 12 ? roundToInt(beU16(hhea, 10) * scale) : roundToInt(probe.maxCharWidth());

  int16_t ulPos = post.size() >= 12 ? beI16(post, 8) : int16_t(-upem / 10);
  int16_t ulThick = post.size() >= 12 ? beI16(post, 10) : int16_t(upem / 20);
  int16_t stSize = os2.size() >= 30 ? beI16(os2, 26) : ulThick;
  int16_t stPos = os2.size() >= 30 ? beI16(os2, 28) : int16_t(upem / 4);
  impl->underlineHeight = std::max(1, roundToInt(ulThick * scale));
  impl->underlineOffset = std::max(1, roundToInt(-ulPos * scale));
  impl->strikeHeight = std::max(1, roundToInt(stSize * scale));
  impl->strikeOffset = std::max(1, roundToInt(stPos * scale));

  impl->face = loadFace(impl->qfont, impl->em);
  impl->family = impl->face.raw.familyName().toStdString();
  for (char32_t ch = 0; ch < 256; ++ch) impl->latinWidths[ch] = impl->widthLocked(ch);
  return Font(std::move(impl));
}

FontSpec Font::spec() const { return impl_ ? impl_->spec : FontSpec{}; }

std::string Font::resolvedFamily() const { return impl_ ? impl_->family : std::string(); }

TextMetrics Font::metrics() const { return impl_ ? impl_->metrics : TextMetrics{}; }

int32_t Font::charWidth(char32_t ch) const {
  if (!impl_) return 0;
  if (ch < 256) return impl_->latinWidths[ch];
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->widthLocked(ch);
}

Size Font::textExtent(std::u32string_view text) const {
  if (!impl_) return {};
  int32_t w = 0;
  for (char32_t ch : text) w += charWidth(ch);
  return {w, impl_->metrics.height};
}

Size Font::textExtent(std::string_view utf8) const { return textExtent(utf8ToCodePoints(utf8)); }

std::u32string utf8ToCodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    size_t extra;
    char32_t cp;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = i + extra < s.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      uint8_t cc = uint8_t(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement per bad lead byte; the next byte starts afresh.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::u32string utf16ToCodePoints(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace detail {

void drawGlyphs(DcState& st, DrawScope& scope, const Font& font, std::u32string_view text, int32_t x, int32_t top,
                ColorRef color) {
  Font::Impl* f = font.impl();
  Surface::Impl* t = st.target();
  if (f == nullptr || t == nullptr || text.empty() || st.clipRects.empty()) return;
  const TextMetrics& m = f->metrics;
  int32_t baseline = top + m.ascent;
  int32_t width = 0;
  for (char32_t ch : text) width += font.charWidth(ch);
  // Glyphs may reach past their cell (italics, accents), but only this far.
  int32_t slack = roundToInt(f->em / 2) + 2;
  Rect box = Rect{x - slack, top - slack, x + width + slack, top + m.height + slack}.intersected(st.clipBounds());
  if (box.isEmpty()) return;

  withFormat(t->format, [&](auto format) {
    constexpr PixelFormat F = decltype(format)::value;
    uint32_t full = toNative(F, color);
    auto solid = [&](const Rect& r) {
      for (const Rect& clip : st.clipRects) {
        Rect area = clip.intersected(r).intersected(box);
        for (int32_t y = area.top; y < area.bottom; ++y) fillSpan(F, t->row(y), area.left, area.right, full);
      }
    };
    {
      std::lock_guard<std::mutex> lock(f->mutex);
      int32_t pen = x;
      for (char32_t ch : text) {
        const int32_t advance = ch < 256 ? f->latinWidths[ch] : f->widthLocked(ch);
        if (f->keptGlyphLocked(ch) == nullptr) {
          // Only glyphs that can show are rendered: most of a long text in a
          // large font lies outside the box.
          const Rect reach = f->reachLocked(ch);
          if (Rect{pen + reach.left, baseline + reach.top, pen + reach.right, baseline + reach.bottom}
                  .intersected(box)
                  .isEmpty()) {
            pen += advance;
            continue;
          }
        }
        const GlyphImage& g = f->glyphImageLocked(ch);
        int32_t gx = pen + g.left, gy = baseline + g.top;
        pen += advance;
        Rect gr = Rect::xywh(gx, gy, g.width, g.height).intersected(box);
        if (gr.isEmpty()) continue;
        for (const Rect& clip : st.clipRects) {
          Rect area = clip.intersected(gr);
          for (int32_t y = area.top; y < area.bottom; ++y) {
            const uint8_t* cov = g.coverage.data() + size_t(y - gy) * size_t(g.width) - gx;
            uint8_t* row = t->row(y);
            for (int32_t px = area.left; px < area.right; ++px)
              if (uint32_t a = cov[px]; a != 0) blendCoverage<F>(row, px, full, color, a);
          }
        }
      }
    }
    if (f->spec.underline) solid(Rect::xywh(x, baseline + f->underlineOffset, width, f->underlineHeight));
    if (f->spec.strikeOut) solid(Rect::xywh(x, baseline - f->strikeOffset, width, f->strikeHeight));
  });
  for (const Rect& clip : st.clipRects) scope.touched(clip.intersected(box));
}

}  // namespace detail
}  // namespace pgfx
