// The device API's shared state: the per-port objects (attribute record, command wrapper,
// text-command channel, event object), their registration tables, and the device object that
// every job class derives from.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/result.h"
#include "plat/sync.h"
#include "svbase.h"
#include "svbase_trace.h"
#include "svcommands.h"
#include "svdevapi.h"
#include "svdevapi_status.h"

namespace mfd {

inline constexpr uint16_t kModule = SVBASE_TRACE_SVDEVAPI;
// The suite's shared settings under HKLM (the poll interval, the program folder as installed).
inline constexpr char kCommonKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common";

// Device types without a fax unit.
inline bool hasFax(uint16_t deviceType) { return deviceType != 23 && deviceType != 26 && deviceType != 27; }

// ---------------------------------------------------------------------------------------------
// Steps inside the library return a Status (svdevapi_status.h).

// ---------------------------------------------------------------------------------------------
// Status: NexaResult to MFDERR_ and the trace texts of both families.
uint16_t nexaResultMap(uint16_t nexaResult);
// "No device", ...; null for a code without a text.
const char* nexaResultText(uint16_t nexaResult);
// "MFDERR_NO_DEVICE", ...; null for a code without a name.
const char* mfdErrorName(uint16_t code);

// ---------------------------------------------------------------------------------------------
// The per-port objects. Each is owned by the entry of its registration table and destroyed when
// the entry's use count reaches 0 (after shutdown()) or at MfdShutdown (without it).
class PortObject {
 public:
  virtual ~PortObject() = default;
  // The work of the last release: closing queues through the device. Not run at MfdShutdown.
  virtual void shutdown() {}
};

// MfdAttrRecord: the attribute record of one port. Every field is a fixed-width slot; a copy
// longer than the slot's width is cut to it. Writes, and the read-modify-write bit updates of
// 1033 and 1036, run one at a time under the writers' lock, so no bit change is lost. Reads take
// no lock: the fields are words read under a sequence count that every write moves, and a read
// that overlapped a write is done again, so a reader never sees half a write and readers on
// many threads do not slow each other down.
class AttrRecord : public PortObject {
 public:
  AttrRecord();
  // 0, or 7 for an id that is not in the record.
  uint16_t set(uint16_t id, std::span<const uint8_t> bytes);
  uint16_t get(uint16_t id, std::span<uint8_t> out) const;
  // Writes only when the bytes differ; true when it wrote.
  bool setIfChanged(uint16_t id, std::span<const uint8_t> bytes);
  // The field's width, 0 for an id that is not in the record.
  static uint16_t width(uint16_t id);

  uint16_t setU32(uint16_t id, uint32_t v);
  uint16_t setU16(uint16_t id, uint16_t v);
  // 0 for an unreadable field.
  uint32_t getU32(uint16_t id) const;
  uint16_t getU16(uint16_t id) const;
  // Sets and clears bits of a 4-byte field in one step; the old and the new value.
  std::pair<uint32_t, uint32_t> updateBits(uint16_t id, uint32_t set, uint32_t clear);
  // Adds 1 to a 4-byte field; the new value.
  uint32_t increment(uint16_t id);
  // A bit of the activity bits (1033) that several jobs of the port hold at once: the first
  // hold sets it, the last release clears it, so one job's end does not clear it under
  // another. The new value of 1033.
  uint32_t holdActivityBit(uint32_t bit, bool hold);

 private:
  struct Slot;
  static Slot slotOf(uint16_t id);
  // Copies the slot's bytes (at most out.size()) as one consistent read.
  void read(const Slot& s, std::span<uint8_t> out) const;
  // Under m_write: the slot's bytes with `bytes` over its start, written as one change.
  void write(const Slot& s, std::span<const uint8_t> bytes);

  std::mutex m_write;
  std::map<uint32_t, uint32_t> m_bitHolders;  // under m_write
  std::atomic<uint32_t> m_sequence{0};
  std::unique_ptr<std::atomic<uint32_t>[]> m_words;
};

// MfdWrapper (WRP): the port's Nexa handle and the mutex that every device command of the port
// runs under; while the offline bit is set the commands answer Nexa result 2 without the device.
class Wrapper : public PortObject {
 public:
  Wrapper();
  ~Wrapper() override;
  void setFlags(uint16_t flags) { m_flags = flags; }
  uint16_t flags() const { return m_flags; }
  bool offline() const { return (m_flags & 1) != 0; }

