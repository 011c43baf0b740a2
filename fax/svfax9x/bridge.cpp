// The 9x fax bridge's window: the driver's records and messages, svpages bound by name, the send
// thread that hands the job to the fax redirector.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fax9x_bridge.h"
#include "fax_packet.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/network.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "svfaxmsg.h"
#include "svpages.h"

namespace fax9x {

namespace {

// Turns the driver's records and messages into page-job calls and one fax send. WM_COPYDATA
// records fill a single shared State, and later messages act on what it holds: create, open and
// delete use the page path, and a page write uses the page info and page data. The job calls need
// svpages bound first with kLoadPages. The job header closes the intake of records. kSend then
// starts a thread that copies the header, looks up the device code and writes one packet to the
// redirector, while the driver polls kSendState until the thread has ended.
constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr size_t kTextMax = 259;
// The numbers are the answers the driver receives, so they must keep their values. kFailed means a
// call or record did not work. kRefused means it came at the wrong time: a record after the
// header, a second send, or a state query with no send thread. kRunning comes only from sendState.
constexpr plat::LRESULT kOk = 1, kFailed = 3, kRefused = 5, kRunning = 2;

// Fax9xJobHeader, the 480-byte record of type 0.
//   Offset  Width     Meaning
//   0       char[256] page-job file
//   256     u32       not used
//   260     char[64]  document name
//   324     char[64]  printer driver name of this fax printer
//   388     char[72]  origin ("\\" + the computer name when empty)
//   460     u32       1 colour, 0 black and white
//   464     u32       not used
//   468     u32       resolution code
//   472     u32       page width in pixels
//   476     u32       page height in lines
struct JobHeader {
  std::string path, name, driver, origin;
  uint32_t colour = 0, resolution = 0, width = 0, lines = 0;
};

// A field filled to its last byte has no terminating zero, so the search stops at the width: a
// 64-byte name without a zero gives 64 characters and never runs into the next field.
std::string text(const uint8_t* at, size_t width) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), width));
}

JobHeader decodeHeader(const uint8_t* b) {
  JobHeader h;
  h.path = text(b, 256);
  h.name = text(b + 260, 64);
  h.driver = text(b + 324, 64);
  h.origin = text(b + 388, 72);
  h.colour = plat::loadLe32(b + 460);
  h.resolution = plat::loadLe32(b + 468);
  h.width = plat::loadLe32(b + 472);
  h.lines = plat::loadLe32(b + 476);
  return h;
}

// The page-job library, 12 names bound from the system folder.
constexpr const char* kPageNames[] = {"CreateIMJob",    "DeleteIMJob",   "OpenIMJob",       "CloseIMJob",
                                      "WriteIMJobInfo", "ReadIMJobInfo", "OpenIMPage",      "CloseIMPage",
                                      "WriteIMPage",    "ReadIMPage",    "WriteIMPageInfo", "ReadIMPageInfo"};
// The values are indexes into kPageNames and State::entries, so the three must stay in step.
// Positions 4 and 5, the two job info calls, are bound but not used here, which is why kOpenPageE
// jumps to 6.
enum PageEntry : size_t { kCreate, kDelete, kOpenJobE, kCloseJobE, kOpenPageE = 6, kClosePageE = 7, kWritePageE = 8 };

// One instance lives for the whole process. The send thread reads nothing here but the header; the
// other members are used from the window's messages and from resetBridge.
struct State {
  std::mutex lock;  // the header, for the send thread
  JobHeader header;
  bool headerReceived = false;
  std::string pagePath, kept, viewerFile;
  std::array<uint8_t, kPageInfoSize> pageInfo{};
  std::vector<uint8_t> pageData;
  // Kept apart from pageData's size because a record of zero bytes also counts as data received.
  bool hasPageData = false;
  HIMJOB job = nullptr;
  plat::Handle sendThread;
  plat::HMODULE pages = nullptr;
  std::array<void*, 12> entries{};
};

State& state() {
  static State s;
  return s;
}

// Takes the text up to its first zero, the record's size or kTextMax, whichever comes first: a
// record of 300 bytes without a zero gives 259 characters.
std::string cut(const void* data, uint32_t size) {
  const char* p = static_cast<const char*>(data);
  return std::string(p, strnlen(p, std::min<size_t>(size, kTextMax)));
}

