// The driver model: request packets, driver and device objects, symbolic links, the handles of
// processes with their pending requests, work items, the old device shape, the driver registry.
#include <algorithm>
#include <cstdio>

#include "plat/ascii.h"
#include "plat/kernel.h"
#include "plat/registry.h"

namespace plat::kernel {

// ---------------------------------------------------------------------------------------------
// Request packets.

uint32_t Irp::status() const {
  std::lock_guard lock(m_mutex);
  return m_status;
}

bool Irp::completed() const {
  std::lock_guard lock(m_mutex);
  return m_completed;
}

bool Irp::cancelled() const {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

// False means a cancel came first: the routine is not stored and will not run, so the caller has
// to end the request itself.
bool Irp::setCancelRoutine(CancelRoutine routine) {
  std::lock_guard lock(m_mutex);
  if (m_cancelled)
    return false;
  m_cancel = std::move(routine);
  return true;
}

// Takes the request back from a possible cancel. The check and the clearing share one lock with
// cancel(), so the routine goes either to the cancel or to this call, not to both.
bool Irp::clearCancelRoutine() {
  std::lock_guard lock(m_mutex);
  if (m_cancelled && !m_cancel)
    return false;  // the cancel took the routine and completes the request
  m_cancel = nullptr;
  return true;
}

void Irp::cancel() {
  CancelRoutine routine;
  {
    std::lock_guard lock(m_mutex);
    if (m_completed || m_cancelled)
      return;
    m_cancelled = true;
    // Moved out under the lock but called after it, because the routine can complete the request
    // and complete() locks the same mutex.
    routine = std::move(m_cancel);
    m_cancel = nullptr;
  }
  if (routine)
    routine(*this);
}

void Irp::addCompletionRoutine(CompletionRoutine routine) {
  std::lock_guard lock(m_mutex);
  m_completions.push_back(std::move(routine));
}

// Stores the status, runs the completion routines, and only then marks the request completed and
// wakes the waiters. A routine that returns kMoreProcessingRequired stops this half way; a later
// complete() goes on with the routines left over.
void Irp::complete(uint32_t status) {
  std::vector<CompletionRoutine> routines;
  {
    std::lock_guard lock(m_mutex);
    if (m_completed)
      return;
    m_cancel = nullptr;
    // With routines A, B and C added in that order, C runs first. If C keeps the request, A and B
    // go back into the list and the next complete() runs B, then A.
    routines.swap(m_completions);
    m_status = status;
  }
  // The last routine added (the highest driver) runs first.
  while (!routines.empty()) {
    CompletionRoutine r = std::move(routines.back());
    routines.pop_back();
    if (r(*this) == ntstatus::kMoreProcessingRequired) {
      std::lock_guard lock(m_mutex);
      // The rest run when the routine's owner completes the request again.
      m_completions.insert(m_completions.begin(), routines.begin(), routines.end());
      return;
    }
  }
  std::vector<std::function<void()>> notify;
  {
    std::lock_guard lock(m_mutex);
    m_completed = true;
    // Taken in the same locked step that sets m_completed, so onCompleted() either gets its
    // callback into this list or sees the flag and runs the callback itself.
    notify.swap(m_notify);
  }
  m_done.notify_all();
  for (auto& n : notify)
    n();
}

uint32_t Irp::wait() {
  std::unique_lock lock(m_mutex);
  // A completion routine that holds the request back also keeps this blocked, since m_completed
  // stays false until the routines are through.
  m_done.wait(lock, [&] { return m_completed; });
  return m_status;
}

void Irp::onCompleted(std::function<void()> notify) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_completed) {
      m_notify.push_back(std::move(notify));
      return;
    }
  }
  notify();
}

// ---------------------------------------------------------------------------------------------
// The kernel's objects.

Kernel::Kernel() = default;

// The worker first runs what is already queued. m_workStop is set under the lock before m_worker
// is read, so queueWorkItem() can no longer start a thread meanwhile.
Kernel::~Kernel() {
  {
    std::lock_guard lock(m_workMutex);
    m_workStop = true;
  }
  m_workReady.notify_all();
  if (m_worker.joinable())
    m_worker.join();
}

