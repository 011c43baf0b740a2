// The send entry point: the send dialog shown for one request, then the document sent at once
// (no document database), or stored as outbox jobs; the direct send of a send object; the wait
// window.
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "resources.h"
#include "send_dialog.h"
#include "svfaxout.h"

namespace svfaxout {

namespace {

constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr uint32_t kBadArgument = 87;
constexpr uint32_t kCancelled = 1223;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kNoMemory = 14;

// A null pointer reads as an empty string, so the text fields of a request may be left null.
std::string textOf(const char* p) { return p ? std::string(p) : std::string(); }

// The objects handed out, so that a pointer that is none of them is refused, never freed.
std::mutex g_liveLock;
std::set<const void*> g_live;

// Records a pointer in the set shared by the send sheets and the wait windows. The lock lets calls
// from different threads hand out and take back at the same time.
void handOut(const void* p) {
  std::lock_guard g(g_liveLock);
  g_live.insert(p);
}

// Removes the pointer and tells whether it was there. Testing and removing under one lock means
// that of two calls with the same pointer only one gets true, and so only one goes on to delete
// the object.
bool takeBack(const void* p) {
  std::lock_guard g(g_liveLock);
  return g_live.erase(p) == 1;
}

}  // namespace

// Sends without the outbox, and serves only the first recipient: by e-mail when sendAsEmail is 1,
// otherwise by fax through a job start block. With no recipient it returns 0 and leaves the
// document file where it is.
uint32_t sendDirect(SendObject& send) {
  if (send.recipients.empty())
    return 0;
  Recipient& r = send.recipients.front();
  uint32_t rc = 0;
  if (r.sendAsEmail == 1) {
    rc = sendByEmail(send, r);
  } else {
    // The block starts zeroed, which is what ends the strings copied into it: the number fills at
    // most bytes 0 to 119 and the connection at most 121 to 168, so bytes 120 and 169 stay zero.
    std::vector<uint8_t> block(kFaxJobStartBlockSize, 0);
    std::memcpy(block.data(), r.faxNumber.data(), std::min<size_t>(r.faxNumber.size(), 120));
    plat::RegKey device;
    std::string connection;
    if (device.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + send.deviceKey,
                    plat::access::kKeyRead) == 0)
      connection = device.readString("ConnectionID").value_or("");
    std::memcpy(block.data() + 121, connection.data(), std::min<size_t>(connection.size(), 48));
    plat::storeLe32(block.data() + 216, send.resolution);
    plat::storeLe32(block.data() + 220, send.pageHeight);
    plat::storeLe32(block.data() + 224, send.colour ? 4 : 1);
    const std::string model = modelOf(send.deviceKey);
    // Only the fax branch needs a document file. Without one the call ends in kNotSupported, and
    // the delivery message is not shown.
    if (send.documentPath.empty()) {
      rc = kNotSupported;
    } else {
      uint32_t error = 0;
      rc = sendFax(model.c_str(), r.coverPath.c_str(), send.documentPath.c_str(), 0, send.colour, block.data(), nullptr,
                   &error);
      if (rc != 0)
        (void)plat::MessageBox(0, loadText(kStringDeliveryError).c_str(), loadText(kStringCaption).c_str(),
                               plat::mb::kOk);
    }
  }
  // The document and cover files are deleted whether or not the send worked, so a failed direct
  // send can't be repeated from the same files.
  if (!send.documentPath.empty())
    (void)plat::files::remove(send.documentPath);
  if (!r.coverPath.empty())
    (void)plat::files::remove(r.coverPath);
  // With the paths emptied, the sheet's destructor, which deletes the cover files still named in
  // the recipients, finds nothing left to delete here.
  send.documentPath.clear();
  r.coverPath.clear();
  return rc;
}

