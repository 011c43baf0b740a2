// The TWAIN data source of device family KB (svtwainkb.ds in the machine's TWAIN folder): the
// source shell over KBUSD, named by its device's scanner source ("SV-5100-Twain"). It makes the driver object with
// CreateUSD and negotiates, scans and reads through its escapes: capabilities of the driver's table as TWAIN containers
// (each container an application sets checked for its type, item type, count and range first), the image layout as the
// table's frame, native and memory transfers of the pages of the flatbed or the document feeder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kbui.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/sti.h"
#include "plat/twain.h"
#include "plat/ui_model.h"
#include "plat/window.h"

namespace {

using namespace plat::twain;
using plat::com::HRESULT;
using plat::com::S_OK;

// Implements a TWAIN data source as a state machine over one process-wide session. DS_Entry hands
// control and image triplets to two dispatchers, which share that session with the helpers below
// them. Opening loads the driver library and creates its device object; capabilities and layout
// are then negotiated, enabling posts a message that the event triplet turns into a TWAIN event,
// and a transfer follows. The first query about the page fixes its geometry with the driver, the
// first transfer starts the scan, and ending the page clears both so that the next one is prepared
// afresh. Failures leave a condition code for the status triplet.
constexpr plat::UINT kXferReadyMessage = plat::wm::kUser + 0x3A1;
// Both messages are posted to the application's window when the source is enabled, and recognised
// again under DAT_EVENT; the two places must agree on the numbers.
constexpr plat::UINT kCloseRequestMessage = plat::wm::kUser + 0x3A2;
constexpr char kPanelsLibrary[] = "KBUI.DLL";
constexpr char kDriverLibrary[] = "KBUSD.DLL";
// The blanks are part of the name: it goes unchanged, with its terminator, to CreateUSD and to the
// panels.
constexpr char kProductName[] = "QX-KB           ";

// Escapes of the driver.
constexpr uint32_t kEscMakeTable = 0x1002, kEscContainer = 0x1007, kEscSet = 0x1008, kEscImageInfo = 0x1009,
                   kEscAdfReady = 0x100C, kEscAdfMode = 0x100E, kEscScan = 0x1016, kEscEndScan = 0x1017,
                   kEscSetWindow = 0x1018, kEscRead = 0x1019, kEscBufferStatus = 0x101A;
// The scan frame's id in the driver's table. preparePage writes it as four words: left, top, right
// and bottom in dots.
constexpr uint32_t kFrameId = 0x1114;
// The type word decides what the following words mean. One value: current, default. Range:
// minimum, maximum, step, default, current. Enumeration: count, current, default, with the items
// from byte 24 on.
constexpr uint32_t kDriverOneValue = 0, kDriverFrame = 1, kDriverRange = 2, kDriverEnumeration = 3;
// The preferred strip of a memory transfer; the native transfer reads eight times as many rows at
// once.
constexpr uint32_t kStripRows = 64;
constexpr uint32_t kMaxPolls = 3000;           // 100 ms each: five minutes for one read
constexpr double kGlassLength = 7020 / 600.0;  // inches

// How a capability of the driver's table reads as TWAIN: its item type and the scale between the
// driver's numbers and the protocol's.
enum class Scale : uint8_t { Plain, Bool, Fix32, Dots, Percent };
struct CapRow {
  TW_UINT16 id;
  TW_UINT16 itemType;
  Scale scale;
};
// A row here does two things: it sends the capability to the driver instead of sourceCapability,
// and it adds the id to the CAP_SUPPORTEDCAPS answer.
constexpr CapRow kCaps[] = {
    {CAP_AUTOFEED, TWTY_BOOL, Scale::Bool},
    {0x100D, TWTY_BOOL, Scale::Bool},  // CAP_PAPERDETECTABLE
    {0x100F, TWTY_BOOL, Scale::Bool},  // CAP_DEVICEONLINE
    {CAP_FEEDERENABLED, TWTY_BOOL, Scale::Bool},
    {CAP_FEEDERLOADED, TWTY_BOOL, Scale::Bool},
    {0x100E, TWTY_BOOL, Scale::Bool},      // CAP_UICONTROLLABLE
    {0x1013, TWTY_BOOL, Scale::Bool},      // CAP_DUPLEXENABLED
    {0x1100, TWTY_BOOL, Scale::Bool},      // ICAP_AUTOBRIGHT
    {0x1101, TWTY_FIX32, Scale::Percent},  // ICAP_BRIGHTNESS
    {0x1103, TWTY_FIX32, Scale::Percent},  // ICAP_CONTRAST
    {0x111F, TWTY_UINT16, Scale::Plain},   // ICAP_PIXELFLAVOR
    {ICAP_PIXELTYPE, TWTY_UINT16, Scale::Plain},
    {0x1123, TWTY_FIX32, Scale::Fix32},  // ICAP_THRESHOLD
    {ICAP_XRESOLUTION, TWTY_FIX32, Scale::Fix32},
    {ICAP_YRESOLUTION, TWTY_FIX32, Scale::Fix32},
    {ICAP_XNATIVERESOLUTION, TWTY_FIX32, Scale::Fix32},
    {0x1117, TWTY_FIX32, Scale::Fix32},  // ICAP_YNATIVERESOLUTION
    {ICAP_PHYSICALWIDTH, TWTY_FIX32, Scale::Dots},
    {ICAP_PHYSICALHEIGHT, TWTY_FIX32, Scale::Dots},
};

// A null result means that the driver's table has no part in this capability, and the source
// answers for itself.
const CapRow* capRow(TW_UINT16 id) {
  for (const CapRow& r : kCaps)
    if (r.id == id)
      return &r;
  return nullptr;
}

// The driver's number as a TWAIN item, and back (nullopt: not a value the driver can hold).
TW_UINT32 toItem(const CapRow& r, uint32_t v) {
  switch (r.scale) {
    case Scale::Plain:
    case Scale::Bool:
      return v;
    case Scale::Fix32:
      // The driver keeps whole numbers here, so the fraction is left at zero.
      return fix32Item(TW_INT16(v));
    case Scale::Dots: {
      // The driver counts in 1/600 inch: 5100 becomes 8.5 inches.
      const TW_FIX32 f = fix32FromDouble(v / 600.0);
      return fix32Item(f.Whole, f.Frac);
    }
    case Scale::Percent:  // 0..100 as -1000..1000
      // 50 becomes 0 and 75 becomes 500. The cast to int comes first because values under 50 give
      // a negative result.
      return fix32Item(TW_INT16(int(v) * 20 - 1000));
  }
  return v;
}

std::optional<uint32_t> fromItem(const CapRow& r, TW_UINT32 item) {
  // Computed for any item, but used just by the three scales whose items are fixed-point numbers.
  const double d = fix32ToDouble(fix32FromItem(item));
  switch (r.scale) {
    case Scale::Plain:
      return item;
    case Scale::Bool:
      if (item > 1)
        return std::nullopt;
      return item;
    case Scale::Fix32:
      // The upper half of the item is the fraction, so 300 passes and 300.5 is refused rather than
      // rounded.
      if ((item >> 16) != 0 || d < 0)
        return std::nullopt;  // a whole number the driver can keep
      return uint32_t(d);
    case Scale::Dots:
      if (d < 0)
        return std::nullopt;
      // Rounding is needed because a 16-bit fraction seldom holds a multiple of 1/600 exactly;
      // truncation could lose a dot on the way back.
      return uint32_t(std::lround(d * 600));
    case Scale::Percent:
      if (d < -1000 || d > 1000)
        return std::nullopt;
      // The inverse of toItem, to the nearest step: 500 gives 75, and 505 gives 75 as well.
      return uint32_t(std::lround((d + 1000) / 20));
  }
  return std::nullopt;
}

// The state of the one open source. MSG_OPENDS replaces it with a fresh object, so nothing
// negotiated earlier survives a reopening.
struct Session {
  bool open = false;
  bool enabled = false;
  plat::HMODULE library = nullptr;
  plat::sti::IStiUSD* driver = nullptr;
  // Points into the driver library, so it must be called before that library is freed.
  void (*deleteUsd)(plat::sti::IStiUSD*) = nullptr;
  // -1 asks for as many pages as there are; otherwise it is a positive count.
  TW_INT16 xferCount = -1;
  TW_UINT16 mech = TWSX_NATIVE;
  // Valid while frameSet is true; without it the default frame applies.
  TW_FRAME frame{};
  bool frameSet = false;
  // Pages still to be transferred, the current one included; 0xFFFF stands for an unknown number.
  TW_UINT16 pending = 0;
  // The reason for the latest failure, kept until DAT_STATUS reads it and sets it back to success.
  TW_UINT16 condition = TWCC_SUCCESS;
  std::string fileName;  // of file transfers, as the application named it
  // The page under way: its layout as the device sends it and the rows read so far.
  bool pageReady = false, scanning = false;
  uint32_t width = 0, height = 0, bitsPerPixel = 0, rowBytes = 0, rowsSent = 0;
  uint32_t dpiX = 0, dpiY = 0;
  TW_UINT16 pixelType = TWPT_RGB;
  std::vector<uint8_t> strip;
};

Session& session() {
  static Session s;
  return s;
}

// Records the reason and gives back the failure code in one step, so that a caller can return its
// result directly. A caller that passes on a failure already recorded must not call it again with
// another code.
TW_UINT16 fail(TW_UINT16 cc) {
  session().condition = cc;
  return TWRC_FAILURE;
}

// The one way to the driver's escapes. Without a driver object, or with any result other than
// S_OK, it returns false, so callers need no check of their own for an open driver. The driver is
// given a place for the byte count even when the caller wants none.
bool escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual = nullptr) {
  uint32_t spare = 0;
  return session().driver && session().driver->Escape(code, in, inSize, out, outSize, actual ? actual : &spare) == S_OK;
}

