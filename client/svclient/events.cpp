// Event delivery to registered windows: the mailslot of one kind of event and one device, read on
// a thread of its own; a hidden window whose thread runs the server watch (timer 1) and, on
// Windows XP, follows the console session.
#include "events.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/process_state.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "service.h"
#include "svbase_trace.h"
#include "svclient.h"
#include "svs_protocol.h"

namespace svclient {

namespace {

constexpr uint32_t kInvalidParameter = 87;
// The handover of the object to its window (lParam the object), sent by the registration.
constexpr plat::UINT kHandOverMessage = plat::wm::kUser + 1;
constexpr uintptr_t kWatchTimer = 1;
constexpr uint32_t kWatchPeriodMs = 5000;
// How long a registration waits for a thread to start, and an unregistration for one to end.
constexpr uint32_t kThreadWaitMs = 5000;
constexpr uint32_t kRecordSize = 8;  // MfdEventRecord: u32 event type, u32 value
// Event types of the records this side writes itself.
constexpr uint32_t kEventMonitor = 6;    // the wake-up record of a stop
constexpr uint32_t kEventShutdown = 10;  // the server has gone
// The console-session test: attempts and the pause between them.
constexpr int kConsoleAttempts = 10;
constexpr uint32_t kConsolePauseMs = 500;

struct KindNames {
  const char* mailslot;  // the mailslot folder of the kind
  const char* window;    // the kind word of the window class and title
  const char* trace;     // the object's name in trace lines
};

const KindNames& namesOf(EventKind kind) {
  static constexpr KindNames fax{"FaxEvent", "FaxEvent", "SvsifFaxEvent"};
  static constexpr KindNames monitor{"Monitor", "MonitorEvent", "SvsifMon"};
  static constexpr KindNames scanner{"Scanner", "ScannerEvent", "SvsifScanEvent"};
  switch (kind) {
    case EventKind::Fax:
      return fax;
    case EventKind::Monitor:
      return monitor;
    case EventKind::Scanner:
      return scanner;
  }
  return fax;  // unreachable: every kind is listed above
}

// The device name as mailslots and window names carry it: every blank a backslash.
std::string slotFormOf(std::string_view deviceName) {
  std::string out(deviceName);
  for (char& c : out)
    if (c == ' ')
      c = '\\';
  return out;
}

bool onWindowsXp() { return plat::Machine::current().windowsVersion().release == plat::WindowsVersion::Release::XP; }

}  // namespace

struct EventDelivery::Impl {
  Impl(EventKind k, std::string name, uint16_t type)
      : kind(k), deviceName(std::move(name)), deviceType(type), xp(onWindowsXp()) {
    const KindNames& names = namesOf(kind);
    const std::string dev = slotFormOf(deviceName);
    slotName = std::string("\\\\.\\mailslot\\") + names.mailslot + "\\" + dev;
    className = std::string(names.window) + "_" + dev + "_WndClass";
    title = std::string(names.window) + "_" + dev + "_Wnd";
  }

  const char* traceName() const { return namesOf(kind).trace; }
  // The fax event and monitor objects hand themselves to their window and watch the server.
  bool watchesServer() const { return kind != EventKind::Scanner; }

  uint32_t registerWindow(plat::HWND window, uint32_t message);
  uint32_t unregister();

  bool startWindowThread();
  void windowThreadMain();
  void readerMain();
  // Both run with `lock` held.
  void createSlotAndReader();
  void stopReader(bool wakeWithRecord);
  bool writeOwnRecord(uint32_t type, uint32_t value) const;
  bool inConsoleSession() const;

  // What the window procedure does for the object handed to its window.
  void onWatchTimer(plat::HWND window);
  void onSessionChange(plat::WPARAM code);

  const EventKind kind;
  const std::string deviceName;
  const uint16_t deviceType;
  const bool xp;
  std::string slotName, className, title;

  // The client's window and message; the reader posts to them.
  std::atomic<plat::HWND> client{0};
  std::atomic<uint32_t> message{0};
  std::atomic<bool> stop{false};  // ends the reader's loop

  // The caller's thread only.
  bool registered = false;
  std::thread windowThread;
  plat::Handle ready;      // manual reset: set by a thread once it has started
  plat::Handle windowEnd;  // set by the window thread as it ends

