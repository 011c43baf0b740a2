// One acquisition through the source manager: open the manager and a source, negotiate, enable,
// wait for the source's event in the window's message loop, transfer, close everything.
#include "twain_scan.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/scope_exit.h"
#include "plat/window.h"

namespace svtwainscan {

namespace {

using namespace plat::twain;
namespace fs = std::filesystem;

constexpr uint32_t kEventTimeoutMs = 30000;
constexpr uintptr_t kTimeoutTimer = 1;
constexpr uint32_t kMaxStrip = 4u << 20;
// What a page may take: A4 at 1200 dpi in colour, and some.
constexpr uint64_t kMaxPageBytes = 600ull << 20;

// Drives one conversation with a source: start, then waitForPage, then transfer or transferImage,
// with closeAll run by the destructor however far it got. The three flags record which steps
// succeeded, and closeAll undoes just those. Messages and outcome go into the caller's Result,
// which must outlive the session.
class Session {
 public:
  explicit Session(Result& result) : m_result(result) {}
  ~Session() { closeAll(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool start(const Options& o);
  bool waitForPage();
  bool transfer(const Options& o, Page* page);
  // One image and its end; *more: the source has another image pending.
  bool transferImage(const Options& o, Page* page, bool* more);
  void closeAll();

 private:
  // A null dest addresses the manager itself; toSource names the chosen source instead.
  TW_UINT16 call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return m_entry(&m_app, dest, dg, dat, msg, data);
  }
  TW_UINT16 toSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return call(&m_source, dg, dat, msg, data);
  }
  // Asks for the condition code behind a failure: from the source once it is open, from the
  // manager before that. It belongs directly after the failed call, since another operation may
  // replace the status. It needs m_entry, and it returns false so that callers can leave with
  // return fail(...).
  bool fail(const std::string& what) {
    TW_STATUS st{};
    (void)call(m_sourceOpen ? &m_source : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &st);
    m_result.outcome = Outcome::Failed;
    m_result.message = what + " (condition " + std::to_string(st.ConditionCode) + ")";
    return false;
  }
  bool setOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value);
  bool offers(TW_UINT16 cap, TW_UINT32 value);
  bool native(Page* page);
  bool memory(const Options& o, Page* page);

