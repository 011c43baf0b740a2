// The ".cse" archive: an 80-byte header and a persistent-object list of drawing objects, read
// field by field; and how each drawing object draws itself.
#include "template.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/text.h"

namespace svcover {

namespace {

// The header is twenty 4-byte values. parseTemplate compares the reader's position with this size,
// so a field added to or dropped from its list of reads is noticed.
constexpr size_t kHeaderBytes = 80;
// Tags that start a list element. 0xFFFF introduces a new class, 0x7FFF says that a 32-bit tag
// follows, and otherwise the top bit separates a class reference from an object reference: 0x8001
// is a new object of class entry 1, 0x0002 the object at entry 2.
constexpr uint16_t kNewClassTag = 0xFFFF, kBigObjectTag = 0x7FFF, kClassTag = 0x8000;
constexpr uint32_t kBigClassTag = 0x80000000;
constexpr size_t kMaxClassName = 63;

// The archive reader: a bounded byte reader and the load table of classes and objects.
class Archive {
 public:
  explicit Archive(std::span<const uint8_t> bytes) : r(bytes) {}

  plat::ByteReader r;
  bool failed = false;
  // Entry 0 is the null entry; classes hold their name, objects an empty string.
  struct Entry {
    bool isClass = false;
    std::string name;
  };
  // Classes and objects share one numbering in order of appearance. The first class gets 1 and its
  // first object 2; a second object of that class is tagged 0x8001 and gets 3. A missing or extra
  // entry would shift every later reference.
  std::vector<Entry> table{Entry{}};

  int32_t i32() { return static_cast<int32_t>(r.le32()); }
  // A length or coordinate, bounded so that drawing can scale and add it without overflow.
  int32_t length() { return std::clamp(i32(), -kMaxTemplateLength, kMaxTemplateLength); }
  // Joins the two kinds of failure: reads past the end, which the reader records, and contents
  // that break the format, which set failed.
  bool ok() const { return r.ok() && !failed; }

  gdi::Rect rect() {
    gdi::Rect out;
    out.left = length();
    out.top = length();
    out.right = length();
    out.bottom = length();
    return out;
  }