// Fn must be the exact type of the entry's function, since the stored pointer is untyped. The
// result is null until loadPages has succeeded and again after unloadPages, so callers test it
// before the call.
template <class Fn>
Fn page(PageEntry e) {
  State& s = state();
  return s.pages ? reinterpret_cast<Fn>(s.entries[e]) : nullptr;
}

plat::LRESULT copyData(const CopyData* cd) {
  State& s = state();
  if (!cd)
    return kOk;
  std::lock_guard g(s.lock);
  // The header ends the job's records. Anything sent after it, even a second header, gets kRefused
  // until resetBridge, so the header cannot change under a send.
  if (s.headerReceived)
    return kRefused;
  switch (cd->dwData) {
    case 0:
      // The size must be exactly 480, because decodeHeader reads at fixed offsets up to the last
      // byte. A record of 479 bytes gets kFailed and leaves headerReceived unset, so the driver
      // can send the header again.
      if (cd->cbData != kJobHeaderSize || !cd->lpData)
        return kFailed;
      s.header = decodeHeader(static_cast<const uint8_t*>(cd->lpData));
      if (s.header.origin.empty())
        s.header.origin = "\\\\" + plat::net::computerName();
      s.headerReceived = true;
      return kOk;
    case 1:
      s.pagePath = cut(cd->lpData, cd->cbData);
      return kOk;
    case 2:
      if (cd->cbData == kPageInfoSize && cd->lpData)
        std::memcpy(s.pageInfo.data(), cd->lpData, kPageInfoSize);
      return kOk;
    case 3:
      // The bytes are copied, as the record belongs to the sender. A second record before the
      // write replaces the first and does not add to it.
      s.pageData.assign(static_cast<const uint8_t*>(cd->lpData), static_cast<const uint8_t*>(cd->lpData) + cd->cbData);
      s.hasPageData = true;
      return kOk;
    case 4:
      s.kept = cut(cd->lpData, cd->cbData);
      return kOk;
    case 5:
      s.viewerFile = cut(cd->lpData, cd->cbData);
      return kOk;
    default:
      return kOk;
  }
}

// The device whose "FaxDriver" names the header's driver (subkey names of at most 14 characters).
std::string deviceCode(const std::string& driver) {
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return {};
  char buffer[64];
  for (uint32_t i = 0;; ++i) {
    // RegEnumKeyEx overwrites size with the length of the name it found, so the full buffer size
    // has to be set again for each subkey.
    uint32_t size = sizeof buffer;
    const plat::LSTATUS rc = plat::RegEnumKeyEx(devices.get(), i, buffer, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == plat::err::kNoMoreItems)
      break;
    // An error other than the end of the list becomes an empty name, which skips that subkey and
    // goes on to the next. With a subkey "T1" whose "FaxDriver" is "SV Fax Driver", a header
    // naming that driver gives "T1"; no match gives an empty code.
    const std::string name = rc == 0 ? std::string(buffer, size) : std::string();
    if (name.empty() || name.size() > 14)
      continue;
    plat::RegKey d;
    if (d.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + name) == 0 &&
        d.readString("FaxDriver") == driver)
      return name;
  }
  return {};
}

uint32_t sendThread() {
  IPC_OBJ* o = FxDsEstablish(FXDS_ONEWAY | FXDS_CLIENT, FXDS_ROUTE_MAILSLOT);
  if (!o)
    return 3;
  JobHeader h;
  {
    // Copied under the lock and released at once, so the registry lookup and the mailslot write
    // below do not hold up the window's records.
    std::lock_guard g(state().lock);
    h = state().header;
  }
  svfaxmsg::FaxDocumentPacket p;
  p.dwActionVerb = 1;
  p.dwSubFunction = 1;
  p.dwIsColor = h.colour;
  p.dwResolution = h.resolution;
  p.dwImageWidth = h.width;
  p.dwImageLines = h.lines;
  p.szImageFileName = h.path;
  p.docName = h.name.substr(0, 64);
  // The header's origin field is 72 bytes wide but the packet takes 64 characters, so a longer
  // origin loses its end.
  p.docOrigin = h.origin.substr(0, 64);
  p.szDeviceCode = deviceCode(h.driver);
  const std::vector<uint8_t> bytes = svfaxmsg::encodePacket(p);
  (void)FxDsWrite(o, static_cast<uint32_t>(bytes.size()), bytes.data());  // the redirector tells the user
  FxDsShut(o);
  return 1;
}

