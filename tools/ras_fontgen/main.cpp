// ras_fontgen: writes the rasterizer's built-in stroke font (src/imaging/
// ras_font_data.cpp) from a Hershey simplex glyph file (.jhf, as shipped in
// hershey-fonts-data). Hershey capitals are 21 units high; we double every
// coordinate so that they reach 42 font units, put the baseline at 0 and the ink's
// left edge at x 0. Each glyph carries hint values at its stems and extremes.
//
//   ras_fontgen /usr/share/hershey-fonts/futural.jhf > src/imaging/ras_font_data.cpp
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Point {
  int x, y;
};
using Stroke = std::vector<Point>;

struct Glyph {
  int width = 0;
  std::vector<int> xHints, yHints;
  std::vector<int> commands;  // letters and coordinates, ending with 'e'
};

constexpr int kBaseline = 9;  // Hershey y of the simplex baseline
constexpr int kMaxXHints = 4;
constexpr int kMaxYHints = 7;
constexpr int kMinStem = 6;  // font units: shorter segments are not stems

// Picks at most `limit` hint values: the extremes first, then the longest stems.
std::vector<int> pickHints(const std::map<int, int>& stemLength, int lo, int hi, std::vector<int> wanted, int limit) {
  std::vector<int> out{lo, hi};
  for (int w : wanted) {
    if (w > lo && w < hi) out.push_back(w);
  }
  std::vector<std::pair<int, int>> stems;
  for (auto [value, length] : stemLength) stems.push_back({-length, value});
  std::sort(stems.begin(), stems.end());
  for (auto [negLength, value] : stems) out.push_back(value);
  std::vector<int> unique;
  for (int v : out) {
    if (std::find(unique.begin(), unique.end(), v) == unique.end() && static_cast<int>(unique.size()) < limit) {
      unique.push_back(v);
    }
  }
  std::sort(unique.begin(), unique.end());
  return unique;
}

Glyph fromHershey(const std::string& data, int hersheyLeft, int hersheyRight) {
  std::vector<Stroke> strokes;
  Stroke current;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    if (data[i] == ' ' && data[i + 1] == 'R') {
      if (!current.empty()) strokes.push_back(current);
      current.clear();
      continue;
    }
    current.push_back({(data[i] - 'R') * 2, (data[i + 1] - 'R' - kBaseline) * 2});
  }
  if (!current.empty()) strokes.push_back(current);
  Glyph g;
  if (strokes.empty()) {
    // A blank: its Hershey advance less the gaps the pen adds around every glyph.
    g.width = std::max(0, (hersheyRight - hersheyLeft) * 2 - 12);
    g.commands.push_back('e');
    return g;
  }
  int minX = 1000, maxX = -1000, minY = 1000, maxY = -1000;
  for (const Stroke& s : strokes) {
    for (const Point& p : s) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  }
  std::map<int, int> vertical, horizontal;
  for (Stroke& s : strokes) {
    for (Point& p : s) p.x -= minX;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i].x == s[i + 1].x && std::abs(s[i].y - s[i + 1].y) >= kMinStem) {
        vertical[s[i].x] += std::abs(s[i].y - s[i + 1].y);
      }
      if (s[i].y == s[i + 1].y && std::abs(s[i].x - s[i + 1].x) >= kMinStem) {
        horizontal[s[i].y] += std::abs(s[i].x - s[i + 1].x);
      }
    }
    g.commands.push_back('m');
    g.commands.push_back(s[0].x);
    g.commands.push_back(s[0].y);
    for (size_t i = 1; i < s.size(); ++i) {
      g.commands.push_back('l');
      g.commands.push_back(s[i].x);
      g.commands.push_back(s[i].y);
    }
  }
  g.commands.push_back('e');
  g.width = maxX - minX;
  g.xHints = pickHints(vertical, 0, maxX - minX, {}, kMaxXHints);
  // Cap height, x-height and baseline are hinted wherever the ink reaches across them.
  g.yHints = pickHints(horizontal, minY, maxY, {-42, -28, 0}, kMaxYHints);
  return g;
}

Glyph box() {
  Glyph g;
  g.width = 24;
  g.xHints = {0, 24};
  g.yHints = {-42, -21, -15, 0};
  g.commands = {'m', 0, 0, 'l', 0, -42, 'l', 24, -42, 'l', 24, 0, 'l', 0, 0, 'e'};
  return g;
}

// A stem and a dot of radius 2 drawn with four cubics.
Glyph exclamation() {
  Glyph g;
  g.width = 4;
  g.xHints = {0, 2, 4};
  g.yHints = {-21, -15, 0};
  g.commands = {'m', 2, -42, 'l', 2, -14, 'm', 2, -4,                   //
                'c', 3, -4,  4,   -3,  4, -2,  'c', 4, -1, 3, 0,  2, 0,  //
                'c', 1, 0,   0,   -1,  0, -2,  'c', 0, -3, 1, -4, 2, -4, 'e'};
  return g;
}

void append(std::vector<int>& out, const Glyph& g) {
  out.insert(out.end(), {0, g.width, 0, 0, static_cast<int>(g.xHints.size()), static_cast<int>(g.yHints.size())});
  out.insert(out.end(), g.xHints.begin(), g.xHints.end());
  out.insert(out.end(), g.yHints.begin(), g.yHints.end());
  out.insert(out.end(), g.commands.begin(), g.commands.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ras_fontgen simplex.jhf > ras_font_data.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "ras_fontgen: cannot read %s\n", argv[1]);
    return 1;
  }
  // Glyphs are listed from the space (32) on; a glyph may continue on following lines.
  std::vector<std::string> records;
  std::string line, record;
  size_t expected = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (record.empty()) {
      if (line.size() < 8) continue;
      expected = 8 + 2 * std::stoul(line.substr(5, 3));
    }
    record += line;
    if (record.size() >= expected) {
      records.push_back(record.substr(0, expected));
      record.clear();
    }
  }
  if (records.size() < 95) {
    std::fprintf(stderr, "ras_fontgen: %s holds %zu glyphs, 95 needed\n", argv[1], records.size());
    return 1;
  }
  std::vector<int> data;
  std::vector<int> offsets(128, 0);
  append(data, box());
  for (int cp = 32; cp <= 126; ++cp) {
    offsets[cp] = static_cast<int>(data.size());
    const std::string& r = records[cp - 32];
    append(data, cp == '!' ? exclamation() : fromHershey(r.substr(10), r[8] - 'R', r[9] - 'R'));
  }
  for (int v : data) {
    if (v < -128 || v > 255) {
      std::fprintf(stderr, "ras_fontgen: value %d does not fit a byte\n", v);
      return 1;
    }
  }
  std::printf("// Built-in stroke font, written by tools/ras_fontgen from the Hershey simplex\n");
  std::printf("// glyphs (hershey-fonts-data). Do not edit; run the generator instead.\n");
  std::printf("#include \"imaging/ras_font_data.h\"\n\n");
  std::printf("const uint8_t kRasFontGlyphs[] = {");
  for (size_t i = 0; i < data.size(); ++i) {
    std::printf("%s%u,", i % 16 == 0 ? "\n    " : " ", static_cast<unsigned>(data[i] & 0xFF));
  }
  std::printf("\n};\n\nconst uint32_t kRasFontGlyphsSize = %zu;\n\n", data.size());
  std::printf("const uint16_t kRasFontOffsets[128] = {");
  for (int i = 0; i < 128; ++i) std::printf("%s%d,", i % 12 == 0 ? "\n    " : " ", offsets[i]);
  std::printf("\n};\n");
  return 0;
}