  // The mailslot and its reader, shared by the caller's thread and the window thread.
  std::mutex lock;
  bool active = false;           // registered and not being unregistered
  bool awaitsConsole = false;    // XP: the mailslot comes with the next console connect
  bool windowAbandoned = false;  // the registration gave up waiting for the window
  plat::HWND window = 0;
  plat::Handle slot;
  plat::Handle readerEnd;
  std::thread reader;
};

namespace {

// The object each hidden window was handed (its registration's handover), read by the window
// procedure on the window's own thread. Each window acts for its own object, so that with several
// objects of one kind in a process each one hears of the server's end and of its session.
struct Bindings {
  std::mutex lock;
  std::map<plat::HWND, EventDelivery::Impl*> objects;
};
Bindings& bindings() { return plat::processState<Bindings>(); }

EventDelivery::Impl* boundObject(plat::HWND window) {
  Bindings& b = bindings();
  std::lock_guard guard(b.lock);
  const auto it = b.objects.find(window);
  return it == b.objects.end() ? nullptr : it->second;
}

void bind(plat::HWND window, EventDelivery::Impl* object) {
  Bindings& b = bindings();
  std::lock_guard guard(b.lock);
  if (object)
    b.objects[window] = object;
  else
    b.objects.erase(window);
}

plat::LRESULT eventWindowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::wm::kNcCreate:
    case plat::wm::kCreate:
      return 1;
    case kHandOverMessage: {
      auto* object = reinterpret_cast<EventDelivery::Impl*>(lParam);
      bind(hwnd, object);
      if (object && object->xp && !plat::WTSRegisterSessionNotification(hwnd, plat::kNotifyForThisSession))
        SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s...WTSRegisterSessionNotification(Error=%d).\n", object->traceName(),
                 static_cast<int>(plat::lastError()));
      return 0;
    }
    case plat::wm::kTimer:
      if (wParam == kWatchTimer)
        if (EventDelivery::Impl* object = boundObject(hwnd))
          object->onWatchTimer(hwnd);
      return 0;
    case plat::wm::kWtsSessionChange:
      if (EventDelivery::Impl* object = boundObject(hwnd))
        object->onSessionChange(wParam);
      return 0;
    case plat::wm::kClose:
      if (EventDelivery::Impl* object = boundObject(hwnd); object && object->xp)
        (void)plat::WTSUnRegisterSessionNotification(hwnd);  // nothing to do when it was never registered
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
    case plat::wm::kDestroy:
      bind(hwnd, nullptr);
      plat::PostQuitMessage(0);
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

void EventDelivery::Impl::onWatchTimer(plat::HWND hwnd) {
  if (serverAlive())
    return;
  (void)plat::KillTimer(hwnd, kWatchTimer);          // the window's own timer: it exists
  (void)writeOwnRecord(kEventShutdown, deviceType);  // a failure is traced
}

void EventDelivery::Impl::onSessionChange(plat::WPARAM code) {
  switch (code) {
    case plat::wts::kConsoleConnect:
      if (xp) {
        std::lock_guard guard(lock);
        if (active && awaitsConsole && !slot)
          createSlotAndReader();
      }
      return;
    case plat::wts::kConsoleDisconnect:
      if (xp) {
        std::lock_guard guard(lock);
        if (active && slot) {
          stopReader(false);
          slot = {};
          awaitsConsole = true;
        }
      }
      return;
    default:
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s...WM_WTSSESSION_CHANGE(%d).\n", traceName(), static_cast<int>(code));
      return;
  }
}

bool EventDelivery::Impl::writeOwnRecord(uint32_t type, uint32_t value) const {
  plat::Handle writer = plat::openMailslot(slotName);
  if (!writer) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s...CreateFile(Error=%d)...ERROR.\n", traceName(),
             static_cast<int>(plat::lastError()));
    return false;
  }
  std::array<uint8_t, kRecordSize> record{};
  plat::storeLe32(record, 0, type);
  plat::storeLe32(record, 4, value);
  uint32_t written = 0;
  if (!plat::writeMailslot(writer, record, &written) || written != kRecordSize) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s...WriteFile(Error=%d)...ERROR.\n", traceName(),
             static_cast<int>(plat::lastError()));
    return false;
  }
  return true;
}

void EventDelivery::Impl::readerMain() {
  (void)plat::setEvent(ready);  // a valid event of this object
  std::array<uint8_t, kRecordSize> record{};
  while (!stop) {
    plat::MailslotInfo info;
    if (!plat::getMailslotInfo(slot, &info))
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s...GetMailslotInfo(Error=%d).\n", traceName(),
               static_cast<int>(plat::lastError()));
    uint32_t got = 0;
    if (!plat::readMailslot(slot, record, &got)) {
      // A read ended by a time-out of 0 comes from a stop; anything else is not retried at once.
      if (!stop && plat::lastError() != plat::err::kSemTimeout)
        plat::Clock::instance().sleep(10);
      continue;
    }
    const plat::HWND target = client;
    if (got == kRecordSize && target != 0)
      (void)plat::PostMessage(target, message, plat::loadLe32(record, 0),
                              plat::loadLe32(record, 4));  // a closed client window takes nothing
  }
  (void)plat::setEvent(readerEnd);
}