// The driver's container of a capability: type word and the words after it.
struct DriverContainer {
  uint32_t type = 0;
  uint32_t w[5] = {};
  std::vector<uint32_t> items;
};

std::optional<DriverContainer> driverContainer(uint32_t id) {
  uint8_t in[4];
  plat::storeLe32(in, id);
  // Room for the 24-byte head and up to 64 items.
  std::vector<uint8_t> out(24 + 4 * 64);
  uint32_t actual = 0;
  // A reply shorter than the head, or one claiming more than the buffer holds, is treated as no
  // container.
  if (!escape(kEscContainer, in, 4, out.data(), uint32_t(out.size()), &actual) || actual < 24 || actual > out.size())
    return std::nullopt;
  DriverContainer c;
  c.type = plat::loadLe32(out.data());
  for (size_t i = 0; i < 5; ++i)
    c.w[i] = plat::loadLe32(out.data() + 4 + 4 * i);
  if (c.type == kDriverEnumeration) {
    // The driver's count is limited by the bytes it really returned: a count of 5 in a reply of 36
    // bytes yields 3 items.
    const uint32_t count = std::min<uint32_t>(c.w[0], (actual - 24) / 4);
    for (uint32_t i = 0; i < count; ++i)
      c.items.push_back(plat::loadLe32(out.data() + 24 + 4 * i));
  }
  return c;
}

// Sends 16 bytes whatever the number of words: missing words go as zero and those beyond the
// fourth are dropped. The values are the driver's own numbers, so TWAIN items must pass through
// fromItem first.
bool driverSet(uint32_t id, std::span<const uint32_t> words) {
  uint8_t in[4], value[16] = {};
  plat::storeLe32(in, id);
  for (size_t i = 0; i < words.size() && i < 4; ++i)
    plat::storeLe32(value + 4 * i, words[i]);
  return escape(kEscSet, in, 4, value, sizeof value);
}

// The position of the current value differs by container type. A frame has no single current value
// and gives nullopt, as a failed query does; callers then use their own fallback.
std::optional<uint32_t> driverCurrent(uint32_t id) {
  auto c = driverContainer(id);
  if (!c || c->type == kDriverFrame)
    return std::nullopt;
  return c->type == kDriverOneValue ? c->w[0] : c->type == kDriverRange ? c->w[4] : c->w[1];
}

// --- Capabilities ---

TW_UINT16 answer(TW_CAPABILITY* cap, const Container& c) {
  cap->ConType = c.conType;
  cap->hContainer = allocContainer(c);
  return cap->hContainer ? TWRC_SUCCESS : fail(TWCC_LOWMEMORY);
}

// The six capabilities answered by the source itself, followed by those of the driver's table.
std::vector<TW_UINT32> supportedCaps() {
  std::vector<TW_UINT32> ids = {CAP_XFERCOUNT,        ICAP_XFERMECH,  ICAP_UNITS,
                                ICAP_IMAGEFILEFORMAT, CAP_INDICATORS, CAP_SUPPORTEDCAPS};
  for (const CapRow& r : kCaps)
    ids.push_back(r.id);
  return ids;
}

