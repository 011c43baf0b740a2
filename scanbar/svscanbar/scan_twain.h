// The toolbar's TWAIN link (TwainLink): the source manager TWAIN_32.DLL loaded by name, the
// toolbar's application identity, one source picked by name or by the manager's dialog, its
// capabilities, and the file-transfer loop that runs when the source has images ready. What
// becomes of each file is decided by the six job operations, which the scan jobs replace.
//
// Capability containers are read and written field by field (little-endian, packed):
//   one value    ItemType u16 | Item u32                                     6 bytes
//   range        ItemType u16 | Min | Max | Step | Default | Current (u32)  22 bytes
//   enumeration  ItemType u16 | Count u32 | Current u32 | Default u32 | items (16-bit here)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/twain.h"
#include "plat/window.h"

namespace scanbar {

// The link's error codes (shown by the scan flow as message ids).
namespace twerr {
inline constexpr uint32_t kNone = 0, kNoMemory = 8001, kBadArgument = 8006, kCancelled = 8022, kNoFileName = 8031,
                          kNoManager = 8046, kManagerNotOpen = 8047, kSourceNotOpen = 8048, kSelectFailed = 8049,
                          kCannotSet = 8050, kCannotGet = 8051, kNotEnabled = 8052, kFeederEmpty = 8060,
                          kNoSuchSource = 8070, kSelectCancelled = 8075, kTransferFailed = 8076, kLayoutQuestion = 8095,
                          kNotOffered = 8102, kEndFailed = 8204;
}

// A float in inches as FIX32 (rounded half away from zero), and back.
::TW_FIX32 toFix32(double value);
double fromFix32(::TW_FIX32 value);

// The toolbar's identity to the source manager with the version and product name given: protocol
// 1.8, control and image data, and the maker's and family's names.
::TW_IDENTITY toolbarIdentity(const ::TW_VERSION& version, const char* productName);

class TwainLink {
 public:
  // Questions the link asks (message id; true for OK or Yes). Empty: the question cannot be shown.
  std::function<bool(int id, bool okCancel)> ask;
  // The product name of the application identity.
  static constexpr char kProductName[] = "Toolbar";

  explicit TwainLink(plat::HWND parent);
  virtual ~TwainLink();
  TwainLink(const TwainLink&) = delete;
  TwainLink& operator=(const TwainLink&) = delete;

  // The start of a scan: source chosen, manager and source open, negotiated, enabled. 0 when the
  // source is enabled; the product name of the chosen source in *chosen.
  uint32_t Start(bool showUi, bool closeAtEnd, const std::string& sourceName, int driverType, std::string* chosen);
  // Every message of the main thread while the job exists; true when the source took it.
  bool FilterEvent(const plat::MSG& msg);

  // Manager and source.
  uint32_t LoadManager();
  uint32_t OpenManager();
  void CloseManager();
  uint32_t SelectSource(std::string* name);
  uint32_t FirstSource(std::string* name);
  uint32_t NextSource(std::string* name);
  uint32_t FindSource(const std::string& name);
  uint32_t OpenSource();
  void CloseSource();
  uint32_t EnableSource();
  void DisableSource();
  void CloseAll();

  // Capabilities.
  uint32_t SetCapability(uint16_t cap, uint16_t itemType, uint32_t value);
  bool FeederSupported();
  bool FeederLoaded();
  uint32_t FeederMode(int16_t count, bool ask);
  uint32_t FlatbedMode();
  uint32_t CheckFormat(uint16_t format);
  uint32_t CheckFileTransfer();
  uint32_t ResolutionLimit(uint32_t* limit);
  uint32_t PhysicalSize(double* width, double* height);
  uint32_t SetLayout(double width, double height);
  uint32_t SetFileName(const std::string& name);
  uint32_t SetupFile();

  uint32_t lastError() const { return m_error; }
  void setLastError(uint32_t e) { m_error = e; }
  bool transferPending() const { return m_pending; }
  const ::TW_IDENTITY& appIdentity() const { return m_app; }
  const ::TW_SETUPFILEXFER& fileSetup() const { return m_file; }
  // The layout last sent to the source.
  const ::TW_IMAGELAYOUT& layout() const { return m_layout; }
  // Whether the transfer loop stops after one page (program destinations without TIFF).
  virtual bool onePageOnly() const { return false; }

 protected:
  // The job operations.
  virtual uint32_t Negotiate() { return m_error; }
  virtual uint32_t PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes);
  virtual uint32_t PageEnd(bool /*cancelled*/) { return m_error; }
  virtual uint32_t ImageBand() { return m_error; }
  virtual uint32_t TransferEnded();
  virtual uint32_t PrepareNextFile() { return m_error; }

  plat::HWND m_parent = 0;
  bool m_showUi = false, m_closeAtEnd = false;

 private:
  using Entry = uint16_t (*)(::TW_IDENTITY*, ::TW_IDENTITY*, uint32_t, uint16_t, uint16_t, void*);
  uint16_t call(bool toSource, uint32_t dg, uint16_t dat, uint16_t msg, void* data);
  uint32_t fail(uint32_t e) { return m_error = e; }
  // MSG_GET of a capability: its container's bytes; false when it cannot be read.
  bool getCapability(uint16_t cap, std::vector<uint8_t>* bytes, uint16_t* conType = nullptr);
  // The current item of a container (one value, range or enumeration of 16-bit items).
  static std::optional<uint32_t> currentItem(const std::vector<uint8_t>& bytes, uint16_t conType);
  bool enumerationHolds(const std::vector<uint8_t>& bytes, uint16_t value) const;
  uint16_t conditionCode();
  void TransferLoop();
  void ResetTransfers();

  plat::HMODULE m_library = nullptr;
  Entry m_entry = nullptr;
  void* (*m_memAllocate)(uint32_t) = nullptr;
  void (*m_memFree)(void*) = nullptr;
  void* (*m_memLock)(void*) = nullptr;
  void (*m_memUnlock)(void*) = nullptr;
  uint32_t (*m_memSize)(void*) = nullptr;
  bool m_managerLoaded = false, m_managerOpen = false, m_sourceOpen = false, m_enabled = false, m_chosen = false,
       m_pending = false;
  ::TW_IDENTITY m_app{}, m_source{}, m_walk{};
  ::TW_USERINTERFACE m_ui{};
  ::TW_IMAGEINFO m_info{};
  ::TW_IMAGELAYOUT m_layout{};
  ::TW_PENDINGXFERS m_pendingXfers{};
  ::TW_SETUPFILEXFER m_file{};
  plat::HWND m_parentForManager = 0;
  uint32_t m_error = 0;
};

}  // namespace scanbar
