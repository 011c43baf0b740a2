// StiCreateInstance, IStillImage and IStiDevice over the machine's still-image devices and their
// drivers, the launch information of programs started for an event, and the event monitor.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/ui_model.h"

namespace plat::sti {

namespace {

using com::E_INVALIDARG;
using com::E_NOTIMPL;
using com::E_OUTOFMEMORY;
using com::E_POINTER;
using com::S_OK;

// Our own number for the interface ids of the service's objects.
constexpr IID IID_IStillImage = {0x641BD880, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
constexpr IID IID_IStiDevice = {0x6CFA5A80, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};

// The first conversion only measures: with length -1 the count includes the terminator, so "0000"
// gives n = 5. The text is then cut at its first NUL, which drops that terminator. A null pointer
// and a conversion that gives 0 both come back as an empty string.
std::string narrow(const char16_t* text) {
  if (!text)
    return {};
  const int n = WideCharToMultiByte(kCpAcp, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(std::max(n, 1)), '\0');
  if (n > 0)
    (void)WideCharToMultiByte(kCpAcp, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Into a field of `size` characters, cut to it and terminated.
void widen(const std::string& text, char16_t* out, size_t size) {
  if (!out || size == 0)
    return;
  const int n = MultiByteToWideChar(kCpAcp, 0, text.c_str(), -1, out, int(size));
  // n counts the terminator, so for "0000" n is 5 and the terminator goes to index 4. With n at 0
  // the subtraction would wrap around, hence index 0 in that case.
  out[n > 0 ? size_t(n) - 1 : 0] = 0;
  out[size - 1] = 0;
}

// Takes the size from the array itself, so a fixed field of STI_DEVICE_INFORMATION cannot be given
// a wrong length. A bare pointer has to use the overload above with its size in characters, not
// bytes.
template <size_t N>
void widen(const std::string& text, char16_t (&out)[N]) {
  widen(text, out, N);
}

// The structure comes from CoTaskMemAlloc with undefined content, so it is zeroed first and fields
// not set here read as 0. The capabilities are fixed values rather than the driver's answer, which
// lets a listing work without creating any driver. The friendly name serves as both description
// and local name.
void fillInformation(const DeviceRecord& d, STI_DEVICE_INFORMATION* info) {
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->DeviceType = StiDeviceTypeScanner;
  widen(d.deviceName, info->szDeviceInternalName);
  info->DeviceCapabilities = STI_USD_CAPS{2, STI_GENCAP_NOTIFICATIONS};
  widen(d.vendor, info->szVendorDescription);
  widen(d.friendlyName, info->szDeviceDescription);
  widen(d.portName, info->szPortName);
  widen(d.friendlyName, info->szLocalName);
}

// The device control the service hands a driver: its port name.
class DeviceControl final : public PortDeviceControl<DeviceControl> {
 public:
  using PortDeviceControl::PortDeviceControl;
  HRESULT GetMyDevicePortName(char16_t* name, uint32_t size) override {
    if (!name || port().size() + 1 > size)
      return E_INVALIDARG;
    widen(port(), name, size);
    return S_OK;
  }
  HRESULT WriteToErrorLog(uint32_t, const char16_t* message, HRESULT) override;
};

// Used by both the driver's control object and IStillImage. The file is opened for appending and
// closed again for each line, and a log that cannot be opened loses the line without an error to
// the caller.
void appendToErrorLog(const std::string& line) {
  std::ofstream(Machine::current().windowsDir() / kErrorLogName, std::ios::app) << line << "\n";
}

// A null message becomes an empty line through narrow, whereas IStillImage's call of the same name
// refuses it with E_POINTER.
HRESULT DeviceControl::WriteToErrorLog(uint32_t, const char16_t* message, HRESULT) {
  appendToErrorLog(narrow(message));
  return S_OK;
}

// A device of the service: its driver created by class id and initialised.
class StiDevice final : public com::RefCounted<StiDevice, IStiDevice, IID_IStiDevice> {
 public:
  ~StiDevice() {
    if (m_usd) {
      (void)m_usd->SetNotificationHandle(nullptr);
      m_usd->Release();
    }
  }

  // Looks the device up, makes its driver, then initialises the driver with a control object and
  // the opened driver key. CreateDevice calls this once on a fresh object and gives the object out
  // only if it succeeds.
  HRESULT Initialize(void*, const char16_t* deviceName, uint32_t, uint32_t) override {
    auto d = findDevice(narrow(deviceName));
    if (!d)
      return STIERR_INVALID_DEVICE_NAME;
    void* out = nullptr;
    HRESULT h = createDriver(*d, IID_IStiUSD, &out);
    if (com::failed(h))
      return h;
    // Stored before the driver's own Initialize runs, so that the destructor releases the driver
    // if that call fails.
    m_usd = static_cast<IStiUSD*>(out);
    RegKey params;
    (void)params.open(HKEY_LOCAL_MACHINE, d->driverKey);  // a driver without its key gets none
    auto* control = new DeviceControl(d->portName);
    h = m_usd->Initialize(control, STI_VERSION, params.get());
    control->Release();
    return h;
  }
  // This and the calls below forward to the driver without testing m_usd. They rely on a
  // successful Initialize, which CreateDevice makes sure of before a caller sees the object.
  HRESULT GetCapabilities(STI_USD_CAPS* caps) override { return m_usd->GetCapabilities(caps); }
  HRESULT GetStatus(STI_DEVICE_STATUS* status) override { return m_usd->GetStatus(status); }
  HRESULT DeviceReset() override { return m_usd->DeviceReset(); }
  HRESULT Diagnostic(STI_DIAG* diag) override { return m_usd->Diagnostic(diag); }
  HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual) override {
    return m_usd->Escape(code, in, inSize, out, outSize, actual);
  }
  HRESULT GetLastError(uint32_t* error) override { return m_usd->GetLastError(error); }
  // The caller's timeout is not passed on, because the driver's LockDevice takes none; how long a
  // lock waits is up to the driver.
  HRESULT LockDevice(uint32_t) override { return m_usd->LockDevice(); }
  HRESULT UnLockDevice() override { return m_usd->UnLockDevice(); }
  // A driver that claims more bytes than it was asked for has failed the read: nothing of it is
  // reported, and the count is 0.
  HRESULT RawReadData(void* b, uint32_t* n, void* o) override {
    if (!b || !n)
      return E_POINTER;
    // The driver overwrites *n with its own count, so the request has to be remembered here. Asked
    // for 64 bytes and claiming 80, it makes the call fail with kInvalidData and *n at 0.
    const uint32_t asked = *n;
    const HRESULT h = m_usd->RawReadData(b, n, o);
    if (com::succeeded(h) && *n > asked) {
      *n = 0;
      return com::hresultFromWin32(err::kInvalidData);
    }
    return h;
  }
  HRESULT RawWriteData(const void* b, uint32_t n, void* o) override { return m_usd->RawWriteData(b, n, o); }
  HRESULT RawReadCommand(void* b, uint32_t* n, void* o) override { return m_usd->RawReadCommand(b, n, o); }
  HRESULT RawWriteCommand(const void* b, uint32_t n, void* o) override { return m_usd->RawWriteCommand(b, n, o); }
  // Null is refused because SetNotificationHandle takes null as the end of a subscription, which
  // is what UnSubscribe sends.
  HRESULT Subscribe(HANDLE event) override { return event ? m_usd->SetNotificationHandle(event) : E_INVALIDARG; }
  HRESULT GetLastNotificationData(STINOTIFY* notify) override { return m_usd->GetNotificationData(notify); }
  HRESULT UnSubscribe() override { return m_usd->SetNotificationHandle(nullptr); }
  HRESULT GetLastErrorInfo(STI_ERROR_INFO* info) override { return m_usd->GetLastErrorInfo(info); }

 private:
  IStiUSD* m_usd = nullptr;
};

// launch writes these two switches and launchInformation reads them back in the started program,
// so a change here must reach both sides together.
constexpr char kDeviceSwitch[] = "/StiDevice:";
constexpr char kEventSwitch[] = "/StiEvent:";

// The switches a program started for an event carries: the device's name and the event's GUID.
bool launchInformation(std::string* device, com::GUID* event) {
  const std::string line = GetCommandLine();
  // Each switch is searched for on its own, so their order and the program's own arguments before
  // them do not matter. Both must be there.
  const size_t d = line.find(kDeviceSwitch), e = line.find(kEventSwitch);
  if (d == std::string::npos || e == std::string::npos)
    return false;
  const size_t dStart = d + std::strlen(kDeviceSwitch), eStart = e + std::strlen(kEventSwitch);
  *device = line.substr(dStart, line.find(' ', dStart) - dStart);
  // A braced GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces. The device name before
  // it runs to the next space or the end of the line, so this form carries only names without
  // spaces.
  auto guid = com::guidFromString(line.substr(eStart, 38));
  if (!guid || device->empty())
    return false;
  *event = *guid;
  return true;
}

std::map<std::string, std::string> registeredApplications() {
  std::map<std::string, std::string> apps;
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, kRegisteredApplicationsKey) != 0)
    return apps;
  for (const std::string& name : k.valueNames())
    if (auto line = k.readString(name))
      apps[name] = *line;
  return apps;
}

// Starts an application's command line with the launch switches of the event. The service
// itself runs as SYSTEM: what it starts runs as the console user, on that user's desktop.
bool launch(const std::string& commandLine, const std::string& device, const com::GUID& event) {
  // The switches go after the application's own arguments: "stilaunchprobe.exe one" becomes
  // "stilaunchprobe.exe one /StiDevice:{...}\0000 /StiEvent:{...}".
  const std::string line = commandLine + " " + kDeviceSwitch + device + " " + kEventSwitch + com::guidToString(event);
  ProcessInformation pi;
  const std::string account = currentAccount();
  // A caller other than SYSTEM, such as a program using LaunchApplicationForDevice, starts the
  // application under its own account with no switch of account.
  if (accountKind(account) != AccountKind::System)
    return CreateProcess(nullptr, line.c_str(), kDetachedProcess, nullptr, &pi);
  (void)setCurrentAccount(Machine::current().consoleUser());
  const bool started = CreateProcess(nullptr, line.c_str(), kDetachedProcess, nullptr, &pi);
  // Saved before the account is switched back, since that call may set an error of its own.
  // LaunchApplicationForDevice reads lastError after a failed launch and should see the one from
  // CreateProcess.
  const uint32_t error = lastError();
  (void)setCurrentAccount(account);
  setLastError(error);
  return started;
}

// The chooser among several applications: their names in a list; the user's pick, or none.
constexpr int kChooserList = 100;
// Runs modally on the calling thread, so EventMonitor::dispatch does not return while the user is
// deciding. Cancel gives nullopt, and the event then starts nothing.
std::optional<std::string> choose(const std::map<std::string, std::string>& apps) {
  namespace u = plat::ui;
  u::DialogTemplate t;
  t.caption = "Still Image Event";
  t.cx = 200;
  t.cy = 110;
  t.controls = {
      {u::ControlKind::kStatic, -1, "Choose the program to launch for this event:", 7, 7, 186, 8, 0},
      {u::ControlKind::kListBox, kChooserList, "", 7, 18, 186, 64, 0},
      {u::ControlKind::kButton, u::kIdOk, "OK", 90, 88, 50, 14, u::cf::kDefault},
      {u::ControlKind::kButton, u::kIdCancel, "Cancel", 143, 88, 50, 14, 0},
  };
  // Holds the names in the order in which they enter the list box, so the selected index can be
  // turned back into a name after the dialog has ended.
  std::vector<std::string> names;
  for (const auto& [name, line] : apps)
    names.push_back(name);
  int chosen = -1;
  auto dialog = u::Dialog::create(t, 0, [&](u::Dialog& d, const u::Notification& n) {
    if (n.code == u::Notify::kInit) {
      auto list = d.edit(kChooserList);
      for (const std::string& name : names)
        list->addItem(name);
      // The first name is selected from the start, so OK without a pick takes the first
      // application.
      list->selection = 0;
      return true;
    }
    if (n.code == u::Notify::kClicked && n.id == u::kIdOk)
      chosen = d.control(kChooserList)->selection;
    return false;
  });
  if (!dialog || dialog->runModal() != u::kIdOk || chosen < 0 || size_t(chosen) >= names.size())
    return std::nullopt;
  return names[size_t(chosen)];
}

class StillImage final : public com::RefCounted<StillImage, IStillImage, IID_IStillImage> {
 public:
  // Programs built for this or an earlier interface version are accepted; a number above
  // STI_VERSION is refused.
  HRESULT Initialize(void*, uint32_t version) override { return version <= STI_VERSION ? S_OK : E_INVALIDARG; }