  // A string with the archive's length prefixes; UTF-16 texts become the ANSI code page.
  std::string string() {
    // A length below 255 is a single byte; 0xFF leads to a 16-bit length, and 0xFFFF there to a
    // 32-bit one. The 16-bit value 0xFFFE instead marks UTF-16 text and the length starts over:
    // the bytes FF FE FF 05 announce five units, ten bytes.
    bool wide = false;
    uint64_t length = 0;
    for (;;) {
      const uint8_t b = r.u8();
      if (b < 0xFF) {
        length = b;
        break;
      }
      const uint16_t w = r.le16();
      if (w == 0xFFFE) {
        if (wide) {  // a second marker is no length
          failed = true;
          return {};
        }
        wide = true;
        continue;
      }
      length = w < 0xFFFF ? w : r.le32();
      break;
    }
    if (!r.ok())
      return {};
    // Doubled in 64 bits so that a large length cannot wrap, and compared with the bytes left
    // before any memory is set aside for the text.
    const uint64_t bytes = wide ? length * 2 : length;
    if (bytes > r.remaining()) {
      failed = true;
      return {};
    }
    auto raw = r.take(static_cast<size_t>(bytes));
    if (!wide)
      return std::string(raw.begin(), raw.end());
    std::u16string units(static_cast<size_t>(length), u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(plat::loadLe16(raw.data() + 2 * i));
    if (units.empty())
      return {};
    // The first call only measures the converted text, and the second writes it into a string of
    // that size. The unit count is passed explicitly, so no terminating zero is counted.
    const int n =
        plat::WideCharToMultiByte(plat::kCpAcp, 0, units.data(), int(units.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
      return {};
    std::string out(static_cast<size_t>(n), '\0');
    plat::WideCharToMultiByte(plat::kCpAcp, 0, units.data(), int(units.size()), out.data(), n, nullptr, nullptr);
    return out;
  }
};

// The order of these reads is the layout in the file and must not change. penWidth is bounded
// because it gets scaled later, while the stored logical pen's width may stay as read, since
// prepareTools sets it again before each drawing.
void readBase(Archive& a, CDrawObj& o) {
  o.kind = a.i32();
  o.unused = a.i32();
  o.rect = a.rect();
  o.penStyle = a.i32();
  o.penWidth = a.length();
  o.penColor = a.r.le32();
  o.logPen.style = a.r.le32();
  o.logPen.width = a.i32();
  (void)a.i32();  // the pen width's y, unused
  o.logPen.color = a.r.le32();
  o.fillOn = a.i32();
  o.fillColor = a.r.le32();
  o.logBrush.style = a.r.le32();
  o.logBrush.color = a.r.le32();
  o.logBrush.hatch = a.r.le32();
}

// Reads 60 bytes: five 32-bit values, eight single bytes and a 32-byte face name. The last byte of
// the name is set to zero because the file may fill all 32.
void readFont(Archive& a, gdi::LogFont& f) {
  f.height = a.i32();
  f.width = a.i32();
  f.escapement = a.i32();
  f.orientation = a.i32();
  f.weight = a.i32();
  f.italic = a.r.u8();
  f.underline = a.r.u8();
  f.strikeOut = a.r.u8();
  f.charSet = a.r.u8();
  f.outPrecision = a.r.u8();
  f.clipPrecision = a.r.u8();
  f.quality = a.r.u8();
  f.pitchAndFamily = a.r.u8();
  a.r.copyTo(std::span<uint8_t>(reinterpret_cast<uint8_t*>(f.faceName), 32));
  f.faceName[31] = '\0';
}

// Reads the fields of one object according to its class name, and adds nothing to the load table.
// An unknown class fails the whole archive: objects carry no length, so there is no way to skip
// one and find the next.
std::unique_ptr<CDrawObj> readObject(Archive& a, const std::string& cls) {
  if (cls == "CDrawObj") {
    auto o = std::make_unique<CDrawObj>();
    readBase(a, *o);
    return o;
  }
  if (cls == "CDrawText") {
    auto o = std::make_unique<CDrawText>();
    readBase(a, *o);
    o->text = a.string();
    o->unused2 = a.i32();
    o->pointSize10 = a.i32();
    o->textColor = a.r.le32();
    o->align = a.i32();
    readFont(a, o->font);
    o->textRect = a.rect();
    o->fontHeight = a.length();
    // The text starts as a single block over the whole text rectangle, so a template can be drawn
    // before any fields have been replaced.
    o->blocks = {TextBlock{o->text, o->textRect}};
    return o;
  }
  if (cls == "CDrawImage") {
    auto o = std::make_unique<CDrawImage>();
    readBase(a, *o);
    o->unused2 = a.i32();
    const uint32_t n = a.r.le32();
    // The length comes from the file, so it is held against the bytes left before the picture is
    // copied.
    if (n > a.r.remaining()) {
      a.failed = true;
      return nullptr;
    }
    auto bytes = a.r.take(n);
    o->dib.assign(bytes.begin(), bytes.end());
    return o;
  }
  if (cls == "CDrawRect") {
    auto o = std::make_unique<CDrawRect>();
    readBase(a, *o);
    // Only kind 5, the rounded rectangle, has corner sizes in the file. Reading them for other
    // kinds would put every later read out of step.
    if (o->kind == 5) {
      o->corner.x = a.length();
      o->corner.y = a.length();
    }
    return o;
  }
  if (cls == "CDrawGroup") {
    auto o = std::make_unique<CDrawGroup>();
    // A group does not use readBase: it has no pen or brush values, just the kind, one unused
    // value, the rectangle and the member numbers.
    o->kind = a.i32();
    o->unused = a.i32();
    o->rect = a.rect();
    const uint32_t m = a.r.le32();
    // Each member takes four bytes, so a count above a quarter of what is left cannot be true. It
    // is refused before reserve would ask for the memory.
    if (m > a.r.remaining() / 4) {
      a.failed = true;
      return nullptr;
    }
    o->members.reserve(m);
    for (uint32_t i = 0; i < m; ++i)
      o->members.push_back(a.r.le32());
    return o;
  }
  a.failed = true;
  return nullptr;
}

// One element of the list: a new object (of a new or known class), a reference to an object
// already loaded (not listed twice: each object is owned once), or the null entry.
void readElement(Archive& a, std::vector<std::unique_ptr<CDrawObj>>& out) {
  uint16_t tag = a.r.le16();
  uint32_t index = 0;
  bool isClassRef = false;
  std::string cls;
  if (tag == kNewClassTag) {
    const uint16_t schema = a.r.le16();
    const uint16_t length = a.r.le16();
    if (!a.r.ok() || schema != 0 || length > kMaxClassName || length > a.r.remaining()) {
      a.failed = true;
      return;
    }
    auto name = a.r.take(length);
    cls.assign(name.begin(), name.end());
    // The class gets its entry before its first object is read, so the class has the lower number
    // of the two, as later references expect.
    a.table.push_back({true, cls});
    isClassRef = true;
  } else {
    uint32_t big = tag;
    bool classBit = (tag & kClassTag) != 0;
    index = tag & 0x7FFF;
    // The 32-bit form carries the class flag in its own top bit and the index in the other 31, for
    // tables that outgrow the 15 bits of a short tag.
    if (tag == kBigObjectTag) {
      big = a.r.le32();
      classBit = (big & kBigClassTag) != 0;
      index = big & 0x7FFFFFFF;
    }
    if (!a.r.ok()) {
      a.failed = true;
      return;
    }
    if (!classBit) {
      // A back reference to an object already loaded, or the null entry.
      if (index >= a.table.size() || (index != 0 && a.table[index].isClass))
        a.failed = true;
      return;
    }
    // A new object must name an entry that holds a class. The null entry, an index beyond the
    // table and an object's entry all make the archive invalid.
    if (index == 0 || index >= a.table.size() || !a.table[index].isClass) {
      a.failed = true;
      return;
    }
    cls = a.table[index].name;
    isClassRef = true;
  }
  if (!isClassRef)
    return;
  auto object = readObject(a, cls);
  if (!object || !a.ok()) {
    a.failed = true;
    return;
  }
  // The object takes the next number only after it was read completely. That keeps the numbering
  // right because reading an object creates no entries of its own.
  a.table.push_back({false, {}});
  out.push_back(std::move(object));
}

// Templates of versions below 0x10000 store one of six codes from 0 to 5, which become the codes
// used from 0x10000 on; 0 becomes 9, for example. Any other old code gives 0.
int32_t translatePaper(int32_t old) {
  switch (old) {
    case 0:
      return 9;
    case 1:
      return 11;
    case 2:
      return 12;
    case 3:
      return 13;
    case 4:
      return 1;
    case 5:
      return 5;
    default:
      return 0;
  }
}

}  // namespace

// Reads the header, then the element count, then the elements, without touching any loaded
// template. The result is set to 0 only at the very end and to -2 for a version above 0x10000;
// load() treats anything but 0 as failure.
ParsedTemplate parseTemplate(std::span<const uint8_t> bytes) {
  ParsedTemplate out;
  Archive a(bytes);
  TemplateHeader& h = out.header;
  h.first = a.r.le32();
  h.version = a.r.le32();
  h.paperCode = a.i32();
  h.pageWidth = a.length();
  h.pageHeight = a.length();
  h.unused20 = a.i32();
  h.unused24 = a.i32();
  h.separatorOn = a.i32();
  h.separatorPenStyle = a.i32();
  h.separatorPenWidth = a.length();
  h.separatorPenColor = a.r.le32();
  h.unused44 = a.i32();
  h.unused48 = a.i32();
  for (int32_t& v : h.unused52)
    v = a.i32();
  h.unused76 = a.i32();
  if (!a.ok() || a.r.position() != kHeaderBytes)
    return out;
  if (h.version > 0x10000) {
    out.result = -2;
    return out;
  }
  if (h.version < 0x10000)
    h.paperCode = translatePaper(h.paperCode);
  // A 16-bit count of 0xFFFF means that the true count follows in 32 bits.
  uint32_t count = a.r.le16();
  if (count == 0xFFFF)
    count = a.r.le32();
  // Every element takes at least two bytes.
  if (!a.ok() || count > a.r.remaining() / 2)
    return out;
  // There may be fewer objects than the count says, since null entries and references to loaded
  // objects add none.
  for (uint32_t i = 0; i < count && a.ok(); ++i)
    readElement(a, out.objects);
  // One bad element drops all objects read before it, so a template is loaded whole or not at all.
  if (!a.ok()) {
    out.objects.clear();
    return out;
  }
  out.result = 0;
  return out;
}

void CoverTemplate::clear() {
  m_objects.clear();
  m_path.clear();
  m_header = {};
}

// Sets *message to the message number the caller should show, or to 0 when the failure has none,
// as for a file that is too large, short or damaged. The file is parsed into a separate result,
// and the members are filled only after that succeeded.
int CoverTemplate::load(const std::string& path, int* message) {
  *message = 0;
  auto file = plat::files::open(path, plat::files::Access::Read, plat::files::Share::Read,
                                plat::files::Disposition::OpenExisting);
  if (!file) {
    *message = file.error() == plat::err::kSharingViolation ? kMsgInUse : kMsgNotFound;
    return -1;
  }
  std::vector<uint8_t> bytes;
  auto size = file->size();
  if (!size || *size > (64u << 20)) {
    clear();
    return -1;
  }
  bytes.resize(static_cast<size_t>(*size));
  auto got = file->read(bytes);
  clear();
  if (!got || *got != bytes.size())
    return -1;
  ParsedTemplate parsed = parseTemplate(bytes);
  if (parsed.result == -2)
    *message = kMsgVersion;
  if (parsed.result != 0)
    return parsed.result;
  m_header = parsed.header;
  m_objects = std::move(parsed.objects);
  m_path = path;
  return 0;
}

// --- drawing --------------------------------------------------------------------------------

int targetDepth(const gdi::Dc& dc) {
  // Gives 0 for contexts that are not raster displays. Callers compare the result with 8, so
  // colours are limited only on 8-bit screens and reach other devices unchanged.
  if (dc.getDeviceCaps(gdi::caps::kTechnology) != gdi::caps::kRasDisplay)
    return 0;
  return dc.getDeviceCaps(gdi::caps::kBitsPixel);
}

// Scales the corners and then adds the origin, which is already in device units. Without normalise
// the corners keep their stored order, which a line needs for its direction.
gdi::Rect CDrawObj::deviceRect(int32_t scale, gdi::Point origin, bool normalise) const {
  gdi::Rect r = rect;
  if (normalise) {
    if (r.left > r.right)
      std::swap(r.left, r.right);
    if (r.top > r.bottom)
      std::swap(r.top, r.bottom);
  }
  return {scaled(scale, r.left) + origin.x, scaled(scale, r.top) + origin.y, scaled(scale, r.right) + origin.x,
          scaled(scale, r.bottom) + origin.y};
}

// Derives pen and brush afresh on each drawing, because both the scale and the colour depth belong
// to the target: one object may go to a screen and then to a metafile. The results are stored in
// the object itself.
void CDrawObj::prepareTools(gdi::Dc& dc, int32_t scale) {
  const bool eight = targetDepth(dc) == 8;
  logPen.style = static_cast<uint32_t>(penStyle);
  // Pens of a style other than 0 get width 0, the thinnest line, since simple GDI pens show dashes
  // and dots only at a width of one pixel or less.
  logPen.width = penStyle != 0 ? 0 : scaled(scale, penWidth);
  logPen.color = eight ? limitColour(penColor) : penColor;
  if (fillOn == 0) {
    logBrush.style = gdi::bs::kHollow;
  } else {
    logBrush.style = gdi::bs::kSolid;
    logBrush.color = eight ? limitColour(fillColor) : fillColor;
  }
}

int CDrawObj::draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) {
  prepareTools(dc, scale);
  const gdi::LogPen oldPen = dc.selectPen(logPen);
  const gdi::LogBrush oldBrush = dc.selectBrush(logBrush);
  const gdi::Rect r = deviceRect(scale, origin);
  const bool ok = dc.rectangle(r.left, r.top, r.right, r.bottom);
  // The old tools go back before the result is returned, also when drawing failed, so the next
  // object finds the context as this one did.
  dc.selectPen(oldPen);
  dc.selectBrush(oldBrush);
  return ok ? 0 : -1;
}

CDrawRect::CDrawRect(int32_t style, int32_t width, uint32_t color, gdi::Rect r, int32_t k, bool gen) {
  kind = k;
  rect = r;
  penStyle = style;
  penWidth = width;
  penColor = color;
  generated = gen;
}

int CDrawRect::draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) {
  prepareTools(dc, scale);
  const gdi::LogPen oldPen = dc.selectPen(logPen);
  const gdi::LogBrush oldBrush = dc.selectBrush(logBrush);
  bool ok = false;
  // Kind 3 is a line from one stored corner to the other. Sorting the corners would turn a line
  // that rises to the right into one that falls, so the rectangle is taken as stored.
  if (kind == 3) {
    const gdi::Rect r = deviceRect(scale, origin, false);
    ok = dc.moveTo(r.left, r.top) && dc.lineTo(r.right, r.bottom);
  } else {
    const gdi::Rect r = deviceRect(scale, origin);
    if (kind == 5)
      ok = dc.roundRect(r.left, r.top, r.right, r.bottom, scaled(scale, corner.x), scaled(scale, corner.y));
    else if (kind == 6)
      ok = dc.ellipse(r.left, r.top, r.right, r.bottom);
    else
      ok = dc.rectangle(r.left, r.top, r.right, r.bottom);
  }
  dc.selectPen(oldPen);
  dc.selectBrush(oldBrush);
  return ok ? 0 : -1;
}

CDrawText::CDrawText(gdi::Dc& reference, const std::string& face, int32_t points, gdi::Rect r, int32_t k) {
  kind = k;
  rect = r;
  textRect = r;
  penStyle = 5;
  penWidth = 0;
  penColor = 0xFFFFFF;
  fillOn = 1;
  fillColor = 0xFFFFFF;
  unused2 = 1;
  // Sizes are kept in tenths of a point. For 10 points at 96 dots per inch, the height below is 96
  // * 100 / 72 = 133 tenths of a dot, and adding 5 before dividing by 10 rounds it to 13.
  pointSize10 = points * 10;
  textColor = 0;
  align = 0;
  // The character height in device units of the reference context, then in 0.1 mm through its
  // mapping.
  const int32_t device = (reference.getDeviceCaps(gdi::caps::kLogPixelsY) * pointSize10 / 72 + 5) / 10;
  // Two points are converted so that their difference cancels any origin set in the mapping, and
  // the absolute value allows for a vertical axis that runs upwards.
  gdi::Point p[2] = {{0, 0}, {0, device}};
  reference.dpToLp(p);
  fontHeight = std::abs(p[1].y - p[0].y);
  font = reference.font();
  font.height = -fontHeight;
  font.width = 0;
  font.weight = gdi::kFwNormal;
  font.italic = font.underline = font.strikeOut = 0;
  std::memset(font.faceName, 0, sizeof font.faceName);
  // At most 31 bytes are copied into the zeroed 32-byte name, so a terminating zero remains for a
  // long face name too.
  std::memcpy(font.faceName, face.data(), std::min<size_t>(face.size(), 31));
}

// Looks at the first occurrence of each marker, and the beginning must come before the end. A text
// with just one of them, or with the end first, has no repeat block.
bool CDrawText::hasRepeatBlock() const {
  const size_t begin = text.find("[Begin Repeat]");
  const size_t end = text.find("[End Repeat]");
  return begin != std::string::npos && end != std::string::npos && begin < end;
}

namespace {
uint32_t alignFlag(int32_t align) { return align == 0 ? 0 : align == 1 ? gdi::dt::kCenter : gdi::dt::kRight; }
}  // namespace

// Returns the height the text takes when wrapped to the given width; kCalcRect makes drawText
// measure without drawing. Font and width are used unscaled, so the result is in template units
// only if the context's logical unit is 0.1 mm. The alignment matches the one used by draw().
int32_t CDrawText::measure(gdi::Dc& dc, const std::string& s, int32_t width) const {
  gdi::LogFont f = font;
  f.height = -fontHeight;
  f.width = 0;
  const gdi::LogFont old = dc.selectFont(f);
  gdi::Rect r{0, 0, width, 0x7FFFFF};
  const int h = dc.drawText(
      s, &r,
      gdi::dt::kWordBreak | gdi::dt::kExternalLeading | gdi::dt::kNoPrefix | gdi::dt::kCalcRect | alignFlag(align));
  dc.selectFont(old);
  return h;
}

// The base class draws the box first and the text goes over it; in the other order a filled box
// would cover its own text.
int CDrawText::draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) {
  if (CDrawObj::draw(dc, scale, origin) != 0)
    return -1;
  // The scale is the caller's: the font's sizes are worked out wide and kept within a LOGFONT.
  const auto fit = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -kMaxTemplateLength * 1000LL, kMaxTemplateLength * 1000LL));
  };
  gdi::LogFont f = font;
  const int64_t height = fit(-(int64_t(scale) * fontHeight / 1000));
  f.height = int32_t(height);
  f.width = 0;
  // A negative GDI height counts the characters alone, a positive one the whole cell. With a scale
  // of 787 and a font height of 35, height is -27, which becomes a cell height of 38 and a
  // character width of 12. Heights of 0 and -1 stay as they are, with the width left to the font
  // mapper.
  if (height < -1) {
    f.width = fit(std::abs(height / 2 * 95 / 100));
    f.height = fit(-143 * height / 100);
  }
  const gdi::LogFont oldFont = dc.selectFont(f);
  const bool eight = targetDepth(dc) == 8;
  const gdi::COLORREF oldBk = dc.setBkColor(eight ? limitColour(fillColor) : fillColor);
  const gdi::COLORREF oldText = dc.setTextColor(eight ? limitColour(textColor) : textColor);
  int result = 0;
  const uint32_t format =
      gdi::dt::kWordBreak | gdi::dt::kExpandTabs | gdi::dt::kExternalLeading | gdi::dt::kNoPrefix | alignFlag(align);
  for (const TextBlock& b : blocks) {
    gdi::Rect r{scaled(scale, b.rect.left) + origin.x, scaled(scale, b.rect.top) + origin.y,
                scaled(scale, b.rect.right) + origin.x, scaled(scale, b.rect.bottom) + origin.y};
    // Blocks without text or area are passed over, so that a result of 0 from drawText can be
    // taken as a failure.
    if (r.empty() || b.text.empty())
      continue;
    if (dc.drawText(b.text, &r, format) == 0) {
      result = -1;
      // Leaves the loop instead of returning, so the colours and the font are still restored
      // below.
      break;
    }
  }
  dc.setBkColor(oldBk);
  dc.setTextColor(oldText);
  dc.selectFont(oldFont);
  return result;
}

