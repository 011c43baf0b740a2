// qrvpar's shared state: the settings, the port record, the requests as the driver holds them,
// and the driver-wide state kept in the device extension. Each .cpp holds one layer: driver.cpp
// the dispatch routines and the work loop, services.cpp the service codes, link.cpp the IEEE 1284
// link, mode.cpp the mode machine and the trap buffer, settings.cpp the settings, the port
// detection and the port ownership.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "parport.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "prbwire.h"
#include "qrvpar.h"

namespace qrvpar {

namespace nt = plat::kernel::ntstatus;
namespace pw = prbwire;

inline constexpr unsigned kPorts = 3;
inline constexpr size_t kMaxEntries = 6;
inline constexpr char kVersionText[] = "QRVPAR.SYS, Virtual Bi-directional Parallel Port Device, v2.50";
inline constexpr uint16_t kCacheInvalid = 0x8000;

// IEEE 1284 mode words (extensibility bytes) as the entries carry them.
namespace mode {
inline constexpr uint16_t kNibble = parport::mode::kNibble;
inline constexpr uint16_t kNibbleId = parport::mode::kDeviceId;
inline constexpr uint16_t kEcp = parport::mode::kEcp;
inline constexpr uint16_t kEcpId = parport::mode::kEcp | parport::mode::kDeviceId;

inline constexpr uint16_t kCompatibility = 0xFFFF;
}  // namespace mode

// Link phases of a port.
enum class Phase : uint16_t { Closed = 0, Idle = 1, Forward = 2, Reverse = 3, Terminate = 4, Error = 5, XferDone = 6 };

// Mode machine states.
namespace state {
inline constexpr uint16_t kClosed = 0, kInitial = 16, kUnknown = 32, kBuildCheck = 48, kRunCheck = 49, kCommand = 64,
                          kPrinter = 80, kPrinterStalled = 81, kBuildToCommand = 96, kRunToCommand = 97,
                          kWaitCheck = 98, kRunPollCheck = 99, kReset = 100, kResetWait = 101, kBuildToPrinter = 112,
                          kRunToPrinter = 113, kPrinterDelay = 114, kBuildErrorInfo = 115, kRunErrorInfo = 116,
                          kPassThrough = 128;
}

// Port kinds.
inline constexpr uint16_t kKindPassThrough = 0, kKindAfterReset = 1, kKindModeMachine = 4;

struct Settings {
  uint32_t resetDelay = 15000;
  uint32_t closeTimeout = 10000;
  uint32_t flushTimeout = 10000;
  uint32_t transactionTimeout = 5000;
  uint32_t dlIdleTimeout = 20000;
  uint32_t dlDiscardTimeout = 5000;
  uint32_t requestIdleTimeout = 5000;
  uint32_t modeCheckTimeout = 5000;
  uint32_t dlRecheckTimeout = 500;
  uint32_t dlModeChangeDelay = 1000;
  uint32_t requestCmdTimeout = 60000;
  uint32_t requestPollInterval = 1000;
  uint32_t requestPollTimeout = 120000;
  uint32_t ecpRecvIdleTimeout = 56;
  uint32_t foregroundTime = 60;  // percent of a 54 ms tick
  uint32_t backgroundTime = 20;
  uint32_t trapBufferSize = 9216;
  uint32_t trapBufferReserve = 1024;
  uint32_t forceNexa = 0;
  uint32_t transferDelay = 1;
  uint32_t ecpTermCount = 3;
  std::array<uint16_t, 4> foregroundMaxMs{48, 48, 48, 48};
  std::array<uint16_t, 4> backgroundMaxMs{48, 48, 48, 48};
};

// A request as the driver holds it: the block's image (the caller's request image, in place,
// or a block the driver built for itself) with its locked buffers. The driver's bookkeeping
// (queue link, start flag, activity times, current entry) lives here, never in the block.
struct Request {
  std::shared_ptr<plat::kernel::Irp> irp;  // null for the driver's own blocks
  std::vector<uint8_t> own;                // the image of a driver-built block
  std::span<uint8_t> image;
  std::span<uint8_t> head;  // the 36-byte header
  size_t count = 0;
  std::vector<std::span<uint8_t>> entries;
  std::vector<std::span<uint8_t>> buffers;
  std::vector<uint32_t> activity;  // per entry: last progress (ms), 0 before the first step
  size_t current = 0;
  bool privileged = false;  // the caller holds the privilege that option 0004h asks for
  bool started = false;
  bool finished = false;
  bool cancelled = false;