  Result& m_result;
  plat::HMODULE m_dsm = nullptr;
  decltype(&DSM_Entry) m_entry = nullptr;
  plat::HWND m_window = 0;
  TW_IDENTITY m_app{};
  TW_IDENTITY m_source{};
  bool m_managerOpen = false, m_sourceOpen = false, m_enabled = false;
};

constexpr char kWindowClass[] = "SvTwainScanWindow";

// Takes the source up to the point where it may announce a page. Settings are made between opening
// and enabling, the state in which TWAIN sources accept them. A false return leaves the steps
// already done for closeAll to undo.
bool Session::start(const Options& o) {
  m_dsm = plat::LoadLibrary("TWAIN_32.DLL");
  m_entry = m_dsm ? plat::procAddress<decltype(&DSM_Entry)>(m_dsm, plat::ordinalName(1)) : nullptr;
  if (!m_entry) {
    // The message is set directly, because fail would call through the entry point that was not
    // found.
    m_result.message = "the source manager TWAIN_32.DLL cannot be loaded";
    return false;
  }
  plat::WndClass wc;
  wc.className = kWindowClass;
  wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return plat::DefWindowProc(h, m, w, l); };
  (void)plat::RegisterClass(wc);  // a second session of the process finds it registered
  // The window has no size: it serves as the manager's parent and as the owner of the time-out
  // timer.
  m_window = plat::CreateWindowEx(0, kWindowClass, "svtwainscan", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  if (!m_window) {
    m_result.message = "no window for the source's events";
    return false;
  }
  m_app.Version = TW_VERSION{1, 0, 13, 1, "1.0"};
  m_app.ProtocolMajor = 1;
  m_app.ProtocolMinor = 8;
  m_app.SupportedGroups = DG_MASK_CONTROL_IMAGE;
  std::strcpy(m_app.Manufacturer, "Tarvex Inc.");
  std::strcpy(m_app.ProductFamily, "Sorvana Suite");
  std::strcpy(m_app.ProductName, "svtwainscan");
  plat::HWND parent = m_window;
  if (call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS)
    return fail("the source manager cannot be opened");
  m_managerOpen = true;

  if (o.select) {
    const TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &m_source);
    if (rc == TWRC_CANCEL) {
      m_result.outcome = Outcome::Cancelled;
      m_result.message = "no source selected";
      return false;
    }
    if (rc != TWRC_SUCCESS)
      return fail("no source to select");
  } else if (o.source.empty()) {
    if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &m_source) != TWRC_SUCCESS)
      return fail("no TWAIN source on the machine");
  } else {
    bool found = false;
    // The manager writes one source after another into m_source. The loop stops with the match
    // still in there, or when no further source is handed out.
    for (TW_UINT16 msg = MSG_GETFIRST; !found; msg = MSG_GETNEXT) {
      if (call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &m_source) != TWRC_SUCCESS)
        break;
      found = o.source == m_source.ProductName;
    }
    if (!found) {
      m_result.message = "no source named \"" + o.source + "\"";
      return false;
    }
  }
  if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source) != TWRC_SUCCESS)
    return fail(std::string("the source \"") + m_source.ProductName + "\" cannot be opened");
  // Set after the call succeeded, so that a failed opening is looked up with the manager and
  // closeAll does not close a source that never opened.
  m_sourceOpen = true;
  m_result.sourceName = m_source.ProductName;

  const TW_UINT16 mech = o.mechanism == Mechanism::Native ? TWSX_NATIVE
                         : o.mechanism == Mechanism::File ? TWSX_FILE
                                                          : TWSX_MEMORY;
  // Asked before any setting is changed, so that a missing transfer mechanism gets a message of
  // its own.
  if (!offers(ICAP_XFERMECH, mech))
    return fail("the source does not offer the transfer asked for");
  if (o.feeder && !setOne(CAP_FEEDERENABLED, TWTY_BOOL, 1))
    return false;
  // The first refusal ends the chain, its message already stored by setOne. A page count of 0 is
  // asked for as 1.
  if (!setOne(ICAP_XFERMECH, TWTY_UINT16, mech) || !setOne(ICAP_PIXELTYPE, TWTY_UINT16, o.pixelType) ||
      !setOne(ICAP_XRESOLUTION, TWTY_FIX32, fix32Item(TW_INT16(o.dpi))) ||
      !setOne(ICAP_YRESOLUTION, TWTY_FIX32, fix32Item(TW_INT16(o.dpi))) ||
      !setOne(CAP_XFERCOUNT, TWTY_INT16, std::max<uint16_t>(o.pages, 1)))
    return false;
  if (o.layout) {
    TW_IMAGELAYOUT layout{*o.layout, 1, 1, 1};
    if (toSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout) != TWRC_SUCCESS)
      return fail("the source refuses the page area");
  }
  if (o.mechanism == Mechanism::File) {
    TW_SETUPFILEXFER f{};
    // The structure is zeroed and one byte is held back, so the copy ends in a zero. A name that
    // had to be cut is refused by the length check below, before the source sees it.
    std::strncpy(f.FileName, o.output.string().c_str(), sizeof f.FileName - 1);
    f.Format = TWFF_BMP;
    f.VRefNum = -1;
    if (o.output.string().size() >= sizeof f.FileName)
      return fail("the file name is too long for the source");
    if (toSource(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &f) != TWRC_SUCCESS)
      return fail("the source refuses the file");
  }
  TW_USERINTERFACE ui{TW_BOOL(o.showUi ? 1 : 0), 0, reinterpret_cast<TW_HANDLE>(uintptr_t(m_window))};
  if (toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return fail("the source cannot be enabled");
  m_enabled = true;
  return true;
}

// The container stays ours: it is freed whatever the source answers. Any code but TWRC_SUCCESS
// counts as a refusal.
bool Session::setOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
  TW_CAPABILITY c{cap, TWON_ONEVALUE, allocContainer(oneValue(type, value))};
  if (!c.hContainer)
    return fail("out of memory");
  const TW_UINT16 rc = toSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  DSM_MemFree(c.hContainer);
  return rc == TWRC_SUCCESS || fail("the source refuses capability " + std::to_string(cap));
}