plat::LRESULT startSend() {
  State& s = state();
  // The handle also marks the send as taken. It stays set after the thread has ended, so a new
  // send is refused until sendState has collected the finished one.
  if (s.sendThread)
    return kRefused;
  s.sendThread = plat::createThread([] { return sendThread(); });
  return s.sendThread ? kOk : kFailed;
}

plat::LRESULT sendState() {
  State& s = state();
  if (!s.sendThread)
    return kRefused;
  uint32_t code = 0;
  if (!plat::getExitCodeThread(s.sendThread, &code))
    return kFailed;
  // The thread's own exit codes are 1 and 3, so neither can be mistaken for the still-active
  // value.
  if (code == plat::kStillActive)
    return kRunning;
  // Closing the handle makes the finished send reportable once: the first query after the end gets
  // kOk, the next gets kRefused.
  s.sendThread.close();
  return kOk;
}

plat::LRESULT loadPages() {
  State& s = state();
  if (s.pages)
    return kOk;
  plat::HMODULE m = plat::LoadLibrary("svpages.dll");
  if (!m)
    return kFailed;
  // All twelve names must be found or none is kept. s.pages is set only after the loop, and page()
  // relies on that: a bound library means every entry is filled.
  for (size_t i = 0; i < s.entries.size(); ++i)
    if (!(s.entries[i] = plat::GetProcAddress(m, kPageNames[i]))) {
      plat::FreeLibrary(m);
      s.entries = {};
      return kFailed;
    }
  s.pages = m;
  return kOk;
}

void unloadPages() {
  State& s = state();
  if (s.pages)
    plat::FreeLibrary(s.pages);
  s.pages = nullptr;
  s.entries = {};
}

// A new temporary page-job name: a "FAX" temporary file deleted, its extension ".PGJ".
bool temporaryName(std::string* out) {
  auto folder = plat::files::tempFolder();
  auto file =
      folder ? plat::files::createTempFile(*folder, "FAX") : plat::Result<std::filesystem::path>(plat::fail(1359));
  if (!file)
    return false;
  (void)plat::files::remove(*file);  // only the name is wanted
  std::filesystem::path p = *file;
  p.replace_extension(".PGJ");
  *out = p.string();
  return true;
}

plat::LRESULT view() {
  State& s = state();
  plat::RegKey common;
  std::optional<std::string> viewer, folder;
  if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0) {
    viewer = common.readString("Viewer");
    folder = common.readString("ProgramFolder");
  }
  plat::ProcessInformation pi;
  if (viewer && folder &&
      plat::CreateProcess(nullptr, ("\"" + *viewer + "\" /noedit /delete \"" + s.viewerFile + "\"").c_str(),
                          plat::kNormalPriorityClass | plat::kCreateNewConsole, folder->c_str(), &pi))
    return 0;
  (void)plat::MessageBox(0, "Could not open Sorvana Viewer.", "Sorvana Fax", plat::mb::kOk);
  // The answer is 0 when the viewer started and 1 when it did not, so it must not be read as kOk,
  // which is 1.
  return 1;
}

