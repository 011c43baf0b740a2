// The device objects of the WIA scanner driver: the base WiaScannerDevice (the still-image view,
// the transport, the locks, the last error and the button notification state) with its table of
// device operations and command set, and the device-family classes that fill it in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "devintf.h"
#include "devintf_still.h"
#include "plat/com.h"
#include "plat/module.h"
#include "plat/sti.h"
#include "plat/sync.h"
#include "plat/wia.h"
#include "wia_properties.h"

namespace qxkawud {

using plat::com::GUID;
using plat::com::HRESULT;
using plat::com::IID;
using plat::com::IUnknown;

// The drivers' own codes that the device objects raise.
namespace code {
inline constexpr uint32_t kBadArgument = 0xC300F201;
inline constexpr uint32_t kNoMutex = 0xC300F206;
inline constexpr uint32_t kBufferTooSmall = 0x8300F207;
inline constexpr uint32_t kNoOption = 0x8300F205;
inline constexpr uint32_t kWindowVertical = 0xC400F308;
inline constexpr uint32_t kWindowHorizontal = 0xC400F309;
inline constexpr uint32_t kFeederEmpty = 0x8100F016;
inline constexpr uint32_t kFeederJam = 0xC100F002;
inline constexpr uint32_t kFeederCover = 0x8100F003;
inline constexpr uint32_t kFeederBit1 = 0x8100F014;
inline constexpr uint32_t kNotLocked = 158;  // ERROR_NOT_LOCKED
}  // namespace code
inline constexpr HRESULT kLockTimedOut = plat::com::hr(0x8021000D);
inline constexpr HRESULT kNoProductId = plat::com::hr(0xC307F206);
inline constexpr uint32_t kMutexWaitMs = 2000;
// The generic error a failed diagnostic reports (ERROR_GEN_FAILURE).
inline constexpr uint32_t kGenericErrorDiagnostic = 31;
// A Win32 error code or driver code as the HRESULT of its failure.
constexpr HRESULT hrOf(uint32_t code) { return plat::com::hr(code | 0x80070000u); }
// The platform's WIA scan-image event.
inline constexpr GUID kScanImageEvent = {0xa6c5a715, 0x8c6e, 0x11d2, {0x97, 0x7a, 0x00, 0x00, 0xf8, 0x7a, 0x92, 0x6f}};

// The scan settings of the scan about to start (ScanSettingsBlock).
struct ScanSettings {
  uint16_t resolutionX = 0, resolutionY = 0;
  uint16_t offsetX = 0, offsetY = 0;
  uint16_t width = 0, height = 0;
  uint8_t brightness = 0, threshold = 0, contrast = 0, halftone = 0;
  uint8_t dataType = 0;  // 1 binary, 2 grey, 3 colour
  uint8_t depth = 0;     // 1, 8, 16, 24 or 48
  uint8_t photometric = 0, firstFlag = 0, mirror = 0, secondFlag = 0;
  uint32_t lightPath = 0, filmMode = 0, filmType = 0;
  uint32_t feederInUse = 0, feederReady = 0;
  uint32_t pagesFlag = 0, source = 0, spare1 = 0, highDefinition = 0, spare2 = 0;
  uint32_t readDelay = 0;
};
inline constexpr uint8_t kBinary = 1, kGrey = 2, kColour = 3;

struct ScanRequest;
class EnhancementClient;
namespace wia = plat::wia;

// The device commands of the WIA view besides the published ones.
inline constexpr GUID kModelCommand = {0xE1C93B06, 0x2F7D, 0x4A68, {0xB5, 0xE4, 0x0A, 0x93, 0xD6, 0xF2, 0x18, 0xC7}};
inline constexpr GUID kLampCommand = {0x4D7A2E91, 0x6B3C, 0x4F05, {0xA8, 0xD2, 0x91, 0xC6, 0xE0, 0xB4, 0x7F, 0x3A}};

using devintf::kIdentitySize;

// The button thread of a device object: its stop event (made once), the event it notifies and
// the thread running `body`; `end` stops it and waits for it. 1 done, 0 failed.
struct ButtonWatch {
  plat::Handle notify, stop, thread;
  int start(const plat::Handle& event, std::function<void()> body);
  int end();
};

class WiaScannerDevice : public devintf::StillDevice, public wia::IWiaMiniDrv {
 public:
  explicit WiaScannerDevice(IUnknown* outer, WiaModel model = WiaModel::Q310);
  ~WiaScannerDevice() override;