// Handles the capabilities that live in the session or are fixed. MSG_RESET shares the answering
// path with the queries, so the application gets the restored value back in the same call.
TW_UINT16 sourceCapability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  Session& s = session();
  const bool get = msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT;
  switch (cap->Cap) {
    case CAP_SUPPORTEDCAPS:
      if (!get)
        return fail(TWCC_BADVALUE);
      return answer(cap, array(TWTY_UINT16, supportedCaps()));
    case ICAP_UNITS:
      if (msg == MSG_SET) {
        auto in = readContainer(*cap);
        // Inches are the sole unit, because the frames and resolutions in this source are computed
        // in inches.
        if (!in || in->conType != TWON_ONEVALUE || in->itemType != TWTY_UINT16 || in->items[0] != TWUN_INCHES)
          return fail(TWCC_BADVALUE);
        return TWRC_SUCCESS;
      }
      // The literal 0 is TWUN_INCHES.
      return answer(cap, msg == MSG_GET ? enumeration(TWTY_UINT16, {TWUN_INCHES}, 0, 0) : oneValue(TWTY_UINT16, 0));
    case CAP_XFERCOUNT: {
      if (msg == MSG_SET) {
        auto in = readContainer(*cap);
        if (!in || in->conType != TWON_ONEVALUE || in->itemType != TWTY_INT16)
          return fail(TWCC_BADVALUE);
        // A one-value item is 32 bits wide and the count sits in its low half, so 0xFFFF reads as
        // -1. Zero pages and counts below -1 are refused.
        const auto v = TW_INT16(in->items[0] & 0xFFFF);
        if (v == 0 || v < -1)
          return fail(TWCC_BADVALUE);
        s.xferCount = v;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_RESET)
        s.xferCount = -1;
      const TW_INT16 v = msg == MSG_GETDEFAULT ? TW_INT16(-1) : s.xferCount;
      // Going through the unsigned 16-bit type keeps -1 as 0x0000FFFF instead of spreading its
      // sign over the upper half of the item.
      return answer(cap, oneValue(TWTY_INT16, TW_UINT16(v)));
    }
    case ICAP_XFERMECH: {
      if (msg == MSG_SET) {
        auto in = readContainer(*cap);
        if (!in || in->conType != TWON_ONEVALUE || in->itemType != TWTY_UINT16 ||
            (in->items[0] != TWSX_NATIVE && in->items[0] != TWSX_MEMORY && in->items[0] != TWSX_FILE))
          return fail(TWCC_BADVALUE);
        // imageGroup accepts just the transfer triplet that matches this choice.
        s.mech = TW_UINT16(in->items[0]);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_RESET)
        s.mech = TWSX_NATIVE;
      const TW_UINT32 current = msg == MSG_GETDEFAULT ? TWSX_NATIVE : s.mech;
      // The current entry is passed as an index. The list is ordered native, file, memory so that
      // each constant equals its own position: memory is 2 and stands third. Reordering the list
      // would report the wrong mechanism.
      if (msg == MSG_GET || msg == MSG_RESET)
        return answer(cap, enumeration(TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, current, 0));
      return answer(cap, oneValue(TWTY_UINT16, current));
    }
    case CAP_INDICATORS:  // the source shows no progress of its own either way
      if (msg == MSG_SET) {
        auto in = readContainer(*cap);
        if (!in || in->conType != TWON_ONEVALUE || in->itemType != TWTY_BOOL || in->items[0] > 1)
          return fail(TWCC_BADVALUE);
        return TWRC_SUCCESS;
      }
      return answer(cap, oneValue(TWTY_BOOL, 1));
    case ICAP_IMAGEFILEFORMAT:  // files are bitmaps
      if (msg == MSG_SET) {
        auto in = readContainer(*cap);
        if (!in || in->conType != TWON_ONEVALUE || in->itemType != TWTY_UINT16 || in->items[0] != TWFF_BMP)
          return fail(TWCC_BADVALUE);
        return TWRC_SUCCESS;
      }
      return answer(cap, msg == MSG_GET ? enumeration(TWTY_UINT16, {TWFF_BMP}, 0, 0) : oneValue(TWTY_UINT16, TWFF_BMP));
    default:
      return fail(TWCC_BADCAP);
  }
}