  uint16_t status() const { return plat::loadLe16(head, pw::header::kStatus); }
  uint16_t error() const { return plat::loadLe16(head, pw::header::kError); }
  uint16_t options() const { return plat::loadLe16(head, pw::header::kOptions); }
  uint8_t service() const { return head[pw::header::kService]; }
  void setStatus(uint16_t s) { plat::storeLe16(head, pw::header::kStatus, s); }
  void setError(uint16_t e) { plat::storeLe16(head, pw::header::kError, e); }
  void fail(uint16_t e) {
    setStatus(pw::status::kFailed);
    setError(e);
  }
};
using RequestPtr = std::shared_ptr<Request>;

// An entry's fields.
struct Entry {
  std::span<uint8_t> e;
  std::span<uint8_t> buffer;
  uint16_t kind() const { return plat::loadLe16(e, pw::entry::kKind); }
  uint16_t modeWord() const { return plat::loadLe16(e, pw::entry::kMode); }
  void setMode(uint16_t m) { plat::storeLe16(e, pw::entry::kMode, m); }
  uint16_t status() const { return plat::loadLe16(e, pw::entry::kStatus); }
  void setStatus(uint16_t s) { plat::storeLe16(e, pw::entry::kStatus, s); }
  uint16_t error() const { return plat::loadLe16(e, pw::entry::kError); }
  void setError(uint16_t v) { plat::storeLe16(e, pw::entry::kError, v); }
  uint16_t detail() const { return plat::loadLe16(e, pw::entry::kDetail); }
  void setDetail(uint16_t v) { plat::storeLe16(e, pw::entry::kDetail, v); }
  uint32_t length() const { return static_cast<uint32_t>(buffer.size()); }
  uint32_t done() const { return plat::loadLe32(e, pw::entry::kBytesDone); }
  void setDone(uint32_t v) { plat::storeLe32(e, pw::entry::kBytesDone, v); }
  uint16_t timeout() const { return plat::loadLe16(e, pw::entry::kTimeout); }
};

// The port's ownership towards the system's parallel-port driver.
struct Ownership {
  std::shared_ptr<plat::kernel::DeviceObject> systemPort;  // null until acquired
  bool owned = false;
  std::mutex lock;  // the lock event around allocation
  std::thread poll;
  std::mutex pollMutex;
  std::condition_variable pollWake;
  bool stop = false;
};

struct Port {
  uint32_t base = 0;
  uint16_t index = 0;
  bool present = false;
  bool modeMismatch = false;
  bool locked = false;
  uint16_t modeState = state::kClosed;
  uint16_t targetMode = 0;
  bool discardPending = false;
  uint16_t statusModifiers = 0;
  uint32_t tCmd = 0, tPrint = 0, tCheck = 0, tStep = 0, tWrite = 0;
  // Link.
  Phase phase = Phase::Closed;
  uint16_t forwardExclusions = kCacheInvalid, forwardMode = 0;
  uint16_t reverseExclusions = kCacheInvalid, reverseMode = 0;
  uint16_t linkFlags = 0;
  uint16_t ecpFlags = 0;
  bool ecpPresent = false;
  uint16_t fifoDepth = 0;
  uint16_t excludedA = 0, excludedB = 0;
  uint16_t failedModes = 0;
  uint32_t portOptions = 0;
  uint32_t ecpEndTime = 0;
  bool retry = false;  // the last step asks for a new negotiation without the failed mode
  // Trap buffer.
  std::vector<uint8_t> trap;
  uint32_t capacity = 0, threshold = 0, head = 0, tail = 0, count = 0;
  // Queue and the driver's own blocks.
  std::deque<RequestPtr> queue;
  RequestPtr modePrb;
  RequestPtr trapPrb;
  std::array<uint8_t, 128> elicitId{};
  std::array<uint8_t, 2> dropReply{};
  std::array<uint8_t, 18> errorInfo{};
  uint16_t pendingDialog = 0;
  uint16_t portKind = kKindAfterReset;
  uint32_t trapConfig = 0;
  std::array<uint32_t, 3> storedWords{};
  uint16_t trapExcludedModes = 0;
  uint8_t jobCount = 0;
  bool trapInputRefused = false, driverSendsTrap = false, keepPrinterMode = false, resetPending = false;
  uint16_t statusOverride = 0;
  uint16_t sliceLength = 0;
  uint16_t openCount = 0;
  Ownership ownership;
};

struct DetectedPort {
  uint64_t start = 0;
  uint32_t length = 0;
  uint32_t busType = 0, busNumber = 0;
  uint32_t base = 0;
};

struct Shared {
  explicit Shared(plat::kernel::Kernel& k) : kernel(k) {}
  // A kernel that goes away with ports still acquired stops their poll threads first.
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  plat::kernel::Kernel& kernel;
  std::recursive_mutex lock;  // IntLock: queues, work-loop state, port records
  std::array<Port, kPorts> ports;
  unsigned maxPort = 0;
  std::string version = kVersionText;
  int32_t vxdInUse = -1;
  bool loopAsked = false;  // a transfer was queued while another thread ran the loop
  int32_t portToService = -1;
  uint32_t startTime = 0;
  uint16_t currentSlice = 0;
  uint16_t currentRequestFlags = 0;
  bool diagnosticBusy = false;
  std::atomic<uint32_t> requestCount{0};
  std::atomic<uint32_t> openHandles{0};
  Settings settings;
  std::vector<DetectedPort> detected;
};

// The device extension of "\Device\QRVPAR" and of the Windows 9x name: the request code it
// serves and the driver's state.
class QrvparDevice : public plat::kernel::DeviceObject {
 public:
  QrvparDevice(uint32_t requestCode, std::shared_ptr<Shared> shared)
      : requestCode(requestCode), shared(std::move(shared)) {}
  uint32_t requestCode;
  std::shared_ptr<Shared> shared;
};

// --- driver.cpp ---
uint32_t nowMs();
void requestEnqueue(Shared& s, const RequestPtr& r);
void completeRequest(Shared& s, const RequestPtr& r);
void requestPeriodic(Shared& s, int32_t requestClass);
// Whether a pass of the request engine did any work (and another pass may do more).
enum class Work { None, Done };
Work requestDoWork(Shared& s);
Work requestTransaction(Shared& s, Port& p, const RequestPtr& r);
bool requestMoreTime(const Shared& s);
void failQueue(Shared& s, Port& p, uint16_t error);
void requestInit(Shared& s);
void requestShutdown(Shared& s);
void zeroPort(Shared& s, Port& p);
// A block the driver builds for itself: service 3, flags 81h, options 0, the port's index and
// the given entries (kind, buffer, mode word, time-out).
struct OwnEntry {
  uint16_t kind;
  std::span<uint8_t> buffer;
  uint16_t modeWord = 0;
  uint16_t timeout = 0;
};
RequestPtr buildOwnRequest(const Port& p, std::span<const OwnEntry> entries);

// --- services.cpp ---
void runService(Shared& s, const RequestPtr& r, Port* p, bool& queued);
void openSequence(Shared& s, Port& p, const RequestPtr& r);
void closeSequence(Shared& s, Port& p);

// --- link.cpp ---
uint8_t readStatus(Shared& s, const Port& p);
bool ppStateInit(Shared& s, Port& p);
void ppStateOpen(Shared& s, Port& p);
void ppStateClose(Shared& s, Port& p);
void ppStateShutdown(Shared& s, Port& p);
void ppStateReset(Shared& s, Port& p);
void ppStateTimeout(Shared& s, Port& p);
void ppStateForceToIdle(Shared& s, Port& p);
void ppStateForceTermination(Shared& s, Port& p);
// One link step on the entry: it made progress, or it waits for the device.
enum class LinkStep { Progress, Waiting };
LinkStep ppStatePeriodic(Shared& s, Port& p, Entry& e);
uint32_t ppGetPortCapabilities(const Port& p);
uint16_t ppStateGetUnavailableModes(const Port& p, const Entry* e);

// --- mode.cpp ---
// What the port's queue and trap buffer hold when the mode machine picks the next work.
struct PortWork {
  bool queued = false;       // a request waits in the queue
  bool headStarted = false;  // the queue's first request has started
  bool trapReady = false;    // trapped data waits to be sent
  bool trapStarted = false;  // the trap transfer has started
};
// The next work of a port: nothing, a step of the mode machine, the queue's first request, or
// the trapped data.
enum class NextWork { None, ModeStep, ServeRequest, SendTrapData };
NextWork modeChangeNextWork(Shared& s, Port& p, const PortWork& w);
// Whether the port takes requests now: yes, busy (they fail with "port busy"), or flushed by a
// mode change.
enum class Acceptability { Accept, Busy, Flush };
Acceptability modeChangeRequestAcceptability(const Port& p);
bool modeChangeIsTrapAllowed(Shared& s, Port& p);
void modeChangeOpen(Port& p);
void modeChangeReset(Port& p);
void modeChangeClose(Shared& s, Port& p, bool trapBuffered);
bool trapDataReady(const Shared& s, const Port& p);
Work sendTrapData(Shared& s, Port& p);
void trapBufferDiscard(Port& p);
void requestKillTrapTransfer(Shared& s, Port& p);
void requestInvalidateTrapRequest(Port& p);
void trapConfigInit(Port& p, uint16_t portKind);
bool privilegedAllowed(const Port& p, const Request& r);
uint16_t serviceWriteTrapData(Shared& s, Port& p, const RequestPtr& r);
uint16_t serviceReadTrapData(Shared& s, Port& p, const RequestPtr& r);
uint16_t serviceConfigTrap(Shared& s, Port& p, const RequestPtr& r);
void ppTrapReset(Shared& s, Port& p);
void flushTrapData(Shared& s, Port& p);

// --- settings.cpp ---
void readConfigurationSettings(Settings& settings);
void setupPortInformation(Shared& s);
uint32_t getPortAddress(const Shared& s, unsigned index);
bool isValidPortAddress(uint32_t base);
void lockPort(Shared& s, Port& p, bool acquire);
bool ensurePortAvailable(Shared& s, Port& p);
void unlockPort(Shared& s, Port& p);

}  // namespace qrvpar