  // --- IUnknown of both views: the controlling unknown's ---
  HRESULT QueryInterface(const IID& iid, void** out) override { return m_outer->QueryInterface(iid, out); }
  uint32_t AddRef() override { return m_outer->AddRef(); }
  uint32_t Release() override { return m_outer->Release(); }

  // --- IStiUSD ---
  HRESULT Initialize(plat::sti::IStiDeviceControl* control, uint32_t stiVersion, plat::sti::HKEY parameters) override;
  HRESULT Escape(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return plat::com::E_NOTIMPL; }
  // The nested device lock over the named mutex of the device object's class.
  HRESULT LockDevice() override;
  HRESULT UnLockDevice() override;
  HRESULT GetLastErrorInfo(plat::sti::STI_ERROR_INFO*) override { return plat::com::E_NOTIMPL; }

  // --- IWiaMiniDrv (minidrv.cpp) ---
  HRESULT drvInitializeWia(wia::WiasContext* context, int32_t flags, const std::string& deviceId,
                           const std::string& rootFullItemName, IUnknown* stiDevice, IUnknown* outer,
                           wia::IWiaDrvItem** root, IUnknown** inner, int32_t* devErr) override;
  HRESULT drvAcquireItemData(wia::WiasContext* context, int32_t flags, wia::MINIDRV_TRANSFER_CONTEXT* transfer,
                             int32_t* devErr) override;
  HRESULT drvInitItemProperties(wia::WiasContext* context, int32_t flags, int32_t* devErr) override;
  HRESULT drvValidateItemProperties(wia::WiasContext* context, int32_t flags, std::span<const uint32_t> ids,
                                    int32_t* devErr) override;
  HRESULT drvWriteItemProperties(wia::WiasContext* context, int32_t flags, wia::MINIDRV_TRANSFER_CONTEXT* transfer,
                                 int32_t* devErr) override;
  HRESULT drvReadItemProperties(wia::WiasContext*, int32_t, std::span<const uint32_t>, int32_t*) override {
    return plat::com::S_OK;
  }
  HRESULT drvLockWiaDevice(wia::WiasContext* context, int32_t flags, int32_t* devErr) override;
  HRESULT drvUnLockWiaDevice(wia::WiasContext* context, int32_t flags, int32_t* devErr) override;
  HRESULT drvAnalyzeItem(wia::WiasContext*, int32_t, int32_t*) override { return plat::com::E_NOTIMPL; }
  HRESULT drvGetDeviceErrorStr(int32_t flags, int32_t devErr, std::string* text, int32_t* err) override;
  HRESULT drvDeviceCommand(wia::WiasContext* context, int32_t flags, const GUID* command, wia::IWiaDrvItem** item,
                           int32_t* devErr) override;
  HRESULT drvGetCapabilities(wia::WiasContext* context, int32_t flags, int32_t* count, wia::WIA_DEV_CAP_DRV** caps,
                             int32_t* devErr) override;
  HRESULT drvDeleteItem(wia::WiasContext*, int32_t, int32_t*) override { return wia::STG_E_ACCESSDENIED; }
  HRESULT drvFreeDrvItemContext(int32_t, uint8_t*, int32_t*) override { return plat::com::S_OK; }
  HRESULT drvGetWiaFormatInfo(wia::WiasContext* context, int32_t flags, int32_t* count, wia::WIA_FORMAT_INFO** formats,
                              int32_t* devErr) override;
  HRESULT drvNotifyPnpEvent(const GUID* event, const std::string& deviceId, uint32_t reserved) override;
  HRESULT drvUnInitializeWia(wia::WiasContext*) override { return plat::com::S_OK; }

  // --- The WIA view's own operations ---
  // The model's tables into the item, with the run-time values (wia_model.cpp).
  virtual HRESULT InitModelProperties(wia::WiasContext* context);
  // The resolutions the device really scans at for the changed resolutions.
  virtual HRESULT ValidateModelProperties(wia::WiasContext* context, wia::WIA_PROPERTY_CONTEXT* changed);
  // The scan window and tone tables of the request (scan_setup.cpp): 0 or the device's code.
  virtual uint32_t SetUpScan(ScanRequest& request, EnhancementClient& client);
  virtual uint32_t RunModelCommand() { return 0; }
  WiaModel model() const { return m_model; }