  HRESULT GetDeviceList(uint32_t type, uint32_t, uint32_t* count, void** buffer) override {
    if (!count || !buffer)
      return E_POINTER;
    *count = 0;
    *buffer = nullptr;
    // Another device type is no error: the caller gets S_OK, a count of 0 and a null buffer.
    if (type != StiDeviceTypeDefault && type != StiDeviceTypeScanner)
      return S_OK;
    const auto devices = stillImageDevices();
    // All records lie in one block, which the caller frees with CoTaskMemFree. With no devices,
    // room for one record is still allocated, so success for a scanner listing comes with a
    // non-null buffer and a count of 0.
    auto* list = static_cast<STI_DEVICE_INFORMATION*>(
        com::CoTaskMemAlloc(std::max<size_t>(1, devices.size()) * sizeof(STI_DEVICE_INFORMATION)));
    if (!list)
      return E_OUTOFMEMORY;
    for (size_t i = 0; i < devices.size(); ++i)
      fillInformation(devices[i], &list[i]);
    *count = uint32_t(devices.size());
    *buffer = list;
    return S_OK;
  }

  HRESULT GetDeviceInfo(const char16_t* deviceName, void** buffer) override {
    if (!deviceName || !buffer)
      return E_POINTER;
    *buffer = nullptr;
    auto d = findDevice(narrow(deviceName));
    if (!d)
      return STIERR_INVALID_DEVICE_NAME;
    auto* info = static_cast<STI_DEVICE_INFORMATION*>(com::CoTaskMemAlloc(sizeof(STI_DEVICE_INFORMATION)));
    if (!info)
      return E_OUTOFMEMORY;
    fillInformation(*d, info);
    *buffer = info;
    return S_OK;
  }