void CDrawImage::prepareTools(gdi::Dc& dc, int32_t scale) {
  // The base version has to run first: it sets a solid brush for a filled object, and the line
  // below then overrides that.
  CDrawObj::prepareTools(dc, scale);
  logBrush.style = gdi::bs::kHollow;  // the frame of a picture never fills
}

int CDrawImage::draw(gdi::Dc& dc, int32_t scale, gdi::Point origin) {
  const gdi::Rect outer = deviceRect(scale, origin);
  // The picture is inset by half the pen width less one device unit, but by at least one. At a
  // scale of 787 a pen of 10 gives 7870 / 2000 = 3, so the inset is 2 and the frame slightly
  // overlaps the picture's edge.
  int32_t b = static_cast<int32_t>(int64_t(scale) * penWidth / 2000);
  b = b > 1 ? b - 1 : 1;
  const gdi::Rect inner{outer.left + b, outer.top + b, outer.right - b, outer.bottom - b};
  if (!inner.empty()) {
    // The drawing layer has no palettes: the colour table of the picture is drawn through the
    // target's own colours, on screens and printers alike.
    auto picture = gdi::Bitmap::fromPackedDib(dib);
    // A picture that cannot be decoded is left out and its frame is still drawn. A failed stretch,
    // by contrast, ends the drawing before the frame.
    if (picture) {
      const int saved = dc.saveDc();
      dc.setStretchBltMode(gdi::kColorOnColor);
      const int rows = dc.stretchDiBits(inner.left, inner.top, inner.width(), inner.height(), 0, 0, picture->width(),
                                        picture->height(), *picture, gdi::rop::kSrcCopy);
      dc.restoreDc(saved);
      if (rows == gdi::kGdiError)
        return -1;
    }
  }
  // The frame comes after the picture, so its inner half lies on top of the picture's edge.
  prepareTools(dc, scale);
  const gdi::LogPen oldPen = dc.selectPen(logPen);
  const gdi::LogBrush oldBrush = dc.selectBrush(logBrush);
  const bool ok = dc.rectangle(outer.left, outer.top, outer.right, outer.bottom);
  dc.selectPen(oldPen);
  dc.selectBrush(oldBrush);
  return ok ? 0 : -1;
}

}  // namespace svcover
