// The device object: its per-port objects, the opening and closing of the device connection,
// online and offline, memory partitions, the device queues and the event mailslots.
#include <algorithm>
#include <cstring>
#include <string>

#include "devapi.h"
#include "event.h"
#include "mfl.h"
#include "params.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"

namespace mfd {

namespace {

// Connects jobs to a device port and carries their memory, queue and event work to it.
// openConnection attaches the port's shared objects, opens the device and then brings up the text
// channel, the event object and the settings object in that order; closeConnection takes them down
// with the event object first. Other jobs join an open port through attachToPort, which reads what
// the open left in the shared attribute record. Device commands go through the port's wrapper,
// whose offline bit goOnline and goOffline switch. Waits end early once the job is closing or
// aborted, and state changes are told to listeners through mailslots named after the model.
constexpr char kDevicesKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\";

// The size the buffer registered for device events may take: the 16-byte event buffer.
constexpr uint32_t kEventBufferSize = 16;

// Maps a model name to the registry subkey that holds its settings: the ModelKey entry in the
// section named after the model. A model without that entry shares the key T1.
std::string modelKey(const std::string& modelName) {
  char key[32] = {};
  plat::GetPrivateProfileString(modelName.c_str(), "ModelKey", "T1", key, sizeof key, "SvDiscover.ini");
  return key;
}

// The cast is unchecked. It holds because each accessor passes the entry of the table in which
// that type is registered. A null entry gives a null object, so callers can ask before attaching
// or after releasing.
template <class T>
T* objectOf(MfdRegistrationEntry* e) {
  return e ? static_cast<T*>(e->object.get()) : nullptr;
}

// The port's entry in the table: found, or made by `make`, which brings its object up and says
// how that went; the object's failure, or 6 when the entry could not be made.
template <class Make>
Status registerPortObject(Table table, const std::string& port, MfdRegistrationEntry*& entry, Make make) {
  // When the port already has an entry, only its use count rises and make is not run, so the
  // object is brought up once, by the first job on the port. `made` then keeps its initial success
  // value.
  RegistrationTable* t = state().table(table);
  if (!t)
    return fail(MFDERR_OUT_OF_MEMORY);
  Status made;
  entry = t->registerObject(port.c_str(), [&] { return make(made); });
  if (!entry)
    return made ? Status{fail(MFDERR_OUT_OF_MEMORY)} : made;
  return {};
}

}  // namespace

// A key that cannot be opened reads as 0, which goOffline takes as no notices sent yet, so the
// listeners are still told.
uint32_t readPoolOffLine(const std::string& modelName) {
  SV_TRACE(kModule, 2, "ReadRegPoolOffLine(ENTRY).\n");
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey + modelKey(modelName)) != 0) {
    SV_TRACE(kModule, 2, "ReadRegPoolOffLine(RegOpenKey(ERROR)).\n");
    return 0;
  }
  const uint32_t v = key.readDword("PoolOffLine").value_or(0);
  SV_TRACE(kModule, 2, "ReadRegPoolOffLine(val=%d).\n", static_cast<int>(v));
  return v;
}

void writePoolOffLine(const std::string& modelName, uint32_t value) {
  SV_TRACE(kModule, 2, "WriteRegPoolOffLine(val=%d. ModelName=%s.).\n", static_cast<int>(value), modelName.c_str());
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey + modelKey(modelName), plat::access::kKeyAllAccess) != 0) {
    SV_TRACE(kModule, 2, "WriteRegPoolOffLine(RegOpenKey(ERROR)).\n");
    return;
  }
  (void)key.writeDword("PoolOffLine", value);  // a counter of notices; a failed write only resends one
}

// The trace marks only a missing key; a key without the PoolTimer value gives the same 10000
// silently.
uint32_t readPoolTimer() {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) != 0) {
    SV_TRACE(kModule, 1, "PoolTimer == 10 Sec(default).\n");
    return 10000;
  }
  return key.readDword("PoolTimer").value_or(10000);
}

// Spaces in the model become path separators, so kind Monitor and model "AB 100" give
// \\.\mailslot\Monitor\AB\100. Whoever creates the mailslot has to build the name by the same
// rule, or the events do not arrive.
std::string eventMailslotName(std::string_view kind, std::string_view modelName) {
  std::string name = "\\\\.\\mailslot\\";
  name += kind;
  name += '\\';
  for (char c : modelName)
    name += c == ' ' ? '\\' : c;
  return name;
}

// ---------------------------------------------------------------------------------------------

MfdDevice::~MfdDevice() { closeEvents(); }