// Here the source allocates the container and the caller frees it. readContainer has copied the
// items by then, so they can still be compared afterwards.
bool Session::offers(TW_UINT16 cap, TW_UINT32 value) {
  TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
  if (toSource(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c) != TWRC_SUCCESS)
    return false;
  auto container = readContainer(c);
  DSM_MemFree(c.hContainer);
  if (!container)
    return false;
  // parseContainer stores exactly one item for this kind, so items[0] exists.
  if (container->conType == TWON_ONEVALUE)
    return container->items[0] == value;
  for (TW_UINT32 item : container->items)
    if (item == value)
      return true;
  return false;
}

// The source's event comes through the window's messages; a source that never sends one fails
// after the time-out.
bool Session::waitForPage() {
  (void)plat::SetTimer(m_window, kTimeoutTimer, kEventTimeoutMs, nullptr);
  plat::MSG msg;
  // Window 0 takes the messages of all the thread's windows, so windows the source opens on it are
  // served too. A quit message gives 0 and an error a negative number; both end the loop.
  while (plat::GetMessage(&msg, 0, 0, 0) > 0) {
    // The source sees each message first. TWRC_DSEVENT says it has handled it, so such a message
    // is not dispatched again below.
    TW_EVENT ev{&msg, MSG_NULL};
    const TW_UINT16 rc = toSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
    if (rc == TWRC_DSEVENT) {
      if (ev.TWMessage == MSG_XFERREADY)
        return plat::KillTimer(m_window, kTimeoutTimer), true;
      if (ev.TWMessage == MSG_CLOSEDSREQ) {
        m_result.outcome = Outcome::Cancelled;
        m_result.message = "the source was closed";
        return false;
      }
      continue;
    }
    // Window and id are both compared, so a timer that belongs to another window does not end the
    // wait.
    if (msg.message == plat::wm::kTimer && msg.hwnd == m_window && msg.wParam == kTimeoutTimer) {
      m_result.message = "the source sent no page";
      return false;
    }
    (void)plat::TranslateMessage(&msg);
    (void)plat::DispatchMessage(&msg);
  }
  m_result.message = "the message loop ended";
  return false;
}

// The transfers rely on this check: memory casts these numbers to unsigned and sizes its buffer by
// them. Sides of zero or less are refused, and with them the length of -1 by which a source says
// it does not know the height.
bool imageIsSound(const TW_IMAGEINFO& info) {
  if (info.ImageWidth <= 0 || info.ImageLength <= 0 || info.Compression != 0)
    return false;
  if (info.BitsPerPixel != 1 && info.BitsPerPixel != 8 && info.BitsPerPixel != 24)
    return false;
  // An A4 page at 1200 dpi in colour, 9921 by 14031 pixels of 3 bytes, takes about 418 million of
  // the 629 million bytes allowed; at 2400 dpi it takes four times that and is refused.
  auto layout = dibLayout(uint32_t(info.ImageWidth), uint32_t(info.ImageLength), uint16_t(info.BitsPerPixel));
  return layout && layout->totalSize <= kMaxPageBytes;
}

bool Session::native(Page* page) {
  TW_HANDLE h = nullptr;
  const TW_UINT16 rc = toSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
  if (rc == TWRC_CANCEL) {
    m_result.outcome = Outcome::Cancelled;
    return false;
  }
  if (rc != TWRC_XFERDONE)
    return fail("the native transfer failed");
  // After a finished transfer the block belongs to the application, so it is freed on each way out
  // from here. page->dib holds its own copy by then.
  auto freeHandle = plat::onScopeExit([&] { DSM_MemFree(h); });
  const TW_UINT32 size = DSM_MemSize(h);
  const auto* bytes = static_cast<const uint8_t*>(DSM_MemLock(h));
  auto layout = bytes ? parseDib(std::span<const uint8_t>(bytes, size)) : std::nullopt;
  const TW_IMAGEINFO& info = m_result.info;
  // The bitmap must agree with the earlier announcement, because m_result.info is what the caller
  // is told about the page.
  if (!layout || layout->width != uint32_t(info.ImageWidth) || layout->height != uint32_t(info.ImageLength) ||
      layout->bitCount != info.BitsPerPixel) {
    m_result.message = "the source's bitmap is not the image it announced";
    return false;
  }
  page->width = layout->width;
  page->height = layout->height;
  page->bitsPerPixel = layout->bitCount;
  // Bytes of pixels in a row without padding, rounded up: 10 pixels of 1 bit give (10 + 7) / 8 =
  // 2.
  page->rowBytes = (size_t(layout->width) * layout->bitCount + 7) / 8;
  page->dib.assign(bytes, bytes + layout->totalSize);
  // A filled dib with no rows marks a native page; memory leaves the opposite, and bitmapOf
  // chooses by whether dib is empty.
  page->rows.clear();
  return true;
}

