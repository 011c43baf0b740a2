// The reception service's exports: the hidden control window with the fax-capable devices, one
// event thread with a hidden event window per device, the registration for the device's fax
// events and what each event starts.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fax_binder.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/registry.h"
#include "recv_internal.h"
#include "svfaxrecv.h"

namespace faxrecv {
namespace {

constexpr char kControlClass[] = "SvFaxRecvControlWnd";
constexpr char kControlTitle[] = "Fax Device Event Control";
constexpr uintptr_t kWakeTimer = 1;
constexpr uint32_t kWakeMs = 1000;
constexpr uint32_t kLogRetryMs = 1000;
constexpr uint32_t kReregisterMs = 5000;
constexpr uint32_t kWsExClientEdge = 0x200, kWsExWindowEdge = 0x100;

struct FaxDeviceEntry {
  std::string key;    // at most 14 characters
  std::string model;  // "MDL"
};

// What the event thread reads; the stopping thread sets `stop`, the thread clears it once its
// window is gone.
struct FaxEventThreadParams {
  std::atomic<int> stop{0};
  std::string className, title, deviceKey;
  plat::HMODULE databaseModule = nullptr, clientModule = nullptr;
};

class CFaxEventThread {
 public:
  CFaxEventThread(const FaxDeviceEntry& device, plat::HMODULE db, plat::HMODULE client) {
    m_params.deviceKey = device.key;
    m_params.className = device.key + "FaxEventWndClass";
    m_params.title = device.key + "FaxEvent";
    m_params.databaseModule = db;
    m_params.clientModule = client;
  }
  ~CFaxEventThread() { stop(); }
  CFaxEventThread(const CFaxEventThread&) = delete;
  CFaxEventThread& operator=(const CFaxEventThread&) = delete;

  void start() {
    m_thread = std::thread([this] { run(m_params); });
  }
  void stop() {
    if (!m_thread.joinable())
      return;
    m_params.stop = 1;
    m_thread.join();
  }

 private:
  static void run(FaxEventThreadParams& p);
  FaxEventThreadParams m_params;
  std::thread m_thread;
};

}  // namespace
}  // namespace faxrecv

struct CFaxEventControl {
  plat::HWND window = 0;
  std::vector<faxrecv::FaxDeviceEntry> devices;
  std::vector<std::unique_ptr<faxrecv::CFaxEventThread>> threads;
  bool started = false;
};

