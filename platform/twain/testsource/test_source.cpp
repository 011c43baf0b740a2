// The test TWAIN source ("Sorvana Test Source", svtestsource.ds in the machine's TWAIN folder): an
// A4 flatbed without a user interface that produces the generated test page through native,
// memory and file transfers. Capability 8001h (ours) makes it answer one kind of malformed
// container or transfer, so that the checks of the manager and of applications are tested.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/scan_test_page.h"
#include "plat/twain.h"
#include "plat/window.h"

namespace {

using namespace plat::twain;
namespace tp = plat::testpage;

// The message the source posts to the application's window when it is enabled; it comes back
// through MSG_PROCESSEVENT and is answered as MSG_XFERREADY.
constexpr plat::UINT kXferReadyMessage = plat::wm::kUser + 0x3A0;

constexpr TW_UINT16 kCapTestFault = CAP_CUSTOMBASE + 1;
// One value is in force at a time, for as long as the session lasts or until it is set again.
// `answer` acts on the two container kinds, `nativeTransfer` and `memoryTransfer` on one transfer
// kind each.
enum Fault : TW_UINT32 {
  kNoFault = 0,
  kEnumClaimsTooMany = 1,   // an enumeration of 1000 items in a handle of 3
  kForeignHandle = 2,       // a container that is no manager handle
  kStripClaimsTooMuch = 3,  // a memory strip with more bytes written than the buffer holds
  kDibClaimsTooMuch = 4,    // a native bitmap whose header claims rows its handle lacks
};

// A4 in inches, as FIX32 items.
const TW_UINT32 kA4Width = [] {
  // The item form keeps the whole part in the low 16 bits and the fraction in the high 16; `image`
  // and `allowed` rely on that when they mask with 0xFFFF. 210 mm is about 8.27 inches, so the low
  // half is 8.
  TW_FIX32 f = fix32FromDouble(210 / 25.4);
  return fix32Item(f.Whole, f.Frac);
}();
const TW_UINT32 kA4Height = [] {
  TW_FIX32 f = fix32FromDouble(297 / 25.4);
  return fix32Item(f.Whole, f.Frac);
}();

// Setting a capability changes the current value inside `form`, so the full container can be sent
// as it stands. Read-only ones refuse both MSG_SET and MSG_RESET.
struct Cap {
  Container form;  // what MSG_GET answers; current and default inside
  bool readOnly = false;
};

std::map<TW_UINT16, Cap> initialCaps() {
  std::map<TW_UINT16, Cap> caps;
  caps[CAP_XFERCOUNT] = {oneValue(TWTY_INT16, 1)};
  caps[ICAP_XFERMECH] = {enumeration(TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, 0, 0)};
  // The two indexes point into the list, current and default alike, so index 2 starts the source
  // in colour.
  caps[ICAP_PIXELTYPE] = {enumeration(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, 2, 2)};
  caps[ICAP_UNITS] = {enumeration(TWTY_UINT16, {TWUN_INCHES}, 0, 0)};
  caps[ICAP_IMAGEFILEFORMAT] = {enumeration(TWTY_UINT16, {TWFF_BMP}, 0, 0)};
  caps[ICAP_XRESOLUTION] = {
      range(TWTY_FIX32, fix32Item(50), fix32Item(600), fix32Item(1), fix32Item(300), fix32Item(300))};
  caps[ICAP_YRESOLUTION] = caps[ICAP_XRESOLUTION];
  caps[ICAP_XNATIVERESOLUTION] = {oneValue(TWTY_FIX32, fix32Item(600)), true};
  caps[ICAP_PHYSICALWIDTH] = {oneValue(TWTY_FIX32, kA4Width), true};
  caps[ICAP_PHYSICALHEIGHT] = {oneValue(TWTY_FIX32, kA4Height), true};
  caps[CAP_INDICATORS] = {oneValue(TWTY_BOOL, 1)};
  caps[kCapTestFault] = {oneValue(TWTY_UINT16, kNoFault)};
  // The list is gathered before CAP_SUPPORTEDCAPS has its own entry, so its id is added by hand.
  // Capabilities added to the table above this point are reported without further work; one added
  // below would be missing.
  std::vector<TW_UINT32> ids;
  for (const auto& [id, c] : caps)
    ids.push_back(id);
  ids.push_back(CAP_SUPPORTEDCAPS);
  caps[CAP_SUPPORTEDCAPS] = {array(TWTY_UINT16, ids), true};
  return caps;
}

// The value a container holds at `index` (an enumeration's) or `rangeSlot` (a range's); a one
// value's or an array's first.
TW_UINT32 valueAt(const Container& c, size_t index, size_t rangeSlot) {
  switch (c.conType) {
    case TWON_ENUMERATION:
      return c.items[index];
    case TWON_RANGE:
      return c.items[rangeSlot];
    default:
      return c.items.empty() ? 0 : c.items[0];
  }
}

// A range holds minimum, maximum, step, default and current in that order, hence slot 4 here and
// slot 3 for the default.
TW_UINT32 currentOf(const Container& c) { return valueAt(c, c.currentIndex, 4); }
TW_UINT32 defaultOf(const Container& c) { return valueAt(c, c.defaultIndex, 3); }

// The one session of the library: an application opens it once.
struct Session {
  bool open = false;
  bool enabled = false;
  std::map<TW_UINT16, Cap> caps = initialCaps();
  std::map<TW_UINT16, Container> defaults;  // one-value forms at open, for MSG_RESET
  TW_FRAME frame{};
  // Pages still to be delivered. Enabling sets it, MSG_ENDXFER counts it down, and a transfer is
  // refused while it is 0.
  TW_UINT16 pending = 0;
  uint32_t rowsSent = 0;  // of the memory transfer under way
  bool transferring = false;
  // Used by a file transfer until the application names another file through DAT_SETUPFILEXFER.
  std::string fileName = "TWAIN.TMP";
  // The reason for the latest failure, kept through later successful calls until DAT_STATUS reads
  // and clears it.
  TW_UINT16 condition = TWCC_SUCCESS;
  // A stand-in handle that the manager never handed out.
  uint8_t foreign[6] = {4, 0, 1, 0, 0, 0};
};

// Built at the first call and not at load, so the A4 constants that the capability table reads are
// already initialised.
Session& session() {
  static Session s;
  return s;
}

// Records the reason and returns the code for the caller to pass on, so `return fail(...)` does
// both. A handler that returned TWRC_FAILURE directly would leave an older reason standing.
TW_UINT16 fail(TW_UINT16 cc) {
  session().condition = cc;
  return TWRC_FAILURE;
}

// The id must be in the table, since `at` throws for one that is not.
TW_UINT32 current(TW_UINT16 id) { return currentOf(session().caps.at(id).form); }

struct Image {
  uint32_t width, height, dpiX, dpiY;
  tp::PixelKind kind;
};

// Works out the image anew from the frame, resolutions and pixel type, so the image information
// and the transfers agree without a stored copy. Sizes are rounded to the nearest pixel: at 300
// dpi A4 is 2480.3 by 3507.9, giving 2480 x 3508. Masking the resolutions loses nothing because
// `allowed` admits whole numbers only.
Image image() {
  Session& s = session();
  const TW_UINT32 xres = current(ICAP_XRESOLUTION) & 0xFFFF, yres = current(ICAP_YRESOLUTION) & 0xFFFF;
  const double w = fix32ToDouble(s.frame.Right) - fix32ToDouble(s.frame.Left);
  const double h = fix32ToDouble(s.frame.Bottom) - fix32ToDouble(s.frame.Top);
  const TW_UINT32 pt = current(ICAP_PIXELTYPE);
  const tp::PixelKind kind = pt == TWPT_RGB    ? tp::PixelKind::Colour
                             : pt == TWPT_GRAY ? tp::PixelKind::Grey
                                               : tp::PixelKind::BlackWhite;
  return Image{uint32_t(w * xres + 0.5), uint32_t(h * yres + 0.5), xres, yres, kind};
}

TW_UINT16 fault() { return TW_UINT16(current(kCapTestFault)); }

// --- Capabilities ---

TW_UINT16 answer(TW_CAPABILITY* cap, const Container& c) {
  if (fault() == kForeignHandle && cap->Cap != kCapTestFault) {
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = session().foreign;
    return TWRC_SUCCESS;
  }
  if (fault() == kEnumClaimsTooMany && cap->Cap != kCapTestFault) {
    cap->ConType = TWON_ENUMERATION;
    // A one-item enumeration is encoded first and its item count, at offset 2 after the item type,
    // is then overwritten with 1000. The handle keeps the size of the single item, so a reader
    // that believes the count would run past its end.
    Container e = enumeration(TWTY_UINT16, {0}, 0, 0);
    std::vector<uint8_t> bytes = encodeContainer(e);
    plat::storeLe32(bytes, 2, 1000);
    cap->hContainer = DSM_MemAllocate(TW_UINT32(bytes.size()));
    if (auto* p = static_cast<uint8_t*>(DSM_MemLock(cap->hContainer)))
      std::memcpy(p, bytes.data(), bytes.size());
    return TWRC_SUCCESS;
  }
  cap->ConType = c.conType;
  cap->hContainer = allocContainer(c);
  return cap->hContainer ? TWRC_SUCCESS : fail(TWCC_LOWMEMORY);
}

// Checks a value before `store` takes it. Enumerations accept their listed items only; a one value
// has no list to check against and accepts what it is given.
bool allowed(const Container& form, TW_UINT32 v) {
  switch (form.conType) {
    case TWON_ENUMERATION:
      for (TW_UINT32 item : form.items)
        if (item == v)
          return true;
      return false;
    case TWON_RANGE: {
      // Resolutions: whole numbers inside the range.
      if (form.itemType == TWTY_FIX32) {
        const int whole = TW_INT16(v & 0xFFFF);
        // The upper half is the fraction, so 300.5 is refused although it lies between the bounds.
        // With bounds of 50 and 600, 600 passes and 601 does not.
        return (v >> 16) == 0 && whole >= TW_INT16(form.items[0] & 0xFFFF) && whole <= TW_INT16(form.items[1] & 0xFFFF);
      }
      return v >= form.items[0] && v <= form.items[1];
    }
    default:
      return true;
  }
}

// Expects a value that `allowed` has passed. An enumeration keeps its items and moves only the
// current index, so the choices on offer and the default stay the same; a value not listed would
// change nothing.
void store(Container& form, TW_UINT32 v) {
  switch (form.conType) {
    case TWON_ENUMERATION:
      for (size_t i = 0; i < form.items.size(); ++i)
        if (form.items[i] == v)
          form.currentIndex = TW_UINT32(i);
      return;
    case TWON_RANGE:
      form.items[4] = v;
      return;
    default:
      form.items = {v};
  }
}

// Serves every capability from the table, so a new one needs an entry in `initialCaps` and no code
// here. Arrays have no single current or default value and are therefore answered whole.
TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  Session& s = session();
  auto it = s.caps.find(cap->Cap);
  if (it == s.caps.end())
    return fail(TWCC_BADCAP);
  Cap& c = it->second;
  switch (msg) {
    case MSG_GET:
      return answer(cap, c.form);
    case MSG_GETCURRENT:
      return answer(cap, c.form.conType == TWON_ARRAY ? c.form : oneValue(c.form.itemType, currentOf(c.form)));
    case MSG_GETDEFAULT:
      return answer(cap, c.form.conType == TWON_ARRAY ? c.form : oneValue(c.form.itemType, defaultOf(c.form)));
    case MSG_RESET:
      if (c.readOnly)
        return fail(TWCC_BADVALUE);
      store(c.form, defaultOf(c.form));
      return answer(cap, c.form);
    case MSG_SET: {
      // Capabilities are fixed once the source is enabled, and that reason is reported ahead of
      // read-only.
      if (c.readOnly || s.enabled)
        return fail(s.enabled ? TWCC_SEQERROR : TWCC_BADVALUE);
      auto in = readContainer(*cap);
      // The order of the tests matters: the container must be readable and a one value before its
      // first item is looked at. Nothing is stored unless all three pass.
      if (!in || in->conType != TWON_ONEVALUE || !allowed(c.form, in->items[0]))
        return fail(TWCC_BADVALUE);
      store(c.form, in->items[0]);
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

// --- Transfers ---

void fillRows(const Image& im, uint32_t first, uint32_t rows, uint8_t* out, size_t stride, tp::ChannelOrder order,
              bool bottomUp) {
  const size_t bytes = tp::rowBytes(im.width, im.kind);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = first + r;
    uint8_t* row = out + stride * (bottomUp ? im.height - 1 - y : r);
    tp::fillRow(y, im.width, im.kind, order, std::span<uint8_t>(row, bytes));
  }
}

// Builds the whole bitmap in one manager handle, which passes to the application on success. The
// page stays pending until MSG_ENDXFER.
TW_UINT16 nativeTransfer(TW_HANDLE* out) {
  const Image im = image();
  auto layout = dibLayout(im.width, im.height, tp::bitsPerPixel(im.kind));
  if (!layout)
    return fail(TWCC_BADVALUE);
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(layout->totalSize));
  auto* p = static_cast<uint8_t*>(DSM_MemLock(h));
  if (!p)
    return fail(TWCC_LOWMEMORY);
  writeDibHeader(*layout, im.dpiX, std::span<uint8_t>(p, layout->totalSize));
  fillRows(im, 0, im.height, p + layout->bitsOffset, layout->stride, tp::ChannelOrder::Bgr, true);
  // Offset 8 of the bitmap header is its height. It is doubled, say from 3508 to 7016, only after
  // the rows are written, so the filling itself stays within the handle.
  if (fault() == kDibClaimsTooMuch)
    plat::storeLe32(p + 8, im.height * 2);
  DSM_MemUnlock(h);
  *out = h;
  return TWRC_XFERDONE;
}

// Each call delivers the next strip and `rowsSent` remembers where to go on. A 3508-row page in
// 64-row buffers takes 54 full strips, answered TWRC_SUCCESS, and a last one of 52 rows, answered
// TWRC_XFERDONE.
TW_UINT16 memoryTransfer(TW_IMAGEMEMXFER* x) {
  Session& s = session();
  const Image im = image();
  const size_t bpr = tp::rowBytes(im.width, im.kind);
  uint8_t* mem = memoryOf(x->Memory, bpr);
  if (!mem)
    return fail(TWCC_BADVALUE);
  s.transferring = true;
  // Takes as many whole rows as the buffer holds but no more than are left, so a row is never
  // split between strips.
  const uint32_t rows = std::min<uint32_t>(im.height - s.rowsSent, uint32_t(x->Memory.Length / bpr));
  fillRows(im, s.rowsSent, rows, mem, bpr, tp::ChannelOrder::Rgb, false);
  describeStrip(*x, im.width, TW_UINT32(bpr), rows, s.rowsSent);
  // Comes after the strip has been filled and described: the pixels stay inside the buffer and
  // only the reported numbers are too large.
  if (fault() == kStripClaimsTooMuch) {
    x->Rows = rows + 1;
    x->BytesWritten = x->Memory.Length + TW_UINT32(bpr);
  }
  s.rowsSent += rows;
  if (s.rowsSent < im.height)
    return TWRC_SUCCESS;
  // Set back so that the next transfer begins at the top of a page.
  s.rowsSent = 0;
  return TWRC_XFERDONE;
}

// The file is written beside its final name and renamed when whole: a failed transfer leaves
// nothing under the name.
TW_UINT16 fileTransfer() {
  Session& s = session();
  const Image im = image();
  auto layout = dibLayout(im.width, im.height, tp::bitsPerPixel(im.kind));
  if (!layout)
    return fail(TWCC_BADVALUE);
  // The same bottom-up bitmap that a native transfer gives, held in ordinary memory because it
  // goes to a file and not to the application.
  std::vector<uint8_t> dib(layout->totalSize);
  writeDibHeader(*layout, im.dpiX, dib);
  fillRows(im, 0, im.height, dib.data() + layout->bitsOffset, layout->stride, tp::ChannelOrder::Bgr, true);
  if (!writeBitmapFile(s.fileName, dib, uint32_t(layout->bitsOffset)))
    return fail(TWCC_OPERATIONERROR);
  return TWRC_XFERDONE;
}

// Describes the image the next transfer would give, and may be asked before the source is enabled.
// Colour has 3 samples of 8 bits, 24 per pixel; grey has one of 8 and black and white one of 1.
// Unused sample entries stay zero from the clearing.
TW_UINT16 imageInfo(TW_IMAGEINFO* info) {
  const Image im = image();
  *info = TW_IMAGEINFO{};
  info->XResolution = TW_FIX32{TW_INT16(im.dpiX), 0};
  info->YResolution = TW_FIX32{TW_INT16(im.dpiY), 0};
  info->ImageWidth = TW_INT32(im.width);
  info->ImageLength = TW_INT32(im.height);
  const bool colour = im.kind == tp::PixelKind::Colour;
  info->SamplesPerPixel = colour ? 3 : 1;
  for (int i = 0; i < info->SamplesPerPixel; ++i)
    info->BitsPerSample[i] = im.kind == tp::PixelKind::BlackWhite ? 1 : 8;
  info->BitsPerPixel = TW_INT16(tp::bitsPerPixel(im.kind));
  info->PixelType = TW_INT16(current(ICAP_PIXELTYPE));
  return TWRC_SUCCESS;
}

// Reads or changes the frame that `image` measures. MSG_RESET restores the whole page and then
// answers like MSG_GET, while MSG_GETDEFAULT reports the whole page without touching the frame in
// force.
TW_UINT16 imageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  Session& s = session();
  const TW_FRAME whole{{0, 0}, {0, 0}, fix32FromItem(kA4Width), fix32FromItem(kA4Height)};
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
      break;
    case MSG_GETDEFAULT:
      *layout = TW_IMAGELAYOUT{whole, 1, 1, 1};
      return TWRC_SUCCESS;
    case MSG_RESET:
      s.frame = whole;
      break;
    case MSG_SET: {
      const TW_FRAME& f = layout->Frame;
      const double l = fix32ToDouble(f.Left), t = fix32ToDouble(f.Top), r = fix32ToDouble(f.Right),
                   b = fix32ToDouble(f.Bottom);
      // A frame must have a positive size and lie on the page. The allowance of 1e-4 inch is about
      // six FIX32 steps of 1/65536, so an edge at the page limit is not refused over rounding; a
      // right edge of 9 inches is.
      if (s.enabled || l < 0 || t < 0 || r <= l || b <= t || r > fix32ToDouble(whole.Right) + 1e-4 ||
          b > fix32ToDouble(whole.Bottom) + 1e-4)
        return fail(TWCC_BADVALUE);
      s.frame = f;
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
  *layout = TW_IMAGELAYOUT{s.frame, 1, 1, 1};
  return TWRC_SUCCESS;
}

TW_UINT16 control(TW_IDENTITY* app, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  Session& s = session();
  switch (dat) {
    case DAT_IDENTITY: {
      auto* id = static_cast<TW_IDENTITY*>(data);
      if (msg == MSG_GET) {
        // The id comes in with the structure and has to survive the clearing, as the source does
        // not assign one.
        const TW_UINT32 keep = id->Id;
        *id = TW_IDENTITY{};
        id->Id = keep;
        id->Version = TW_VERSION{1, 0, 13, 1, "1.0"};
        id->ProtocolMajor = 1;
        id->ProtocolMinor = 8;
        id->SupportedGroups = DG_MASK_CONTROL_IMAGE;
        std::strcpy(id->Manufacturer, "Tarvex Inc.");
        std::strcpy(id->ProductFamily, "Sorvana Test");
        std::strcpy(id->ProductName, "Sorvana Test Source");
        return TWRC_SUCCESS;
      }
      if (msg == MSG_OPENDS) {
        if (s.open)
          return fail(TWCC_SEQERROR);
        // The order counts: the fresh session has `open` false and an empty frame, so both are set
        // after the assignment. An empty frame would give an image of no size.
        s = Session{};
        s.open = true;
        s.frame = TW_FRAME{{0, 0}, {0, 0}, fix32FromItem(kA4Width), fix32FromItem(kA4Height)};
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) {
        s.open = false;
        return TWRC_SUCCESS;
      }
      return fail(TWCC_BADPROTOCOL);
    }
    case DAT_CAPABILITY:
      return capability(msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_STATUS:
      *static_cast<TW_STATUS*>(data) = TW_STATUS{s.condition, 0};
      // Reading uses the condition up, so a second request reports success.
      s.condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    case DAT_USERINTERFACE: {
      auto* ui = static_cast<TW_USERINTERFACE*>(data);
      if (msg == MSG_ENABLEDS) {
        if (s.enabled || !ui->hParent)
          return fail(s.enabled ? TWCC_SEQERROR : TWCC_BADVALUE);
        // Read as signed because -1 asks for as many pages as there are; this source answers that,
        // and zero, with a single page.
        const auto count = TW_INT16(current(CAP_XFERCOUNT));
        s.pending = TW_UINT16(count <= 0 ? 1 : count);
        // Must be set before the message is posted, because DAT_EVENT ignores the message while
        // the source is not enabled.
        s.enabled = true;
        // Without a user interface of its own the page is ready at once.
        if (!plat::PostMessage(plat::HWND(reinterpret_cast<uintptr_t>(ui->hParent)), kXferReadyMessage, app->Id, 0))
          return fail(TWCC_BADVALUE);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_DISABLEDS) {
        s.enabled = false;
        s.pending = 0;
        return TWRC_SUCCESS;
      }
      return fail(TWCC_BADPROTOCOL);
    }
    // The application offers each message of its loop here. Messages other than the posted one
    // come back as TWRC_NOTDSEVENT with MSG_NULL, which leaves them to the application to
    // dispatch.
    case DAT_EVENT: {
      auto* ev = static_cast<TW_EVENT*>(data);
      const auto* m = static_cast<const plat::MSG*>(ev->pEvent);
      ev->TWMessage = MSG_NULL;
      if (!s.enabled || !m || m->message != kXferReadyMessage)
        return TWRC_NOTDSEVENT;
      ev->TWMessage = MSG_XFERREADY;
      return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(data);
      // Ends the current page whether or not it was sent completely, so a cancelled page is
      // dropped and the next starts at row 0. With three pages the count goes 2, 1, 0. MSG_RESET
      // drops the remaining pages at once.
      if (msg == MSG_ENDXFER) {
        s.rowsSent = 0;
        s.transferring = false;
        if (s.pending > 0)
          --s.pending;
      } else if (msg == MSG_RESET) {
        s.pending = 0;
        s.rowsSent = 0;
      } else if (msg != MSG_GET) {
        return fail(TWCC_BADPROTOCOL);
      }
      p->Count = s.pending;
      return TWRC_SUCCESS;
    }
    // The least buffer is one row, the most 4096 rows and the preferred size 64 rows. For a
    // 7440-byte row the preferred buffer is 476160 bytes.
    case DAT_SETUPMEMXFER: {
      const size_t row = tp::rowBytes(image().width, image().kind);
      *static_cast<TW_SETUPMEMXFER*>(data) =
          TW_SETUPMEMXFER{TW_UINT32(row), TW_UINT32(row * 4096), TW_UINT32(row * 64)};
      return TWRC_SUCCESS;
    }
    case DAT_SETUPFILEXFER: {
      // A result of 0 means success; any other value is the condition code to report.
      if (const TW_UINT16 cc = setupFileTransfer(msg, *static_cast<TW_SETUPFILEXFER*>(data), s.fileName))
        return fail(cc);
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

// Image information and layout are answered before the state check, so an application can ask for
// them ahead of enabling. The transfers need an enabled source, a pending page and the mechanism
// chosen in ICAP_XFERMECH; a request for another mechanism is a sequence error.
TW_UINT16 imageGroup(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  Session& s = session();
  if (dat == DAT_IMAGEINFO)
    return imageInfo(static_cast<TW_IMAGEINFO*>(data));
  if (dat == DAT_IMAGELAYOUT)
    return imageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
  if (!s.enabled || s.pending == 0)
    return fail(TWCC_SEQERROR);
  const TW_UINT32 mech = current(ICAP_XFERMECH);
  if (dat == DAT_IMAGENATIVEXFER && mech == TWSX_NATIVE)
    return nativeTransfer(static_cast<TW_HANDLE*>(data));
  if (dat == DAT_IMAGEMEMXFER && mech == TWSX_MEMORY)
    return memoryTransfer(static_cast<TW_IMAGEMEMXFER*>(data));
  if (dat == DAT_IMAGEFILEXFER && mech == TWSX_FILE)
    return fileTransfer();
  return fail(TWCC_SEQERROR);
}

}  // namespace

// The one entry point for the manager. The open flag is read before the call is handed on, so
// MSG_OPENDS arrives with it false and MSG_CLOSEDS with it true. `fail`, `control` and
// `imageGroup` are passed in as the source's own error recorder and its handlers for the two data
// groups.
extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  return plat::guardExport<TW_UINT16>(TWRC_FAILURE, [&] {
    return sourceEntry(pOrigin, DG, DAT, MSG, pData, session().open, fail, control, imageGroup);
  });
}