// Strips of whole rows, written by the source straight into the page's rows and checked against
// the image before the next one is asked for.
bool Session::memory(const Options& o, Page* page) {
  const TW_IMAGEINFO& info = m_result.info;
  page->width = uint32_t(info.ImageWidth);
  page->height = uint32_t(info.ImageLength);
  page->bitsPerPixel = uint16_t(info.BitsPerPixel);
  page->rowBytes = (size_t(page->width) * page->bitsPerPixel + 7) / 8;
  const size_t rowBytes = page->rowBytes;
  TW_SETUPMEMXFER setup{};
  if (toSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS)
    return fail("the source gives no strip size");
  // The preferred size is capped by the source's maximum and kMaxStrip, then raised to the
  // source's minimum and to one whole row. With Preferred 1000 and rows of 7443 bytes the strip is
  // 7443.
  const uint32_t size = std::max<uint32_t>(std::min({setup.Preferred, setup.MaxBufSize, kMaxStrip}),
                                           std::max<uint32_t>(setup.MinBufSize, uint32_t(rowBytes)));
  // The minimum or a very wide row can lift the size above the cap again, so it is tested once
  // more.
  if (size > kMaxStrip)
    return fail("the source asks for strips too large");
  // Sized once for the whole page, so the buffer does not move while the source writes into it.
  page->rows.resize(rowBytes * page->height);
  page->dib.clear();
  uint64_t rowsDone = 0;
  for (;;) {
    uint8_t* at = page->rows.data() + rowsDone * rowBytes;
    // The last strip is cut to what is left of the page: 10 rows of 100 bytes leave room for 1000,
    // even if size is 4096.
    const auto room = uint32_t(std::min<uint64_t>(size, (page->height - rowsDone) * rowBytes));
    TW_IMAGEMEMXFER x{};
    x.Compression = 0xFFFF;
    // Filled with values that cannot pass the checks below, so a source that returns success
    // without describing its strip is caught.
    x.BytesPerRow = x.Columns = x.Rows = x.XOffset = x.YOffset = x.BytesWritten = 0xFFFFFFFF;
    x.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, room, at};
    // No room means the page is full though the source has not said it is done. It is not asked
    // again, and the transfer fails.
    const TW_UINT16 rc = room == 0 ? TW_UINT16(TWRC_FAILURE) : toSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    if (rc == TWRC_CANCEL) {
      m_result.outcome = Outcome::Cancelled;
      return false;
    }
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE)
      return fail("the memory transfer failed");
    // Strips must be full width and follow one another from the top without gaps, so YOffset
    // equals the rows already held. The product is taken in 64 bits so that it cannot wrap.
    // BytesPerRow may exceed rowBytes, which is padding.
    if (x.Compression != 0 || x.Columns != page->width || x.XOffset != 0 || x.YOffset != rowsDone ||
        x.BytesPerRow < rowBytes || uint64_t(x.BytesPerRow) * x.Rows > x.BytesWritten || x.BytesWritten > room ||
        rowsDone + x.Rows > page->height) {
      m_result.message = "the source's strip lies outside the image it announced";
      return false;
    }
    // Rows padded by the source are closed up, front to back.
    if (x.BytesPerRow != rowBytes)
      for (uint32_t r = 1; r < x.Rows; ++r)
        std::memmove(at + r * rowBytes, at + size_t(r) * x.BytesPerRow, rowBytes);
    rowsDone += x.Rows;
    const bool last = rc == TWRC_XFERDONE;
    // Progress is a percentage: 500 of 2000 rows give 25. A false answer cancels, except after the
    // last strip, when the image is already complete. The height is not zero, as imageIsSound has
    // refused that.
    if (o.progress && !o.progress(uint32_t(rowsDone * 100 / page->height)) && !last) {
      m_result.outcome = Outcome::Cancelled;
      m_result.message = "cancelled";
      return false;
    }
    if (last)
      break;
    // Without this a source answering success with no rows would keep the loop running for ever.
    if (x.Rows == 0) {
      m_result.message = "the source sends empty strips";
      return false;
    }
  }
  if (rowsDone != page->height) {
    m_result.message = "the source ended the image early";
    return false;
  }
  return true;
}

