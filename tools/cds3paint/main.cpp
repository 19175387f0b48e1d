// Turns a text script into V3 paint buffers for the simulator to replay.
//
//   cds3paint SCRIPT OUTDIR [--big]
//
// A line "[NAME]" starts the buffer OUTDIR/NAME.bin; every other line is one
// record: the command id, then its values in order, each a type and a value:
//   u8:N u16:N u32:N f:N (float) c:AARRGGBB (colour) s:TEXT (u16 length and
//   8-bit text; '_' stands for a space) w:TEXT (the same as UTF-16)
// "#" starts a comment. Numbers may be decimal or 0x hexadecimal.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cds3_paint_builder.h"

namespace {

std::string spaces(std::string text) {
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

bool write(const std::string& dir, const std::string& name, const cds3paint::Buffer& buffer) {
  if (name.empty()) return true;
  std::ofstream out(dir + "/" + name + ".bin", std::ios::binary);
  out << buffer.data();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: cds3paint SCRIPT OUTDIR [--big]\n";
    return 2;
  }
  const bool big = argc > 3 && std::string(argv[3]) == "--big";
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string dir = argv[2];
  std::string name;
  cds3paint::Buffer buffer(big);
  std::string lineText;
  int number = 0;
  while (std::getline(in, lineText)) {
    ++number;
    const size_t hash = lineText.find('#');
    if (hash != std::string::npos) lineText.resize(hash);
    std::istringstream words(lineText);
    std::string word;
    if (!(words >> word)) continue;
    if (word.front() == '[') {
      if (!write(dir, name, buffer)) return 1;
      name = word.substr(1, word.find(']') - 1);
      buffer = cds3paint::Buffer(big);
      continue;
    }
    cds3paint::Record record = buffer.record(static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 0)));
    while (words >> word) {
      const size_t colon = word.find(':');
      if (colon == std::string::npos) {
        std::cerr << argv[1] << ":" << number << ": value without type: " << word << "\n";
        return 1;
      }
      const std::string type = word.substr(0, colon), value = word.substr(colon + 1);
      const uint32_t n = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
      if (type == "u8") record.u8(n);
      else if (type == "u16") record.u16(static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, 0)) & 0xFFFF);
      else if (type == "u32") record.u32(n);
      else if (type == "f") record.f32(std::strtof(value.c_str(), nullptr));
      else if (type == "c") record.color(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)));
      else if (type == "s") record.str8(spaces(value));
      else if (type == "w") {
        const std::string t = spaces(value);
        record.str16(std::u16string(t.begin(), t.end()));
      } else {
        std::cerr << argv[1] << ":" << number << ": unknown type " << type << "\n";
        return 1;
      }
    }
    buffer.add(record);
  }
  return write(dir, name, buffer) ? 0 : 1;
}
