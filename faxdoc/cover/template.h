// Cover-sheet templates: the ".cse" archive reader, the drawing objects it holds and how each of
// them draws itself onto a device context of the drawing layer. Lengths are in 0.1 mm.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plat/gdi.h"

namespace svcover {

namespace gdi = plat::gdi;

struct TextBlock {
  std::string text;
  gdi::Rect rect;
};

struct PartyTexts;  // fields.h
struct FaxTexts;

// A text with a mark per byte: 1 for bytes that came from a field's value, which field
// replacement never reads as a field code or a bracket.
struct Marked {
  std::string s;
  std::vector<uint8_t> value;
  Marked() = default;
  explicit Marked(std::string text) : s(std::move(text)), value(s.size(), 0) {}
  size_t size() const { return s.size(); }
  Marked sub(size_t pos, size_t n = std::string::npos) const;
  void append(const Marked& other);
  void appendValue(const std::string& v);
  void appendTemplate(std::string_view t);
};

// The largest length or coordinate a template holds (100 m): larger values read are cut to it.
inline constexpr int32_t kMaxTemplateLength = 1'000'000;

// Scales one template length: trunc(scale x c / 1000), then the origin is added by the caller.
inline int32_t scaled(int32_t scale, int32_t c) { return static_cast<int32_t>(int64_t(scale) * c / 1000); }

class CDrawObj {
 public:
  virtual ~CDrawObj() = default;
  virtual const char* className() const { return "CDrawObj"; }
  virtual bool isGenerated() const { return false; }
  virtual bool hasRepeatBlock() const { return false; }
  virtual void fillFields(const PartyTexts*, const PartyTexts*, const FaxTexts*, bool) {}
  // 0 on success, -1 on failure.
  virtual int draw(gdi::Dc& dc, int32_t scale, gdi::Point origin);
  virtual void prepareTools(gdi::Dc& dc, int32_t scale);

  int32_t kind = 0;
  int32_t unused = 0;
  gdi::Rect rect;
  int32_t penStyle = 5;
  int32_t penWidth = 0;
  uint32_t penColor = 0xFFFFFF;
  gdi::LogPen logPen;
  int32_t fillOn = 0;
  uint32_t fillColor = 0xFFFFFF;
  gdi::LogBrush logBrush;

 protected:
  // The frame rectangle of Draw of CDrawObj, tools prepared and selected by the caller.
  gdi::Rect deviceRect(int32_t scale, gdi::Point origin, bool normalise = true) const;
};

class CDrawText : public CDrawObj {
 public:
  CDrawText() = default;
  // A text made by field replacement: no pen, white fill, the font of the reference context
  // with the face and point size given.
  CDrawText(gdi::Dc& reference, const std::string& face, int32_t points, gdi::Rect r, int32_t k);
  const char* className() const override { return "CDrawText"; }
  bool hasRepeatBlock() const override;
  void fillFields(const PartyTexts* sender, const PartyTexts* recipient, const FaxTexts* fax, bool whole) override;
  int draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) override;
  // The height in 0.1 mm of the text drawn into a rectangle of the width, in the unscaled font,
  // measured on a context mapped to 0.1 mm.
  int32_t measure(gdi::Dc& dc, const std::string& text, int32_t width) const;

  std::string text;
  int32_t unused2 = 1;
  int32_t pointSize10 = 0;
  uint32_t textColor = 0;
  int32_t align = 0;
  gdi::LogFont font;
  gdi::Rect textRect;
  int32_t fontHeight = 0;
  std::vector<TextBlock> blocks;
  Marked filled;  // the text after the last filling, with its value marks
};

class CDrawImage : public CDrawObj {
 public:
  const char* className() const override { return "CDrawImage"; }
  int draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) override;
  void prepareTools(gdi::Dc& dc, int32_t scale) override;

  int32_t unused2 = 0;
  std::vector<uint8_t> dib;  // packed DIB
};

class CDrawRect : public CDrawObj {
 public:
  CDrawRect() = default;
  // A separator line made by field replacement.
  CDrawRect(int32_t style, int32_t width, uint32_t color, gdi::Rect r, int32_t k, bool generated);
  const char* className() const override { return "CDrawRect"; }
  bool isGenerated() const override { return generated; }
  int draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) override;

  gdi::Point corner;
  bool generated = false;
};

class CDrawGroup : public CDrawObj {
 public:
  const char* className() const override { return "CDrawGroup"; }
  int draw(gdi::Dc&, int32_t, gdi::Point) override { return 0; }

  std::vector<uint32_t> members;
};

// The header of a template; the fields the library does not use are kept as read.
struct TemplateHeader {
  uint32_t first = 0;
  uint32_t version = 0x10000;
  int32_t paperCode = 9;
  int32_t pageWidth = 2100;
  int32_t pageHeight = 2970;
  int32_t unused20 = 0, unused24 = 0;
  int32_t separatorOn = 0;
  int32_t separatorPenStyle = 0;
  int32_t separatorPenWidth = 0;
  uint32_t separatorPenColor = 0;
  int32_t unused44 = 0, unused48 = 0;
  int32_t unused52[6] = {};
  int32_t unused76 = 0;
};

// Result of reading the archive bytes: 0, -2 a version above 0x10000, -1 anything malformed.
struct ParsedTemplate {
  int result = -1;
  TemplateHeader header;
  std::vector<std::unique_ptr<CDrawObj>> objects;
};
ParsedTemplate parseTemplate(std::span<const uint8_t> bytes);

// Message ids of the template problems, shown by the session's owner (svcover.cpp).
inline constexpr int kMsgNotFound = 64100, kMsgInUse = 64101, kMsgVersion = 64102;

class CoverTemplate {
 public:
  // 0; -1 the file cannot be opened or is malformed; -2 another version. *message gets the
  // message id to show (0 for none).
  int load(const std::string& path, int* message);
  void clear();
  bool loaded() const { return !m_path.empty(); }
  const std::string& path() const { return m_path; }
  const TemplateHeader& header() const { return m_header; }
  std::vector<std::unique_ptr<CDrawObj>>& objects() { return m_objects; }

 private:
  TemplateHeader m_header;
  std::vector<std::unique_ptr<CDrawObj>> m_objects;
  std::string m_path;
};

// Limits a colour on an 8-bit target: anything but white above 0xDFDFDF becomes 0xDFDFDF.
inline uint32_t limitColour(uint32_t c) { return c != 0xFFFFFF && c > 0xDFDFDF ? 0xDFDFDF : c; }

// The colour depth drawing takes into account: 0 for a metafile or printer context.
int targetDepth(const gdi::Dc& dc);

}  // namespace svcover