// The single-page way: whatever else the source has pending is dropped. Outcome::Done is set here
// and not in transferImage, which acquirePages calls several times before it is done.
bool Session::transfer(const Options& o, Page* page) {
  bool more = false;
  const bool ok = transferImage(o, page, &more);
  if (more) {
    TW_PENDINGXFERS pending{};
    (void)toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);  // one page is all we take
  }
  if (ok)
    m_result.outcome = Outcome::Done;
  return ok;
}

// The image information goes straight into the Result, where native and memory read it. On the two
// early returns *more stays false and no MSG_ENDXFER is sent; closeAll then resets what is
// pending.
bool Session::transferImage(const Options& o, Page* page, bool* more) {
  *more = false;
  if (toSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &m_result.info) != TWRC_SUCCESS)
    return fail("the source gives no image information");
  if (!imageIsSound(m_result.info)) {
    m_result.message = "the source announces an image it cannot give";
    return false;
  }
  bool ok = false;
  switch (o.mechanism) {
    case Mechanism::Native:
      ok = native(page);
      // The image comes in one piece, so progress is reported once, at 100, and a false answer
      // still discards the page.
      if (ok && o.progress && !o.progress(100)) {
        m_result.outcome = Outcome::Cancelled;
        ok = false;
      }
      break;
    case Mechanism::Memory:
      ok = memory(o, page);
      break;
    case Mechanism::File: {
      const TW_UINT16 rc = toSource(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
      ok = rc == TWRC_XFERDONE ||
           (rc == TWRC_CANCEL ? (m_result.outcome = Outcome::Cancelled, false) : fail("the file transfer failed"));
      // The source has already written the output by now, so cancelling has to delete it.
      if (ok && o.progress && !o.progress(100)) {
        std::error_code ec;
        fs::remove(o.output, ec);
        m_result.outcome = Outcome::Cancelled;
        ok = false;
      }
      break;
    }
  }
  // Starts at zero, so if the call below leaves it untouched no further image is expected.
  TW_PENDINGXFERS pending{};
  (void)toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);  // ends this image whatever came of it
  *more = pending.Count != 0;
  return ok;
}

// Every step that was taken is undone, in reverse order; failures here change nothing.
void Session::closeAll() {
  // Pending images are dropped first, since a source cannot be disabled while a transfer is
  // outstanding. Clearing each flag makes a second call do nothing.
  if (m_enabled) {
    TW_PENDINGXFERS pending{};
    (void)toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    TW_USERINTERFACE ui{0, 0, reinterpret_cast<TW_HANDLE>(uintptr_t(m_window))};
    (void)toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    m_enabled = false;
  }
  if (m_sourceOpen)
    (void)call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source);
  m_sourceOpen = false;
  if (m_managerOpen) {
    plat::HWND parent = m_window;
    (void)call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  }
  m_managerOpen = false;
  // The window outlives the source and the manager because both closing calls pass its handle. The
  // library goes last, as m_entry points into it.
  if (m_window)
    (void)plat::DestroyWindow(m_window);
  m_window = 0;
  if (m_dsm)
    (void)plat::FreeLibrary(m_dsm);
  m_dsm = nullptr;
}