  HRESULT CreateDevice(const char16_t* deviceName, uint32_t mode, IStiDevice** device, IUnknown* outer) override {
    if (!device)
      return E_POINTER;
    *device = nullptr;
    if (outer)
      return com::CLASS_E_NOAGGREGATION;
    // The new object starts with one reference. On success it passes to the caller; on failure the
    // Release deletes the object along with any driver it had made, and the caller gets the code
    // from Initialize.
    auto* d = new StiDevice;
    const HRESULT h = d->Initialize(nullptr, deviceName, STI_VERSION, mode);
    if (com::failed(h)) {
      d->Release();
      return h;
    }
    *device = d;
    return S_OK;
  }

  HRESULT GetDeviceValue(const char16_t* deviceName, const char16_t* valueName, uint32_t* type, uint8_t* data,
                         uint32_t* size) override {
    if (!deviceName || !valueName || !type || !size)
      return E_POINTER;
    auto d = findDevice(narrow(deviceName));
    if (!d)
      return STIERR_INVALID_DEVICE_NAME;
    RegKey k;
    if (k.open(HKEY_LOCAL_MACHINE, d->driverKey + "\\DeviceData") != 0)
      return com::hresultFromWin32(err::kFileNotFound);
    const std::string name = narrow(valueName);
    // The value is tried as a number first, then as text. In both cases a null or too small buffer
    // gives kMoreData with the needed bytes in *size, so a caller can ask for the size first and
    // call again.
    if (auto dword = k.readDword(name)) {
      *type = reg::kDword;
      if (*size < 4 || !data) {
        *size = 4;
        return com::hresultFromWin32(err::kMoreData);
      }
      storeLe32(data, *dword);
      *size = 4;
      return S_OK;
    }
    auto text = k.readString(name);
    if (!text)
      return com::hresultFromWin32(err::kFileNotFound);
    *type = reg::kSz;
    // In bytes, with the terminator: "0000" needs (4 + 1) * 2 = 10.
    const uint32_t need = uint32_t((text->size() + 1) * sizeof(char16_t));
    if (*size < need || !data) {
      *size = need;
      return com::hresultFromWin32(err::kMoreData);
    }
    // Converted in a buffer of its own and then copied, because data is a byte pointer that need
    // not be aligned for char16_t.
    std::vector<char16_t> wide(text->size() + 1);
    widen(*text, wide.data(), wide.size());
    std::memcpy(data, wide.data(), need);
    *size = need;
    return S_OK;
  }

