// The database server program: instance check, window, request mailslot, message loop and the
// handling of one request per WM_USER.
#include "server.h"

#include <cstdio>
#include <map>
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
#include "svdb_fields.h"
#include "svstore.h"

namespace svdbserver {
namespace {

namespace err = plat::err;

constexpr plat::UINT kRegisterSessionMessage = 1124;
constexpr uint32_t kRequestLockMs = 15000;
// Requests taken off the mailslot that no call has asked for yet, one per process, and the
// reply mailslots kept open for the processes that were answered last.
constexpr size_t kMaxPending = 64;
constexpr size_t kMaxReplySlots = 16;

// A request waiting for its call: the record and when it arrived (its order among the others).
struct Pending {
  std::vector<uint8_t> record;
  uint64_t arrival = 0;
  bool refused = false;  // the record named another process than its writer
};

// A reply mailslot kept open, with when it was last used.
struct ReplySlot {
  plat::Handle writer;
  uint64_t used = 0;
};

struct Server {
  Operations ops;
  plat::Handle requestSlot;
  // Each request is paired with its call: a client writes its record and then sends WM_USER, so
  // the record a WM_USER asks for is the newest one its sending process wrote. Records are
  // kept by writer until their call comes; an older record of the same process is one whose
  // call gave up after writing it, and is dropped.
  std::map<uint32_t, Pending> pending;
  uint64_t arrivals = 0;
  std::map<uint32_t, ReplySlot> replies;
  uint64_t replyUses = 0;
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

plat::Handle openReply(uint32_t processId) {
  char name[64];
  std::snprintf(name, sizeof name, svdb::kReplyMailslotFormat, processId);
  return plat::openMailslot(name);
}

// Writes the reply to the client's mailslot. The writer is kept for the client's next call; a
// kept writer whose reader has gone (the client ended, or made its mailslot again) is opened
// once more. A reply that cannot be written is lost; the status still goes back with the
// window message.
void sendReply(Server& s, uint32_t processId, const std::vector<uint8_t>& record) {
  auto it = s.replies.find(processId);
  if (it != s.replies.end() && plat::writeMailslot(it->second.writer, record)) {
    it->second.used = ++s.replyUses;
    return;
  }
  if (it != s.replies.end())
    s.replies.erase(it);
  plat::Handle reply = openReply(processId);
  if (!reply || !plat::writeMailslot(reply, record))
    return;
  if (s.replies.size() >= kMaxReplySlots) {
    auto oldest = s.replies.begin();
    for (auto r = s.replies.begin(); r != s.replies.end(); ++r)
      if (r->second.used < oldest->second.used)
        oldest = r;
    s.replies.erase(oldest);
  }
  s.replies[processId] = ReplySlot{std::move(reply), ++s.replyUses};
}

// Takes every message waiting on the request mailslot into the pending records. A record whose
// process field is not its writer's process is refused: no client can have another one's
// request run or read its results.
void takeRequests(Server& s) {
  plat::MailslotInfo info;
  std::vector<uint8_t> buffer;
  while (s.requestSlot && plat::getMailslotInfo(s.requestSlot, &info) && info.nextSize != plat::kMailslotNoMessage &&
         info.messageCount > 0) {
    buffer.assign(info.nextSize, 0);
    uint32_t read = 0;
    plat::MailslotSender sender;
    if (!plat::readMailslot(s.requestSlot, buffer, &read, &sender))
      return;
    buffer.resize(read);
    if (read < svdb::kHeaderSize)
      continue;
    if (s.pending.size() >= kMaxPending && !s.pending.count(sender.processId)) {
      // Full: the record waiting longest goes, its caller has long given up.
      auto oldest = s.pending.begin();
      for (auto p = s.pending.begin(); p != s.pending.end(); ++p)
        if (p->second.arrival < oldest->second.arrival)
          oldest = p;
      s.pending.erase(oldest);
    }
    const bool refused = plat::readField(buffer, svdb::header::kProcess) != sender.processId;
    s.pending[sender.processId] = Pending{refused ? std::vector<uint8_t>{} : std::move(buffer), ++s.arrivals, refused};
  }
}

plat::LRESULT serveRequest(Server& s) {
  if (!s.requestMutex)
    s.requestMutex = plat::createMutex(plat::InitialOwner::No, svdb::kRequestMutex);
  const plat::Handle& lock = s.requestMutex;
  const uint32_t waited = lock ? plat::waitForSingleObject(lock, kRequestLockMs) : plat::wait::kFailed;
  const bool locked = waited == plat::wait::kObject0 || waited == plat::wait::kAbandoned0;
  uint32_t status = err::kInvalidFunction;
  // A posted WM_USER has no caller to pair with and nobody to take its answer.
  const uint32_t caller = plat::GetSendingProcessId();
  takeRequests(s);
  if (auto it = caller != 0 ? s.pending.find(caller) : s.pending.end(); it != s.pending.end()) {
    std::vector<uint8_t> record = std::move(it->second.record);
    const bool refused = it->second.refused;
    s.pending.erase(it);
    if (refused) {
      status = err::kAccessDenied;
    } else {
      status = s.ops.dispatch(record);
      sendReply(s, caller, record);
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
        s.pending.clear();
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
  // A server left running after its machine folder went away would serve nobody, for ever.
  (void)plat::endWithMachine();  // a server that cannot watch still serves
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
  s.pending.clear();
  s.replies.clear();
  s.requestMutex.close();
  s.instanceMutex.close();
  closeStore(s);
  return 0;
}

}  // namespace svdbserver