// The page as a bottom-up bitmap: a native transfer's as it came, a memory transfer's rows turned
// over and their colours put in the bitmap's blue, green, red order.
std::vector<uint8_t> bitmapOf(const Page& page, uint32_t dpi, size_t* bitsOffset) {
  if (!page.dib.empty()) {
    *bitsOffset = parseDib(page.dib)->bitsOffset;
    return page.dib;
  }
  // The layout is used untested: these dimensions passed the same dibLayout call in imageIsSound
  // before any row was read.
  auto layout = dibLayout(page.width, page.height, page.bitsPerPixel);
  // Starts out as zeros, so the padding between rowBytes and the stride needs no writing.
  std::vector<uint8_t> dib(layout->totalSize);
  writeDibHeader(*layout, dpi, dib);
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* from = page.rows.data() + size_t(y) * page.rowBytes;
    // Turns the page over: of 3 rows, row 0 goes to place 2 and row 2 to place 0.
    uint8_t* to = dib.data() + layout->bitsOffset + size_t(page.height - 1 - y) * layout->stride;
    if (page.bitsPerPixel != 24) {
      std::memcpy(to, from, page.rowBytes);
      continue;
    }
    // Swaps the first and third byte of each pixel, so 10 20 30 becomes 30 20 10. The bound stops
    // before an incomplete pixel.
    for (size_t i = 0; i + 2 < page.rowBytes; i += 3) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
    }
  }
  *bitsOffset = layout->bitsOffset;
  return dib;
}

// Writes to a .part file beside the target and renames it when complete, so a failed write does
// not leave half a bitmap under the target's name.
bool writeFile(const fs::path& target, const Page& page, uint32_t dpi, std::string* why) {
  fs::path part = target;
  part += ".part";
  size_t bitsOffset = 0;
  const std::vector<uint8_t> dib = bitmapOf(page, dpi, &bitsOffset);
  std::vector<uint8_t> header(14);
  header[0] = 'B';
  header[1] = 'M';
  plat::storeLe32(header, 2, uint32_t(header.size() + dib.size()));
  plat::storeLe32(header, 10, uint32_t(header.size() + bitsOffset));
  std::error_code ec;
  {
    // The inner block closes the stream before the rename below.
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    f.write(reinterpret_cast<const char*>(dib.data()), std::streamsize(dib.size()));
    // Stream errors stay set, so this one test also catches a failed opening and failed writes
    // above.
    if (!f.flush()) {
      fs::remove(part, ec);
      *why = "cannot write " + target.string();
      return false;
    }
  }
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    *why = "cannot write " + target.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

Result acquire(const Options& options, Page* page) {
  Result r;
  // Declared after r, so it is destroyed first: closeAll runs while the Result it refers to still
  // exists.
  Session s(r);
  if (options.mechanism == Mechanism::File) {
    r.message = "a file transfer keeps no page in memory";
    return r;
  }
  if (s.start(options) && s.waitForPage())
    (void)s.transfer(options, page);  // the outcome is in r
  return r;
}

Result acquirePages(const Options& options, std::vector<Page>* pages) {
  Result r;
  Session s(r);
  pages->clear();
  if (options.mechanism == Mechanism::File) {
    r.message = "a file transfer keeps no page in memory";
    return r;
  }
  // Sources are enabled and waited for once; the further pages then come as pending images of the
  // same session.
  if (!s.start(options) || !s.waitForPage())
    return r;
  // Ends when the source has no more images or the number asked for is reached, with 0 counted as
  // 1.
  for (bool more = true; more && pages->size() < std::max<uint16_t>(options.pages, 1);) {
    Page page;
    // Pages taken before a failure stay in the vector, while the outcome and message describe the
    // image that failed.
    if (!s.transferImage(options, &page, &more))
      return r;
    pages->push_back(std::move(page));
  }
  r.outcome = Outcome::Done;
  return r;
}

Result scan(const Options& options) {
  Result r;
  if (options.output.empty()) {
    r.message = "no output file";
    return r;
  }
  if (options.mechanism == Mechanism::File) {
    // The source writes the output itself, so there is no page to save; unused just satisfies the
    // signature.
    Session s(r);
    Page unused;
    if (s.start(options) && s.waitForPage())
      (void)s.transfer(options, &unused);
    return r;
  }
  Page page;
  // acquire has closed its session by the time it returns, so the file is written with the source
  // already released.
  r = acquire(options, &page);
  // A page that was acquired but could not be saved counts as a failure, with writeFile's reason
  // as the message.
  if (r.outcome == Outcome::Done && !writeFile(options.output, page, options.dpi, &r.message))
    r.outcome = Outcome::Failed;
  return r;
}

}  // namespace svtwainscan
