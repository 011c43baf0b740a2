// The driver object of KBUSD: the base UsdDevice (still-image view, escapes, commands, the
// capability table's operations and the scan path with its prefetch) and UsdDeviceKB, the
// family KB object; the family's transport over svclient's scan jobs; the capability table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "devintf.h"
#include "devintf_still.h"
#include "plat/com.h"
#include "plat/sti.h"
#include "plat/sync.h"

namespace kbusd {

using plat::com::GUID;
using plat::com::HRESULT;
using plat::com::IID;
using plat::com::IUnknown;

// The driver's own codes (ScannerErrorCode) and the Win32 numbers it raises.
namespace code {
inline constexpr uint32_t kBadArgument = 0xC300F201;
inline constexpr uint32_t kBadTable = 0xC300F202;
inline constexpr uint32_t kUnknownCapability = 0x8300F203;
inline constexpr uint32_t kReadOnly = 0x8300F204;
inline constexpr uint32_t kNotPossible = 0x8300F205;
inline constexpr uint32_t kWrongDevice = 0xC300F206;
inline constexpr uint32_t kBufferTooSmall = 0x8300F207;
inline constexpr uint32_t kNoTransport = 0xC300F209;
inline constexpr uint32_t kNoThread = 0xC300F20E;
inline constexpr uint32_t kNoRoom = 0xC300F20F;
inline constexpr uint32_t kWindowVertical = 0xC400F308;
inline constexpr uint32_t kWindowHorizontal = 0xC400F309;
inline constexpr uint32_t kFeederEmpty = 0x8100F015;
inline constexpr uint32_t kFeederJam = 0xC100F002;
inline constexpr uint32_t kFeederCover = 0x8100F003;
inline constexpr uint32_t kFeederBit1 = 0x8100F013;
inline constexpr uint32_t kNotInRange = 87;  // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kNotLocked = 158;  // ERROR_NOT_LOCKED
}  // namespace code

// The library's own text for one of its codes (its message table), nullptr for another code.
const char* messageText(uint32_t code);

// The escapes of the TWAIN source.
namespace esc {
inline constexpr uint32_t kMakeTable = 0x1002, kListIds = 0x1003, kValueKind = 0x1004, kNegotiation = 0x1005,
                          kCurrent = 0x1006, kContainer = 0x1007, kSet = 0x1008, kImageInfo = 0x1009, kRaw = 0x100A,
                          kAdfPresent = 0x100B, kAdfReady = 0x100C, kAdfStatus = 0x100D, kAdfMode = 0x100E,
                          kFilmPresent = 0x100F, kSecondAccessory = 0x1010, kAccessoryStatus = 0x1011,
                          kAccessoryMode = 0x1012, kReady = 0x1013, kProductId = 0x1014, kIdentity = 0x1015,
                          kScan = 0x1016, kEndScan = 0x1017, kSetWindow = 0x1018, kRead = 0x1019,
                          kBufferStatus = 0x101A, kToneTable = 0x101B, kMaintenance = 0x101C,
                          kMaintenanceStatus = 0x101D;
}  // namespace esc

inline constexpr uint32_t kMutexWaitMs = 2000;
inline constexpr char kMutexName[] = "KB Mutex";
using devintf::kIdentitySize;
inline constexpr size_t kImageInfoSize = 44;
inline constexpr size_t kScanParameterSize = 68;
// The family's button event.
inline constexpr GUID kButtonEvent = {0x6F1C93B2, 0x5A07, 0x4E2D, {0xB8, 0xC4, 0x0D, 0x9E, 0x72, 0xA1, 0x5F, 0x36}};

// The scan parameter record of escape 0x1018 (little-endian; offsets in bytes).
namespace scanrec {
inline constexpr size_t kResX = 0, kResY = 2, kX = 4, kY = 6, kWidth = 8, kHeight = 10;  // u16
inline constexpr size_t kBrightness = 12, kThreshold = 13, kContrast = 14, kHalftone = 15, kImageType = 16, kBits = 17,
                        kFlavour = 18, kOption1 = 19, kOption2 = 20, kOption3 = 21;  // bytes
inline constexpr size_t kFilm = 24, kAdf = 36, kVendorMode = 56, kReadDelay = 64;    // u32
}  // namespace scanrec

// The image information record of escape 0x1009 (little-endian).
namespace imageinfo {
inline constexpr size_t kLeft = 0, kTop = 4, kRight = 8, kBottom = 12, kResX = 16, kResY = 20;
inline constexpr size_t kPixelType = 24, kBits = 25, kPhysicalWidth = 28, kPhysicalHeight = 32, kBytesPerLine = 36,
                        kBytesPerLine2 = 40;
}  // namespace imageinfo

// --- The capability table ---

enum class ConType : uint32_t { OneValue = 0, Frame = 1, Range = 2, Enumeration = 3 };

// One container: one value {current, default}; frame {left, top, right, bottom}; range {min,
// max, step, default, current}; enumeration {count, current, default} with its items.
struct CapContainer {
  ConType type = ConType::OneValue;
  uint32_t w[5] = {};
  std::vector<uint32_t> items;
};

class UsdDevice;
using SetHook = bool (UsdDevice::*)(const uint32_t* value);
using GetHook = bool (UsdDevice::*)();

struct CapabilityEntry {
  uint32_t id;
  ConType type;
  uint32_t valueKind;
  bool readOnly;
  uint32_t negotiation;
  SetHook setHook;
  GetHook getHook;
  CapContainer* container;
};

// The process's table and its containers (shared by every driver object, as the library's data).
struct CapabilityTable {
  std::vector<CapabilityEntry> rows;
  CapabilityEntry* find(uint32_t id);
};
CapabilityTable& capabilityTable();
// Every row and container back to its first value (for the tests: a process keeps its values).
void resetCapabilityTable();
inline constexpr uint32_t kCapabilityRows = 49;

// The 24-byte head of escape 0x1007's record (and the enumeration's items after it).
std::vector<uint8_t> encodeContainerRecord(const CapContainer& c);

// --- The transport ---

// The family's device-client transport ("SORVA"). Open finds the device from the registry by
// the folder of the loaded library; the scan state is the module's.
std::unique_ptr<devintf::DeviceInterface> makeTransport();
// The folder name the transport looks the device up by; empty: the folder of "KBUSD.DLL".
void setDriverIdForTesting(std::string id);
inline constexpr char kProductId[] = "QX-KB           ";
// Paper width of the panels' "PaperSize ADF" code, in 1/600 inch.
uint32_t feederPaperWidth(uint32_t code);
// The job parameters SET WINDOW makes of a window (its 72 bytes, widths clamped in place), with
// the panels' settings (or none) and whether the panel window is open.
struct PanelSettings {
  bool keyOpened = false;
  bool havePaper = false;
  uint32_t paper = 0;
  bool haveHalftone = false;
  uint32_t halftone = 0, threshold = 0;
};
devintf::ScanJobParameters windowJob(std::span<uint8_t, devintf::window::kSize> window, uint32_t scanUnit,
                                     const PanelSettings& panel, bool panelWindowOpen, devintf::BufferStatus* status);

// --- The driver objects ---

class UsdDevice : public devintf::StillDevice {
 public:
  explicit UsdDevice(IUnknown* outer);
  ~UsdDevice() override;

