// Fonts over QRawFont: face mapping, cell metrics from the font's own tables,
// per-character integer advances and glyph rasterising into coverage masks.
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
#include <cmath>
#include <mutex>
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

Font Font::create(const FontSpec& spec) {
  if (!systemReady()) {
    setLastError(kErrorNoFontSystem);
    return {};
  }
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

bool renderTextCoverage(const Font& font, std::u32string_view text, int32_t x, int32_t top, const Rect& limit,
                        Mask& out) {
  Font::Impl* f = font.impl();
  if (f == nullptr || text.empty()) return false;
  std::lock_guard<std::mutex> lock(f->mutex);

  struct Placed {
    const Face* face;
    quint32 glyph;
    int32_t x;
  };
  std::vector<Placed> placed;
  placed.reserve(text.size());
  int32_t pen = x;
  for (char32_t ch : text) {
    auto [face, glyph] = f->glyphOf(ch);
    placed.push_back({face, glyph, pen});
    pen += ch < 256 ? f->latinWidths[ch] : f->widthLocked(ch);
  }
  const TextMetrics& m = f->metrics;
  int32_t baseline = top + m.ascent;
  // Glyphs may reach past their cell (italics, accents): leave them room.
  int32_t slack = roundToInt(f->em / 2) + 2;
  Rect box = Rect{x - slack, top - slack, pen + slack, top + m.height + slack}.intersected(limit);
  if (box.isEmpty()) return false;

  QImage image(box.width(), box.height(), QImage::Format_Grayscale8);
  if (image.isNull()) return false;
  image.fill(0);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, f->spec.antialiased);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 255, 255));
    size_t i = 0;
    while (i < placed.size()) {
      size_t j = i;
      QList<quint32> glyphs;
      QList<QPointF> positions;
      while (j < placed.size() && placed[j].face == placed[i].face) {
        glyphs << placed[j].glyph;
        positions << QPointF(placed[j].x - box.left, baseline - box.top);
        ++j;
      }
      QGlyphRun run;
      run.setRawFont(placed[i].face->raw);
      run.setGlyphIndexes(glyphs);
      run.setPositions(positions);
      p.drawGlyphRun(QPointF(0, 0), run);
      i = j;
    }
    if (f->spec.underline)
      p.fillRect(QRect(x - box.left, baseline + f->underlineOffset - box.top, pen - x, f->underlineHeight), QColor(255, 255, 255));
    if (f->spec.strikeOut)
      p.fillRect(QRect(x - box.left, baseline - f->strikeOffset - box.top, pen - x, f->strikeHeight), QColor(255, 255, 255));
  }
  out.reset(box);
  for (int32_t yy = 0; yy < box.height(); ++yy)
    std::memcpy(out.data.data() + size_t(yy) * size_t(box.width()), image.constScanLine(yy), size_t(box.width()));
  // Hard-edged glyphs: half coverage decides.
  if (!f->spec.antialiased)
    for (uint8_t& v : out.data) v = v >= 128 ? 255 : 0;
  return true;
}

}  // namespace detail
}  // namespace pgfx