// On entry *jobInOut names a stored job to reload, or 0. It is set to 0 only after the dialog was
// accepted; a cancel leaves it as it was. From then on the caller owns the sheet in *sheetOut,
// even if the send itself returns an error, and gives it back through freeSendInfo.
uint32_t doSend(CFaxPropertySheet** sheetOut, uint32_t* jobInOut, uint16_t flags, const FaxSendRequest* request) {
  if (!sheetOut || !jobInOut)
    return kBadArgument;
  *sheetOut = nullptr;
  FaxSendRequest none{};
  const FaxSendRequest& q = request ? *request : none;
  (void)SvDb_Load(q.databaseModule);
  // Remembered in the sheet as clientUse, because each successful load needs one Svsif_Unload: on
  // the early exits below, or in freeSendInfo once the sheet was handed out.
  const bool client = Svsif_Load(q.clientModule) != 0;
  std::unique_ptr<CFaxPropertySheet> sheet;
  try {
    sheet = std::make_unique<CFaxPropertySheet>();
  } catch (const std::bad_alloc&) {
    if (client)
      Svsif_Unload();
    return kNoMemory;
  }
  SendObject& s = sheet->send;
  s.clientUse = client;
  s.flags = flags;
  // In driver-only mode a job number passed in is ignored: nothing is reloaded and no job is
  // marked as replaced afterwards.
  const uint32_t reload = faxDriverOnly() ? 0 : *jobInOut;
  s.reloadJob = reload;
  s.documentPath = textOf(q.imagePath);
  s.documentName = textOf(q.documentName);
  s.origin = textOf(q.documentOrigin);
  s.comment = textOf(q.documentComment);
  s.colour = q.colour != 0;
  s.jobReference = q.jobReference;
  s.resolution = q.resolution;
  s.pageWidth = q.pageWidth;
  s.pageHeight = q.pageHeight;
  s.deviceKey = textOf(q.deviceKey);
  // A request that names no device gets the default one from the registry. If that can't be read
  // either, the key stays empty, and modelOf and faxPrinterOf then give empty strings.
  if (s.deviceKey.empty()) {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey, plat::access::kKeyRead) == 0)
      s.deviceKey = k.readString("DefaultFaxDevice").value_or("");
  }
  const intptr_t result = sheet->DoModal();
  // IDOK alone is no success: the sheet also closes with IDOK when a cover sheet failed to render,
  // and s.error tells the two apart. Both cases return kCancelled, and the request's image file is
  // deleted.
  if (result != plat::mfc::IDOK || s.error) {
    s.error = false;
    if (!textOf(q.imagePath).empty())
      (void)plat::files::remove(textOf(q.imagePath));
    sheet.reset();
    if (client)
      Svsif_Unload();
    return kCancelled;
  }
  CFaxPropertySheet* out = sheet.release();
  handOut(out);
  *sheetOut = out;
  *jobInOut = 0;
  const uint32_t rc = faxDriverOnly() ? sendDirect(out->send) : processOutbox(out->send);
  // A replaced job goes only once its replacement is stored: a failed send keeps the old one.
  if (reload && rc == 0)
    markReplacedJob(reload);
  return rc;
}

// Takes a sheet back once; a second call with the same pointer gets kBadArgument because takeBack
// has already removed it.
uint32_t freeSendInfo(CFaxPropertySheet* sheet) {
  if (!sheet || !takeBack(sheet))
    return kBadArgument;
  // Read before the delete, as the flag lives in the sheet. The library is unloaded after the
  // sheet's destructor has run.
  const bool clientUse = sheet->send.clientUse;
  delete sheet;  // the object WrkSendDoSend handed out
  if (clientUse)
    Svsif_Unload();
  return 0;
}

// ---- the wait window ----

namespace {

struct WaitWindow {
  std::mutex lock;
  plat::HWND hwnd = 0;
  std::thread thread;
};

std::atomic<uint64_t> g_waitBegin{0};
// What ends the wait window: the model turns a posted close into Escape, which the window
// ignores, so its end comes as a command of its own.
constexpr int kCloseCommand = 0x7FF0;

}  // namespace