void EventDelivery::Impl::createSlotAndReader() {
  awaitsConsole = false;
  // SYSTEM, the device server's account, may write; the creating user may do everything; nobody
  // else may write events into the mailslot or take it over.
  const plat::AccessList access{{plat::kTrusteeSystem, plat::kMailslotWriteData},
                                {plat::currentAccount(), plat::access::kGenericAll}};
  slot = plat::createMailslot(slotName, kRecordSize, plat::kMailslotWaitForever, access);
  if (!slot) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s..CreateMailslot failed!.\n", traceName());
    return;
  }
  stop = false;
  readerEnd = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  (void)plat::resetEvent(ready);
  try {
    reader = std::thread([this] { readerMain(); });
  } catch (const std::system_error&) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ThreadCreate failed!.\n");
    slot = {};
    return;
  }
  (void)plat::waitForSingleObject(ready, kThreadWaitMs);  // the reader runs its loop either way
}

void EventDelivery::Impl::stopReader(bool wakeWithRecord) {
  stop = true;
  // The wake-up record is delivered like any other and ends the blocked read; without it (or when
  // it cannot be written) a read time-out of 0 ends the read.
  const uint32_t wakeType = kind == EventKind::Scanner ? 0 : kEventMonitor;
  const uint32_t wakeValue = kind == EventKind::Scanner ? 0 : deviceType;
  if (!wakeWithRecord || !writeOwnRecord(wakeType, wakeValue))
    (void)plat::setMailslotInfo(slot, 0);
  if (plat::waitForSingleObject(readerEnd, kThreadWaitMs) != plat::wait::kObject0)
    (void)plat::setMailslotInfo(slot, 0);  // a reader still blocked is ended before it is joined
  if (reader.joinable())
    reader.join();
  readerEnd = {};
}

bool EventDelivery::Impl::inConsoleSession() const {
  uint32_t session = 0;
  if (!plat::ProcessIdToSessionId(plat::currentProcessId(), &session))
    return false;
  for (int attempt = 0; attempt < kConsoleAttempts; ++attempt) {
    if (attempt > 0)
      plat::Clock::instance().sleep(kConsolePauseMs);
    std::vector<plat::SessionInfo> sessions;
    if (!plat::WTSEnumerateSessions(&sessions))
      return false;
    for (const plat::SessionInfo& s : sessions)
      if (s.state == plat::WtsState::Active && s.sessionId == session)
        return true;
  }
  return false;
}

void EventDelivery::Impl::windowThreadMain() {
  plat::WndClass wc;
  wc.style = plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = eventWindowProc;
  wc.className = className;
  // A class left registered by another object of the same kind and device serves as well.
  (void)plat::RegisterClass(wc);
  plat::HWND hwnd =
      plat::CreateWindowEx(0, className, title, plat::kWsOverlapped, plat::kCwUseDefault, plat::kCwUseDefault,
                           plat::kCwUseDefault, plat::kCwUseDefault, 0, 0, nullptr, nullptr);
  {
    std::lock_guard guard(lock);
    if (hwnd && windowAbandoned) {
      (void)plat::DestroyWindow(hwnd);  // our own window, on its own thread
      hwnd = 0;
    }
    window = hwnd;
  }
  (void)plat::setEvent(ready);
  if (hwnd) {
    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0)
      (void)plat::DispatchMessage(&msg);
  }
  (void)plat::UnregisterClass(className);  // fails while another object's window uses it
  (void)plat::setEvent(windowEnd);
}

bool EventDelivery::Impl::startWindowThread() {
  try {
    windowThread = std::thread([this] { windowThreadMain(); });
  } catch (const std::system_error&) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ThreadCreate failed!.\n");
    return false;
  }
  const bool started = plat::waitForSingleObject(ready, kThreadWaitMs) == plat::wait::kObject0;
  std::lock_guard guard(lock);
  if (!started)
    windowAbandoned = true;
  return window != 0;
}