  HRESULT Initialize(plat::sti::IStiDeviceControl* control, uint32_t stiVersion, plat::sti::HKEY parameters) override;
  HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual) override;
  HRESULT LockDevice() override { return plat::com::S_OK; }
  HRESULT UnLockDevice() override { return plat::com::S_OK; }
  HRESULT GetLastErrorInfo(plat::sti::STI_ERROR_INFO* info) override;

  // --- The class's own operations (1 done, 0 failed with the code in the last error) ---
  virtual int IdentifyDevice() { return 0; }
  virtual int StartButtonWatch(plat::sti::HANDLE) { return 0; }
  virtual int StopButtonWatch() { return 0; }
  int ReadData(uint8_t* buffer, uint32_t count, uint32_t* got);
  int IsDeviceReady();
  int IsAdfPresentAndReady() { return IsAdfPresent() && IsAdfReady(); }
  virtual int IsSecondAccessoryPresent() { return 0; }
  virtual int RunMaintenance() { return 1; }
  virtual int GetMaintenanceStatus() { return 1; }
  int IsDeviceReadyStrict();
  int GetAbilityPage(uint8_t* page);
  int GetIdentity(uint8_t* buffer, uint32_t size);
  int EndScan();
  int SetWindowFromRecord(const uint8_t* record, uint32_t size);
  virtual int ReadImageData(uint8_t* buffer, uint32_t wanted, uint32_t* delivered);
  int SendToneTable(uint32_t kind, const uint8_t* table, uint32_t size);
  virtual int BuildWindow(const uint8_t* record, uint8_t* window);
  uint32_t PrefetchThreadBody();
  virtual int MakeCapabilityTable() { return 0; }
  // Capability operations.
  CapabilityEntry* FindCapability(uint32_t id, bool withGetHook);
  bool GetCapabilityCurrent(uint32_t id, uint32_t* value);
  bool GetCapabilityDefault(uint32_t id, uint32_t* value);
  bool GetCapabilityFrame(uint32_t id, uint32_t frame[4]);
  bool SetCapabilityValue(uint32_t id, const uint32_t* value, bool outside, bool* stored);
  bool ReplaceCapabilityContainer(uint32_t id, ConType type, CapContainer* container);
  bool SelectSource(uint32_t source);
  int GetImageInfo(uint8_t* out, uint32_t size);
  virtual bool IsScanning() { return m_scanning; }

