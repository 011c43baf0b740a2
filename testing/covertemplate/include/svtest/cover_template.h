// Writes cover-sheet templates (".cse" archives) as the outside editor makes them: the 80-byte
// header, then the object list with class tags, object tags and back references, strings with
// their length prefixes (optionally as UTF-16) and every drawing object's record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace svtest::cover {

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Header {
  uint32_t version = 0x10000;
  int32_t paperCode = 9;  // as stored: an old code when version is below 0x10000
  int32_t pageWidth = 2100, pageHeight = 2970;
  int32_t separatorOn = 0, separatorPenStyle = 0, separatorPenWidth = 0;
  uint32_t separatorPenColor = 0;
};

// One element of the object list.
struct Object {
  std::string cls;  // "CDrawObj", "CDrawText", "CDrawImage", "CDrawRect", "CDrawGroup"
  int32_t kind = 0;
  Rect rect;
  int32_t penStyle = 0, penWidth = 0;
  uint32_t penColor = 0;
  int32_t fillOn = 0;
  uint32_t fillColor = 0xFFFFFF;
  // CDrawText
  std::string text;
  bool utf16 = false;  // the text as a UTF-16 string (Latin-1 characters only)
  int32_t pointSize10 = 100;
  uint32_t textColor = 0;
  int32_t align = 0;
  std::string face = "Arial";
  int32_t fontHeight = 35;
  Rect textRect;  // empty: the object's rectangle
  // CDrawImage: a packed DIB
  std::vector<uint8_t> dib;
  // CDrawRect of kind 5
  int32_t cornerX = 0, cornerY = 0;
  // CDrawGroup
  std::vector<uint32_t> members;
  // Not an object but a reference to the load-table index given (0: the null entry).
  bool reference = false;
  uint32_t referenceIndex = 0;
};

struct Options {
  bool bigTags = false;   // object tags through 0x7FFF and a 32-bit tag
  bool bigCount = false;  // the count through 0xFFFF and a 32-bit count
};

std::vector<uint8_t> writeTemplate(const Header& header, const std::vector<Object>& objects, Options options = {});

// A packed DIB of 8 bits with a grey colour table and the given pixel rows (top row first).
std::vector<uint8_t> greyDib(int32_t width, int32_t height, uint8_t value);
// A ".bmp" file: the 14-byte file header and a packed DIB.
std::vector<uint8_t> bmpFile(const std::vector<uint8_t>& dib);

// The templates the machine set-up installs: the three ".cse" files and "cseindex.txt", by
// file name. The files in faxdoc/cover/templates are these bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> shippedTemplates();
// Those templates written into `folder` (made when missing), as the lay-out installs them; false
// when one of them could not be written.
bool writeShippedTemplates(const std::filesystem::path& folder);

// Every field code of the cover-sheet library.
extern const std::vector<std::string> kFieldCodes;

}  // namespace svtest::cover