plat::LRESULT windowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  State& s = state();
  const int32_t pageNumber = static_cast<int32_t>(wParam);
  switch (msg) {
    case plat::wm::kCopyData:
      return copyData(reinterpret_cast<const CopyData*>(lParam));
    case kSend:
      return startSend();
    case kSendState:
      return sendState();
    case kLoadPages:
      return loadPages();
    case kUnloadPages:
      unloadPages();
      return kOk;
    case kDeleteJob: {
      auto del = page<decltype(&DeleteIMJob)>(kDelete);
      return del && del(s.pagePath.c_str()) == 0 ? kOk : kFailed;
    }
    case kCreateJob: {
      auto create = page<decltype(&CreateIMJob)>(kCreate);
      // Without a type 1 record the job gets a temporary name. It stays in the state, even if the
      // creation then fails, so that the later open and delete reach the same file.
      if (s.pagePath.empty() && !temporaryName(&s.pagePath))
        return kFailed;
      return create && create(s.pagePath.c_str()) == 0 ? kOk : kFailed;
    }
    case kOpenJob: {
      auto openJob = page<decltype(&OpenIMJob)>(kOpenJobE);
      uint32_t error = 0;
      // The answer is the job handle itself, not one of the codes, so 0 is the failure. The page
      // messages and kCloseJob use the handle kept here.
      s.job = openJob ? openJob(s.pagePath.c_str(), nullptr, 0, &error) : nullptr;
      return reinterpret_cast<plat::LRESULT>(s.job);
    }
    case kCloseJob:
      if (auto closeJob = page<decltype(&CloseIMJob)>(kCloseJobE))
        closeJob(s.job);
      s.job = nullptr;
      return kOk;
    case kOpenPage: {
      auto openPage = page<decltype(&OpenIMPage)>(kOpenPageE);
      return openPage && openPage(s.job, pageNumber) == 0 ? kOk : kFailed;
    }
    case kWritePage: {
      auto write = page<decltype(&WriteIMPage)>(kWritePageE);
      if (!write || !s.hasPageData)
        return kFailed;
      // Fax9xPageInfo: offset 8 the size to write, 12 to 28 kind, variant, width, height, bits.
      const uint8_t* i = s.pageInfo.data();
      const IMPAGEFORMAT f{plat::loadLe32(i + 12),
                           plat::loadLe32(i + 16),
                           plat::loadLe32(i + 20),
                           plat::loadLe32(i + 24),
                           plat::loadLe32(i + 28),
                           0,
                           0};
      // The size in the page info is capped by the bytes really held: for a page of 3456 bytes
      // declared as 4000, 3456 are written.
      const uint32_t size = std::min<uint32_t>(plat::loadLe32(i + 8), static_cast<uint32_t>(s.pageData.size()));
      const uint32_t rc = write(s.job, pageNumber, s.pageData.data(), size, &f);
      // The data goes with the write, whether it worked or not, so each page needs a new type 3
      // record. The page info stays and serves the next page unless a new type 2 record replaces
      // it.
      s.pageData.clear();
      s.hasPageData = false;
      return rc == 0 ? kOk : kFailed;
    }
    case kClosePage:
      if (auto closePage = page<decltype(&CloseIMPage)>(kClosePageE))
        closePage(s.job, pageNumber);
      return kOk;
    case kView:
      return view();
    case kHelp:
      // The fax help of the system folder, owned by the window the driver names.
      if (wParam != 0) {
        const std::string help = (plat::Machine::current().systemDir() / "SvFax.chm").string();
        (void)plat::HtmlHelp(static_cast<plat::HWND>(lParam), help.c_str(), plat::hh::kDisplayTopic, 0);
      }
      return 0;
    case kAbout:
      return 0;  // the driver's About box has no driver here to describe
    case plat::wm::kUser:
    case plat::wm::kClose:
      // Destroying the window brings kDestroy, whose quit message ends the message loop in main;
      // resetBridge runs after that.
      plat::DestroyWindow(hwnd);
      return 0;
    case plat::wm::kDestroy:
      plat::PostQuitMessage(0);
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

plat::HWND createBridgeWindow(const std::string& commandLine) {
  plat::WndClass wc;
  wc.className = kWindowClass;
  wc.style = plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = windowProc;
  (void)plat::RegisterClass(wc);  // registered before by this process serves as well
  const plat::HWND w =
      plat::CreateWindowEx(0, kWindowClass, kWindowClass, plat::kWsOverlappedWindow, plat::kCwUseDefault,
                           plat::kCwUseDefault, plat::kCwUseDefault, plat::kCwUseDefault, 0, 0, nullptr, nullptr);
  if (w) {
    // The window is created with the class name as its title, which is what main searches for.
    // From here on it carries the command line instead.
    plat::SetWindowText(w, commandLine);
    plat::ShowWindow(w, plat::kSwHide);
  }
  return w;
}

void resetBridge() {
  State& s = state();
  // The wait must come before the lock is taken below: the thread needs the same lock to copy the
  // header, and waiting while holding it could block for ever.
  if (s.sendThread)
    (void)plat::waitForSingleObject(s.sendThread, plat::kInfinite);
  unloadPages();
  std::lock_guard g(s.lock);
  s.sendThread.close();
  s.header = {};
  s.headerReceived = false;
  s.pagePath.clear();
  s.kept.clear();
  s.viewerFile.clear();
  s.pageData.clear();
  s.hasPageData = false;
  s.job = nullptr;
}

}  // namespace fax9x
