// The database server program: instance check, window, request mailslot, message loop and the
// handling of one request per WM_USER.
#include "server.h"

#include <cstdio>
#include <vector>

#include "object_records.h"
#include "operations.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svdb_record.h"
#include "svstore.h"

namespace svdbserver {
namespace {

namespace err = plat::err;

constexpr plat::UINT kRegisterSessionMessage = 1124;
constexpr uint32_t kRequestLockMs = 15000;

struct Server {
  Operations ops;
  plat::Handle requestSlot;
  plat::Handle instanceMutex;
  // Held open for the life of the program, so that each request only waits on it.
  plat::Handle requestMutex;
  plat::HWND window = 0;
  bool newerSystem = false;
  bool quitting = false;
};

Server& server() {
  static Server s;
  return s;
}

bool openRequestSlot(Server& s) {
  // Clients of every account of the session may ask; each reply goes only to the process
  // that sent the request.
  s.requestSlot =
      plat::createMailslot(svdb::kServerMailslot, 0, plat::kMailslotWaitForever, plat::MailslotAccess::Everyone);
  return s.requestSlot.valid();
}

bool openStore(Server& s) {
  uint32_t store = 0;
  if (StMgrInitialize(&store) != 0)
    return false;
  s.ops.setStore(store);
  return true;
}

void closeStore(Server& s) {
  if (s.ops.store() != 0)
    StMgrShutdown();
  s.ops.setStore(0);
}

void sendReply(uint32_t processId, const std::vector<uint8_t>& record) {
  char name[64];
  std::snprintf(name, sizeof name, svdb::kReplyMailslotFormat, processId);
  plat::Handle reply = plat::openMailslot(name);
  // A reply that cannot be written is lost; the status still goes back with the window message.
  if (reply)
    (void)plat::writeMailslot(reply, record);
}

plat::LRESULT serveRequest(Server& s) {
  if (!s.requestMutex)
    s.requestMutex = plat::createMutex(plat::InitialOwner::No, svdb::kRequestMutex);
  const plat::Handle& lock = s.requestMutex;
  const uint32_t waited = lock ? plat::waitForSingleObject(lock, kRequestLockMs) : plat::wait::kFailed;
  const bool locked = waited == plat::wait::kObject0 || waited == plat::wait::kAbandoned0;
  uint32_t status = err::kInvalidFunction;
  plat::MailslotInfo info;
  if (s.requestSlot && plat::getMailslotInfo(s.requestSlot, &info) && info.nextSize != plat::kMailslotNoMessage &&
      info.messageCount > 0) {
    std::vector<uint8_t> record(info.nextSize, 0);
    uint32_t read = 0;
    plat::MailslotSender sender;
    if (plat::readMailslot(s.requestSlot, record, &read, &sender) && read >= svdb::kHeaderSize) {
      record.resize(read);
      const uint32_t processId = plat::loadLe32(record, 4);
      // The reply goes only to the process that wrote the request: a record naming another
      // process is refused, so no client can read another one's results.
      if (sender.processId != processId) {
        status = err::kAccessDenied;
      } else {
        status = s.ops.dispatch(record);
        sendReply(processId, record);
      }
    }
  }
  if (locked)
    (void)plat::releaseMutex(lock);  // owned by this thread since the wait above
  return static_cast<plat::LRESULT>(status);
}

// The session notifications are a facility of the platform's process layer here.
bool registerSessionNotification(plat::HWND hwnd) {
  return plat::WTSRegisterSessionNotification(hwnd, plat::kNotifyForThisSession);
}

plat::LRESULT windowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  Server& s = server();
  switch (msg) {
    case plat::wm::kCreate:
      if (s.newerSystem)
        plat::PostMessage(hwnd, kRegisterSessionMessage, 0, 0);
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
    case kRegisterSessionMessage:
      if (s.newerSystem) {
        bool done = false;
        for (int i = 0; i < 100 && !done; ++i) {
          done = registerSessionNotification(hwnd);
          if (!done)
            plat::Clock::instance().sleep(300);
        }
        if (!done)
          plat::PostMessage(hwnd, kRegisterSessionMessage, 0, 0);
      }
      return 0;
    case plat::wm::kUser:
      return serveRequest(s);
    case plat::wm::kWtsSessionChange:
      if (!s.newerSystem)
        return 0;
      if (wParam == plat::wts::kConsoleDisconnect) {
        s.requestSlot.close();
        closeStore(s);
      } else if (wParam == plat::wts::kConsoleConnect) {
        if (s.ops.store() == 0)
          openStore(s);
        if (!s.requestSlot)
          openRequestSlot(s);
      }
      return 0;
    case plat::wm::kQueryEndSession:
      return 1;
    case plat::wm::kEndSession:
      if (wParam == 1)
        closeStore(s);
      return 0;
    case plat::wm::kPaint:
      return 0;
    case plat::wm::kDestroy:
      if (!s.quitting) {
        s.quitting = true;
        if (s.newerSystem)
          plat::WTSUnRegisterSessionNotification(hwnd);
        plat::PostQuitMessage(0);
      }
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

std::string trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

}  // namespace

int serverMain(const std::string& arguments) {
  Server& s = server();
  if (plat::equalNoCase(trimmed(arguments), "/x")) {
    if (plat::HWND w = plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle))
      plat::PostMessage(w, plat::wm::kDestroy, 0, 0);
    return 0;
  }
  s.instanceMutex = plat::createMutex(plat::InitialOwner::No, svdb::kInstanceMutex);
  if (s.instanceMutex && plat::lastError() == err::kAlreadyExists)
    return 0;
  if (plat::HWND w = plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle)) {
    plat::ShowWindow(w, plat::kSwRestore);
    return 0;
  }
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  s.newerSystem = v.isNT() && v.major > 4 && v.minor != 0;

  plat::WndClass wc;
  wc.style = plat::kCsNoClose | plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = windowProc;
  wc.className = svdb::kWindowClass;
  if (!plat::RegisterClass(wc))
    return 1;
  if (!openStore(s))
    return 1;
  s.ops.firstSetup();
  s.window =
      plat::CreateWindowEx(0, svdb::kWindowClass, svdb::kWindowTitle, plat::kWsOverlappedWindow, plat::kCwUseDefault,
                           plat::kCwUseDefault, plat::kCwUseDefault, plat::kCwUseDefault, 0, 0, nullptr, nullptr);
  if (!s.window) {
    closeStore(s);
    return 1;
  }
  plat::ShowWindow(s.window, plat::kSwHide);
  openRequestSlot(s);

  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0) > 0) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
  s.quitting = true;
  plat::DestroyWindow(s.window);
  s.requestSlot.close();
  s.requestMutex.close();
  s.instanceMutex.close();
  closeStore(s);
  return 0;
}

}  // namespace svdbserver