  // Hooks of the table (capability_table.cpp).
  bool hookAutofeedSet(const uint32_t* v);
  bool hookAutofeedGet();
  bool hookOnlyWithAdf();
  bool hookOnlineSet(const uint32_t* v);
  bool hookOnlineGet();
  bool hookFeederSet(const uint32_t* v);
  bool hookLoadedGet();
  bool hookFrameGet();
  bool hookLightPathSet(const uint32_t* v);
  bool hookWidthSet(const uint32_t* v);
  bool hookHeightSet(const uint32_t* v);
  bool hookXResolutionSet(const uint32_t* v);
  bool hookYResolutionSet(const uint32_t* v);
  bool hookAdfPresentGet();
  bool hookFilmPresentGet();

  void setLastError(uint32_t e) { m_lastError = e; }
  uint32_t deviceClass() const { return m_deviceClass; }
  // The free bytes the prefetch finds in memory and on the temporary drive (tests set them).
  static void setRoomForTesting(uint64_t memory, uint64_t disk);

 protected:
  void raisePending(const GUID& event, plat::sti::HANDLE notify);
  HRESULT escapeCapability(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual);
  void stopPrefetch();

  bool watchButton(plat::sti::HANDLE event) override { return StartButtonWatch(event) != 0; }
  bool unwatchButton() override { return StopButtonWatch() != 0; }

  uint32_t m_valid = 1;
  CapabilityTable* m_table = nullptr;
  uint32_t m_rows = 0;
  uint32_t m_deviceClass = 0;
  // The prefetch of the first pass: the image fetched once, readers served from the buffer.
  struct Prefetch;
  std::unique_ptr<Prefetch> m_prefetch;
};

class UsdDeviceKB final : public UsdDevice {
 public:
  explicit UsdDeviceKB(IUnknown* outer);
  ~UsdDeviceKB() override;

  HRESULT DeviceReset() override;
  HRESULT Diagnostic(plat::sti::STI_DIAG* diag) override;
  HRESULT LockDevice() override;
  HRESULT UnLockDevice() override;

  int IdentifyDevice() override;
  int StartButtonWatch(plat::sti::HANDLE notify) override;
  int StopButtonWatch() override;
  int IsAdfPresent() override;
  int IsAdfReady() override;
  int ReadAdfStatus(uint8_t* status) override;
  int SetAdfMode(uint32_t mode) override;
  int RunMaintenance() override;
  int GetMaintenanceStatus() override;
  int ReadImageData(uint8_t* buffer, uint32_t wanted, uint32_t* delivered) override;
  int GetBufferStatus(uint8_t* buffer, uint32_t size) override;
  int BuildWindow(const uint8_t* record, uint8_t* window) override;
  int MakeCapabilityTable() override;
  void ButtonThreadBody();

  uint32_t composition() const { return m_composition; }

 private:
  uint32_t m_composition = 5;
  uint32_t m_bytesPerLine = 0;
  std::vector<uint8_t> m_conversion = std::vector<uint8_t>(65536);
  GUID m_buttonEvent{};
  plat::sti::HANDLE m_notify = nullptr;
  plat::Handle m_buttonStop;
  plat::Handle m_buttonThread;
  std::vector<uint8_t> m_buttonBlock = std::vector<uint8_t>(devintf::kButtonRecordSize);
};

}  // namespace kbusd