// These four accessors lend pointers that the registration table owns. They are null while this
// job has no entry, and a pointer must not be kept past the release of the entry.
AttrRecord* MfdDevice::attr() const { return objectOf<AttrRecord>(m_attrEntry); }
Wrapper* MfdDevice::wrp() const { return objectOf<Wrapper>(m_wrpEntry); }
MflChannel* MfdDevice::mfl() const { return objectOf<MflChannel>(m_mflEntry); }
EventObject* MfdDevice::eventObject() const { return objectOf<EventObject>(m_eventEntry); }

Status MfdDevice::attachAttrAndWrp() {
  State& s = state();
  if (!s.table(Table::Attr) || !s.table(Table::Wrp))
    return fail(MFDERR_OUT_OF_MEMORY);
  // The port name is the key of both tables, so m_portName has to be set before this call; jobs
  // that pass the same name share one record and one wrapper.
  const char* port = m_portName.c_str();
  m_attrEntry = s.table(Table::Attr)->registerObject(port, [] { return std::make_unique<AttrRecord>(); });
  if (!m_attrEntry)
    return fail(MFDERR_OUT_OF_MEMORY);
  m_wrpEntry = s.table(Table::Wrp)->registerObject(port, [] {
    auto w = std::make_unique<Wrapper>();
    return std::unique_ptr<PortObject>(std::move(w));
  });
  if (!m_wrpEntry) {
    // Gives back the use just taken, so a failed attach leaves neither table with a count that
    // nobody would release.
    releaseEntry(Table::Attr, m_attrEntry);
    return fail(MFDERR_OUT_OF_MEMORY);
  }
  return {};
}

// Drops one use; the table destroys the object only when the last job lets go. The entry is passed
// by reference and set to null, so a second release of the same member does nothing.
void MfdDevice::releaseEntry(Table t, MfdRegistrationEntry*& entry) {
  if (!entry)
    return;
  if (RegistrationTable* table = state().table(t))
    (void)table->unregister(entry);  // an entry this job attached is in its table
  entry = nullptr;
}

// Must come after the release of the channel, event and settings objects, since their shutdown may
// still send device commands through the wrapper.
void MfdDevice::releaseWrpAndAttr() {
  releaseEntry(Table::Wrp, m_wrpEntry);
  releaseEntry(Table::Attr, m_attrEntry);
}

// The channel is opened before it enters the table. When the open fails, the unique_ptr destroys
// it and no entry is made, so a later job cannot find a half-open channel; the caller gets the
// code of the open, not a general one.
Status MfdDevice::attachMfl() {
  return registerPortObject(Table::Mfl, m_portName, m_mflEntry, [&](Status& opened) -> std::unique_ptr<PortObject> {
    auto channel = std::make_unique<MflChannel>(*this);
    opened = channel->open();
    if (!opened)
      return nullptr;
    return channel;
  });
}

// Follows the pattern of attachMfl: the threads start before the object is registered, and a
// failed start leaves no entry behind.
Status MfdDevice::attachEventObject() {
  return registerPortObject(Table::Event, m_portName, m_eventEntry,
                            [&](Status& started) -> std::unique_ptr<PortObject> {
                              auto events = std::make_unique<EventObject>(*this);
                              started = events->start();
                              if (!started)
                                return nullptr;  // the object stops its threads as it goes
                              return events;
                            });
}

Status MfdDevice::readAttr(uint16_t id, std::span<uint8_t> out) const {
  const AttrRecord* a = attr();
  return a ? fromCode(a->get(id, out)) : fail(MFDERR_INVALID_HANDLE);
}

Status MfdDevice::writeAttr(uint16_t id, std::span<const uint8_t> bytes) {
  AttrRecord* a = attr();
  return a ? fromCode(a->set(id, bytes)) : fail(MFDERR_INVALID_HANDLE);
}

// A missing record and an unreadable field both give 0, so a caller that must tell these from a
// stored 0 needs readAttr and its Status.
uint32_t MfdDevice::readAttrU32(uint16_t id) const {
  const AttrRecord* a = attr();
  return a ? a->getU32(id) : 0;
}

void MfdDevice::setActivityBits(uint32_t bits, bool on) {
  AttrRecord* a = attr();
  if (!a)
    return;
  // One call serves both directions: with bits 4 and on false it sets nothing and clears 4. The
  // event carries the whole new field as this update left it, not just the bits that changed.
  const uint32_t now = a->updateBits(SVAID_DEVICE_ACTIVITY, on ? bits : 0, on ? 0 : bits).second;
  writeMonitorEvent(SVSIF_EVENTTYPE_MONITOR, now);
}

void MfdDevice::setAborted() {
  {
    // The flag changes under the mutex that pauseUnlessAborted waits with. Without it the store
    // and the notify could fall between a waiter's test of the flag and its sleep, and the waiter
    // would sleep out its full time.
    std::lock_guard lock(m_pauseMutex);
    m_abort = 1;
  }
  m_pauseWake.notify_all();
}