// Reads the driver's container first and answers from that copy, with words converted by the row's
// scale. A set or reset goes back to the driver as a plain number.
TW_UINT16 driverCapability(TW_UINT16 msg, TW_CAPABILITY* cap, const CapRow& row) {
  auto c = driverContainer(row.id);
  if (!c)
    return fail(TWCC_BADCAP);
  auto current = [&] { return c->type == kDriverOneValue ? c->w[0] : c->type == kDriverRange ? c->w[4] : c->w[1]; };
  // Mirrors current with the default's positions: word 1 for one value, word 3 for a range, word 2
  // for an enumeration.
  auto dflt = [&] { return c->type == kDriverOneValue ? c->w[1] : c->type == kDriverRange ? c->w[3] : c->w[2]; };
  switch (msg) {
    case MSG_GET: {
      if (c->type == kDriverRange) {
        // A step is a distance, so the percent scale applies its factor without its offset: a step
        // of 1 becomes 20, whereas toItem would turn it into -980.
        const uint32_t step = row.scale == Scale::Percent ? c->w[2] * 20 : c->w[2];
        return answer(cap, range(row.itemType, toItem(row, c->w[0]), toItem(row, c->w[1]),
                                 row.itemType == TWTY_FIX32 ? fix32Item(TW_INT16(step)) : step, toItem(row, c->w[3]),
                                 toItem(row, c->w[4])));
      }
      // An enumeration without items falls through to the plain current value.
      if (c->type == kDriverEnumeration && !c->items.empty()) {
        std::vector<TW_UINT32> items;
        TW_UINT32 cur = 0, def = 0;
        for (size_t i = 0; i < c->items.size(); ++i) {
          // Skipping repeats shifts later positions, so the current and default indexes count the
          // kept items. For 75, 150, 150, 300 with 300 current, the index is 2, not 3.
          if (std::find(items.begin(), items.end(), toItem(row, c->items[i])) != items.end())
            continue;  // the driver lists some items twice
          if (c->items[i] == c->w[1])
            cur = TW_UINT32(items.size());
          if (c->items[i] == c->w[2])
            def = TW_UINT32(items.size());
          items.push_back(toItem(row, c->items[i]));
        }
        return answer(cap, enumeration(row.itemType, items, cur, def));
      }
      return answer(cap, oneValue(row.itemType, toItem(row, current())));
    }
    case MSG_GETCURRENT:
      return answer(cap, oneValue(row.itemType, toItem(row, current())));
    case MSG_GETDEFAULT:
      return answer(cap, oneValue(row.itemType, toItem(row, dflt())));
    case MSG_RESET:
    case MSG_SET: {
      // A reset is a set to the driver's default; MSG_SET replaces the value below.
      uint32_t value = dflt();
      if (msg == MSG_SET) {
        // What an application hands in is checked before the driver sees it: a readable
        // container of one value of the capability's item type, holding a value the driver can
        // keep.
        auto in = readContainer(*cap);
        if (!in || in->conType != TWON_ONEVALUE || in->itemType != row.itemType || in->items.size() != 1)
          return fail(TWCC_BADVALUE);
        auto v = fromItem(row, in->items[0]);
        if (!v)
          return fail(TWCC_BADVALUE);
        value = *v;
      }
      const uint32_t words[1] = {value};
      if (!driverSet(row.id, words))
        return fail(TWCC_BADVALUE);  // out of range, not an item, impossible now or read-only
      // The container is fetched again, because the copy read above still shows the value from
      // before the reset.
      if (msg == MSG_RESET)
        return driverCapability(MSG_GET, cap, row);
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

// Settings can change just while the source is not enabled, since later steps rely on them.
// Queries stay allowed throughout.
TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  if ((msg == MSG_SET || msg == MSG_RESET) && session().enabled)
    return fail(TWCC_SEQERROR);
  if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && msg != MSG_SET && msg != MSG_RESET)
    return fail(TWCC_BADPROTOCOL);
  if (const CapRow* r = capRow(cap->Cap))
    return driverCapability(msg, cap, *r);
  return sourceCapability(msg, cap);
}

// --- The page ---

uint32_t resolution(TW_UINT16 id) { return driverCurrent(id).value_or(75); }

TW_FRAME physicalFrame() {
  // The fallbacks are the glass in 1/600 inch: 5100 by 7020 is 8.5 by 11.7 inches.
  const double w = driverCurrent(ICAP_PHYSICALWIDTH).value_or(5100) / 600.0;
  const double h = driverCurrent(ICAP_PHYSICALHEIGHT).value_or(7020) / 600.0;
  return TW_FRAME{{0, 0}, {0, 0}, fix32FromDouble(w), fix32FromDouble(h)};
}

// The page an application gets without a layout of its own: the glass, also from the feeder
// (whose longest sheet would be a page of a metre).
TW_FRAME defaultFrame() {
  TW_FRAME f = physicalFrame();
  if (fix32ToDouble(f.Bottom) > kGlassLength)
    f.Bottom = fix32FromDouble(kGlassLength);
  return f;
}

// A failed query counts as no feeder, which leads to the flatbed and a single page.
bool feederOn() { return driverCurrent(CAP_FEEDERENABLED).value_or(0) == 1; }

// The window of the page: the layout's frame into the driver's table, the scan parameter record
// from the image information, the feeder or flatbed chosen, SET WINDOW, and the layout the
// device will send as its buffer status reports it.
bool preparePage() {
  // Repeated calls return at once while pageReady stands, so image information, buffer setup and
  // the start of the scan can ask for it in any order and see one geometry. The session is filled
  // in after the last escape has succeeded; a failure leaves pageReady false, and the next call
  // starts over.
  Session& s = session();
  if (s.pageReady)
    return true;
  const uint32_t xres = resolution(ICAP_XRESOLUTION), yres = resolution(ICAP_YRESOLUTION);
  const TW_FRAME f = s.frameSet ? s.frame : defaultFrame();
  // Inches times resolution: a right edge of 8.5 inches at 300 dpi becomes dot 2550.
  const uint32_t frameDots[4] = {
      uint32_t(std::lround(fix32ToDouble(f.Left) * xres)), uint32_t(std::lround(fix32ToDouble(f.Top) * yres)),
      uint32_t(std::lround(fix32ToDouble(f.Right) * xres)), uint32_t(std::lround(fix32ToDouble(f.Bottom) * yres))};
  uint8_t frameId[4];
  plat::storeLe32(frameId, kFrameId);
  uint8_t frameWords[16];
  for (size_t i = 0; i < 4; ++i)
    plat::storeLe32(frameWords + 4 * i, frameDots[i]);
  if (!escape(kEscSet, frameId, 4, frameWords, sizeof frameWords))
    return false;
  uint8_t info[44] = {};
  if (!escape(kEscImageInfo, nullptr, 0, info, sizeof info))
    return false;
  // From here on the window is the one the driver reports, not the one asked for above.
  const uint32_t left = plat::loadLe32(info + 0), top = plat::loadLe32(info + 4), right = plat::loadLe32(info + 8),
                 bottom = plat::loadLe32(info + 12);
  const uint32_t dx = plat::loadLe32(info + 16), dy = plat::loadLe32(info + 20);
  const uint8_t pixelType = info[24], bits = info[25];
  // The record below holds these numbers in 16 bits, so larger ones would be cut. The ordering
  // test also keeps width and height from being zero or wrapping.
  if (right <= left || bottom <= top || dx == 0 || dy == 0 || dx > 0xFFFF || dy > 0xFFFF || right > 0xFFFF ||
      bottom > 0xFFFF)
    return false;
  const bool feeder = feederOn();
  std::vector<uint8_t> rec(68);
  plat::storeLe16(rec.data() + 0, uint16_t(dx));
  plat::storeLe16(rec.data() + 2, uint16_t(dy));
  plat::storeLe16(rec.data() + 4, uint16_t(left));
  plat::storeLe16(rec.data() + 6, uint16_t(top));
  plat::storeLe16(rec.data() + 8, uint16_t(right - left));
  plat::storeLe16(rec.data() + 10, uint16_t(bottom - top));
  // These settings are one byte wide and use the driver's own scale, where 50 is the middle of
  // brightness and contrast. A capability the driver does not give takes the fallback.
  rec[12] = uint8_t(driverCurrent(0x1101).value_or(50));
  rec[13] = uint8_t(driverCurrent(0x1123).value_or(128));
  rec[14] = uint8_t(driverCurrent(0x1103).value_or(50));
  rec[15] = uint8_t(driverCurrent(0x8067).value_or(0));
  // Black and white is 1, grey is 2, and any other pixel type is sent as 3.
  rec[16] = uint8_t(pixelType == TWPT_BW ? 1 : pixelType == TWPT_GRAY ? 2 : 3);
  rec[17] = bits;
  rec[18] = 1;  // no reversed image
  if (feeder)
    plat::storeLe32(rec.data() + 36, 1);
  // The scan unit: bits 0-1 of the feeder mode, 1 the feeder, 3 the flatbed.
  uint8_t mode[4];
  plat::storeLe32(mode, feeder ? 1 : 3);
  // The scan unit is chosen before the window is set; if the first escape fails, the second is not
  // sent.
  if (!escape(kEscAdfMode, mode, 4, nullptr, 0) || !escape(kEscSetWindow, rec.data(), uint32_t(rec.size()), nullptr, 0))
    return false;
  uint8_t status[28] = {};
  if (!escape(kEscBufferStatus, nullptr, 0, status, sizeof status))
    return false;
  // These two counts are big-endian, unlike the little-endian words of the other replies.
  const uint32_t bytesPerLine = plat::loadBe32(status + 12), lines = plat::loadBe32(status + 16);
  if (bytesPerLine == 0 || lines == 0)
    return false;
  s.pixelType = pixelType;
  s.bitsPerPixel = bits;
  s.rowBytes = bytesPerLine;
  // The width follows from the bytes the device sends, not from the window. At 24 bits 7650 bytes
  // are 2550 pixels; at one bit a 2550-dot line fills 319 bytes and is reported as 2552 pixels.
  s.width = bits == 24 ? bytesPerLine / 3 : bits == 8 ? bytesPerLine : bytesPerLine * 8;
  s.height = lines;
  s.dpiX = dx;
  s.dpiY = dy;
  s.rowsSent = 0;
  s.pageReady = true;
  return true;
}

// The memory transfer calls this for every strip, so a scan under way is left alone and the driver
// gets one scan command per page.
bool startScan() {
  Session& s = session();
  if (s.scanning)
    return true;
  if (!preparePage() || !escape(kEscScan, nullptr, 0, nullptr, 0))
    return false;
  s.scanning = true;
  return true;
}

// `n` bytes of the page, waiting while the driver's first pass has not fetched them yet.
bool readBytes(uint8_t* out, uint32_t n) {
  for (uint32_t polls = 0; polls < kMaxPolls; ++polls) {
    // Cleared on each round, so that a count from an earlier try cannot pass for this one's.
    uint32_t got = 0;
    if (!escape(kEscRead, nullptr, 0, out, n, &got))
      return false;
    // A read is all or nothing: the full count ends the wait, zero means try again, and a partial
    // count fails because the rest of the rows could no longer be placed.
    if (got == n)
      return true;
    if (got != 0)
      return false;
  }
  return false;
}

// Sends the end of the scan just when one was started, so it may be called at any time and more
// than once. The geometry fields keep their values; fileTransfer still reads width, height and
// depth after the native transfer has ended the page.
void endPage() {
  Session& s = session();
  if (s.scanning)
    (void)escape(kEscEndScan, nullptr, 0, nullptr, 0);
  s.scanning = false;
  s.pageReady = false;
  s.rowsSent = 0;
}

// Another page follows when the application wants more and the feeder holds one.
TW_UINT16 pagesAfter(TW_UINT16 pending) {
  // A count of 1 was the page just finished, and the flatbed has no next sheet.
  if (pending <= 1 || !feederOn())
    return 0;
  uint8_t ready[4] = {}, why[4] = {};
  // The answer is read from the buffer passed as the escape's input, not from its output.
  if (!escape(kEscAdfReady, ready, 4, why, 4) || plat::loadLe32(ready) == 0)
    return 0;
  // An unknown number stays unknown while the feeder has paper; a known one counts down, 3 to 2.
  return pending == 0xFFFF ? pending : TW_UINT16(pending - 1);
}

// Prepares the page without starting the scan, so an application can look at the size first and
// still give up the page.
TW_UINT16 imageInfo(TW_IMAGEINFO* info) {
  Session& s = session();
  if (!preparePage())
    return fail(TWCC_OPERATIONERROR);
  *info = TW_IMAGEINFO{};
  info->XResolution = TW_FIX32{TW_INT16(s.dpiX), 0};
  info->YResolution = TW_FIX32{TW_INT16(s.dpiY), 0};
  info->ImageWidth = TW_INT32(s.width);
  info->ImageLength = TW_INT32(s.height);
  // Colour has three samples of 8 bits, the other depths one; the unused entries stay zero from
  // the reset above.
  info->SamplesPerPixel = s.bitsPerPixel == 24 ? 3 : 1;
  for (int i = 0; i < info->SamplesPerPixel; ++i)
    info->BitsPerSample[i] = s.bitsPerPixel == 1 ? 1 : 8;
  info->BitsPerPixel = TW_INT16(s.bitsPerPixel);
  info->PixelType = TW_INT16(s.pixelType);
  return TWRC_SUCCESS;
}

// The layout belongs to the session and is not sent to the driver until preparePage builds the
// page.
TW_UINT16 imageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  Session& s = session();
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
      *layout = TW_IMAGELAYOUT{s.frameSet ? s.frame : defaultFrame(), 1, 1, 1};
      return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
    case MSG_RESET:
      // A reset drops the application's frame and then answers like a query for the default.
      if (msg == MSG_RESET)
        s.frameSet = false;
      *layout = TW_IMAGELAYOUT{defaultFrame(), 1, 1, 1};
      return TWRC_SUCCESS;
    case MSG_SET: {
      if (s.enabled)
        return fail(TWCC_SEQERROR);
      // Checked against the full area the driver reports rather than the glass length, so a longer
      // feeder page can be asked for even though it is not the default.
      const TW_FRAME whole = physicalFrame();
      const TW_FRAME& f = layout->Frame;
      const double l = fix32ToDouble(f.Left), t = fix32ToDouble(f.Top), r = fix32ToDouble(f.Right),
                   b = fix32ToDouble(f.Bottom);
      // The small allowance takes up the rounding of fixed-point numbers, whose step is about
      // 0.000015, so a frame that copies the physical size is not refused.
      if (l < 0 || t < 0 || r <= l || b <= t || r > fix32ToDouble(whole.Right) + 1e-4 ||
          b > fix32ToDouble(whole.Bottom) + 1e-4)
        return fail(TWCC_BADVALUE);
      s.frame = f;
      s.frameSet = true;
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

// The page's rows top-down into a bottom-up bitmap (colour in blue, green, red order).
TW_UINT16 nativeTransfer(TW_HANDLE* out) {
  Session& s = session();
  if (!startScan())
    return fail(TWCC_OPERATIONERROR);
  auto layout = dibLayout(s.width, s.height, uint16_t(s.bitsPerPixel));
  if (!layout)
    return fail(TWCC_BADVALUE);
  // The handle goes to the application at the end, on success. The error paths from here on free
  // it themselves.
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(layout->totalSize));
  auto* p = static_cast<uint8_t*>(DSM_MemLock(h));
  if (!p) {
    DSM_MemFree(h);
    return fail(TWCC_LOWMEMORY);
  }
  writeDibHeader(*layout, s.dpiX, std::span<uint8_t>(p, layout->totalSize));
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < s.height;) {
    // Reads 512 rows at a time, with the remainder last: 3300 rows take six full reads and one of
    // 228.
    const uint32_t n = std::min(kStripRows * 8, s.height - y);
    rows.resize(size_t(n) * s.rowBytes);
    if (!readBytes(rows.data(), uint32_t(rows.size()))) {
      DSM_MemUnlock(h);
      DSM_MemFree(h);
      endPage();
      return fail(TWCC_OPERATIONERROR);
    }
    for (uint32_t r = 0; r < n; ++r) {
      const uint8_t* from = rows.data() + size_t(r) * s.rowBytes;
      // The first row read goes to the end of the bitmap: with 3300 rows, row 0 lands in row 3299.
      // The bitmap's stride may be longer than the device's row, as its rows are padded to four
      // bytes.
      uint8_t* to = p + layout->bitsOffset + size_t(s.height - 1 - (y + r)) * layout->stride;
      if (s.bitsPerPixel != 24) {
        std::memcpy(to, from, s.rowBytes);
        continue;
      }
      // The device sends red first; swapping the outer bytes gives the order a bitmap expects.
      for (uint32_t i = 0; i + 2 < s.rowBytes; i += 3) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
      }
    }
    y += n;
  }
  DSM_MemUnlock(h);
  endPage();
  *out = h;
  return TWRC_XFERDONE;
}