  HRESULT SetDeviceValue(const char16_t* deviceName, const char16_t* valueName, uint32_t type, const uint8_t* data,
                         uint32_t size) override {
    if (!deviceName || !valueName || !data)
      return E_POINTER;
    auto d = findDevice(narrow(deviceName));
    if (!d)
      return STIERR_INVALID_DEVICE_NAME;
    RegKey k;
    if (const auto rc = k.create(HKEY_LOCAL_MACHINE, d->driverKey + "\\DeviceData"); rc != 0)
      return com::hresultFromWin32(rc);
    if (type == reg::kDword && size == 4)
      return com::hresultFromWin32(k.writeDword(narrow(valueName), loadLe32(data)));
    if (type == reg::kSz && size % 2 == 0) {
      // One element more than the data, left at 0, ends the text even if the caller sent no
      // terminator. For 22 bytes that makes 12 elements, the last one the terminator.
      std::vector<char16_t> wide(size / 2 + 1, 0);
      std::memcpy(wide.data(), data, size);
      return com::hresultFromWin32(k.writeString(narrow(valueName), narrow(wide.data())));
    }
    return E_INVALIDARG;
  }

  // Works from this process's command line, so it answers only in a program that launch started.
  // Each output may be null; otherwise the name buffer must hold STI_MAX_INTERNAL_NAME_LENGTH
  // characters and the event buffer 64. The outputs are untouched when the switches are missing.
  HRESULT GetSTILaunchInformation(char16_t* deviceName, uint32_t* eventCode, char16_t* eventName) override {
    std::string device;
    com::GUID event{};
    if (!launchInformation(&device, &event))
      return STIERR_NOT_LAUNCHED;
    if (deviceName)
      widen(device, deviceName, STI_MAX_INTERNAL_NAME_LENGTH);
    if (eventCode)
      *eventCode = 0;
    if (eventName)
      widen(com::guidToString(event), eventName, 64);
    return S_OK;
  }