// Shows the wait window on a thread of its own, so that it keeps turning while the caller works.
// The text is copied, so the caller's buffer may go after the call. Each handle must go to
// endWait, which joins the thread.
void* beginWait(const char* text) {
  registerResources();
  g_waitBegin = plat::Clock::instance().nowMs();
  auto* w = new WaitWindow;
  const std::string message = textOf(text);
  std::promise<void> made;
  auto shown = made.get_future();
  w->thread = std::thread([w, message, made = std::move(made)]() mutable {
    const plat::ui::ResourceTable* t = plat::ui::resourcesOf(kComponent);
    auto it = t ? t->dialogs.find(kDialogWait) : decltype(t->dialogs.end()){};
    if (!t || it == t->dialogs.end()) {
      // The promise is kept on this path too; otherwise shown.wait() would never return properly.
      // The handle is then valid but has no window.
      made.set_value();
      return;
    }
    int frame = 0;
    auto showFrame = [t](plat::ui::Dialog& d, int at) {
      auto picture = t->bitmaps.find(kBitmapWaitFirst + at);
      if (auto c = d.edit(kIdWaitPicture); c && picture != t->bitmaps.end())
        c->picture = picture->second;
    };
    auto dialog = plat::ui::Dialog::create(it->second, 0,
                                           [&frame, &showFrame](plat::ui::Dialog& d, const plat::ui::Notification& n) {
                                             if (n.code == plat::ui::Notify::kInit) {
                                               showFrame(d, frame);
                                               return true;
                                             }
                                             if (n.code == plat::ui::Notify::kTimer && n.id == 1) {
                                               // Each 200 ms tick moves one picture on and wraps
                                               // after the last: 3 gives 4, and 4 gives (4 + 1) % 5
                                               // = 0.
                                               frame = (frame + 1) % kWaitFrames;  // the picture of the turn
                                               showFrame(d, frame);
                                               return true;
                                             }
                                             if (n.code == plat::ui::Notify::kCommand && n.id == kCloseCommand) {
                                               d.end(0);
                                               return true;
                                             }
                                             if (n.code == plat::ui::Notify::kClicked && n.id == plat::ui::kIdCancel)
                                               return true;  // Escape (and with it the model's close) does nothing
                                             return false;
                                           });
    if (dialog) {
      dialog->setText(kIdWaitText, message);
      (void)plat::SetTimer(dialog->hwnd(), 1, 200, nullptr);
      std::lock_guard g(w->lock);
      w->hwnd = dialog->hwnd();
    }
    // Set after hwnd is stored, so once beginWait returns, endWait can already find the window to
    // close.
    made.set_value();
    if (dialog) {
      (void)dialog->waitForClose(0xFFFFFFFF);
      std::lock_guard g(w->lock);
      w->hwnd = 0;
    }
  });
  // Blocks until the thread has made its window or given up.
  shown.wait();
  handOut(w);
  return w;
}

uint32_t endWait(void* handle) {
  if (!handle || !takeBack(handle))
    return kBadArgument;
  auto* w = static_cast<WaitWindow*>(handle);
  // Keeps the window up for at least half a second so that it doesn't just flash: after 180 ms of
  // work this sleeps another 320 ms. The start time is one value shared by all wait windows, set
  // by the latest beginWait.
  const uint64_t since = plat::Clock::instance().nowMs() - g_waitBegin.load();
  if (since < 500)
    plat::Clock::instance().sleep(static_cast<uint32_t>(500 - since));
  {
    // The lock ends with this block, before the join. The thread takes the same lock to clear hwnd
    // once its dialog has closed, so joining while holding it would hang.
    std::lock_guard g(w->lock);
    if (w->hwnd && plat::IsWindow(w->hwnd))
      (void)plat::PostMessage(w->hwnd, plat::wm::kCommand, kCloseCommand, 0);
  }
  if (w->thread.joinable())
    w->thread.join();
  // Only after the join, since the thread uses the object up to its last step.
  delete w;
  return 0;
}

}  // namespace svfaxout