uint32_t EventDelivery::Impl::registerWindow(plat::HWND target, uint32_t msg) {
  if (target == 0)
    return kInvalidParameter;
  // Events go to a window of this process only, so that they stay with the user who registered.
  uint32_t owner = 0;
  if (plat::GetWindowThreadProcessId(target, &owner) == 0 || owner != plat::currentProcessId())
    return kInvalidParameter;
  client = target;
  message = msg;
  if (registered)
    return 0;  // a second registration only changes where the events go

  stop = false;
  windowAbandoned = false;
  ready = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  windowEnd = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  if (!ready || !windowEnd)
    return kInvalidParameter;
  // The scanner object's window (Windows XP only) takes no part in the delivery: only a thread
  // that cannot be started fails its registration.
  if (watchesServer() || xp) {
    const bool haveWindow = startWindowThread();
    const bool started = windowThread.joinable();
    if (!haveWindow && started)
      windowThread.join();  // it ends without a window
    if (!started || (!haveWindow && watchesServer())) {
      client = 0;
      return kInvalidParameter;
    }
  }
  if (watchesServer())
    (void)plat::SendMessage(window, kHandOverMessage, 0, reinterpret_cast<plat::LPARAM>(this));

  const bool createNow = !(kind == EventKind::Monitor && xp) || inConsoleSession();
  {
    std::lock_guard guard(lock);
    active = true;
    if (createNow)
      createSlotAndReader();
    else
      awaitsConsole = true;
  }
  if (watchesServer() && plat::SetTimer(window, kWatchTimer, kWatchPeriodMs, nullptr) == 0)
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s...SetTimer failed!.\n", traceName());
  registered = true;
  return 0;
}

uint32_t EventDelivery::Impl::unregister() {
  if (!registered)
    return 0;
  plat::HWND hwnd = 0;
  {
    std::lock_guard guard(lock);
    active = false;
    stop = true;
    if (slot)
      stopReader(true);
    hwnd = window;
  }
  if (hwnd) {
    if (watchesServer())
      (void)plat::KillTimer(hwnd, kWatchTimer);  // gone already when the server went
    (void)plat::SendMessage(hwnd, plat::wm::kClose, 0, 0);
    (void)plat::SendMessage(hwnd, plat::wm::kDestroy, 0, 0);  // the close has destroyed it as a rule
    (void)plat::waitForSingleObject(windowEnd, kThreadWaitMs);
  }
  if (windowThread.joinable())
    windowThread.join();
  std::lock_guard guard(lock);
  window = 0;
  slot = {};
  awaitsConsole = false;
  ready = {};
  windowEnd = {};
  client = 0;
  registered = false;
  return 0;
}

EventDelivery::EventDelivery(EventKind kind, std::string deviceName, uint16_t deviceType)
    : m_impl(std::make_unique<Impl>(kind, std::move(deviceName), deviceType)) {}

EventDelivery::~EventDelivery() { (void)m_impl->unregister(); }  // always 0

uint32_t EventDelivery::registerWindow(uint32_t window, uint32_t message) {
  return m_impl->registerWindow(window, message);
}

uint32_t EventDelivery::unregister() { return m_impl->unregister(); }

namespace {

// `SvsifFaxEvent` (client id 9) and `SvsifScanEvent` (client id 10): no server object, only the
// delivery of the device's event mailslot.
class EventDevice : public SvsifDevice {
 public:
  explicit EventDevice(EventKind kind) : m_kind(kind) {}

  Status OpenDevice(const char* name) override {
    if (!name)
      return plat::fail(kInvalidParameter);
    m_delivery = std::make_unique<EventDelivery>(m_kind, std::string(name, strnlen(name, svs::kMaxDeviceName)), 0);
    return {};
  }
  Status CloseDevice(bool) override {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    %s::CloseDevice.\n", namesOf(m_kind).trace);
    return {};
  }
  Status RegisterEventMsg(uint32_t window, uint32_t message) override {
    return m_delivery ? plat::fromStatus(m_delivery->registerWindow(window, message))
                      : Status{plat::fail(kInvalidParameter)};
  }
  Status UnregisterEvent() override { return m_delivery ? plat::fromStatus(m_delivery->unregister()) : Status{}; }

 private:
  EventKind m_kind;
  std::unique_ptr<EventDelivery> m_delivery;
};

}  // namespace

std::unique_ptr<SvsifDevice> createEventDevice(uint16_t clientId) {
  if (clientId == SVSIF_CLIENT_FAX_EVENT)
    return std::make_unique<EventDevice>(EventKind::Fax);
  if (clientId == SVSIF_CLIENT_SCAN_EVENT)
    return std::make_unique<EventDevice>(EventKind::Scanner);
  return nullptr;
}

}  // namespace svclient