// The driver goes into the map before its entry runs, since registerDevice() refuses a driver it
// cannot find there. The entry runs outside the lock because the calls it makes back into the
// kernel take m_mutex themselves.
uint32_t Kernel::loadDriver(std::string name, const DriverEntry& entry) {
  auto driver = std::make_shared<DriverObject>(std::move(name));
  const std::string key = toUpperAscii(driver->name());
  {
    std::lock_guard lock(m_mutex);
    if (m_drivers.count(key))
      return ntstatus::kObjectNameCollision;
    m_drivers[key] = driver;
  }
  const uint32_t status = entry(*this, *driver);
  if (status != ntstatus::kSuccess) {
    std::lock_guard lock(m_mutex);
    m_drivers.erase(key);
    // A failed entry may already have made devices and links. The devices go by owner, then the
    // links whose target is no longer in the map.
    std::erase_if(m_devices, [&](const auto& d) { return &d.second->driver() == driver.get(); });
    std::erase_if(m_links, [&](const auto& l) { return !m_devices.count(l.second); });
  }
  return status;
}

// False for a name in use, or for a driver object that is not the very one registered under its
// name.
bool Kernel::registerDevice(DriverObject& driver, std::string deviceName, std::shared_ptr<DeviceObject> device) {
  std::lock_guard lock(m_mutex);
  const uint64_t sequence = m_nextSequence++;
  if (deviceName.empty()) {
    char name[32];
    // Sequence 26 gives \Device\0000001A.
    std::snprintf(name, sizeof name, "\\Device\\%08llX", static_cast<unsigned long long>(sequence));
    deviceName = name;
  }
  const std::string key = toUpperAscii(deviceName);
  auto owner = m_drivers.find(toUpperAscii(driver.name()));
  if (m_devices.count(key) || owner == m_drivers.end() || owner->second.get() != &driver)
    return false;
  device->m_driver = owner->second;
  device->m_name = std::move(deviceName);
  device->m_kernel = this;
  device->m_sequence = sequence;
  m_devices[key] = std::move(device);
  return true;
}

// Puts source on top of the stack target belongs to and returns the device directly below it,
// which need not be target: with F already above P, attaching G to P links G over F and returns F.
// Null if either device is not registered.
std::shared_ptr<DeviceObject> Kernel::attachDevice(DeviceObject& source, DeviceObject& target) {
  std::lock_guard lock(m_mutex);
  auto known = m_devices.find(toUpperAscii(target.name()));
  if (known == m_devices.end() || known->second.get() != &target)
    return nullptr;
  std::shared_ptr<DeviceObject> top = known->second;
  while (auto above = top->m_above.lock())
    top = above;
  auto self = m_devices.find(toUpperAscii(source.name()));
  if (self == m_devices.end() || self->second.get() != &source)
    return nullptr;
  top->m_above = self->second;
  source.m_below = top;
  return top;
}

// Takes the lower device, the one attachDevice() returned, and cuts the link on both sides. Both
// devices stay registered.
void Kernel::detachDevice(DeviceObject& lower) {
  std::lock_guard lock(m_mutex);
  if (auto above = lower.m_above.lock())
    above->m_below.reset();
  lower.m_above.reset();
}

std::shared_ptr<DeviceObject> Kernel::topOfStack(DeviceObject& device) const {
  std::lock_guard lock(m_mutex);
  auto known = m_devices.find(toUpperAscii(device.name()));
  // The address is compared as well as the name, so a deleted device whose name now belongs to
  // another is not mistaken for it.
  if (known == m_devices.end() || known->second.get() != &device)
    return nullptr;
  std::shared_ptr<DeviceObject> top = known->second;
  while (auto above = top->m_above.lock())
    top = above;
  return top;
}

void Kernel::deleteDevice(DeviceObject& device) {
  std::lock_guard lock(m_mutex);
  auto known = m_devices.find(toUpperAscii(device.name()));
  if (known == m_devices.end() || known->second.get() != &device)
    return;
  // A device still attached leaves its stack joined without it.
  auto below = device.m_below.lock();
  auto above = device.m_above.lock();
  if (below)
    below->m_above = above;
  if (above)
    above->m_below = below;
  device.m_above.reset();
  device.m_below.reset();
  // Copied, because erasing the entry destroys known->first while the link clean-up still needs
  // it.
  const std::string key = known->first;
  m_devices.erase(known);
  std::erase_if(m_links, [&](const auto& l) { return l.second == key; });
}