  HRESULT RegisterLaunchApplication(const char16_t* appName, const char16_t* commandLine) override {
    if (!appName || !commandLine || !*appName || !*commandLine)
      return E_INVALIDARG;
    RegKey k;
    if (const auto rc = k.create(HKEY_LOCAL_MACHINE, kRegisteredApplicationsKey); rc != 0)
      return com::hresultFromWin32(rc);
    // The name is the registry value's name, so registering it again replaces the earlier command
    // line.
    return com::hresultFromWin32(k.writeString(narrow(appName), narrow(commandLine)));
  }

  HRESULT UnregisterLaunchApplication(const char16_t* appName) override {
    if (!appName)
      return E_INVALIDARG;
    RegKey k;
    // Opened rather than created, so with nothing ever registered the caller gets the error from
    // the open. Deleting a value needs more than read access, hence the access asked for.
    if (const auto rc = k.open(HKEY_LOCAL_MACHINE, kRegisteredApplicationsKey, access::kKeyAllAccess); rc != 0)
      return com::hresultFromWin32(rc);
    return com::hresultFromWin32(RegDeleteValue(k.get(), narrow(appName).c_str()));
  }

  HRESULT EnableHwNotifications(const char16_t*, bool) override { return S_OK; }
  HRESULT GetHwNotificationState(const char16_t*, bool* enabled) override {
    if (!enabled)
      return E_POINTER;
    *enabled = true;
    return S_OK;
  }
  HRESULT RefreshDeviceBus(const char16_t*) override { return S_OK; }

  HRESULT LaunchApplicationForDevice(const char16_t* deviceName, const char16_t* appName, STINOTIFY* notify) override {
    if (!deviceName || !appName || !notify)
      return E_POINTER;
    auto d = findDevice(narrow(deviceName));
    if (!d)
      return STIERR_INVALID_DEVICE_NAME;
    const auto apps = registeredApplications();
    auto it = apps.find(narrow(appName));
    if (it == apps.end())
      return com::hresultFromWin32(err::kFileNotFound);
    // Passes the name from the device's record rather than the caller's text. Of the notification
    // only the GUID is used.
    return launch(it->second, d->deviceName, notify->guidNotificationCode) ? S_OK : com::hresultFromWin32(lastError());
  }

  HRESULT SetupDeviceParameters(STI_DEVICE_INFORMATION*) override { return E_NOTIMPL; }