// Hands over one strip per call and keeps the position in rowsSent. Rows go out top-down in the
// device's own byte order, without the colour swap of the native transfer.
TW_UINT16 memoryTransfer(TW_IMAGEMEMXFER* x) {
  Session& s = session();
  if (!startScan())
    return fail(TWCC_OPERATIONERROR);
  uint8_t* mem = memoryOf(x->Memory, s.rowBytes);
  if (!mem)
    return fail(TWCC_BADVALUE);
  // Only whole rows are delivered. A buffer of 500,000 bytes with rows of 7650 takes 65 of them,
  // or fewer when the page has fewer left.
  const uint32_t rows = std::min(s.height - s.rowsSent, x->Memory.Length / s.rowBytes);
  if (!readBytes(mem, rows * s.rowBytes)) {
    endPage();
    return fail(TWCC_OPERATIONERROR);
  }
  // Described before rowsSent moves on, so the strip carries the number of its own first row.
  describeStrip(*x, s.width, s.rowBytes, rows, s.rowsSent);
  s.rowsSent += rows;
  // TWRC_SUCCESS tells the application to ask for another strip; TWRC_XFERDONE comes with the last
  // one.
  if (s.rowsSent < s.height)
    return TWRC_SUCCESS;
  endPage();
  return TWRC_XFERDONE;
}