  // The four commands that reach the device whatever the offline bit says.
  uint16_t NexaOpen(const char* portName, uint16_t* deviceType, char* modelName, int32_t* aux);
  uint16_t NexaClose();
  uint16_t NexaRegisterEvent(void* event, uint32_t size, void* buffer, uint32_t reserved);
  uint16_t NexaUnregisterEvent();

  // The job that set each memory partition of the port last (send, scan, print). Partitions are
  // the device's, not a job's: a new fax job takes the send memory over from one that is still
  // ending, and that one's end must then leave the memory to its new holder.
  void holdPartition(size_t index, const void* job) {
    std::lock_guard g(m_partitionLock);
    m_partitionHolders[index] = job;
  }
  // True (and the partition without holder) when `job` still held it, or nobody did.
  bool releasePartition(size_t index, const void* job) {
    std::lock_guard g(m_partitionLock);
    if (m_partitionHolders[index] && m_partitionHolders[index] != job)
      return false;
    m_partitionHolders[index] = nullptr;
    return true;
  }

#define MFD_WRAP(Name)                                                \
  template <class... A>                                               \
  uint16_t Nexa##Name(A... a) {                                       \
    return run([&](NexaHandle* h) { return ::Nexa##Name(h, a...); }); \
  }
  MFD_WRAP(SetMemoryPartition)
  MFD_WRAP(InquireMemoryCondition)
  MFD_WRAP(ChangeReceiveMode)
  MFD_WRAP(GetPrinterStatus)
  MFD_WRAP(GetScannerStatus)
  MFD_WRAP(GetFileInfo)
  MFD_WRAP(GetPageInfo)
  MFD_WRAP(UploadPage)
  MFD_WRAP(SpecifyUploadAttr)
  MFD_WRAP(DeleteFile)
  MFD_WRAP(RequestImageData)
  MFD_WRAP(DeletePage)
  MFD_WRAP(GetActivityInfo)
  MFD_WRAP(SendFromHost)
  MFD_WRAP(GetActivityId)
  MFD_WRAP(DesignateDocType)
  MFD_WRAP(DesignatePageAttr)
  MFD_WRAP(TransferImageData)
  MFD_WRAP(GetSendInfo)
  MFD_WRAP(Stop)
  MFD_WRAP(DetailedScan)
  MFD_WRAP(SetScannerUnit)
  MFD_WRAP(SetScanningWindow)
  MFD_WRAP(QueueOpen)
  MFD_WRAP(QueueStart)
  MFD_WRAP(QueueEnd)
  MFD_WRAP(QueueClose)
  MFD_WRAP(QueueDelete)
  MFD_WRAP(QueueSet)
  MFD_WRAP(QueueGet)
  MFD_WRAP(GetReceiveInfo)
  MFD_WRAP(GetCommandRequest)
  MFD_WRAP(GetActivityIdList)
  MFD_WRAP(GetFileId)
#undef MFD_WRAP

 private:
  template <class F>
  uint16_t run(F f) {
    if (offline())
      return 2;
    return locked(f);
  }
  template <class F>
  uint16_t locked(F f) {
    SvBaseMutexTake(m_mutex, 0xFFFFFFFFu);
    const uint16_t r = f(m_handle);
    SvBaseMutexRelease(m_mutex);
    return r;
  }
  SvBaseMutex* m_mutex = nullptr;
  NexaHandle* m_handle = nullptr;
  std::atomic<uint16_t> m_flags{0xFFFE};
  std::mutex m_partitionLock;
  std::array<const void*, 3> m_partitionHolders{};
};

// MfdRegistrationEntry: one per-port object under its port name with its use count.
struct MfdRegistrationEntry {
  char name[128] = {};
  uint16_t useCount = 0;
  std::unique_ptr<PortObject> object;
};

// One of the five tables; names are compared without regard to case.
class RegistrationTable {
 public:
  explicit RegistrationTable(const char* name) : m_name(name) {}
  MfdRegistrationEntry* find(const char* portName) const;
  // The found entry with one more use, or a new entry for the object that make() returns; null
  // when make() gives nothing.
  template <class Make>
  MfdRegistrationEntry* registerObject(const char* portName, Make make) {
    if (!portName)
      return nullptr;
    if (MfdRegistrationEntry* e = find(portName)) {
      ++e->useCount;
      return e;
    }
    std::unique_ptr<PortObject> object = make();
    if (!object)
      return nullptr;
    return add(portName, std::move(object));
  }
  // 0, or 5 for an entry that is not in the table.
  uint16_t unregister(MfdRegistrationEntry* entry);
  uint16_t releaseAll();
  size_t size() const { return m_entries.size(); }