namespace faxrecv {
namespace {

struct LibraryState {
  std::mutex lock;
  std::unique_ptr<CFaxEventControl> control;
  plat::HMODULE databaseModule = nullptr, clientModule = nullptr;
  bool classRegistered = false;
};

LibraryState& state() {
  static LibraryState s;
  return s;
}

std::vector<FaxDeviceEntry> readDevices() {
  std::vector<FaxDeviceEntry> devices;
  plat::RegKey all;
  if (all.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return devices;
  for (const std::string& key : all.subKeyNames()) {
    if (key.size() > 14)
      continue;
    plat::RegKey device;
    if (device.open(all.get(), key) != 0)
      continue;
    auto driver = device.readString("FaxDriver");
    auto model = device.readString("MDL");
    if (driver && model)
      devices.push_back({key, model->substr(0, 259)});
  }
  return devices;
}

// ---- One event window ----

struct EventWindow {
  std::string deviceKey;
  SVSIF_HANDLE events = nullptr;  // the fax-event object while registered
};

void registerEvents(plat::HWND hwnd, EventWindow& w) {
  const std::string model = modelName(w.deviceKey);
  plat::Handle mutex;
  if (SvFaxProcess_Open(&mutex) != 0)
    return;  // no events until the next server shutdown event
  if (Svsif_Initialize(mutex) == 0) {
    SVSIF_HANDLE h = nullptr;
    if (Svsif_OpenDevice(SVSIF_CLIENT_FAX_EVENT, model.c_str(), &h, mutex) != 0) {
      (void)Svsif_Shutdown(mutex);
    } else if (Svsif_RegisterEventMsg(h, hwnd, SVSIF_EVENT_MSG, mutex) != 0) {
      (void)Svsif_CloseDevice(h, mutex);
      (void)Svsif_Shutdown(mutex);
    } else {
      w.events = h;
    }
  }
  (void)SvFaxProcess_Close(mutex);
}

void unregisterEvents(EventWindow& w) {
  plat::Handle mutex;
  if (w.events && SvFaxProcess_Open(&mutex) == 0) {
    (void)Svsif_UnregisterEvent(w.events, mutex);  // the object goes in any case
    (void)Svsif_CloseDevice(w.events, mutex);
    (void)Svsif_Shutdown(mutex);
    (void)SvFaxProcess_Close(mutex);
  }
  w.events = nullptr;
}

// One upload while "NowUploading" marks it for the scheduler; dropped while another runs.
template <class F>
void upload(F&& work) {
  if (nowUploading() != 0)
    return;
  (void)setNowUploading(1);  // a marker only: the upload goes on without it
  work();
  (void)setNowUploading(0);
}

plat::LRESULT eventProc(EventWindow& w, plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::wm::kCreate:
      (void)setNowUploading(0);
      registerEvents(hwnd, w);
      (void)plat::PostMessage(hwnd, SVSIF_EVENT_MSG, SVSIF_EVENTTYPE_FAXLOG, 0);
      // A reception stopped before its document was stored goes on at once.
      if (receptionPending(w.deviceKey))
        (void)plat::PostMessage(hwnd, SVSIF_EVENT_MSG, SVSIF_EVENTTYPE_RECEIVEFAX, 0);
      return 0;
    case SVSIF_EVENT_MSG:
      if (wParam == SVSIF_EVENTTYPE_RECEIVEFAX) {
        if (isStartupService())
          upload([&] {
            ReceiveResult r;
            if (FaxRecvNotify(w.deviceKey, &r) == 0 && r.documentId != 0)
              (void)ForwardReceivedFax(r.documentId, 1, r.colour, 0);  // its failures show their own box
          });
      } else if (wParam == SVSIF_EVENTTYPE_FAXLOG) {
        if (isStartupService()) {
          upload([&] { (void)FaxLogNotify(w.deviceKey); });  // read again at the next change
        } else {
          plat::Clock::instance().sleep(kLogRetryMs);
          (void)plat::PostMessage(hwnd, SVSIF_EVENT_MSG, SVSIF_EVENTTYPE_FAXLOG, 0);
        }
      } else if (wParam == SVSIF_EVENTTYPE_SHUTDOWN) {
        unregisterEvents(w);
        plat::Clock::instance().sleep(kReregisterMs);
        registerEvents(hwnd, w);
        if (receptionPending(w.deviceKey))
          (void)plat::PostMessage(hwnd, SVSIF_EVENT_MSG, SVSIF_EVENTTYPE_RECEIVEFAX, 0);
      }
      return 0;
    case plat::wm::kDestroy:
      unregisterEvents(w);
      (void)plat::KillTimer(hwnd, kWakeTimer);  // the window goes with its timers in any case
      plat::PostQuitMessage(0);
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CFaxEventThread::run(FaxEventThreadParams& p) {
  (void)SvDb_Load(p.databaseModule);  // unbound, every database step answers 1114
  (void)Svsif_Load(p.clientModule);
  auto w = std::make_shared<EventWindow>();
  w->deviceKey = p.deviceKey;
  plat::WndClass wc;
  wc.className = p.className;
  wc.style = plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = [w](plat::HWND h, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) { return eventProc(*w, h, m, wp, lp); };
  (void)plat::RegisterClass(wc);  // a failure shows as no window below
  const plat::HWND hwnd = plat::CreateWindowEx(0, p.className, p.title, plat::kWsOverlappedWindow, plat::kCwUseDefault,
                                               0, 100, 80, 0, 0, nullptr, nullptr);
  if (hwnd) {
    (void)plat::SetTimer(hwnd, kWakeTimer, kWakeMs, nullptr);
    (void)plat::ShowWindow(hwnd, plat::kSwHide);
    (void)plat::UpdateWindow(hwnd);
    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0) {
      (void)plat::DispatchMessage(&msg);
      if (p.stop) {
        (void)plat::DestroyWindow(hwnd);
        p.stop = 0;
      }
    }
  }
  (void)plat::UnregisterClass(p.className);  // the next start registers it again
  Svsif_Unload();
}

plat::LRESULT controlProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  return plat::DefWindowProc(hwnd, msg, wParam, lParam);
}

bool isControl(LibraryState& s, CFaxEventControl* control) { return s.control && s.control.get() == control; }

// Runs `body` on the control this library made, under the library's lock: kErrorBadArgument for
// none, 6 for any other.
template <class Body>
uint32_t onControl(CFaxEventControl* control, Body body) {
  return plat::guardExport<uint32_t>(kErrorNoMemory, [&]() -> uint32_t {
    if (!control)
      return kErrorBadArgument;
    LibraryState& s = state();
    std::lock_guard g(s.lock);
    if (!isControl(s, control))
      return 6;
    return body(s);
  });
}

}  // namespace
}  // namespace faxrecv

using namespace faxrecv;

extern "C" uint32_t SvFaxRecvInitialize(plat::HWND parent, CFaxEventControl** out, plat::HMODULE databaseModule,
                                        plat::HMODULE clientModule) {
  return plat::guardExport<uint32_t>(kErrorNoMemory, [&]() -> uint32_t {
    if (!parent || !out)
      return kErrorBadArgument;
    LibraryState& s = state();
    std::lock_guard g(s.lock);
    s.databaseModule = databaseModule;
    s.clientModule = clientModule;
    if (!s.control) {
      if (!s.classRegistered) {
        plat::WndClass wc;
        wc.className = kControlClass;
        wc.proc = controlProc;
        s.classRegistered = plat::RegisterClass(wc) != 0;
      }
      auto control = std::make_unique<CFaxEventControl>();
      control->devices = readDevices();
      control->window =
          plat::CreateWindowEx(kWsExClientEdge | kWsExWindowEdge, kControlClass, kControlTitle,
                               plat::kWsChild | plat::kWsOverlappedWindow, 0, 0, 100, 80, parent, 0, nullptr, nullptr);
      if (control->window)
        (void)plat::ShowWindow(control->window, plat::kSwHide);
      s.control = std::move(control);
    }
    *out = s.control.get();
    return 0;
  });
}

extern "C" uint32_t SvFaxRecvStart(CFaxEventControl* control) {
  return onControl(control, [&](LibraryState& s) -> uint32_t {
    if (control->started)
      return 0;
    control->started = true;
    for (const FaxDeviceEntry& d : control->devices) {
      control->threads.push_back(std::make_unique<CFaxEventThread>(d, s.databaseModule, s.clientModule));
      control->threads.back()->start();
    }
    return 0;
  });
}

extern "C" uint32_t SvFaxRecvShutdown(CFaxEventControl* control) {
  return onControl(control, [&](LibraryState& s) -> uint32_t {
    control->threads.clear();  // each stopped and joined
    if (control->window)
      (void)plat::DestroyWindow(control->window);
    s.control.reset();
    return 0;
  });
}