std::vector<std::shared_ptr<DeviceObject>> Kernel::devicesOf(const DriverObject& driver) const {
  std::vector<std::shared_ptr<DeviceObject>> out;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& [name, d] : m_devices)
      if (&d->driver() == &driver)
        out.push_back(d);
  }
  // The map is keyed by name; the sequence brings back the order of registration.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->m_sequence < b->m_sequence; });
  return out;
}

// Stores the device's upper-case name rather than the device, so deviceOfLink() looks it up
// afresh. The device has to exist first, and a link in use is not redirected.
uint32_t Kernel::createSymbolicLink(std::string_view linkName, std::string_view deviceName) {
  std::lock_guard lock(m_mutex);
  const std::string device = toUpperAscii(deviceName);
  if (!m_devices.count(device))
    return ntstatus::kObjectNameNotFound;
  const std::string link = toUpperAscii(linkName);
  if (m_links.count(link))
    return ntstatus::kObjectNameCollision;
  m_links[link] = device;
  return ntstatus::kSuccess;
}

std::shared_ptr<DeviceObject> Kernel::deviceNamed(std::string_view deviceName) const {
  std::lock_guard lock(m_mutex);
  auto it = m_devices.find(toUpperAscii(deviceName));
  return it == m_devices.end() ? nullptr : it->second;
}

std::shared_ptr<DriverObject> Kernel::driverNamed(std::string_view driverName) const {
  std::lock_guard lock(m_mutex);
  auto it = m_drivers.find(toUpperAscii(driverName));
  return it == m_drivers.end() ? nullptr : it->second;
}

std::shared_ptr<DeviceObject> Kernel::deviceOfLink(std::string_view linkName) const {
  std::lock_guard lock(m_mutex);
  auto link = m_links.find(toUpperAscii(linkName));
  if (link == m_links.end())
    return nullptr;
  auto it = m_devices.find(link->second);
  return it == m_devices.end() ? nullptr : it->second;
}

// A status other than kPending completes the request here; after kPending the driver has to
// complete it later. Without a routine, Create and Close succeed, so a driver may leave them out,
// and other requests fail.
void Kernel::callDriver(DeviceObject& device, const std::shared_ptr<Irp>& irp) {
  const DispatchRoutine& routine = device.driver().majorFunction[static_cast<size_t>(irp->major)];
  uint32_t status;
  if (routine)
    status = routine(device, *irp);
  else if (irp->major == Major::Create || irp->major == Major::Close)
    status = ntstatus::kSuccess;
  else
    status = ntstatus::kInvalidDeviceRequest;
  if (status != ntstatus::kPending) {
    // A request passed down a stack comes through here once for each driver; once it is completed,
    // further calls do nothing.
    irp->complete(status);
    return;
  }
  if (!irp->file)
    return;  // a request between drivers: its issuer's own request is the one counted
  // Counted up before the callback is added, because the driver may have completed the request
  // already, and then onCompleted() counts it down at once. The callback holds the counter, not
  // the kernel.
  ++*m_pendingCount;
  irp->onCompleted([count = m_pendingCount] { --*count; });
}

std::shared_ptr<Irp> Kernel::buildDeviceControl(Major major, uint32_t code, std::vector<uint8_t> input,
                                                uint32_t outputLength) {
  auto irp = std::make_shared<Irp>();
  irp->major = major;
  irp->code = code;
  irp->inputLength = static_cast<uint32_t>(input.size());
  irp->input = std::move(input);
  irp->output.resize(outputLength);
  return irp;
}

// One worker thread, started by the first item, runs the items one at a time in the order queued.
// Once the destructor has set m_workStop, new items are dropped.
void Kernel::queueWorkItem(std::function<void()> item) {
  std::lock_guard lock(m_workMutex);
  if (m_workStop)
    return;
  m_work.push_back(std::move(item));
  if (!m_worker.joinable())
    m_worker = std::thread([this] { workLoop(); });
  m_workReady.notify_one();
}