 private:
  MfdRegistrationEntry* add(const char* portName, std::unique_ptr<PortObject> object);
  const char* m_name;
  std::vector<std::unique_ptr<MfdRegistrationEntry>> m_entries;
};

enum class Table { Mfl, Rmd, Attr, Wrp, Event };

// The library's process state: the lock of open and close, and the tables.
struct State {
  std::recursive_mutex lock;
  std::unique_ptr<RegistrationTable> tables[5];
  RegistrationTable* table(Table t) { return tables[static_cast<int>(t)].get(); }
};
State& state();

// ---------------------------------------------------------------------------------------------
// Event hooks (kept only).
struct HookList {
  std::array<std::pair<uint32_t, uint32_t>, 10> pairs{};
  uint16_t count = 0;
};
enum class HookKind { Fax, Print, Scan, Monitor };

class MflChannel;
class EventObject;
class RmdObject;

// MfdEventFunc of a job of `kind` on a port: operation 1 adds (value, context), 0 empties.
Status hookOnPort(const std::string& portName, HookKind kind, uint16_t operation, uint32_t value, uint32_t context);

// ---------------------------------------------------------------------------------------------
// MfdDevice: one job's view of one port, the base of every job class.
class MfdDevice {
 public:
  MfdDevice() = default;
  virtual ~MfdDevice();
  MfdDevice(const MfdDevice&) = delete;
  MfdDevice& operator=(const MfdDevice&) = delete;

