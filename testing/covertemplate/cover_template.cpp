#include "svtest/cover_template.h"

#include <fstream>
#include <map>

#include "plat/bytes.h"

namespace svtest::cover {

namespace {

void putRect(plat::ByteWriter& w, const Rect& r) {
  w.le32(uint32_t(r.left)).le32(uint32_t(r.top)).le32(uint32_t(r.right)).le32(uint32_t(r.bottom));
}

void putString(plat::ByteWriter& w, const std::string& s, bool utf16) {
  if (utf16)
    w.u8(0xFF).le16(0xFFFE);
  const size_t n = s.size();
  if (n < 0xFF) {
    w.u8(uint8_t(n));
  } else if (n < 0xFFFE) {
    w.u8(0xFF).le16(uint16_t(n));
  } else {
    w.u8(0xFF).le16(0xFFFF).le32(uint32_t(n));
  }
  for (char c : s) {
    if (utf16)
      w.le16(static_cast<uint8_t>(c));
    else
      w.u8(static_cast<uint8_t>(c));
  }
}

void putBase(plat::ByteWriter& w, const Object& o) {
  w.le32(uint32_t(o.kind)).le32(0);
  putRect(w, o.rect);
  w.le32(uint32_t(o.penStyle)).le32(uint32_t(o.penWidth)).le32(o.penColor);
  w.le32(uint32_t(o.penStyle)).le32(uint32_t(o.penWidth)).le32(0).le32(o.penColor);  // LOGPEN
  w.le32(uint32_t(o.fillOn)).le32(o.fillColor);
  w.le32(o.fillOn ? 0 : 1).le32(o.fillColor).le32(0);  // LOGBRUSH
}

void putRecord(plat::ByteWriter& w, const Object& o) {
  if (o.cls == "CDrawGroup") {
    w.le32(uint32_t(o.kind)).le32(0);
    putRect(w, o.rect);
    w.le32(uint32_t(o.members.size()));
    for (uint32_t m : o.members)
      w.le32(m);
    return;
  }
  putBase(w, o);
  if (o.cls == "CDrawText") {
    putString(w, o.text, o.utf16);
    w.le32(1).le32(uint32_t(o.pointSize10)).le32(o.textColor).le32(uint32_t(o.align));
    w.le32(0u - uint32_t(o.fontHeight)).le32(0).le32(0).le32(0).le32(400);
    for (int i = 0; i < 8; ++i)
      w.u8(0);
    for (size_t i = 0; i < 32; ++i)
      w.u8(i < o.face.size() && i < 31 ? static_cast<uint8_t>(o.face[i]) : 0);
    const bool noTextRect =
        o.textRect.left == 0 && o.textRect.top == 0 && o.textRect.right == 0 && o.textRect.bottom == 0;
    putRect(w, noTextRect ? o.rect : o.textRect);
    w.le32(uint32_t(o.fontHeight));
  } else if (o.cls == "CDrawImage") {
    w.le32(0).le32(uint32_t(o.dib.size()));
    for (uint8_t b : o.dib)
      w.u8(b);
  } else if (o.cls == "CDrawRect" && o.kind == 5) {
    w.le32(uint32_t(o.cornerX)).le32(uint32_t(o.cornerY));
  }
}

}  // namespace

std::vector<uint8_t> writeTemplate(const Header& h, const std::vector<Object>& objects, Options options) {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  w.le32(0).le32(h.version).le32(uint32_t(h.paperCode)).le32(uint32_t(h.pageWidth)).le32(uint32_t(h.pageHeight));
  w.le32(0).le32(0).le32(uint32_t(h.separatorOn)).le32(uint32_t(h.separatorPenStyle));
  w.le32(uint32_t(h.separatorPenWidth)).le32(h.separatorPenColor);
  for (int i = 0; i < 9; ++i)
    w.le32(0);
  if (options.bigCount || objects.size() >= 0xFFFF)
    w.le16(0xFFFF).le32(uint32_t(objects.size()));
  else
    w.le16(uint16_t(objects.size()));
  std::map<std::string, uint32_t> classes;
  uint32_t next = 1;
  for (const Object& o : objects) {
    if (o.reference) {
      if (options.bigTags)
        w.le16(0x7FFF).le32(o.referenceIndex);
      else
        w.le16(uint16_t(o.referenceIndex));
      continue;
    }
    auto known = classes.find(o.cls);
    if (known == classes.end()) {
      w.le16(0xFFFF).le16(0).le16(uint16_t(o.cls.size()));
      for (char c : o.cls)
        w.u8(static_cast<uint8_t>(c));
      classes[o.cls] = next++;
    } else if (options.bigTags) {
      w.le16(0x7FFF).le32(0x80000000u | known->second);
    } else {
      w.le16(uint16_t(0x8000 | known->second));
    }
    ++next;  // the object's own index
    putRecord(w, o);
  }
  return out;
}

std::vector<uint8_t> greyDib(int32_t width, int32_t height, uint8_t value) {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  const uint32_t stride = (uint32_t(width) + 3) & ~3u;
  w.le32(40).le32(uint32_t(width)).le32(uint32_t(height)).le16(1).le16(8).le32(0).le32(stride * uint32_t(height));
  w.le32(3780).le32(3780).le32(256).le32(0);
  for (int i = 0; i < 256; ++i)
    w.u8(uint8_t(i)).u8(uint8_t(i)).u8(uint8_t(i)).u8(0);
  for (uint32_t i = 0; i < stride * uint32_t(height); ++i)
    w.u8(value);
  return out;
}

std::vector<uint8_t> bmpFile(const std::vector<uint8_t>& dib) {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  const uint32_t headerSize = plat::loadLe32(dib.data());
  const uint32_t bits = plat::loadLe16(dib.data() + 14);
  uint32_t colours = plat::loadLe32(dib.data() + 32);
  if (bits < 16 && colours == 0)
    colours = 1u << bits;
  if (bits >= 16)
    colours = 0;
  w.u8('B').u8('M').le32(uint32_t(14 + dib.size())).le32(0).le32(14 + headerSize + colours * 4);
  for (uint8_t b : dib)
    w.u8(b);
  return out;
}

namespace {

Object textAt(const std::string& t, Rect r, int32_t fontHeight, int32_t align = 0) {
  Object o;
  o.cls = "CDrawText";
  o.rect = r;
  o.text = t;
  o.penStyle = 5;
  o.fontHeight = fontHeight;
  o.pointSize10 = fontHeight * 72 * 10 / 254;
  o.align = align;
  return o;
}
Object shapeAt(int32_t kind, Rect r, int32_t width, uint32_t pen, int32_t fillOn = 0, uint32_t fill = 0xFFFFFF) {
  Object o;
  o.cls = "CDrawRect";
  o.kind = kind;
  o.rect = r;
  o.penWidth = width;
  o.penColor = pen;
  o.fillOn = fillOn;
  o.fillColor = fill;
  o.cornerX = o.cornerY = 80;
  return o;
}

const char kRecipients[] =
    "[Begin Repeat]\r\nTo: [Recipient Name]  [Recipient Company]\r\nFax: [Recipient Fax Number]\r\n[End Repeat]";

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> shippedTemplates() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  // Template 1: A4, a bold title bar, the recipients, the sender and the comment.
  {
    Header h;
    h.separatorOn = 1;
    h.separatorPenWidth = 3;
    h.separatorPenColor = 0x808080;
    std::vector<Object> o = {shapeAt(4, {150, 150, 1950, 450}, 0, 0, 1, 0x000000),
                             textAt("FAX", {200, 180, 1900, 420}, 200, 1),
                             textAt("Date: [Date]\r\nPages: [Number of Pages]", {150, 500, 1950, 700}, 40),
                             shapeAt(3, {150, 720, 1950, 720}, 5, 0),
                             textAt(kRecipients, {150, 760, 1950, 1500}, 40),
                             shapeAt(3, {150, 1520, 1950, 1520}, 5, 0),
                             textAt("From: [Sender Name]\r\n[Sender Company]\r\nFax: [Sender Fax Number]\r\n"
                                    "Phone: [Sender Phone Number]",
                                    {150, 1560, 1950, 1900}, 40),
                             shapeAt(4, {150, 1950, 1950, 2800}, 5, 0),
                             textAt("[Comment]", {200, 2000, 1900, 2750}, 40)};
    out.emplace_back("TXXCOVE1.cse", writeTemplate(h, o));
  }
  // Template 2: Letter, rounded boxes and an ellipse mark.
  {
    Header h;
    h.paperCode = 1;
    h.pageWidth = 2159;
    h.pageHeight = 2794;
    std::vector<Object> o = {
        shapeAt(6, {150, 150, 450, 450}, 10, 0x804000, 1, 0xF0E0C0),
        textAt("Facsimile", {500, 200, 2000, 420}, 150),
        shapeAt(5, {150, 550, 2009, 1350}, 8, 0x804000),
        textAt(kRecipients, {200, 600, 1960, 1300}, 40),
        shapeAt(5, {150, 1400, 2009, 1800}, 8, 0x804000),
        textAt("From: [Sender Name], [Sender Company]\r\nFax: [Sender Fax Number]  Phone: [Sender Phone "
               "Number]\r\nDate: [Date]",
               {200, 1450, 1960, 1750}, 40),
        textAt("[Comment]", {200, 1900, 1960, 2600}, 40)};
    out.emplace_back("TXXCOVE2.cse", writeTemplate(h, o));
  }
  // Template 3: A4 memo, plain lines.
  {
    Header h;
    h.separatorOn = 1;
    h.separatorPenWidth = 2;
    Object group;
    group.cls = "CDrawGroup";
    group.rect = {150, 150, 1950, 700};
    group.members = {1, 2};
    std::vector<Object> o = {
        textAt("Fax memo", {150, 150, 1950, 350}, 120),
        shapeAt(3, {150, 380, 1950, 380}, 10, 0),
        group,
        textAt("Date: [Date]\r\nFrom: [Sender Name] ([Sender Fax Number])\r\n" + std::string(kRecipients),
               {150, 420, 1950, 1400}, 40),
        shapeAt(3, {150, 1420, 1950, 1420}, 10, 0),
        textAt("[Comment]", {150, 1460, 1950, 2800}, 40)};
    out.emplace_back("TXXCOVE3.cse", writeTemplate(h, o));
  }
  const std::string index =
      "Template 1|TXXCOVE1.cse|60|16\r\nTemplate 2|TXXCOVE2.cse|60|14\r\nTemplate 3|TXXCOVE3.cse|60|26\r\n";
  out.emplace_back("cseindex.txt", std::vector<uint8_t>(index.begin(), index.end()));
  return out;
}

const std::vector<std::string> kFieldCodes = {"[Sender Name]",
                                              "[Sender Fax Number]",
                                              "[Sender Phone Number]",
                                              "[Sender E-mail Address]",
                                              "[Sender Company]",
                                              "[Sender Dept./Div.]",
                                              "[Sender Job Tilte]",
                                              "[Sender Address]",
                                              "[Recipient Name]",
                                              "[Recipient Fax Number]",
                                              "[Recipient Phone Number]",
                                              "[Recipient E-mail Address]",
                                              "[Recipient Company]",
                                              "[Recipient Dept./Div.]",
                                              "[Recipient Job Tilte]",
                                              "[Recipient Address]",
                                              "[Date]",
                                              "[Time]",
                                              "[Remark]",
                                              "[Number of Pages]",
                                              "[Comment]"};

bool writeShippedTemplates(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  bool ok = !ec;
  for (const auto& [name, bytes] : shippedTemplates()) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ok = out.good() && ok;
  }
  return ok;
}

}  // namespace svtest::cover