  // --- The device operations (1 done, 0 failed with the code in the last error) ---
  virtual uint32_t InitializeDevice(uint32_t stiVersion, plat::sti::HKEY parameters);
  virtual int StartButtonWatch(const plat::Handle& event);
  virtual int StopButtonWatch();
  // The online state under the object lock.
  HRESULT QueryOnlineState(plat::sti::STI_DEVICE_STATUS* status) override;
  virtual int ReadData(uint8_t* buffer, uint32_t length, uint32_t* count);
  virtual bool IsOnline();
  virtual int IsAdfUsable() { return 0; }
  virtual int IsFilmLampReady() { return 0; }
  virtual int ReadOptionStatus(uint8_t*) { return 0; }
  virtual int SetLightPath(uint32_t) { return 0; }
  virtual uint32_t ApplyLampSettings() { return 0; }
  virtual int IsModelReady() { return 1; }
  virtual int CalibrateShading(uint32_t) { return 1; }
  virtual int WriteParameterBlock(const uint8_t*, uint32_t) { return 1; }
  virtual int ReadCalibrationData(uint8_t*, uint32_t, uint8_t) { return 1; }
  virtual int WriteCalibrationData(const uint8_t*, uint32_t, uint8_t) { return 1; }
  virtual int WriteExtendedBlock(const uint8_t*, uint32_t) { return 1; }
  virtual int ReadExtendedBlock(uint8_t*, uint32_t) { return 1; }
  virtual int ReadParameterBlock(uint8_t*, uint32_t) { return 1; }
  virtual int GetAbilityPage(uint8_t* page);
  virtual int GetIdentity(uint8_t* buffer, uint32_t size);
  virtual int EndScan();
  virtual int SetWindow(const ScanSettings* settings, uint32_t size);
  virtual int ReadImageData(uint8_t*, uint32_t, uint32_t*) { return 1; }
  virtual int SendToneTable(uint8_t channel, const uint8_t* table, uint32_t size);
  virtual int BuildWindow(const ScanSettings* settings, uint8_t* descriptor);
  virtual int SendToneTable2(uint8_t channel, const uint8_t* table, uint32_t size);
  virtual void ButtonThreadBody() = 0;
  virtual int SetLamp(uint32_t mode, uint32_t time) = 0;
  virtual bool IsScanning() = 0;

  devintf::DeviceInterface* transport() const { return m_transport.get(); }
  // Bytes per line of the current scan, as the acquisition sets it up.
  void setScanBytesPerLine(uint32_t n) { m_scanBytesPerLine = n; }
  const std::string& deviceName() const { return m_deviceName; }
  const std::string& transportType() const { return m_transportType; }

 protected:
  bool setError(uint32_t code) {
    m_lastError = code;
    return false;
  }
  // Reads the device key of the "DeviceData" key of the device's parameters; a failure is kept
  // as the last error and answered as its HRESULT.
  HRESULT readDeviceKey(plat::sti::HKEY parameters);
  // The feeder's state, from IsAdfUsable and IsAdfReady, into the window's settings and back to
  // the request.
  void takeFeederState(ScanSettings& settings, ScanRequest& request);
  // The named mutex, taken for one call: false (the caller answers 0x8021000D) on time-out.
  bool takeMutex();
  void dropMutex();
  std::recursive_mutex& objectLock() { return m_lock; }
  // The pending event and the notification event, for the button threads.
  void raiseScanButton(const plat::Handle& notify);

  IUnknown* otherInterface(const IID& iid) override;
  // The Diagnostic self test, tried again until it passes or two minutes have gone.
  bool selfTest() override;
  bool endsScan(uint8_t opcode) const override;
  bool watchButton(plat::sti::HANDLE event) override;
  bool unwatchButton() override { return StopButtonWatch() == 1; }

  std::string m_deviceKey, m_deviceName;
  std::array<uint8_t, kIdentitySize> m_identity{};
  uint32_t m_scanBytesPerLine = 0;
  std::array<uint8_t, devintf::window::kSize> m_descriptor{};

