// The metafile: recording, its bytes (layout in the README) and playback.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dc_impl.h"
#include "plat/bytes.h"
#include "plat/win32.h"

namespace plat::gdi {

namespace {

constexpr uint8_t kMagic[4] = {'S', 'V', 'M', 'F'};
// Bytes 0 to 39 hold the magic (4), version (2), header size (2) and eight 32-bit fields (32); the
// remaining 8 are written as zero and skipped on reading.
constexpr uint16_t kHeaderSize = 48;
// Bounds on what a file may claim, checked before anything is allocated.
constexpr int32_t kMaxFrame = 100'000'000;  // 1 km in 0.01 mm
constexpr int32_t kMaxDpi = 100'000;
// 2^24 = 16,777,216 records.
constexpr uint32_t kMaxRecords = 1u << 24;

// What follows the fixed fields in a payload. Each kind starts with a 32-bit count or byte length;
// TextDx has a second count after the text, for the advances.
enum class Extra : uint8_t { None, Points, Text, TextDx, Dib };

// Shared by writeRecord and readRecord, so a change to an entry changes the byte format in both
// directions.
struct Layout {
  // Number of 32-bit fixed fields, which come first in the payload.
  uint8_t values;
  Extra extra;
};

// Fixed fields and the variable part of each record type, by type number.
constexpr Layout kLayouts[] = {
    {0, Extra::None},                        // 0: not used
    {0, Extra::None},                        // SaveDc
    {1, Extra::None},                        // RestoreDc: the negative count back
    {1, Extra::None},                        // SetMapMode
    {2, Extra::None},   {2, Extra::None},    // SetWindowOrg, SetWindowExt
    {2, Extra::None},   {2, Extra::None},    // SetViewportOrg, SetViewportExt
    {1, Extra::None},   {1, Extra::None},    // SetTextColor, SetBkColor
    {1, Extra::None},   {1, Extra::None},    // SetBkMode, SetRop2
    {1, Extra::None},   {1, Extra::None},    // SetTextAlign, SetStretchBltMode
    {1, Extra::None},                        // SetPolyFillMode
    {3, Extra::None},   {3, Extra::None},    // SelectPen, SelectBrush
    {7, Extra::Text},                        // SelectFont: the face name
    {2, Extra::None},   {2, Extra::None},    // MoveTo, LineTo
    {0, Extra::Points}, {0, Extra::Points},  // Polyline, Polygon
    {4, Extra::None},   {6, Extra::None},    // Rectangle, RoundRect
    {4, Extra::None},   {7, Extra::None},    // Ellipse, FillRect
    {5, Extra::None},   {3, Extra::None},    // PatBlt, SetPixel
    {8, Extra::TextDx},                      // ExtTextOut
    {9, Extra::Dib},                         // StretchDib
    {4, Extra::None},   {4, Extra::None},    // IntersectClipRect, ExcludeClipRect
    {5, Extra::None},                        // SelectClipRect
};
// Catches a record type added without a layout. It can't catch entries in the wrong order: the
// table is indexed by type number and must follow RecordType.
static_assert(std::size(kLayouts) == size_t(RecordType::Last) + 1);

// Appends one record: type (16 bits), flags 0 (16 bits), payload size (32 bits), payload. The
// payload is built apart because its size goes in front of it. A LineTo has two values, so 8 bytes
// of payload and 16 in all.
void writeRecord(ByteWriter& w, const Record& r) {
  std::vector<uint8_t> payload;
  ByteWriter p(payload);
  // The number of values isn't stored, so it has to match the layout: readRecord would take a
  // surplus value for the start of the variable part, or refuse the record.
  for (int32_t v : r.values)
    p.le32(static_cast<uint32_t>(v));
  switch (kLayouts[size_t(r.type)].extra) {
    case Extra::None:
      break;
    case Extra::Points:
      p.le32(static_cast<uint32_t>(r.points.size()));
      for (const Point& pt : r.points)
        p.le32(static_cast<uint32_t>(pt.x)).le32(static_cast<uint32_t>(pt.y));
      break;
    case Extra::Text:
      p.le32(static_cast<uint32_t>(r.text.size())).text(r.text);
      break;
    case Extra::TextDx:
      p.le32(static_cast<uint32_t>(r.text.size())).text(r.text);
      p.le32(static_cast<uint32_t>(r.dx.size()));
      for (int32_t d : r.dx)
        p.le32(static_cast<uint32_t>(d));
      break;
    case Extra::Dib:
      p.le32(static_cast<uint32_t>(r.dib.size())).bytes(r.dib);
      break;
  }
  w.le16(static_cast<uint16_t>(r.type)).le16(0).le32(static_cast<uint32_t>(payload.size())).bytes(payload);
}

// Takes one record off `in` and leaves it at the next. The payload gets a reader of its own, so a
// wrong count inside it can't run on into the following record.
Result<Record> readRecord(ByteReader& in) {
  const uint16_t type = in.le16();
  const uint16_t flags = in.le16();
  const uint32_t size = in.le32();
  // The type is checked before it indexes kLayouts, and the size before that many bytes are taken.
  if (!in.ok() || type == 0 || type > uint16_t(RecordType::Last) || flags != 0 || size > in.remaining())
    return fail(err::kInvalidData);
  ByteReader p(in.take(size));
  const Layout layout = kLayouts[type];
  Record r;
  r.type = static_cast<RecordType>(type);
  if (size < layout.values * 4u)
    return fail(err::kInvalidData);
  r.values.resize(layout.values);
  for (int32_t& v : r.values)
    v = static_cast<int32_t>(p.le32());
  switch (layout.extra) {
    case Extra::None:
      break;
    case Extra::Points: {
      const uint32_t n = p.le32();
      // Two points are the least that pointsCall records. Dividing the remaining bytes by 8, the
      // size of a point, avoids the overflow that n * 8 could have; with 20 bytes left, n may be
      // at most 2.
      if (n < 2 || n > p.remaining() / 8)
        return fail(err::kInvalidData);
      r.points.resize(n);
      for (Point& pt : r.points) {
        pt.x = static_cast<int32_t>(p.le32());
        pt.y = static_cast<int32_t>(p.le32());
      }
      break;
    }
    case Extra::Text:
    case Extra::TextDx: {
      const uint32_t n = p.le32();
      // A face name is limited to 31 bytes because LogFont::faceName has 32 including the
      // terminating zero. The text of ExtTextOut is limited only by the payload.
      if (n > p.remaining() || (layout.extra == Extra::Text && n > 31))
        return fail(err::kInvalidData);
      const auto bytes = p.take(n);
      r.text.assign(bytes.begin(), bytes.end());
      if (layout.extra == Extra::TextDx) {
        const uint32_t count = p.le32();
        // There may be fewer advances than bytes of text, but not more; play() fills up the
        // missing ones.
        if (count > n || count > p.remaining() / 4)
          return fail(err::kInvalidData);
        r.dx.resize(count);
        for (int32_t& d : r.dx)
          d = static_cast<int32_t>(p.le32());
      }
      break;
    }
    case Extra::Dib: {
      const uint32_t n = p.le32();
      if (n > p.remaining())
        return fail(err::kInvalidData);
      const auto bytes = p.take(n);
      // Decoded here only as a test, so that a malformed picture fails the reading of the file.
      // The record keeps the packed bytes, and play() decodes them again.
      if (!Bitmap::fromPackedDib(bytes))
        return fail(err::kInvalidData);
      r.dib.assign(bytes.begin(), bytes.end());
      break;
    }
  }
  // The payload must be used up exactly; bytes left over are refused just like missing ones.
  if (!p.ok() || !p.atEnd())
    return fail(err::kInvalidData);
  return r;
}

}  // namespace

Metafile::Metafile() : m(std::make_unique<Recording>()) {}
Metafile::~Metafile() = default;
Metafile::Metafile(Metafile&&) noexcept = default;
Metafile& Metafile::operator=(Metafile&&) noexcept = default;

// This and the three accessors below need a recording: a Metafile that has been moved from holds a
// null m.
const Rect& Metafile::frame() const { return m->frame; }
int32_t Metafile::xDpi() const { return m->dpiX; }
int32_t Metafile::yDpi() const { return m->dpiY; }
size_t Metafile::recordCount() const { return m->records.size(); }

// The records are serialised first, since the header states their number and their total length in
// bytes.
std::vector<uint8_t> Metafile::write() const {
  std::vector<uint8_t> records;
  ByteWriter rw(records);
  for (const Record& r : m->records)
    writeRecord(rw, r);
  uint8_t header[kHeaderSize] = {};
  std::copy(std::begin(kMagic), std::end(kMagic), header);
  storeLe16(header + 4, kVersion);
  storeLe16(header + 6, kHeaderSize);
  // The order of these fields is the file format, and read() takes them in the same order.
  const uint32_t fields[] = {static_cast<uint32_t>(m->frame.left),     static_cast<uint32_t>(m->frame.top),
                             static_cast<uint32_t>(m->frame.right),    static_cast<uint32_t>(m->frame.bottom),
                             static_cast<uint32_t>(m->dpiX),           static_cast<uint32_t>(m->dpiY),
                             static_cast<uint32_t>(m->records.size()), static_cast<uint32_t>(records.size())};
  for (size_t i = 0; i < std::size(fields); ++i)
    storeLe32(header + 8 + 4 * i, fields[i]);
  std::vector<uint8_t> out(kHeaderSize + records.size());
  std::memcpy(out.data(), header, kHeaderSize);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!records.empty())
    std::memcpy(out.data() + kHeaderSize, records.data(), records.size());
  return out;
}