// The page as a bitmap file, written beside the name the application gave and renamed when
// whole: a failed transfer leaves nothing under that name.
TW_UINT16 fileTransfer() {
  Session& s = session();
  if (s.fileName.empty())
    return fail(TWCC_SEQERROR);
  TW_HANDLE dib = nullptr;
  // The native transfer has already recorded its reason, so the bare failure code is returned and
  // that condition stays as it is.
  if (nativeTransfer(&dib) != TWRC_XFERDONE)
    return TWRC_FAILURE;
  const uint32_t size = DSM_MemSize(dib);
  const auto* p = static_cast<const uint8_t*>(DSM_MemLock(dib));
  // The same dimensions give the same layout as in the native transfer; it is needed here for the
  // offset of the pixel data.
  auto layout = dibLayout(s.width, s.height, uint16_t(s.bitsPerPixel));
  const bool written =
      p && writeBitmapFile(s.fileName, std::span<const uint8_t>(p, size), uint32_t(layout ? layout->bitsOffset : 0));
  // The bitmap is released whether or not the file could be written, since it does not leave this
  // function.
  DSM_MemUnlock(dib);
  DSM_MemFree(dib);
  return written ? TWRC_XFERDONE : fail(TWCC_OPERATIONERROR);
}

// Deletes the driver object and frees its library, whichever of them is there.
void releaseDriver(Session& s) {
  if (s.driver)
    s.deleteUsd(s.driver);
  s.driver = nullptr;
  if (s.library)
    (void)plat::FreeLibrary(s.library);
  s.library = nullptr;
}

bool openDriver() {
  Session& s = session();
  s.library = plat::LoadLibrary(kDriverLibrary);
  auto create = s.library ? plat::procAddress<plat::sti::IStiUSD* (*)(const char*)>(s.library, "CreateUSD") : nullptr;
  s.deleteUsd = s.library ? plat::procAddress<void (*)(plat::sti::IStiUSD*)>(s.library, "DeleteUSD") : nullptr;
  // No object is made unless it can also be deleted.
  s.driver = create && s.deleteUsd ? create(kProductName) : nullptr;
  uint8_t in[4] = {}, rows[4] = {};
  // The driver counts as open once it has built its capability table, which the queries and
  // settings read from. The object must already be in the session here, since escape takes it from
  // there.
  if (s.driver && escape(kEscMakeTable, in, 4, rows, 4))
    return true;
  // Covers each way to fail: no library, a missing function, no object or no table.
  releaseDriver(s);
  return false;
}

// The name of the folder a library was loaded from: the driver id by which KBUSD finds its
// device ("RVID" of the device's key).
std::string folderNameOf(plat::HMODULE library) {
  char path[260] = {};
  if (!library || plat::GetModuleFileName(library, path, sizeof path) == 0)
    return {};
  std::string p(path);
  // Cuts off the file name; with no separator the find result is larger than the size and the text
  // stays whole. C:\\twain\\kb\\KBUSD.DLL ends as kb.
  p.resize(std::min(p.size(), p.find_last_of("\\/")));
  const size_t folder = p.find_last_of("\\/");
  return folder == std::string::npos ? p : p.substr(folder + 1);
}