void Kernel::workLoop() {
  std::unique_lock lock(m_workMutex);
  for (;;) {
    m_workReady.wait(lock, [&] { return m_workStop || !m_work.empty(); });
    if (m_work.empty())
      return;  // stopping, and nothing left
    auto item = std::move(m_work.front());
    m_work.pop_front();
    // Released while the item runs, so that the item itself and other threads can queue more work.
    lock.unlock();
    item();
    lock.lock();
  }
}

// ---------------------------------------------------------------------------------------------
// Handles of processes.

std::shared_ptr<FileObject> Kernel::open(std::string_view linkName, const Caller& caller, uint32_t* status) {
  auto device = deviceOfLink(linkName);
  if (!device) {
    *status = ntstatus::kObjectNameNotFound;
    return nullptr;
  }
  // Made before the Create request so that the driver finds the handle in irp->file. If the driver
  // refuses, the handle is dropped and no Close request is sent.
  auto file = std::make_shared<FileObject>(device, caller);
  auto irp = std::make_shared<Irp>();
  irp->major = Major::Create;
  irp->caller = caller;
  irp->file = file;
  callDriver(*device, irp);
  *status = irp->wait();
  if (*status != ntstatus::kSuccess)
    return nullptr;
  return file;
}

// The request joins the handle's pending set before the driver sees it, so that cancel() and
// close() can reach it from then on; finished() takes it out again.
std::shared_ptr<Irp> Kernel::submit(const std::shared_ptr<FileObject>& file, std::shared_ptr<Irp> irp,
                                    uint32_t generation) {
  irp->caller = file->caller();
  irp->file = file;
  {
    std::lock_guard lock(file->m_mutex);
    if (file->m_closed) {
      // finished() is not registered for this request yet, so completing it under the file's lock
      // does not lock the file again.
      irp->complete(ntstatus::kFileClosed);
      return irp;
    }
    // A cancelIo that overtook this request on its way cancels it here.
    if (generation < file->m_cancelledBelow) {
      irp->complete(ntstatus::kCancelled);
      return irp;
    }
    file->m_pending.insert(irp);
  }
  std::weak_ptr<FileObject> weakFile = file;
  // Weak, because the request stores this callback: a strong pointer would make the request own
  // itself until completed.
  std::weak_ptr<Irp> weakIrp = irp;
  irp->onCompleted([this, weakFile, weakIrp] {
    auto f = weakFile.lock();
    auto i = weakIrp.lock();
    if (f && i)
      finished(f, i);
  });
  callDriver(file->device(), irp);
  return irp;
}

// After close(), the last request to finish sends the Close request; m_closeSent, tested and set
// under the lock, keeps that to once. With two pending at the close, the first finds one left and
// the second sends it.
void Kernel::finished(const std::shared_ptr<FileObject>& file, const std::shared_ptr<Irp>& irp) {
  bool closeNow = false;
  {
    std::lock_guard lock(file->m_mutex);
    file->m_pending.erase(irp);
    closeNow = file->m_closed && file->m_pending.empty() && !file->m_closeSent;
    if (closeNow)
      file->m_closeSent = true;
  }
  if (closeNow)
    sendClose(file);
}

void Kernel::cancel(FileObject& file, uint32_t generation) {
  std::vector<std::shared_ptr<Irp>> pending;
  {
    std::lock_guard lock(file.m_mutex);
    // A cancel that arrives late must not lower the limit: after 5, a 3 leaves it at 5.
    file.m_cancelledBelow = std::max(file.m_cancelledBelow, generation);
    // Copied so that the requests are cancelled without the lock: a cancel can complete a request,
    // and finished() then locks the file and erases from this set.
    pending.assign(file.m_pending.begin(), file.m_pending.end());
  }
  for (auto& irp : pending)
    irp->cancel();
}