  HRESULT WriteToErrorLog(uint32_t, const char16_t* message) override {
    if (!message)
      return E_POINTER;
    appendToErrorLog(narrow(message));
    return S_OK;
  }

 private:
};

}  // namespace

// --- The event monitor ---

struct EventMonitor::Impl {
  // The monitor owns one reference to each device. The struct has no destructor, so moving it as
  // the vector grows releases nothing; ~Impl does that once per entry.
  struct Watched {
    DeviceRecord record;
    IStiDevice* device = nullptr;
    Handle event;
  };
  std::vector<Watched> devices;
  // This body runs before the members are destroyed, so the events still exist while the drivers
  // are told to stop using them.
  ~Impl() {
    for (Watched& w : devices) {
      (void)w.device->UnSubscribe();
      w.device->Release();
    }
  }
};

EventMonitor::EventMonitor() : m_impl(std::make_unique<Impl>()) {}
EventMonitor::~EventMonitor() = default;

// May be called again to pick up devices that were missing or failed before. It returns the number
// watched in total, not the number added, which lets the service compare it with the number of
// installed devices.
size_t EventMonitor::start() {
  // Lives on the stack and is never released: its count stays at 1, so the delete in Release is
  // not reached.
  StillImage sti;
  for (const DeviceRecord& r : stillImageDevices()) {
    if (std::any_of(m_impl->devices.begin(), m_impl->devices.end(),
                    [&](const Impl::Watched& w) { return w.record.deviceName == r.deviceName; }))
      continue;  // watched since an earlier start
    std::vector<char16_t> name(r.deviceName.size() + 1);
    widen(r.deviceName, name.data(), name.size());
    IStiDevice* device = nullptr;
    if (com::failed(sti.CreateDevice(name.data(), STI_DEVICE_CREATE_STATUS, &device, nullptr)))
      continue;
    // Auto reset, so the wait in dispatch that sees the signal also clears it, and a later
    // notification can signal again.
    Handle event = createEvent(EventReset::Auto, EventState::Reset);
    if (!event || com::failed(device->Subscribe(makeRaw(event)))) {
      device->Release();
      continue;
    }
    m_impl->devices.push_back(Impl::Watched{r, device, std::move(event)});
  }
  return m_impl->devices.size();
}

// Waits up to ms for one device's event and returns how many programs it started. 0 can mean no
// devices, a timeout, or an event that started nothing. Other devices signalled at the same time
// keep their signal for the next call.
size_t EventMonitor::dispatch(uint32_t ms) {
  std::vector<Handle> events;
  for (const auto& w : m_impl->devices)
    events.push_back(w.event);
  if (events.empty())
    return 0;
  const uint32_t got = waitForMultipleObjects(events, WaitFor::Any, ms);
  // The result is kObject0 plus the index of the signalled event. With two devices, only kObject0
  // and kObject0 + 1 pass; a timeout or failure lies above. The events were collected in the order
  // of devices, so the same index finds the device.
  if (got >= wait::kObject0 + events.size())
    return 0;
  Impl::Watched& w = m_impl->devices[got - wait::kObject0];
  size_t started = 0;
  STINOTIFY notify{};
  notify.dwSize = sizeof notify;
  // One signal can stand for several notifications, so the driver is asked until it has no more.
  // The applications are read again for each; with none registered the notification is taken and
  // dropped.
  while (com::succeeded(w.device->GetLastNotificationData(&notify))) {
    const auto apps = registeredApplications();
    std::optional<std::string> chosen;
    if (apps.size() == 1)
      chosen = apps.begin()->first;
    else if (apps.size() > 1)
      chosen = choose(apps);
    if (chosen && launch(apps.at(*chosen), w.record.deviceName, notify.guidNotificationCode))
      ++started;
  }
  return started;
}

}  // namespace plat::sti

extern "C" plat::com::HRESULT StiCreateInstance(void* instance, uint32_t version, plat::sti::IStillImage** out,
                                                plat::com::IUnknown* outer) {
  using namespace plat::com;
  return plat::guardExport<HRESULT>(E_FAIL, E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // The object's first reference goes to the caller on success. A refused version releases it
    // here, and *out stays null.
    auto* sti = new plat::sti::StillImage;
    const HRESULT h = sti->Initialize(instance, version);
    if (failed(h)) {
      sti->Release();
      return h;
    }
    *out = sti;
    return S_OK;
  });
}