// The source's name: the scanner source of the device KBUSD serves (the first device key whose
// "RVID" is the driver id), "ScanDriver" in its TWAIN form, which is the name the scan toolbar
// asks for; without that value the device's model followed by "-Twain".
std::string kbSourceName() {
  std::string id;
  // The identity can be asked for before the source is opened. The driver library is then loaded
  // just long enough to learn its folder.
  if (session().library) {
    id = folderNameOf(session().library);
  } else if (plat::HMODULE driver = plat::LoadLibrary(kDriverLibrary)) {
    id = folderNameOf(driver);
    (void)plat::FreeLibrary(driver);
  }
  plat::RegKey devices;
  if (!id.empty() && devices.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices") == 0)
    for (const std::string& name : devices.subKeyNames()) {
      plat::RegKey k;
      const auto rvid = k.open(devices.get(), name) == 0 ? k.readString("RVID") : std::nullopt;
      // Keys that cannot be opened or lack the value are passed over; the comparison ignores case.
      if (!rvid || !plat::equalNoCase(*rvid, id))
        continue;
      std::string source = k.readString("ScanDriver").value_or("");
      // The model is the second choice. If it is empty too, the search stops at this device and
      // the family's name is used.
      if (source.empty()) {
        source = k.readString("MDL").value_or("");
        if (source.empty())
          break;
      }
      constexpr std::string_view kWia = "WIA-", kTwain = "-Twain";
      // The prefix is removed and the suffix added when it is not there yet: WIA-SV-5100 becomes
      // SV-5100-Twain, and a name that already ends that way is kept.
      if (source.rfind(kWia, 0) == 0)
        source.erase(0, kWia.size());
      // The length is tested first because the subtraction after it would wrap for a shorter name.
      if (source.size() <= kTwain.size() || source.compare(source.size() - kTwain.size(), kTwain.size(), kTwain) != 0)
        source += kTwain;
      return source;
    }
  return "QX-KB-Twain";  // no device of its own: the family's name
}

void closeDriver() {
  Session& s = session();
  // The page ends first, since stopping a running scan still needs the driver.
  endPage();
  releaseDriver(s);
}

// --- The user interface: the window "Ravelin" with the family's settings panels ---

// What the panels ask of the scanner, answered through the driver's escapes.
class PanelScanner final : public kbui::ScannerInterface {
 public:
  int32_t GetDeviceName(char* name, uint32_t* size) override {
    // The buffer must hold the padded name with its terminator; the size is not written back.
    if (!name || !size || *size < sizeof kProductName)
      return -1;
    std::memcpy(name, kProductName, sizeof kProductName);
    return 0;
  }
  // The device key: the folder KBUSD was loaded from, by which its transport finds the device.
  const char* GetKeyName() override {
    // Kept in a member so that the returned pointer outlives this call; the next call replaces the
    // text.
    m_key = folderNameOf(session().library);
    return m_key.c_str();
  }
  const char* GetDriverName() override { return "Ravelin QX-KB"; }
  int32_t DeviceControl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize) override {
    // Two codes are known: 5 goes to the driver as an escape, 4 runs its diagnostic. Others give
    // -1.
    if (code == 5)
      return escape(0x1015, nullptr, 0, out, outSize) ? 0 : -1;
    if (code == 4 && session().driver) {
      plat::sti::STI_DIAG diag{};
      return session().driver->Diagnostic(&diag) == S_OK ? 0 : -1;
    }
    return -1;
  }
  // Takes the driver's own numbers without TWAIN scaling, and without the enabled check of
  // capability, because the panels run while the source is enabled. Failure is 1 here, not -1 as
  // in the methods above.
  int32_t SetCapability(uint32_t id, uint32_t value) override {
    const uint32_t words[1] = {value};
    return driverSet(id, words) ? 0 : 1;
  }
  bool GetCapabilityCurrent(uint32_t id, uint32_t* value) override {
    auto v = driverCurrent(id);
    // On failure the caller's value is left untouched.
    if (v)
      *value = *v;
    return v.has_value();
  }
  // The driver's last error: its code, then its text from byte 25.
  int32_t GetLastErrorInfo(uint8_t* record, uint32_t size) override {
    plat::sti::STI_ERROR_INFO info{};
    // The structure's size must be filled in before the call.
    info.dwSize = sizeof info;
    if (!record || size < kbui::kErrorInfoSize || !session().driver ||
        session().driver->GetLastErrorInfo(&info) != S_OK)
      return -1;
    std::memset(record, 0, kbui::kErrorInfoSize);
    plat::storeLe32(record, info.dwGenericError);
    // Wide characters are narrowed one by one, with a question mark for those above 255. The loop
    // stops one byte short, so the cleared record keeps the text terminated.
    for (size_t i = 0; i + 1 < kbui::kErrorInfoSize - kbui::kErrorTextAt && info.szExtendedErrorText[i]; ++i)
      record[kbui::kErrorTextAt + i] = uint8_t(info.szExtendedErrorText[i] < 0x100 ? info.szExtendedErrorText[i] : '?');
    return 0;
  }

 private:
  std::string m_key;
};

// The window with the panels, until the user scans (true) or closes it (false).
bool runUserInterface(plat::HWND parent) {
  namespace ui = plat::ui;
  namespace gdi = plat::gdi;
  // Without the panel library or its functions the window still opens, with its two buttons and no
  // panels.
  plat::HMODULE panels = plat::LoadLibrary(kPanelsLibrary);
  auto create = panels ? plat::procAddress<decltype(&CreateUserInterface)>(panels, "CreateUserInterface") : nullptr;
  auto destroy = panels ? plat::procAddress<decltype(&DestroyUserInterface)>(panels, "DestroyUserInterface") : nullptr;
  // Declared before the window, so it outlives the panels that hold its address.
  PanelScanner scanner;
  ui::DialogTemplate t;
  t.caption = kbui::kCaption;
  t.cx = 212;
  t.cy = 264;
  t.controls = {
      {ui::ControlKind::kButton, ui::kIdOk, "&Scan", 100, 244, 50, 14, ui::cf::kDefault},
      {ui::ControlKind::kButton, ui::kIdCancel, "&Close", 156, 244, 50, 14},
  };
  auto host = ui::Dialog::create(t, parent, [&](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit && create && destroy) {
      // The panels are child windows of this one: each fills the window's client area as it is
      // made, then stands in its place, the halftone panel above the main panel.
      const plat::HWND halftone = create(d.hwnd(), kbui::kHalftonePanel, &scanner, 1);
      const plat::HWND main = create(d.hwnd(), kbui::kMainPanel, &scanner, 1);
      const gdi::Rect frame = ui::windowRect(d.hwnd()).value_or(gdi::Rect{});
      // Runs down the window as panels are placed: each one starts where the one before ended, and
      // a panel that could not be made takes no room.
      int32_t y = frame.top;
      for (const plat::HWND panel : {halftone, main}) {
        const ui::Dialog* p = ui::Dialog::fromHandle(panel);
        if (!p)
          continue;
        const gdi::Size size = p->pixelSize();
        (void)ui::setWindowPos(panel, frame.left + 6, y, size.cx, size.cy, ui::swp::kNoZOrder);
        y += size.cy;
      }
    }
    return n.code == ui::Notify::kInit;
  });
  // A window that cannot be created counts as closed by the user.
  const int result = host ? host->runModal() : ui::kIdCancel;
  // The order matters: the panels go while their parent window exists, then the window, and last
  // the library that holds the panels' code.
  if (destroy)
    destroy();
  host.reset();
  if (panels)
    (void)plat::FreeLibrary(panels);
  return result == ui::kIdOk;
}