bool MfdDevice::pauseUnlessAborted(uint32_t ms) {
  std::unique_lock lock(m_pauseMutex);
  // The flag is tested as the wait's condition, so a job that was aborted before the call does not
  // sleep, and a spurious wake does not end the pause.
  return plat::Clock::instance().waitFor(m_pauseWake, lock, ms, [&] { return aborted(); });
}

// Differs from setActivityBits in that the record counts the holders: with two jobs holding a bit,
// the first release still reports it as set. Each hold needs one matching release.
void MfdDevice::holdActivityBit(uint32_t bit, bool hold) {
  AttrRecord* a = attr();
  if (!a)
    return;
  writeMonitorEvent(SVSIF_EVENTTYPE_MONITOR, a->holdActivityBit(bit, hold));
}

// Compares for exactly this release; a later Windows gives false here and in isWindows2000.
bool MfdDevice::isWindowsXp() const {
  return plat::Machine::current().windowsVersion().release == plat::WindowsVersion::Release::XP;
}

bool MfdDevice::isWindows2000() const {
  return plat::Machine::current().windowsVersion().release == plat::WindowsVersion::Release::Win2000;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing the device connection.

void MfdDevice::closeEvents() {
  // The raw handle is set to null after closing, because this runs from closeConnection or a
  // failed open and again from the destructor, and a handle must not be closed twice.
  if (m_transportEventRaw) {
    plat::closeRaw(m_transportEventRaw);
    m_transportEventRaw = nullptr;
  }
  m_transportEvent.close();
  m_stopEvent.close();
}

Status MfdDevice::openConnection(const char* portName, uint16_t deviceType, const char* modelName, uintptr_t aux) {
  // Has to come first: the attach below looks the port up by this name.
  setPortName(portName);
  SV_TRY(attachAttrAndWrp());
  // The cut to 127 characters keeps the copies into the zeroed 128-byte buffers below in range and
  // terminated.
  m_modelName.assign(modelName ? modelName : "", modelName ? strnlen(modelName, 127) : 0);
  m_deviceType = deviceType;

  SV_TRACE(kModule, 1, "-------------------- OpenDevice Phase --------------------\n");
  char model[128] = {};
  std::memcpy(model, m_modelName.data(), m_modelName.size());
  // The command gets pointers to local copies: the type may come back changed and is then taken
  // over, while a change to the model text is not carried into m_modelName.
  uint16_t type = deviceType;
  int32_t created = 0;
  // aux is the caller's int32_t pointer passed as an integer. With 0 the command still gets a
  // valid place to write, and that answer is dropped.
  int32_t* auxOut = aux ? reinterpret_cast<int32_t*>(aux) : &created;
  const uint16_t opened = wrp()->NexaOpen(m_portName.c_str(), &type, model, auxOut);
  if (opened != 0) {
    SV_TRACE(kModule, 1, "Failed to NexaOpen!\n");
    // goOffline writes to the wrapper and the attribute record, so it has to run before both are
    // released.
    goOffline("NexaOpen failed.");
    releaseWrpAndAttr();
    return nexa(opened, "NexaOpen\n");
  }
  m_closing = 0;
  m_deviceType = type;
  SV_TRACE(kModule, 1, "NexaOpen( DeviceType=%d ) Success!\n", static_cast<int>(type));
  // Bit 0 is the offline bit. It must be cleared in the wrapper before the setup steps below,
  // since the wrapper otherwise answers 2 to their commands without asking the device.
  m_deviceFlags = m_deviceFlags & ~1u;
  wrp()->setFlags(m_deviceFlags);
  AttrRecord* a = attr();
  // From here on the shared record describes the port to other jobs: attachToPort takes flags,
  // type and model from it and sends no device command.
  a->setU16(SVAID_DEVICE_FLAGS, m_deviceFlags);
  a->setU16(SVAID_DEVICE_TYPE, type);
  uint8_t text[128] = {};
  std::memcpy(text, m_modelName.data(), m_modelName.size());
  a->set(SVAID_MODEL_NAME, text);
  // Clears the tail, so a port name shorter than the model name does not keep the end of the model
  // behind it.
  std::memset(text, 0, sizeof text);
  std::memcpy(text, m_portName.data(), m_portName.size());
  a->set(SVAID_PORT_NAME, text);

  // Undoes what the open did so far and reports code.
  auto undo = [&](const char* reason, Status code, bool unregister) {
    // The transport event is open only while it is registered: a failed registration closes it
    // below. The registration is ended before closeEvents so that the device does not hold a
    // handle that is already closed.
    if (unregister && m_transportEvent)
      (void)wrp()->NexaUnregisterEvent();  // the registration goes with the port anyway
    closeEvents();
    (void)wrp()->NexaClose();  // the open fails with the reason's code whatever the close says
    // Runs after the close and before the release, as it still needs both port objects; it also
    // sets the device type to 0 in the job and in the record.
    goOffline(reason);
    releaseWrpAndAttr();
    return code;
  };
  // Types 1 and 0 count as no usable device and end the open before the events are created, hence
  // no unregistering. attachToPort refuses the same two values.
  if (type == 1)
    return undo("DEVICE_UNKNOWN failed.", fail(MFDERR_UNKNOWN_DEVICE), false);
  if (type == 0)
    return undo("DEVICE_NONE failed.", fail(MFDERR_NO_DEVICE), false);

  // No channel is attached yet, so this takes the branch that clears the two records directly.
  resetDeviceStatus();
  a->setU32(SVAID_DEVICE_ACTIVITY, 0);

  // Auto-reset events release one waiting thread per signal and then fall back by themselves.
  m_transportEvent = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  m_stopEvent = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  m_transportEventRaw = plat::makeRaw(m_transportEvent);
  // The device is handed this member's address, so the job object has to live until the
  // registration ends; its 16 bytes match kEventBufferSize.
  m_eventBuffer.fill(0);
  if (wrp()->NexaRegisterEvent(m_transportEventRaw, kEventBufferSize, m_eventBuffer.data(), 0) != 0) {
    // No device events on this port: the event-status thread polls.
    plat::closeRaw(m_transportEventRaw);
    m_transportEventRaw = nullptr;
    m_transportEvent.close();
  }

  SV_TRACE(kModule, 1, "-------------------- Memory Initialize Phase --------------------\n");
  // Only these three types have the send partition freed here; partition 1 is freed for all types.
  if (type == 22 || type == 24 || type == 25)
    (void)freePartition(5);  // a partition the device never had is as good as freed
  (void)freePartition(1);
  uint8_t printState = 0;
  // Only a queue in process is closed; an idle one, one in error, or a failed query leaves the
  // queue as it is.
  if (queueState(queue::kPrintTx, &printState) && printState == 1)
    (void)queueClose(queue::kPrintTx);  // a stale print queue; a failure leaves it to the next print job

  SV_TRACE(kModule, 1, "-------------------- MFL Initialize Phase --------------------\n");
  if (Status rc = attachMfl(); !rc)
    return undo("MFLInitialize failed.", rc, true);

  SV_TRACE(kModule, 1, "-------------------- Event Initialize Phase --------------------\n");
  // The event threads read the channel, so the channel is attached first and, on a failure,
  // released by hand here before undo takes care of the rest.
  if (Status rc = attachEventObject(); !rc) {
    releaseEntry(Table::Mfl, m_mflEntry);
    return undo("EventInitialize failed.", rc, true);
  }

  SV_TRACE(kModule, 1, "-------------------- RMD Initialize Phase --------------------\n");
  if (Status rc = attachRmd(); !rc) {
    releaseEntry(Table::Event, m_eventEntry);
    releaseEntry(Table::Mfl, m_mflEntry);
    return undo("RMDInitialize failed.", rc, true);
  }
  // Comes last, so the online notice goes out only when all objects of the port are ready for the
  // jobs it may bring.
  goOnline();
  return {};
}

Status MfdDevice::closeConnection(uint32_t reason) {
  // The monitor hears of the shutdown only with a nonzero reason, while the fax event below is
  // sent on every close.
  if (reason != 0)
    writeMonitorEvent(SVSIF_EVENTTYPE_SHUTDOWN, m_deviceType);
  writeFaxEvent(SVSIF_EVENTTYPE_SHUTDOWN);
  // Set before the threads are stopped: queueWrite and queueWaitIdle of this device test it and
  // return, so the stop need not sit out a wait of a minute or more.
  m_closing = 1;
  // The event threads read the text-command channel: they are stopped before it goes.
  releaseEntry(Table::Event, m_eventEntry);
  // The settings queues are closed through the device, so this has to come before NexaClose and
  // before the wrapper is released.
  releaseRmd();
  releaseEntry(Table::Mfl, m_mflEntry);
  if (m_transportEvent)
    (void)wrp()->NexaUnregisterEvent();  // the port's close ends the registration as well
  closeEvents();
  const uint16_t closed = wrp() ? wrp()->NexaClose() : 0;
  if (closed != 0) {
    SV_TRACE(kModule, 1, "Failed to NexaClose!\n");
    // A failed close gives up the port objects all the same; the job keeps no entry in either
    // case, and only the returned code differs.
    releaseWrpAndAttr();
    return nexa(closed, "NexaClose\n");
  }
  releaseWrpAndAttr();
  return {};
}

void MfdDevice::goOnline() {
  m_deviceFlags = m_deviceFlags & ~1u;
  if (Wrapper* w = wrp())
    w->setFlags(m_deviceFlags);
  if (AttrRecord* a = attr())
    a->setU16(SVAID_DEVICE_FLAGS, m_deviceFlags);
  // Starts the count anew, so the next loss of the device is announced again.
  writePoolOffLine(m_modelName, 0);
  SV_TRACE(kModule, 1, "<<<<<<<<<<< Device online >>>>>>>>>>>.\n");
  writeMonitorEvent(SVSIF_EVENTTYPE_ONLINE, m_deviceType);
}

void MfdDevice::goOffline(const char* reason) {
  // The bit is set in the job, the wrapper and the record before anyone is told, so a listener
  // that reacts at once already finds the port offline.
  m_deviceFlags = m_deviceFlags | 1u;
  if (Wrapper* w = wrp())
    w->setFlags(m_deviceFlags);
  if (AttrRecord* a = attr())
    a->setU16(SVAID_DEVICE_FLAGS, m_deviceFlags);
  SV_TRACE(kModule, 1, "<<<<<<<<<<< Device offline >>>>>>>>>>>.\n");
  const uint32_t notices = readPoolOffLine(m_modelName);
  // Limits repeated notices: counts 0 to 4 each send one and store the next number, and from 5 on
  // the monitor is left alone until goOnline writes 0.
  if (notices < 5) {
    // A port name that starts with LPT, in upper or lower case, is reported as a disconnect and
    // other ports as offline.
    const bool parallel = plat::startsWithNoCase(m_portName, "LPT");
    writeMonitorEvent(parallel ? SVSIF_EVENTTYPE_DISCONNECT : SVSIF_EVENTTYPE_OFFLINE, m_deviceType);
    writePoolOffLine(m_modelName, notices + 1);
  }
  if (reason) {
    SV_TRACE(kModule, 1, "%s\n", reason);
    // Cleared only after the notice above, which carries the type the device had. Without a reason
    // the type stays, as the message below still passes it on.
    m_deviceType = 0;
    if (AttrRecord* a = attr())
      a->setU16(SVAID_DEVICE_TYPE, 0);
    return;
  }
  if (const plat::HWND w = plat::FindWindow(kMfdSpecialWndClass, nullptr))
    plat::PostMessage(w, kMfdDeviceGoneMessage, m_deviceType, reinterpret_cast<plat::LPARAM>(this));
}

// ---------------------------------------------------------------------------------------------
// Memory partitions.

Status MfdDevice::freePartitions(std::span<const uint8_t> partitions) {
  // Stops at the first failure; partitions before it stay freed and the later ones are not tried.
  // An empty list succeeds.
  for (uint8_t p : partitions)
    SV_TRY(freePartition(p));
  return {};
}

namespace {
// Index into m_partitions and the wrapper's holders: 5 gives 0, 1 gives 1, and other values share
// slot 2 with print.
size_t partitionIndex(uint8_t partition) { return partition == 5 ? 0 : partition == 1 ? 1 : 2; }
}  // namespace

// Returns the size set, or 0 when nothing was set. The size depends on what this job already
// holds, so the order in which a job asks for its partitions matters.
uint32_t MfdDevice::allocatePartition(uint8_t partition) {
  Wrapper* w = wrp();
  if (!w)
    return 0;
  const bool anySized = m_partitions[0] || m_partitions[1] || m_partitions[2];
  uint32_t size = 0;
  if (partition == 1) {
    // Scan gets the large size only as the job's first partition; after another one it gets 65536.
    size = anySized ? 65536 : 262144;
  } else if (partition == 5) {
    size = 131072;
  } else {
    uint32_t total = 0;
    if (mapNexa(w->NexaInquireMemoryCondition(uint8_t{0x60}, uint8_t{0x80}, &total, static_cast<uint32_t*>(nullptr),
                                              static_cast<uint8_t*>(nullptr), uint16_t{0}, uint8_t{0}),
                "InquireMemoryCondition()..SizGetFreeMemSizeFromDevice\n") != MFD_OK)
      return 0;
    if (AttrRecord* a = attr())
      a->setU32(SVAID_PRINT_MEMORY, total);
    // Space for scanning is kept back even when this job has no scan partition. With a total of
    // 1048576 and no scan partition, print gets 1048576 - 65536 - 196608 = 786432.
    const uint32_t scan = m_partitions[1] ? m_partitions[1] : 65536;
    // The sizes are unsigned: without this test a total below the reserve would wrap round to a
    // huge size. A total equal to the reserve would leave 0 and is refused too.
    if (total <= scan + 196608)
      return 0;
    size = total - scan - 196608;
  }
  if (w->NexaSetMemoryPartition(partition, size) != 0)
    return 0;
  // Size and holder are noted only once the device has accepted the partition, so a refused
  // request leaves the earlier notes standing.
  m_partitions[partitionIndex(partition)] = size;
  w->holdPartition(partitionIndex(partition), this);
  return size;
}

// Frees the partition whoever holds it and clears the holder. A job that ends its own use calls
// releasePartition, which looks at the holder first.
Status MfdDevice::freePartition(uint8_t partition) {
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  SV_TRY(nexa(w->NexaSetMemoryPartition(partition, uint32_t{0}), "NexaSetMemoryPartition"));
  m_partitions[partitionIndex(partition)] = 0;
  w->holdPartition(partitionIndex(partition), nullptr);
  return {};
}

Status MfdDevice::releasePartition(uint8_t partition) {
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  // If job A set partition 5 and job B set it afterwards, A's release finds B as holder and sends
  // nothing to the device; B's own release then frees it.
  if (!w->releasePartition(partitionIndex(partition), this)) {
    SV_TRACE(kModule, 1, "Partition %d kept: a later job of the port holds it.\n", int(partition));
    m_partitions[partitionIndex(partition)] = 0;
    return {};
  }
  return freePartition(partition);
}

// ---------------------------------------------------------------------------------------------
// Queues.

namespace {
const char* queueName(uint8_t q) {
  switch (q) {
    case queue::kMflTx:
      return "MFL_TX";
    case queue::kMflRx:
      return "MFL_RX";
    case queue::kPrintTx:
      return "PRINT_TX";
    case queue::kPrintRx:
      return "PRINT_RX";
    case queue::kRmdTx:
      return "RMD_TX";
    case queue::kRmdRx:
      return "RMD_RX";
  }
  return "Unknown QueueId!";
}
// The two command send queues, which are let run idle before a write or a close; PRINT_TX is not
// among them.
bool waitsForIdle(uint8_t q) { return q == queue::kRmdTx || q == queue::kMflTx; }
}  // namespace

Status MfdDevice::queueOpen(uint8_t q) {
  SV_TRACE(kModule, 2, "QueueOpen(%s).\n", queueName(q));
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  SV_TRY(nexa(w->NexaQueueOpen(q), "NexaQueueOpen"));
  // The print queue takes a start after its open, and queueEnd sends the matching end; both steps
  // are left out for the other queues.
  return q == queue::kPrintTx ? nexa(w->NexaQueueStart(q), "NexaQueueStart") : Status{};
}

Status MfdDevice::queueEnd(uint8_t q) {
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  return q == queue::kPrintTx ? nexa(w->NexaQueueEnd(q), "NexaQueueEnd") : Status{};
}

Status MfdDevice::queueClose(uint8_t q) {
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  // For these queues the close can take as long as queueWaitIdle does, about 90 seconds, unless
  // the job is closing or aborted.
  if (waitsForIdle(q))
    (void)queueWaitIdle(q);  // a queue that stays busy is closed all the same
  return nexa(w->NexaQueueClose(q), "NexaQueueClose");
}

Status MfdDevice::queueDelete(uint8_t q) {
  Wrapper* w = wrp();
  return w ? nexa(w->NexaQueueDelete(q), "NexaQueueDelete") : Status{fail(MFDERR_INVALID_HANDLE)};
}

Status MfdDevice::queueState(uint8_t q, uint8_t* stateOut) {
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  uint32_t total = 0, freeSize = 0;
  uint8_t st = 0;
  SV_TRY(nexa(w->NexaInquireMemoryCondition(uint8_t{0x60}, q, &total, &freeSize, &st, uint16_t{0}, uint8_t{0}),
              "NexaInquireMemoryCondition"));
  // Folds unknown states into 2, so callers need to handle only 0, 1 and 2: a reported 5 reads as
  // an error.
  if (st > 2) {
    SV_TRACE(kModule, 1, "Queue %s state %d.\n", queueName(q), static_cast<int>(st));
    st = 2;
  }
  *stateOut = st;
  return {};
}

// Polls up to 181 times with 500 ms between, about 90 seconds, then fails with 47. Success does
// not prove an idle queue: a queue in error and a closing or aborted job also end the wait with
// success.
Status MfdDevice::queueWaitIdle(uint8_t q) {
  for (int poll = 0; poll < 181; ++poll) {
    uint8_t st = 0;
    SV_TRY(queueState(q, &st));
    if (closing() || aborted() || st != 1)
      return {};
    plat::Clock::instance().sleep(500);
  }
  return fail(47);
}

Status MfdDevice::queueWrite(uint8_t q, std::span<const uint8_t> data, uint32_t* written) {
  *written = 0;
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  // A queue whose free space does not grow in kQueueFullLimitMs has stopped taking data: the
  // write ends as a queue in error does, rather than waiting for ever.
  plat::Deadline stuck(kQueueFullLimitMs);
  // The largest free size seen so far, not the last one: only a new high counts as progress.
  uint32_t lastFree = 0;
  // A closing or aborted job leaves the loop with success and *written at 0, so a caller has to
  // look at *written to know that the data went out.
  while (!closing() && !aborted()) {
    uint32_t total = 0, freeSize = 0;
    uint8_t st = 0;
    SV_TRY(nexa(w->NexaInquireMemoryCondition(uint8_t{0x60}, q, &total, &freeSize, &st, uint16_t{0}, uint8_t{0}),
                "NexaInquireMemoryCondition"));
    if (st >= 2)
      return fail(MFDERR_DATA_FAULT);
    // The data goes in one piece or not at all. A block larger than the queue can ever free ends
    // in the timeout below, so callers have to split it.
    if (freeSize >= data.size()) {
      if (waitsForIdle(q))
        SV_TRY(queueWaitIdle(q));
      SV_TRY(nexa(w->NexaQueueSet(q, data.data(), static_cast<uint32_t>(data.size())), "NexaQueueSet"));
      *written = static_cast<uint32_t>(data.size());
      return {};
    }
    // Free sizes of 1000 and then 4000 restart the 60 seconds; a drop to 2000 and a rise to 3000
    // do not.
    if (freeSize > lastFree) {
      lastFree = freeSize;
      stuck = plat::Deadline(kQueueFullLimitMs);
    } else if (stuck.expired()) {
      SV_TRACE(kModule, 1, "Queue %s full for %u ms.\n", queueName(q), static_cast<unsigned>(kQueueFullLimitMs));
      return fail(MFDERR_DATA_FAULT);
    }
    plat::Clock::instance().sleep(50);
  }
  return {};
}

Status MfdDevice::queueRead(uint8_t q, std::span<uint8_t> buffer, uint16_t* length, uint8_t* overflow,
                            int32_t* attention) {
  Wrapper* w = wrp();
  if (!w)
    return fail(MFDERR_INVALID_HANDLE);
  uint16_t value = 0;
  SV_TRY(
      nexa(w->NexaQueueGet(q, buffer.data(), static_cast<uint32_t>(buffer.size()), length, &value, overflow, attention),
           "NexaQueueGet"));
  // An overflow is traced but the read still succeeds; the caller has to check *overflow itself.
  if (overflow && *overflow != 0)
    SV_TRACE(kModule, 1, "Queue %s overflow %d.\n", queueName(q), static_cast<int>(*overflow));
  return {};
}

void MfdDevice::resetDeviceStatus() {
  // With a channel the reset is left to it, and the records are not written here.
  if (MflChannel* m = mfl()) {
    m->reset();
    return;
  }
  // Before the channel exists (device open) both records are simply cleared.
  if (AttrRecord* a = attr()) {
    const std::array<uint8_t, kMfdDeviceStatusSize> zero{};
    // setIfChanged leaves a record that is already zero unwritten.
    a->setIfChanged(SVAID_RSC_DEV_STATUS_0, zero);
    a->setIfChanged(SVAID_RSC_DEV_STATUS_1, zero);
  }
}

// ---------------------------------------------------------------------------------------------
// Event records.

namespace {
bool writeRecord(const char* label, const std::string& name, uint32_t type, uint32_t value) {
  SV_TRACE(kModule, 2, "%s MailSlot CreateName=%s.\n", label, name.c_str());
  // The slot is opened anew for each record. The open fails while no listener has created the
  // mailslot, so false may simply mean that nobody is listening.
  const plat::Handle slot = plat::openMailslot(name);
  if (!slot) {
    SV_TRACE(kModule, 2, "%s MailSlot Create Error=%d.\n", label, static_cast<int>(plat::lastError()));
    return false;
  }
  std::array<uint8_t, kMfdEventRecordSize> record{};
  plat::storeLe32(record, event_record::kType, type);
  plat::storeLe32(record, event_record::kValue, value);
  uint32_t written = 0;
  if (!plat::writeMailslot(slot, record, &written) || written != record.size()) {
    SV_TRACE(kModule, 2, "%s MailSlot Write Error=%d.\n", label, static_cast<int>(plat::lastError()));
    return false;
  }
  return true;
}
}  // namespace

// Joins a port without asking the device: it relies on the attributes that openConnection stored.
// The caller's modelName buffer must hold 128 bytes, since the whole buffer is copied.
Status MfdDevice::attachToPort(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux) {
  setPortName(portName);
  if (!attachAttrAndWrp())
    return fail(MFDERR_OUT_OF_MEMORY);
  const AttrRecord* a = attr();
  m_deviceType = a->getU16(SVAID_DEVICE_TYPE);
  m_deviceFlags = a->getU16(SVAID_DEVICE_FLAGS);
  char model[128] = {};
  (void)a->get(SVAID_MODEL_NAME, {reinterpret_cast<uint8_t*>(model), sizeof model - 1});  // the id is in every record
  m_modelName = model;
  // The objects are given back before the refusal, so a failed open leaves no use count behind.
  // The members keep the values read.
  if ((m_deviceFlags & 1) || m_deviceType == 0 || m_deviceType == 1) {
    releaseWrpAndAttr();
    return fail(MFDERR_NO_DEVICE);
  }
  if (deviceType)
    *deviceType = m_deviceType;
  if (modelName)
    std::memcpy(modelName, model, sizeof model);
  if (aux)
    *reinterpret_cast<uint32_t*>(aux) = 0;
  return {};
}

Status copyJobStatus(void* buffer, uint16_t length, uint16_t* returned, uint16_t state, uint16_t error,
                     uint32_t value) {
  // Set before the checks, so a caller whose buffer was missing or too short still learns the size
  // it needs.
  if (returned)
    *returned = kMfdJobStatusSize;
  if (!buffer)
    return fail(MFDERR_INVALID_PARAMETER);
  if (length < kMfdJobStatusSize)
    return fail(MFDERR_STAT_OVERFLOW);
  std::array<uint8_t, kMfdJobStatusSize> record{};
  plat::storeLe16(record, job_status::kState, state);
  plat::storeLe16(record, job_status::kError, error);
  plat::storeLe32(record, job_status::kValue, value);
  std::memcpy(buffer, record.data(), record.size());
  return {};
}

Status putSmallNumber(void* value, uint32_t length, uint32_t number) {
  if (!value)
    return fail(MFDERR_INVALID_PARAMETER);
  const uint32_t width = std::min<uint32_t>(length, 4);
  // The width test guards the shift, as shifting a 32-bit number by 32 is undefined. The number
  // 300 is refused for one byte, since 300 >> 8 is 1, and goes into two bytes as 2C 01. Three
  // bytes are refused for every number.
  if (width == 0 || width == 3 || (width < 4 && number >> (8 * width) != 0))
    return fail(MFDERR_INVALID_PARAMETER);
  auto* out = static_cast<uint8_t*>(value);
  for (uint32_t i = 0; i < width; ++i)
    out[i] = static_cast<uint8_t>(number >> (8 * i));
  return {};
}

// Writes a prepared answer in its form and checks the length before it touches the buffer, so a
// refused answer leaves the caller's bytes as they were.
Status putAnswer(const Answer& a, void* value, uint32_t length) {
  auto* out = static_cast<uint8_t*>(value);
  switch (a.form) {
    case Form::Le32:
      if (length < 4)
        return fail(MFDERR_INVALID_PARAMETER);
      plat::storeLe32({out, 4}, 0, a.number);
      return {};
    case Form::Le16:
      if (length < 2)
        return fail(MFDERR_INVALID_PARAMETER);
      plat::storeLe16({out, 2}, 0, static_cast<uint16_t>(a.number));
      return {};
    case Form::Small:
      return putSmallNumber(value, length, a.number);
    case Form::Text:
      // One more byte for the closing zero: a text of 5 characters needs 6.
      if (length < a.bytes.size() + 1)
        return fail(MFDERR_INVALID_PARAMETER);
      std::copy(a.bytes.begin(), a.bytes.end(), out);
      out[a.bytes.size()] = 0;
      return {};
    case Form::CutText: {
      if (length == 0)
        return fail(MFDERR_INVALID_PARAMETER);
      // Shortens instead of refusing: with length 4 the text HELLO becomes HEL and a zero. A
      // length of 0 is refused above, as length - 1 would wrap.
      const size_t n = std::min<size_t>(a.bytes.size(), length - 1);
      std::copy_n(a.bytes.begin(), n, out);
      out[n] = 0;
      return {};
    }
    case Form::Bytes:
      if (length < a.bytes.size())
        return fail(MFDERR_INVALID_PARAMETER);
      std::copy(a.bytes.begin(), a.bytes.end(), out);
      return {};
  }
  return fail(MFDERR_INTERNAL_FAULT);  // unreachable: every form is handled above
}

// The value in the record is the device type as it stands at the call, so an event written after a
// failed open carries 0.
bool MfdDevice::writeFaxEvent(uint32_t type) {
  return writeRecord("FaxEvent", eventMailslotName("FaxEvent", m_modelName), type, m_deviceType);
}

bool MfdDevice::writeScannerEvent(uint32_t type) {
  // ScanEvent is only the label in the trace; the mailslot itself is named Scanner.
  return writeRecord("ScanEvent", eventMailslotName("Scanner", m_modelName), type, m_deviceType);
}

bool MfdDevice::writeMonitorEvent(uint32_t type, uint32_t value) {
  return writeRecord("MonitorEvent", eventMailslotName("Monitor", m_modelName), type, value);
}

}  // namespace mfd