// Refuses further requests, cancels the pending ones and holds the driver's Close request back
// until they are done. With none pending it is sent from here. A second close does nothing.
void Kernel::close(const std::shared_ptr<FileObject>& file) {
  std::vector<std::shared_ptr<Irp>> pending;
  bool closeNow = false;
  {
    std::lock_guard lock(file->m_mutex);
    if (file->m_closed)
      return;
    file->m_closed = true;
    pending.assign(file->m_pending.begin(), file->m_pending.end());
    closeNow = pending.empty();
    if (closeNow)
      file->m_closeSent = true;
  }
  for (auto& irp : pending)
    irp->cancel();
  if (closeNow)
    sendClose(file);
}

void Kernel::sendClose(const std::shared_ptr<FileObject>& file) {
  auto irp = std::make_shared<Irp>();
  irp->major = Major::Close;
  irp->caller = file->caller();
  irp->file = file;
  callDriver(file->device(), irp);
}

// ---------------------------------------------------------------------------------------------
// The old device shape, served by a driver of its own.

namespace {

class LegacyDevice : public DeviceObject {
 public:
  explicit LegacyDevice(std::shared_ptr<Device> d) : device(std::move(d)) {}
  std::shared_ptr<Device> device;
};

// The cast holds because addDevice() installs this routine on a driver whose one device is a
// LegacyDevice.
uint32_t legacyControl(DeviceObject& d, Irp& irp) {
  auto& device = *static_cast<LegacyDevice&>(d).device;
  IoRequest r{irp.code, irp.input, irp.inputLength, irp.output, 0};
  const uint32_t status = device.deviceControl(irp.caller, r);
  // A device that reports 512 bytes for a 256-byte buffer counts as 256.
  irp.information = std::min<uint32_t>(r.returned, static_cast<uint32_t>(irp.output.size()));
  return status;
}

}  // namespace

void Kernel::addDevice(std::string linkName, std::shared_ptr<Device> device) {
  const std::string link = toUpperAscii(linkName);
  {
    // A link served before is replaced, with its driver.
    std::lock_guard lock(m_mutex);
    auto old = m_links.find(link);
    if (old != m_links.end()) {
      // The device goes before the link, since old->second is its key. The old driver has to leave
      // the map too, or loadDriver() would report a name collision.
      m_devices.erase(old->second);
      m_links.erase(old);
    }
    m_drivers.erase(toUpperAscii("\\Driver\\" + link));
  }
  (void)loadDriver("\\Driver\\" + link, [&](Kernel& k, DriverObject& driver) {
    driver[Major::Create] = [](DeviceObject& d, Irp& irp) {
      return static_cast<LegacyDevice&>(d).device->create(irp.caller);
    };
    driver[Major::Close] = [](DeviceObject& d, Irp& irp) {
      static_cast<LegacyDevice&>(d).device->close(irp.caller);
      return ntstatus::kSuccess;
    };
    driver[Major::DeviceControl] = legacyControl;
    if (!k.createDevice<LegacyDevice>(driver, "\\Device\\" + link, device))
      return ntstatus::kObjectNameCollision;
    return k.createSymbolicLink(link, "\\Device\\" + link);
  });
}

// ---------------------------------------------------------------------------------------------
// The driver registry.

namespace {

// Opens the key and sets *name to the bare value name, a view into value that lives no longer than
// it. "Parameters\Mode" opens the Parameters subkey and names Mode; the split is at the last
// backslash, so deeper subkeys work as well.
std::optional<RegKey> driverKey(std::string_view service, std::string_view value, std::string_view* name) {
  // "Parameters\Value" reads the Parameters subkey; a plain value name the service key.
  std::string path = "System\\CurrentControlSet\\Services\\" + std::string(service);
  const size_t sep = value.find_last_of('\\');
  if (sep != std::string_view::npos) {
    path += '\\';
    path += value.substr(0, sep);
  }
  *name = sep == std::string_view::npos ? value : value.substr(sep + 1);
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, path) != 0)
    return std::nullopt;
  return key;
}

}  // namespace

std::optional<uint32_t> readDriverDword(std::string_view service, std::string_view value) {
  std::string_view name;
  auto key = driverKey(service, value, &name);
  return key ? key->readDword(name) : std::nullopt;
}

std::optional<std::string> readDriverString(std::string_view service, std::string_view value) {
  std::string_view name;
  auto key = driverKey(service, value, &name);
  return key ? key->readString(name) : std::nullopt;
}

}  // namespace plat::kernel