// Checks the whole header before reserving memory or reading a record, and fails as a whole on the
// first bad record, so no partial metafile comes out.
Result<Metafile> Metafile::read(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  const auto magic = in.take(4);
  const uint16_t version = in.le16();
  const uint16_t headerSize = in.le16();
  Rect frame;
  frame.left = static_cast<int32_t>(in.le32());
  frame.top = static_cast<int32_t>(in.le32());
  frame.right = static_cast<int32_t>(in.le32());
  frame.bottom = static_cast<int32_t>(in.le32());
  const uint32_t dpiX = in.le32(), dpiY = in.le32();
  const uint32_t count = in.le32(), recordBytes = in.le32();
  if (!in.ok() || !std::equal(magic.begin(), magic.end(), kMagic))
    return fail(err::kInvalidData);
  // Tested before the other fields, so that another version is reported as not supported and not
  // as damaged data.
  if (version != kVersion)
    return fail(err::kNotSupported);
  auto within = [](int32_t v) { return v > -kMaxFrame && v < kMaxFrame; };
  // headerSize is compared with the file size before it is subtracted, so the difference can't
  // wrap. A record takes at least 8 bytes, which ties count, and the reserve below, to the real
  // file size: 64 bytes with a 48-byte header need recordBytes 16 and allow at most 2 records.
  if (headerSize < kHeaderSize || headerSize > bytes.size() || frame.empty() || !within(frame.left) ||
      !within(frame.top) || !within(frame.right) || !within(frame.bottom) || dpiX < 1 || dpiY < 1 || dpiX > kMaxDpi ||
      dpiY > kMaxDpi || recordBytes != bytes.size() - headerSize || count > kMaxRecords || count > recordBytes / 8)
    return fail(err::kInvalidData);
  // A header longer than 48 bytes is accepted and its extra part skipped.
  in.seek(headerSize);
  Metafile mf;
  mf.m->frame = frame;
  mf.m->dpiX = static_cast<int32_t>(dpiX);
  mf.m->dpiY = static_cast<int32_t>(dpiY);
  mf.m->records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Result<Record> r = readRecord(in);
    if (!r)
      return fail(r.error());
    mf.m->records.push_back(std::move(*r));
  }
  // Bytes remaining after the last record mean that count and recordBytes disagree.
  if (!in.atEnd())
    return fail(err::kInvalidData);
  return mf;
}