  // The WIA view's state: the item tree, the kept still-image device, the device id and the
  // root's full item name, and the item being acquired.
  WiaModel m_model;
  wia::IWiaDrvItem* m_rootItem = nullptr;
  IUnknown* m_stiDevice = nullptr;
  std::string m_wiaDeviceId, m_rootFullName;
  wia::WiasContext* m_acquiring = nullptr;

 private:
  HRESULT buildDeviceTree();
  void deleteDeviceTree();
  HRESULT validateRoot(wia::WiasContext* context, std::span<const uint32_t> ids);
  HRESULT updateItemSize(wia::WiasContext* context);
  void fillDocumentHandling(wia::WiasContext* root);
  HRESULT acquire(wia::WiasContext* context, wia::MINIDRV_TRANSFER_CONTEXT* t, ScanRequest& request, bool callback);
  bool readBand(EnhancementClient& client, std::vector<uint8_t>& buffer, uint32_t lines, uint32_t* read);
};

// The device-family objects (and the base of the Q320 flatbed's): the named mutex and lock
// count, reset and set-up after Initialize, the scan-button thread, feeder and film queries, lamp
// settings, planar-to-interleaved reading and the family additions to the scan window.
class FamilyDevice : public WiaScannerDevice {
 public:
  FamilyDevice(IUnknown* outer, const char* mutexName, const char* deviceName, WiaModel model);
  ~FamilyDevice() override;
  uint32_t SetUpScan(ScanRequest& request, EnhancementClient& client) override;

  HRESULT DeviceReset() override;
  HRESULT Diagnostic(plat::sti::STI_DIAG* diag) override;

  uint32_t InitializeDevice(uint32_t stiVersion, plat::sti::HKEY parameters) override;
  int StartButtonWatch(const plat::Handle& event) override;
  int StopButtonWatch() override;
  int IsAdfPresent() override;
  int IsAdfReady() override;
  int IsAdfUsable() override;
  int ReadAdfStatus(uint8_t* status) override;
  int SetAdfMode(uint32_t mode) override;
  int IsFilmUnitPresent() override;
  int IsFilmLampReady() override;
  int ReadOptionStatus(uint8_t* status) override;
  int SetLightPath(uint32_t mode) override;
  uint32_t ApplyLampSettings() override;
  int WriteParameterBlock(const uint8_t* block, uint32_t size) override;
  int ReadParameterBlock(uint8_t* block, uint32_t size) override;
  int ReadCalibrationData(uint8_t* buffer, uint32_t length, uint8_t kind) override;
  int WriteCalibrationData(const uint8_t* buffer, uint32_t length, uint8_t kind) override;
  int WriteExtendedBlock(const uint8_t* block, uint32_t size) override;
  int ReadExtendedBlock(uint8_t* block, uint32_t size) override;
  int EndScan() override;
  int ReadImageData(uint8_t* buffer, uint32_t length, uint32_t* count) override;
  // The family tone tables: 65,536 u16 entries, every fourth one sent.
  int SendToneTable(uint8_t channel, const uint8_t* table, uint32_t entries) override;
  int SendToneTable2(uint8_t channel, const uint8_t* table, uint32_t entries) override;
  int BuildWindow(const ScanSettings* settings, uint8_t* descriptor) override;
  void ButtonThreadBody() override;
  int SetLamp(uint32_t mode, uint32_t time) override;
  bool IsScanning() override { return m_scanning; }

  uint8_t pixelDepth() const { return m_pixelDepth; }

 protected:
  int sendFamilyTone(uint8_t opcode, uint8_t channel, const uint8_t* table, uint32_t entries);
  // The parameter and extended blocks: `n` bytes read or written by `opcode` (the caller's block
  // holds at least `size`).
  static constexpr uint8_t kLargestBlock = 42;
  int readBlock(uint8_t opcode, uint8_t* b, uint32_t size, uint8_t n);
  int writeBlock(uint8_t opcode, const uint8_t* b, uint32_t size, uint8_t n);
  // Polls IsOnline for at most 10,000 ms of the machine clock.
  bool waitOnline();
  void readInto(std::vector<uint8_t>& buffer, uint32_t length);
  // Reads `length` bytes of the scan into m_work, grown to hold them; 0 (the error kept) on failure.
  int readIntoWork(uint32_t length, uint32_t* count);