TW_UINT16 control(TW_IDENTITY* app, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  Session& s = session();
  switch (dat) {
    case DAT_IDENTITY: {
      auto* id = static_cast<TW_IDENTITY*>(data);
      if (msg == MSG_GET) {
        // The id was assigned from outside the source, so it is carried over the reset of the
        // structure.
        const TW_UINT32 keep = id->Id;
        *id = TW_IDENTITY{};
        id->Id = keep;
        id->Version = TW_VERSION{5, 5, 13, 1, "5.5"};
        id->ProtocolMajor = 1;
        id->ProtocolMinor = 8;
        id->SupportedGroups = DG_MASK_CONTROL_IMAGE;
        std::strcpy(id->Manufacturer, "Tarvex Inc.");
        std::strcpy(id->ProductFamily, "Ravelin");
        const std::string name = kbSourceName();
        // A longer name is cut to leave room for the terminator, which the cleared structure
        // already supplies.
        std::memcpy(id->ProductName, name.data(), std::min(name.size(), sizeof id->ProductName - 1));
        return TWRC_SUCCESS;
      }
      if (msg == MSG_OPENDS) {
        if (s.open)
          return fail(TWCC_SEQERROR);
        s = Session{};
        // The source counts as open after the driver has answered; on failure the fresh session
        // stays closed and another attempt is allowed.
        if (!openDriver())
          return fail(TWCC_OPERATIONERROR);
        s.open = true;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) {
        // Also ends a page still under way, so closing needs no earlier disable.
        closeDriver();
        s.open = false;
        s.enabled = false;
        return TWRC_SUCCESS;
      }
      return fail(TWCC_BADPROTOCOL);
    }
    case DAT_CAPABILITY:
      return capability(msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_STATUS:
      *static_cast<TW_STATUS*>(data) = TW_STATUS{s.condition, 0};
      // A condition is reported once; the next query shows success unless something else has
      // failed.
      s.condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    case DAT_USERINTERFACE: {
      auto* ui = static_cast<TW_USERINTERFACE*>(data);
      if (msg == MSG_ENABLEDS) {
        if (s.enabled || !ui->hParent)
          return fail(s.enabled ? TWCC_SEQERROR : TWCC_BADVALUE);
        // No limit becomes 0xFFFF. The flatbed holds one page, so larger counts are cut to 1 when
        // the feeder is off.
        s.pending = s.xferCount < 0 ? TW_UINT16(0xFFFF) : TW_UINT16(s.xferCount);
        if (!feederOn() && s.pending > 1)
          s.pending = 1;
        // Set before the settings window opens, which keeps TWAIN calls from changing capabilities
        // while the panels do.
        s.enabled = true;
        const auto parent = plat::HWND(reinterpret_cast<uintptr_t>(ui->hParent));
        // Without its window the page is ready at once; with it, when the user scans.
        const plat::UINT event = !ui->ShowUI || runUserInterface(parent) ? kXferReadyMessage : kCloseRequestMessage;
        // The event is posted, not returned: the application's message loop receives it and hands
        // it back through DAT_EVENT. The window is needed even without a user interface, which is
        // why a null parent is refused above.
        if (!plat::PostMessage(parent, event, app->Id, 0))
          return fail(TWCC_BADVALUE);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_DISABLEDS) {
        // A scan still running is stopped, and pages not yet transferred are given up.
        endPage();
        s.enabled = false;
        s.pending = 0;
        return TWRC_SUCCESS;
      }
      return fail(TWCC_BADPROTOCOL);
    }
    case DAT_EVENT: {
      auto* ev = static_cast<TW_EVENT*>(data);
      const auto* m = static_cast<const plat::MSG*>(ev->pEvent);
      ev->TWMessage = MSG_NULL;
      // Other messages are returned to the application as not ours, as are these two once the
      // source is disabled.
      if (!s.enabled || !m || (m->message != kXferReadyMessage && m->message != kCloseRequestMessage))
        return TWRC_NOTDSEVENT;
      ev->TWMessage = m->message == kXferReadyMessage ? MSG_XFERREADY : MSG_CLOSEDSREQ;
      return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(data);
      if (msg == MSG_ENDXFER) {
        // The page is closed before the feeder is asked about the next sheet. If one is there, the
        // application may go on with another transfer without a new event.
        endPage();
        s.pending = pagesAfter(s.pending);
      } else if (msg == MSG_RESET) {
        // Drops the remaining pages without asking the feeder.
        endPage();
        s.pending = 0;
      } else if (msg != MSG_GET) {
        return fail(TWCC_BADPROTOCOL);
      }
      p->Count = s.pending == 0xFFFF ? TW_UINT16(0xFFFF) : s.pending;
      return TWRC_SUCCESS;
    }
    case DAT_SETUPFILEXFER: {
      if (msg != MSG_SET && msg != MSG_GET && msg != MSG_GETDEFAULT)
        return fail(TWCC_BADPROTOCOL);
      // A condition code other than zero means that the request was refused; otherwise fileName is
      // what fileTransfer uses.
      if (const TW_UINT16 cc = setupFileTransfer(msg, *static_cast<TW_SETUPFILEXFER*>(data), s.fileName))
        return fail(cc);
      return TWRC_SUCCESS;
    }
    case DAT_SETUPMEMXFER: {
      // The row length is known once the page is prepared. The sizes are one row at least, 4096
      // rows at most and 64 rows preferred: with rows of 7650 bytes, 489,600 bytes.
      if (!preparePage())
        return fail(TWCC_OPERATIONERROR);
      *static_cast<TW_SETUPMEMXFER*>(data) = TW_SETUPMEMXFER{s.rowBytes, s.rowBytes * 4096, s.rowBytes * kStripRows};
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 imageGroup(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  Session& s = session();
  // The layout is negotiated before enabling, so it is served ahead of the state check below.
  if (dat == DAT_IMAGELAYOUT)
    return imageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
  // Everything else concerns a page, so the source must be enabled with at least one page pending.
  if (!s.enabled || s.pending == 0)
    return fail(TWCC_SEQERROR);
  if (dat == DAT_IMAGEINFO)
    return imageInfo(static_cast<TW_IMAGEINFO*>(data));
  // A transfer has to match the mechanism negotiated through ICAP_XFERMECH; another one falls
  // through to a sequence error.
  if (dat == DAT_IMAGENATIVEXFER && s.mech == TWSX_NATIVE)
    return nativeTransfer(static_cast<TW_HANDLE*>(data));
  if (dat == DAT_IMAGEMEMXFER && s.mech == TWSX_MEMORY)
    return memoryTransfer(static_cast<TW_IMAGEMEMXFER*>(data));
  if (dat == DAT_IMAGEFILEXFER && s.mech == TWSX_FILE)
    return fileTransfer();
  return fail(TWCC_SEQERROR);
}

}  // namespace

// The library's single entry point. The open flag is read anew at each call, and sourceEntry gets
// the two dispatchers together with fail, so that errors found there reach the same condition
// code.
extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  return plat::guardExport<TW_UINT16>(TWRC_FAILURE, [&] {
    return sourceEntry(pOrigin, DG, DAT, MSG, pData, session().open, fail, control, imageGroup);
  });
}