Result<Metafile> Metafile::load(const std::filesystem::path& path) {
  Result<std::vector<uint8_t>> bytes = files::readAll(path);
  if (!bytes)
    return fail(bytes.error());
  return read(*bytes);
}

Result<void> Metafile::save(const std::filesystem::path& path) const {
  Result<files::File> file =
      files::open(path, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
  if (!file)
    return fail(file.error());
  return file->writeAll(write());
}

// --- recording ------------------------------------------------------------------------------------

Record& Dc::Impl::add(RecordType type, std::initializer_list<int32_t> values) {
  // Needs a live recording. The reference lasts only until the next record is added, as the vector
  // may then move its elements, so the variable parts have to be filled in at once.
  Record& r = recording->records.emplace_back();
  r.type = type;
  r.values.assign(values);
  return r;
}

// Three answers: false for fewer than two points, true when the call was recorded, and nullopt
// when nothing records and the caller has to draw.
std::optional<bool> Dc::Impl::pointsCall(RecordType type, std::span<const Point> points) {
  if (points.size() < 2)
    return false;
  if (!recording)
    return std::nullopt;
  add(type, {}).points.assign(points.begin(), points.end());
  // Right and bottom edges lie outside a Rect, so a point is passed as a rectangle one unit wide
  // and high; with equal edges it would be empty.
  for (const Point& p : points)
    touch(surfaceRect(p.x, p.y, p.x + 1, p.y + 1));
  return true;
}

std::unique_ptr<MetafileDc> MetafileDc::create(const Dc* reference, const Rect* frame) {
  auto impl = std::make_unique<Impl>();
  impl->technology = caps::kMetafile;
  impl->dpiX = reference ? reference->getDeviceCaps(caps::kLogPixelsX) : 96;
  impl->dpiY = reference ? reference->getDeviceCaps(caps::kLogPixelsY) : 96;
  // Keeps the resolution within what read() accepts and above zero, since close() divides by it.
  impl->dpiX = std::clamp(impl->dpiX, 1, kMaxDpi);
  impl->dpiY = std::clamp(impl->dpiY, 1, kMaxDpi);
  impl->recording = std::make_unique<Recording>();
  impl->recording->dpiX = impl->dpiX;
  impl->recording->dpiY = impl->dpiY;
  const int32_t limit = 1 << 22;
  if (frame && !frame->empty()) {
    impl->recording->frame = *frame;
    // 2540 units of 0.01 mm make an inch: a frame edge at 21000 and 96 dpi is 21000 * 96 / 2540 =
    // 793 pixels. The product is formed in 64 bits because large frames overflow 32.
    const Rect px{int32_t(int64_t(frame->left) * impl->dpiX / 2540), int32_t(int64_t(frame->top) * impl->dpiY / 2540),
                  int32_t(int64_t(frame->right) * impl->dpiX / 2540),
                  int32_t(int64_t(frame->bottom) * impl->dpiY / 2540)};
    impl->surfaceWidth = std::clamp(px.width(), 1, limit);
    impl->surfaceHeight = std::clamp(px.height(), 1, limit);
  } else {
    // Without a usable frame, close() works one out from the bounds gathered while recording.
    impl->recordingBounds = true;
    impl->surfaceWidth = reference ? reference->getDeviceCaps(caps::kHorzRes) : 1;
    impl->surfaceHeight = reference ? reference->getDeviceCaps(caps::kVertRes) : 1;
  }
  // Reaches as far left of and above the origin as right of and below it, so negative coordinates
  // are covered too.
  impl->area = {-limit, -limit, limit, limit};
  // The inherited constructor is protected, so make_unique can't call it.
  return std::unique_ptr<MetafileDc>(new MetafileDc(std::move(impl)));
}

MetafileDc::~MetafileDc() = default;

// Hands the recording over to the result. The context then has none, so a second call returns an
// empty Metafile.
Metafile MetafileDc::close() {
  Metafile mf;
  if (!m->recording)
    return mf;
  if (m->recordingBounds) {
    // With nothing drawn, one pixel stands in, because read() refuses an empty frame.
    const Rect b = m->haveBounds ? m->bounds : Rect{0, 0, 1, 1};
    // Right and bottom are rounded up so that the last pixel stays inside the frame. At 96 dpi,
    // pixels 10 to 20 give 25400 / 96 = 264 on the left and (50800 + 95) / 96 = 530 on the right.
    m->recording->frame = {int32_t(int64_t(b.left) * 2540 / m->dpiX), int32_t(int64_t(b.top) * 2540 / m->dpiY),
                           int32_t((int64_t(b.right) * 2540 + m->dpiX - 1) / m->dpiX),
                           int32_t((int64_t(b.bottom) * 2540 + m->dpiY - 1) / m->dpiY)};
  }
  mf.m = std::move(m->recording);
  return mf;
}

// --- playback -------------------------------------------------------------------------------------

bool Dc::playMetafile(const Metafile& metafile, const Rect& rect) { return play(metafile, &rect); }

// Without a rectangle the scale is 1 and the offset 0, whatever mapping this context has set.
bool Dc::playMetafile(const Metafile& metafile) { return play(metafile, nullptr); }

// Saves the context's state, runs the records through the public drawing calls under an outer
// transform, then puts the state back. The result is false if playback can't start or a text call
// fails; failures of other records don't show in it.
bool Dc::play(const Metafile& metafile, const Rect* rect) {
  if (m->recording || !metafile.m)
    return false;
  const Recording& rec = *metafile.m;
  // These defaults map 0..1 onto 0..1, which makes the transform below the identity when there is
  // no rectangle.
  double dl = 0, dt = 0, dr = 1, db = 1;
  double fl = 0, ft = 0, fr = 1, fb = 1;
  if (rect != nullptr) {
    // Uses the caller's mapping, so it has to come before the state is replaced below.
    m->point(rect->left, rect->top, &dl, &dt);
    m->point(rect->right, rect->bottom, &dr, &db);
    fl = rec.frame.left * double(rec.dpiX) / 2540, ft = rec.frame.top * double(rec.dpiY) / 2540;
    fr = rec.frame.right * double(rec.dpiX) / 2540, fb = rec.frame.bottom * double(rec.dpiY) / 2540;
    // An empty frame would make the scale below divide by zero.
    if (fr <= fl || fb <= ft)
      return false;
  }
  const int level = saveDc();
  const int outerPlayDepth = m->playDepth;
  // The records start from default pens, fonts, colours and mapping, not from what the caller had
  // selected; of the caller's state only the clipping is carried over.
  DcState fresh;
  fresh.clipped = m->s.clipped;
  fresh.clip = m->s.clip;
  const bool entryClipped = fresh.clipped;
  const std::vector<Rect> entryClip = fresh.clip;
  // Maps the recording's pixels to the target's. Frame pixels 96..192 into device 10..202 give sx
  // = 192 / 96 = 2 and ox = 10 - 96 * 2 = -182, so pixel 96 lands on 10.
  fresh.outer.sx = (dr - dl) / (fr - fl);
  fresh.outer.sy = (db - dt) / (fb - ft);
  fresh.outer.ox = dl - fl * fresh.outer.sx;
  fresh.outer.oy = dt - ft * fresh.outer.sy;
  m->s = fresh;
  // A realised font belongs to one device scale, and the scale has just changed.
  m->fontStale = true;
  m->playDepth = level;
  bool ok = true;
  for (const Record& r : rec.records) {
    const std::vector<int32_t>& v = r.values;
    switch (r.type) {
      case RecordType::SaveDc:
        saveDc();
        break;
      case RecordType::RestoreDc:
        // Levels are relative, since the target's stack may already be deeper than the recording's
        // was. A value that isn't negative goes back one level.
        restoreDc(v[0] < 0 ? v[0] : -1);
        break;
      case RecordType::SetMapMode:
        setMapMode(v[0]);
        break;
      case RecordType::SetWindowOrg:
        setWindowOrg(v[0], v[1]);
        break;
      case RecordType::SetWindowExt:
        setWindowExt(v[0], v[1]);
        break;
      case RecordType::SetViewportOrg:
        setViewportOrg(v[0], v[1]);
        break;
      case RecordType::SetViewportExt:
        setViewportExt(v[0], v[1]);
        break;
      case RecordType::SetTextColor:
        setTextColor(uint32_t(v[0]));
        break;
      case RecordType::SetBkColor:
        setBkColor(uint32_t(v[0]));
        break;
      case RecordType::SetBkMode:
        setBkMode(v[0]);
        break;
      case RecordType::SetRop2:
        setRop2(v[0]);
        break;
      case RecordType::SetTextAlign:
        setTextAlign(uint32_t(v[0]));
        break;
      case RecordType::SetStretchBltMode:
        setStretchBltMode(v[0]);
        break;
      case RecordType::SetPolyFillMode:
        setPolyFillMode(v[0]);
        break;
      case RecordType::SelectPen:
        selectPen({uint32_t(v[0]), v[1], uint32_t(v[2])});
        break;
      case RecordType::SelectBrush:
        selectBrush({uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2])});
        break;
      case RecordType::SelectFont: {
        LogFont f;
        f.height = v[0];
        f.width = v[1];
        f.escapement = v[2];
        f.orientation = v[3];
        f.weight = v[4];
        // The last two values pack four byte fields each, lowest byte first: 0x00000101 in v[5]
        // sets italic and underline to 1.
        uint8_t a[4], b[4];
        storeLe32(a, uint32_t(v[5]));
        storeLe32(b, uint32_t(v[6]));
        f.italic = a[0];
        f.underline = a[1];
        f.strikeOut = a[2];
        f.charSet = a[3];
        f.outPrecision = b[0];
        f.clipPrecision = b[1];
        f.quality = b[2];
        f.pitchAndFamily = b[3];
        // faceName starts zeroed, so copying at most 31 bytes leaves it terminated.
        std::copy_n(r.text.data(), std::min<size_t>(r.text.size(), 31), f.faceName);
        selectFont(f);
        break;
      }
      case RecordType::MoveTo:
        moveTo(v[0], v[1]);
        break;
      case RecordType::LineTo:
        lineTo(v[0], v[1]);
        break;
      case RecordType::Polyline:
        polyline(r.points);
        break;
      case RecordType::Polygon:
        polygon(r.points);
        break;
      case RecordType::Rectangle:
        rectangle(v[0], v[1], v[2], v[3]);
        break;
      case RecordType::RoundRect:
        roundRect(v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      case RecordType::Ellipse:
        ellipse(v[0], v[1], v[2], v[3]);
        break;
      case RecordType::FillRect:
        fillRect({v[0], v[1], v[2], v[3]}, {uint32_t(v[4]), uint32_t(v[5]), uint32_t(v[6])});
        break;
      case RecordType::PatBlt:
        patBlt(v[0], v[1], v[2], v[3], uint32_t(v[4]));
        break;
      case RecordType::SetPixel:
        setPixel(v[0], v[1], uint32_t(v[2]));
        break;
      case RecordType::ExtTextOut: {
        const Rect clip{v[4], v[5], v[6], v[7]};
        // Advances missing at the end (text of more bytes than characters) count as 0.
        std::vector<int32_t> dx(std::max(r.dx.size(), r.text.size()), 0);
        std::copy(r.dx.begin(), r.dx.end(), dx.begin());
        // The recorded advances are passed so that the spacing doesn't depend on the font found
        // here. The call stands left of && so that text is still drawn after an earlier failure.
        ok = extTextOut(v[0], v[1], uint32_t(v[2]), v[3] ? &clip : nullptr, r.text, dx.data()) && ok;
        break;
      }
      case RecordType::StretchDib: {
        Result<Bitmap> dib = Bitmap::fromPackedDib(r.dib);
        if (dib)
          stretchDiBits(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], *dib, uint32_t(v[8]));
        break;
      }
      case RecordType::IntersectClipRect:
        intersectClipRect(v[0], v[1], v[2], v[3]);
        break;
      case RecordType::ExcludeClipRect:
        excludeClipRect(v[0], v[1], v[2], v[3]);
        break;
      case RecordType::SelectClipRect: {
        // Inside a playback the region of the target at its start is the whole of it.
        m->s.clipped = entryClipped;
        m->s.clip = entryClip;
        // Zero means the recording removed its region, which leaves the target's entry region in
        // force.
        if (v[0]) {
          // Recorded in the recording device's pixels, so only the outer transform applies, not
          // the mapping mode in force.
          Rect device{v[1], v[2], v[3], v[4]};
          const Xform& o = m->s.outer;
          double ax = o.ox + o.sx * device.left, ay = o.oy + o.sy * device.top;
          double bx = o.ox + o.sx * device.right, by = o.oy + o.sy * device.bottom;
          const Xform saved = m->s.outer;
          // As a logical rectangle under the identity mapping.
          const DcState keep = m->s;
          m->s.windowOrg = m->s.viewportOrg = {};
          m->s.windowExt = m->s.viewportExt = {1, 1};
          m->s.outer = {};
          const auto clampCoordinate = [](double d) {
            // Rounds to the nearest pixel, halves upwards (10.5 gives 11, -0.5 gives 0), and
            // limits the value so that the conversion to int32_t is defined.
            return static_cast<int32_t>(std::clamp(std::floor(d + 0.5), -double(1 << 22), double(1 << 22)));
          };
          // Under a mirroring transform the corners change sides; min and max put them back in
          // order.
          intersectClipRect(clampCoordinate(std::min(ax, bx)), clampCoordinate(std::min(ay, by)),
                            clampCoordinate(std::max(ax, bx)), clampCoordinate(std::max(ay, by)));
          // Taken out before the state is put back, because `keep` still holds the region from
          // before the intersection.
          const std::vector<Rect> clip = m->s.clip;
          m->s = keep;
          m->s.outer = saved;
          m->s.clipped = true;
          m->s.clip = clip;
        }
        break;
      }
    }
  }
  m->playDepth = outerPlayDepth;
  // With level 3 the entry state is stack[2], and the stack shrinks to two entries. This also
  // drops levels that the recording saved and never restored. The copy must come before the
  // resize, which destroys that entry.
  m->s = m->stack[size_t(level - 1)];
  m->stack.resize(size_t(level - 1));
  m->fontStale = true;
  return ok;
}

}  // namespace plat::gdi