  // The job interface; the defaults serve nothing (18).
  virtual Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t jobType) = 0;
  virtual Status close(uint32_t reason) = 0;
  virtual Status QueryDevCap(uint16_t, void*, uint16_t, uint16_t*) { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status SetDevCap(uint16_t, const void*, uint16_t) { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status SetParam(uint16_t, const void*, uint32_t) { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status GetParam(uint16_t, void*, uint32_t) { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status StartPage() { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status EndPage() { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status TransferData(SvBaseZCBuffer*) { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status QueryStatus(uint16_t, void*, uint16_t, uint16_t*) { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status AbortJob() { return fail(MFDERR_FNC_NOT_SUPPORTED); }
  virtual Status EventFunc(uint16_t, uint32_t, uint32_t) { return fail(MFDERR_FNC_NOT_SUPPORTED); }

  // --- Per-port objects ----------------------------------------------------------------------
  // ATTR then WRP; 6 (with ATTR released again) when one cannot be made.
  Status attachAttrAndWrp();
  void releaseWrpAndAttr();
  AttrRecord* attr() const;
  Wrapper* wrp() const;
  MflChannel* mfl() const;
  EventObject* eventObject() const;

  // Attribute access through the job: 4 without a record.
  Status readAttr(uint16_t id, std::span<uint8_t> out) const;
  Status writeAttr(uint16_t id, std::span<const uint8_t> bytes);
  uint32_t readAttrU32(uint16_t id) const;
  // SVAID_DEVICE_ERROR_FLAGS: operation 1 sets the bit, 2 clears it (with the change trace).
  void updateErrorFlag(uint32_t bit, int operation);
  // Activity bits (1033) and Monitor event 6 with the new value.
  void setActivityBits(uint32_t bits, bool on);
  // As setActivityBits for a bit that other jobs of the port may hold as well (see
  // AttrRecord::holdActivityBit).
  void holdActivityBit(uint32_t bit, bool hold);

  // Traces a failed command by name and its text; the mapped MFDERR_ code.
  uint16_t mapNexa(uint16_t nexaResult, const char* name = nullptr) const;
  // As mapNexa, as a step: success for Nexa result 0, else the mapped failure.
  Status nexa(uint16_t nexaResult, const char* name = nullptr) const { return fromCode(mapNexa(nexaResult, name)); }

  // --- Device connection (the device connect job) ---------------------------------------------
  Status openConnection(const char* portName, uint16_t deviceType, const char* modelName, uintptr_t aux);
  Status closeConnection(uint32_t reason);
  void goOnline();
  // Without a reason the device disappeared while connected: "SpecialWndClass" is told.
  void goOffline(const char* reason);

  // --- Memory partitions ---------------------------------------------------------------------
  Status freePartitions(std::span<const uint8_t> partitions);
  uint32_t allocatePartition(uint8_t partition);
  Status freePartition(uint8_t partition);
  // The end of this job's use: frees the partition unless another job of the port set it since.
  Status releasePartition(uint8_t partition);

  // --- Queues --------------------------------------------------------------------------------
  Status queueOpen(uint8_t queue);
  Status queueEnd(uint8_t queue);
  Status queueClose(uint8_t queue);
  Status queueDelete(uint8_t queue);
  // Waits in 50 ms steps until the queue's free size holds all of data; 26 when the queue is in
  // error or its free size has not grown for kQueueFullLimitMs.
  Status queueWrite(uint8_t queue, std::span<const uint8_t> data, uint32_t* written);
  static constexpr uint32_t kQueueFullLimitMs = 60000;
  Status queueRead(uint8_t queue, std::span<uint8_t> buffer, uint16_t* length, uint8_t* overflow, int32_t* attention);
  // 0 idle, 1 in process, 2 error; the mapped failure as the result.
  Status queueState(uint8_t queue, uint8_t* state);
  Status queueWaitIdle(uint8_t queue);

  // Both device status records to idle.
  void resetDeviceStatus();

  // --- Device settings (RMD, settings.cpp) -------------------------------------------------------
  // 0, or 6 when the port's settings object cannot be made.
  Status attachRmd();
  // The last release closes the settings queues and applies the PC-off receive mode.
  void releaseRmd();
  RmdObject* rmd() const;
  // Forwarders to the job's settings object, each 0 without one (the buffer left untouched).
  Status readSettingItem(uint16_t id, void* buffer, uint16_t length, uint16_t* returned);
  Status writeSettingItem(uint16_t id, const void* buffer, uint16_t length);
  Status commitSettings();
  Status speedDialBegin();
  Status speedDialSend();
  Status speedDialEnd();
  Status setDeviceClock();
  Status retrieveSettings();
  // Closes RMD_TX and RMD_RX between the exchanges of other jobs; failures are ignored.
  void closeSettingsQueues();
  // A 4-byte item; 0 without a settings object.
  uint32_t settingU32(uint16_t id);
  // Sets and clears bits of the job's flags.
  void updateJobFlags(uint16_t set, uint16_t clear);

  // The MFDERR_ code of a failed fax activity from its record's end code; 9 when the device
  // reports no failed activity.
  uint16_t detailedFaxError(uint16_t activityId, bool sending);
  // The status word of the fax status record 11153, written when it changed, and Monitor event 6.
  void setFaxDeviceStatus(uint32_t status);

  // The sheet feeder status (1501) with its change trace; value 1 (not empty) also clears
  // PRINTER_PAPEROUT, 2 sets it.
  void updateSheetFeeder(uint32_t value);

  // --- Event records -------------------------------------------------------------------------
  bool writeFaxEvent(uint32_t type);
  bool writeScannerEvent(uint32_t type);
  bool writeMonitorEvent(uint32_t type, uint32_t value);

  // --- Status attributes (printer and scanner refresh) ----------------------------------------
  Status refreshPrinterStatus();
  Status refreshScannerStatus();

  // --- State ---------------------------------------------------------------------------------
  uint16_t deviceType() const { return m_deviceType; }
  uint16_t deviceFlags() const { return m_deviceFlags; }
  bool closing() const { return m_closing != 0; }
  bool aborted() const { return m_abort != 0; }
  // Sets the abort flag and wakes a pauseUnlessAborted of the job at once.
  void setAborted();
  // Sleeps ms machine milliseconds, less when the job is aborted meanwhile; whether it was.
  bool pauseUnlessAborted(uint32_t ms);
  const std::string& portName() const { return m_portName; }
  const std::string& modelName() const { return m_modelName; }
  uint8_t* eventBuffer() { return m_eventBuffer.data(); }
  const plat::Handle& transportEvent() const { return m_transportEvent; }
  const plat::Handle& stopEvent() const { return m_stopEvent; }
  bool isWindowsXp() const;
  bool isWindows2000() const;

 protected:
  // The open of the jobs that use a connected port: the parameter store and command object of
  // the port, the device type and model name handed back, 0 in *aux. 2 (with the objects
  // released) when the device is offline or its type is 0 or 1, 6 out of memory.
  Status attachToPort(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux);
  void setPortName(const char* name) { m_portName.assign(name ? name : "", name ? strnlen(name, 127) : 0); }
  Status attachMfl();
  Status attachEventObject();
  void releaseEntry(Table t, MfdRegistrationEntry*& entry);
  void closeEvents();

  std::atomic<uint16_t> m_deviceType{0};
  std::atomic<uint16_t> m_deviceFlags{1};
  std::atomic<uint32_t> m_closing{0};
  std::atomic<uint32_t> m_abort{0};
  std::mutex m_pauseMutex;
  std::condition_variable m_pauseWake;
  std::string m_portName;
  std::string m_modelName;
  MfdRegistrationEntry* m_mflEntry = nullptr;
  MfdRegistrationEntry* m_rmdEntry = nullptr;
  MfdRegistrationEntry* m_attrEntry = nullptr;
  MfdRegistrationEntry* m_wrpEntry = nullptr;
  MfdRegistrationEntry* m_eventEntry = nullptr;
  std::array<uint32_t, 3> m_partitions{};  // send (5), scan (1), print (4)
  std::array<uint8_t, 16> m_eventBuffer{};
  plat::Handle m_transportEvent;
  void* m_transportEventRaw = nullptr;
  plat::Handle m_stopEvent;

 public:
  // What the printer refresh remembers of the last answer.
  uint8_t lastCartridgeStatus = 255;
  uint8_t lastCartridgeType = 255;
  uint32_t lastInkValue = 255;
};

// ---------------------------------------------------------------------------------------------
// Job classes.
std::unique_ptr<MfdDevice> makeJob(uint32_t type);
std::unique_ptr<MfdDevice> makePrintJob();
std::unique_ptr<MfdDevice> makeFaxRxJob();
std::unique_ptr<MfdDevice> makeFaxLogJob();
std::unique_ptr<MfdDevice> makeFaxTxJob();
std::unique_ptr<MfdDevice> makeScanJob();
std::unique_ptr<MfdDevice> makeManagementJob();

// The scan job's settings, as SetParam stores them.
struct ScanSettings {
  uint32_t resolutionH = 0, resolutionV = 0;
  uint32_t width = 0, height = 0;
  uint32_t format = 1;  // 1 black and white, 2 grey scale, 3 colour
  uint32_t brightness = 0, contrast = 0, autoAdjust = 0;
  uint32_t unit = 1;  // 1 flatbed, 2 document feeder
  uint32_t initialX = 0, initialY = 0;
};
// The 56-byte scanning window (big-endian fields from offset 10; bytes 0 to 9 are left to the
// command layer).
std::array<uint8_t, 56> scanWindow(const ScanSettings& s);

// Copies the 8-byte job status record: 5 for a null buffer, 17 for one shorter than 8 bytes;
// *returned (optional) is always 8.
Status copyJobStatus(void* buffer, uint16_t length, uint16_t* returned, uint16_t state, uint16_t error, uint32_t value);

// A small number answered into the caller's value of `length` bytes: four bytes little-endian,
// or the one or two bytes of a narrower value (the client's send and reception records read
// an activity id into two bytes and a result into one) when the number fits them; 5 when the
// value is too short for it.
Status putSmallNumber(void* value, uint32_t length, uint32_t number);

// ---------------------------------------------------------------------------------------------
// PoolOffLine: the offline-notice counter of the model (0 when unreadable).
uint32_t readPoolOffLine(const std::string& modelName);
void writePoolOffLine(const std::string& modelName, uint32_t value);
// "PoolTimer" of Shared\Common in milliseconds, 10,000 when missing.
uint32_t readPoolTimer();

// The mailslot name of kind ("FaxEvent", "Scanner", "Monitor") for a model.
std::string eventMailslotName(std::string_view kind, std::string_view modelName);

}  // namespace mfd