  uint8_t m_composition = 5;
  uint16_t m_windowResolutionX = 100;
  uint8_t m_pixelDepth = 24;
  std::vector<uint8_t> m_work = std::vector<uint8_t>(65536);
  int m_filmPresent = 0, m_filmLampReady = 0;
  ButtonWatch m_watch;
  // The button record the transport marks from its own thread: it lives as long as the object,
  // not the button thread, since the transport keeps its address until it is closed.
  std::array<uint8_t, devintf::kButtonRecordSize> m_buttonBlock{};
};

// The flatbed Q320: the family operations without a feeder, over the USB transport, with 16-bit
// samples in the scanner's byte order and its own shading calibration.
class Q320Device final : public FamilyDevice {
 public:
  explicit Q320Device(IUnknown* outer);

  int IsAdfPresent() override { return 0; }
  int IsAdfReady() override { return 0; }
  int IsAdfUsable() override { return 0; }
  int ReadAdfStatus(uint8_t*) override { return 0; }
  int SetAdfMode(uint32_t) override { return 0; }
  int ReadImageData(uint8_t* buffer, uint32_t length, uint32_t* count) override;
  // Flag bits: 0 measure white, 1 measure black, 8 high-resolution geometry, 12 short black
  // measurement, 16 send the offsets and gains.
  int CalibrateShading(uint32_t flags) override;

  static constexpr uint32_t kStandardPixels = 5275, kHighPixels = 10550;
  float white(int plane, uint32_t pixel) const { return m_white[plane][pixel]; }
  float black(int plane, uint32_t pixel) const { return m_black[plane][pixel]; }
  uint16_t gain(int plane, uint32_t pixel) const { return m_gain[plane][pixel]; }

 private:
  // The 14-bit samples of one calibration measurement: lines of three planes of N samples.
  bool measure(uint8_t kind, uint32_t lines, uint32_t n, std::vector<uint16_t>& samples);

  std::array<std::vector<float>, 3> m_white, m_black;
  std::array<std::vector<uint16_t>, 3> m_gain;
  bool m_gainsValid = false;
};

// The flatbed Q310: no transport; it drives the scanner through the maker's flatbed library
// (loaded by name) and answers the command set itself, with the library connection shared by
// every Q310 object of the process.
class Q310Device final : public WiaScannerDevice {
 public:
  explicit Q310Device(IUnknown* outer);
  ~Q310Device() override;

  HRESULT Initialize(plat::sti::IStiDeviceControl* control, uint32_t stiVersion, plat::sti::HKEY parameters) override;
  HRESULT DeviceReset() override;
  HRESULT Diagnostic(plat::sti::STI_DIAG* diag) override;

  uint32_t InitializeDevice(uint32_t stiVersion, plat::sti::HKEY parameters) override;
  int StartButtonWatch(const plat::Handle& event) override;
  int StopButtonWatch() override;
  HRESULT ExecuteCommand(devintf::ScsiCommandBlock* command, uint32_t size, uint32_t* transferred) override;
  uint32_t RunModelCommand() override;
  int IsModelReady() override;
  int ReadImageData(uint8_t* buffer, uint32_t length, uint32_t* count) override;
  int GetBufferStatus(uint8_t* buffer, uint32_t size) override;
  int BuildWindow(const ScanSettings* settings, uint8_t* descriptor) override;
  void ButtonThreadBody() override;
  int SetLamp(uint32_t, uint32_t) override { return 1; }
  bool IsScanning() override { return m_scanning; }

  // The state of the library connection (0 not started ... 8 a read has run).
  static int connectionState();
  // The three tone tables and the threshold table the last window left.
  static std::array<std::array<uint8_t, 256>, 4> toneTables();

 private:
  // The library's status mapped to the driver's code.
  uint32_t mappedStatus();
  uint32_t mapStatus(uint32_t status);

  plat::HMODULE m_library = nullptr;
  GUID m_buttonEvent = kScanImageEvent;
  ButtonWatch m_watch;
};

// The six families, by their row of the class table.
enum class Family { QXKA, QXKB, QXKB2, QXKC, QXKC2, QXKD };
// A new family object with one reference on its own unknown; null when memory runs out.
WiaScannerDevice* createFamilyDevice(Family family, IUnknown* outer);

}  // namespace qxkawud
