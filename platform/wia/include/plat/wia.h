// The WIA service of the machine: the mini-driver interface a driver implements (IWiaMiniDrv),
// the service's driver items (IWiaDrvItem) and transfer callback (IWiaMiniDrvCallBack), the
// transfer context, property ids and the wias* service calls a driver makes; and the service's
// own client side (plat::wia::Device), which loads a driver by class id and scans through it.
//
// Strings are 8-bit text where the platform passes BSTRs and wide strings; the rest keeps the
// published numbers and slot orders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plat/com.h"
#include "plat/registry.h"

namespace plat::wia {

using com::GUID;
using com::HRESULT;
using com::IID;
using com::IUnknown;

// Our own numbers for the interface ids.
constexpr IID IID_IWiaMiniDrv = {0xD8CDEE14, 0x3C6C, 0x11D2, {0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
constexpr IID IID_IWiaDrvItem = {0x1F02B5C5, 0xB00C, 0x11D2, {0xA0, 0x94, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
constexpr IID IID_IWiaMiniDrvCallBack = {0x33A57D5A, 0x3DE8, 0x11D2, {0x9A, 0x36, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};

constexpr GUID WiaImgFmt_MEMORYBMP = {0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID WiaImgFmt_BMP = {0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID WIA_CMD_SYNCHRONIZE = {0x9B26B7B2, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
constexpr GUID WIA_CMD_DELETE_ALL_ITEMS = {
    0xE208C170, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
constexpr GUID WIA_CMD_DELETE_DEVICE_TREE = {
    0x9CBA5CE0, 0xDBEA, 0x11D2, {0x84, 0x16, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
constexpr GUID WIA_CMD_BUILD_DEVICE_TREE = {
    0x9CBA5CE1, 0xDBEA, 0x11D2, {0x84, 0x16, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
constexpr GUID WIA_EVENT_SCAN_IMAGE = {0xA6C5A715, 0x8C6E, 0x11D2, {0x97, 0x7A, 0x00, 0x00, 0xF8, 0x7A, 0x92, 0x6F}};

// Media and transfer messages.
inline constexpr int32_t TYMED_HGLOBAL = 1;
inline constexpr int32_t TYMED_FILE = 2;
inline constexpr int32_t TYMED_CALLBACK = 128;
inline constexpr int32_t IT_MSG_DATA_HEADER = 0x0001;
inline constexpr int32_t IT_MSG_DATA = 0x0002;
inline constexpr int32_t IT_MSG_STATUS = 0x0003;
inline constexpr int32_t IT_MSG_TERMINATION = 0x0004;
inline constexpr int32_t IT_STATUS_TRANSFER_FROM_DEVICE = 0x0001;
inline constexpr int32_t IT_STATUS_PROCESSING_DATA = 0x0002;
inline constexpr int32_t IT_STATUS_TRANSFER_TO_CLIENT = 0x0004;

// Status codes of the service.
inline constexpr HRESULT WIA_ERROR_GENERAL_ERROR = com::hr(0x80210001);
inline constexpr HRESULT WIA_ERROR_PAPER_JAM = com::hr(0x80210002);
inline constexpr HRESULT WIA_ERROR_PAPER_EMPTY = com::hr(0x80210003);
inline constexpr HRESULT WIA_ERROR_PAPER_PROBLEM = com::hr(0x80210004);
inline constexpr HRESULT WIA_ERROR_OFFLINE = com::hr(0x80210005);
inline constexpr HRESULT WIA_ERROR_BUSY = com::hr(0x80210006);
inline constexpr HRESULT WIA_ERROR_INVALID_COMMAND = com::hr(0x8021000B);
inline constexpr HRESULT WIA_ERROR_DEVICE_LOCKED = com::hr(0x8021000D);
inline constexpr HRESULT STG_E_ACCESSDENIED = com::hr(0x80030005);

// Item types.
inline constexpr int32_t WiaItemTypeImage = 0x00000001;
inline constexpr int32_t WiaItemTypeFile = 0x00000002;
inline constexpr int32_t WiaItemTypeFolder = 0x00000004;
inline constexpr int32_t WiaItemTypeRoot = 0x00000008;
inline constexpr int32_t WiaItemTypeDevice = 0x00000040;

// Property ids, by their published numbers.
namespace prop {
inline constexpr uint32_t WIA_DIP_DEV_ID = 2;
inline constexpr uint32_t WIA_DIP_VEND_DESC = 3;
inline constexpr uint32_t WIA_DIP_DEV_DESC = 4;
inline constexpr uint32_t WIA_DPA_FIRMWARE_VERSION = 1026;
inline constexpr uint32_t WIA_DPS_HORIZONTAL_BED_SIZE = 3074;
inline constexpr uint32_t WIA_DPS_VERTICAL_BED_SIZE = 3075;
inline constexpr uint32_t WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE = 3076;
inline constexpr uint32_t WIA_DPS_VERTICAL_SHEET_FEED_SIZE = 3077;
inline constexpr uint32_t WIA_DPS_SHEET_FEED_REGISTRATION = 3078;
inline constexpr uint32_t WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES = 3086;
inline constexpr uint32_t WIA_DPS_DOCUMENT_HANDLING_STATUS = 3087;
inline constexpr uint32_t WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
inline constexpr uint32_t WIA_DPS_OPTICAL_XRES = 3090;
inline constexpr uint32_t WIA_DPS_OPTICAL_YRES = 3091;
inline constexpr uint32_t WIA_DPS_MAX_SCAN_TIME = 3095;
inline constexpr uint32_t WIA_DPS_PAGES = 3096;
inline constexpr uint32_t WIA_IPA_ITEM_NAME = 4098;
inline constexpr uint32_t WIA_IPA_FULL_ITEM_NAME = 4099;
inline constexpr uint32_t WIA_IPA_ITEM_FLAGS = 4101;
inline constexpr uint32_t WIA_IPA_ACCESS_RIGHTS = 4102;
inline constexpr uint32_t WIA_IPA_DATATYPE = 4103;
inline constexpr uint32_t WIA_IPA_DEPTH = 4104;
inline constexpr uint32_t WIA_IPA_PREFERRED_FORMAT = 4105;
inline constexpr uint32_t WIA_IPA_FORMAT = 4106;
inline constexpr uint32_t WIA_IPA_COMPRESSION = 4107;
inline constexpr uint32_t WIA_IPA_TYMED = 4108;
inline constexpr uint32_t WIA_IPA_CHANNELS_PER_PIXEL = 4109;
inline constexpr uint32_t WIA_IPA_BITS_PER_CHANNEL = 4110;
inline constexpr uint32_t WIA_IPA_PLANAR = 4111;
inline constexpr uint32_t WIA_IPA_PIXELS_PER_LINE = 4112;
inline constexpr uint32_t WIA_IPA_BYTES_PER_LINE = 4113;
inline constexpr uint32_t WIA_IPA_NUMBER_OF_LINES = 4114;
inline constexpr uint32_t WIA_IPA_ITEM_SIZE = 4116;
inline constexpr uint32_t WIA_IPA_MIN_BUFFER_SIZE = 4118;
inline constexpr uint32_t WIA_IPS_CUR_INTENT = 6146;
inline constexpr uint32_t WIA_IPS_XRES = 6147;
inline constexpr uint32_t WIA_IPS_YRES = 6148;
inline constexpr uint32_t WIA_IPS_XPOS = 6149;
inline constexpr uint32_t WIA_IPS_YPOS = 6150;
inline constexpr uint32_t WIA_IPS_XEXTENT = 6151;
inline constexpr uint32_t WIA_IPS_YEXTENT = 6152;
inline constexpr uint32_t WIA_IPS_PHOTOMETRIC_INTERP = 6153;
inline constexpr uint32_t WIA_IPS_BRIGHTNESS = 6154;
inline constexpr uint32_t WIA_IPS_CONTRAST = 6155;
inline constexpr uint32_t WIA_IPS_MIRROR = 6158;
inline constexpr uint32_t WIA_IPS_THRESHOLD = 6159;
}  // namespace prop

// drvGetCapabilities: what the service asks for.
inline constexpr int32_t WIA_DEVICE_COMMANDS = 1;
inline constexpr int32_t WIA_DEVICE_EVENTS = 2;

inline constexpr int32_t WIA_DATA_THRESHOLD = 0;
inline constexpr int32_t WIA_DATA_GRAYSCALE = 2;
inline constexpr int32_t WIA_DATA_COLOR = 3;

// Property access and attribute kinds (WIA_PROP_*).
inline constexpr uint32_t WIA_PROP_READ = 0x01;
inline constexpr uint32_t WIA_PROP_WRITE = 0x02;
inline constexpr uint32_t WIA_PROP_RW = WIA_PROP_READ | WIA_PROP_WRITE;
inline constexpr uint32_t WIA_PROP_NONE = 0x08;
inline constexpr uint32_t WIA_PROP_RANGE = 0x10;
inline constexpr uint32_t WIA_PROP_LIST = 0x20;
inline constexpr uint32_t WIA_PROP_FLAG = 0x40;

// A property's value: a 32-bit number, text or a GUID.
using PropValue = std::variant<int32_t, std::string, GUID>;

// What a property allows: kind WIA_PROP_NONE, RANGE {min, nominal, max, step}, LIST (nominal and
// values) or FLAG (nominal and valid bits, in `values[0]`).
struct PropAttributes {
  uint32_t access = WIA_PROP_READ;
  uint32_t kind = WIA_PROP_NONE;
  int32_t min = 0, nominal = 0, max = 0, step = 1;
  std::vector<PropValue> values;  // LIST: the values; FLAG: the valid bits
  PropValue nominalValue = int32_t(0);
};

// The service's item, as drivers see it: an opaque context they pass back to the wias* calls.
struct WiasContext;

// The transfer context, as the service fills it. lSize holds 120, the record's published size,
// whatever this host makes of the structure.
inline constexpr int32_t kMiniDrvTransferContextSize = 120;
struct IWiaMiniDrvCallBack;
struct MINIDRV_TRANSFER_CONTEXT {
  int32_t lSize = kMiniDrvTransferContextSize;
  int32_t lWidth = 0;
  int32_t lLines = 0;
  int32_t lDepth = 0;
  int32_t lXRes = 0;
  int32_t lYRes = 0;
  int32_t lCompression = 0;
  GUID guidFormatID{};
  int32_t tymed = 0;
  int32_t hFile = -1;
  int32_t cbOffset = 0;
  int32_t lBufferSize = 0;
  int32_t lActiveBuffer = 0;
  int32_t lNumBuffers = 0;
  uint8_t* pBaseBuffer = nullptr;
  uint8_t* pTransferBuffer = nullptr;
  int32_t bTransferDataCB = 0;
  int32_t bClassDrvAllocBuf = 0;
  intptr_t lClientAddress = 0;
  IWiaMiniDrvCallBack* pIWiaMiniDrvCallBack = nullptr;
  int32_t lImageSize = 0;
  int32_t lHeaderSize = 0;
  int32_t lItemSize = 0;
  int32_t cbWidthInBytes = 0;
  int32_t lPage = 0;
  int32_t lCurIfdOffset = 0;
  int32_t lPrevIfdOffset = 0;
};

struct IWiaMiniDrvCallBack : IUnknown {
  // S_OK goes on, S_FALSE cancels, a failure ends the transfer with it.
  virtual HRESULT MiniDrvCallback(int32_t reason, int32_t status, int32_t percentComplete, int32_t offset,
                                  int32_t length, MINIDRV_TRANSFER_CONTEXT* context, int32_t reserved) = 0;
};

struct IWiaDrvItem : IUnknown {
  virtual HRESULT GetItemFlags(int32_t* flags) = 0;
  virtual HRESULT GetDeviceSpecContext(uint8_t** context) = 0;
  virtual HRESULT GetFullItemName(std::string* name) = 0;
  virtual HRESULT GetItemName(std::string* name) = 0;
  virtual HRESULT AddItemToFolder(IWiaDrvItem* folder) = 0;
  virtual HRESULT UnlinkItemTree(int32_t reason) = 0;
  virtual HRESULT RemoveItemFromFolder(int32_t reason) = 0;
  virtual HRESULT FindItemByName(int32_t flags, const std::string& fullName, IWiaDrvItem** item) = 0;
  virtual HRESULT FindChildItemByName(const std::string& name, IWiaDrvItem** item) = 0;
  virtual HRESULT GetParentItem(IWiaDrvItem** parent) = 0;
  virtual HRESULT GetFirstChildItem(IWiaDrvItem** child) = 0;
  virtual HRESULT GetNextSiblingItem(IWiaDrvItem** sibling) = 0;
  virtual HRESULT DumpItemData(std::string* text) = 0;
};

struct WIA_FORMAT_INFO {
  GUID guidFormatID;
  int32_t lTymed;
};

struct WIA_DEV_CAP_DRV {
  GUID* guid;
  uint32_t ulFlags;
  const char* wszName;
  const char* wszDescription;
  const char* wszIcon;
};

struct IWiaMiniDrv : IUnknown {
  virtual HRESULT drvInitializeWia(WiasContext* context, int32_t flags, const std::string& deviceId,
                                   const std::string& rootFullItemName, IUnknown* stiDevice, IUnknown* outer,
                                   IWiaDrvItem** root, IUnknown** inner, int32_t* devErr) = 0;
  virtual HRESULT drvAcquireItemData(WiasContext* context, int32_t flags, MINIDRV_TRANSFER_CONTEXT* transfer,
                                     int32_t* devErr) = 0;
  virtual HRESULT drvInitItemProperties(WiasContext* context, int32_t flags, int32_t* devErr) = 0;
  virtual HRESULT drvValidateItemProperties(WiasContext* context, int32_t flags, std::span<const uint32_t> ids,
                                            int32_t* devErr) = 0;
  virtual HRESULT drvWriteItemProperties(WiasContext* context, int32_t flags, MINIDRV_TRANSFER_CONTEXT* transfer,
                                         int32_t* devErr) = 0;
  virtual HRESULT drvReadItemProperties(WiasContext* context, int32_t flags, std::span<const uint32_t> ids,
                                        int32_t* devErr) = 0;
  virtual HRESULT drvLockWiaDevice(WiasContext* context, int32_t flags, int32_t* devErr) = 0;
  virtual HRESULT drvUnLockWiaDevice(WiasContext* context, int32_t flags, int32_t* devErr) = 0;
  virtual HRESULT drvAnalyzeItem(WiasContext* context, int32_t flags, int32_t* devErr) = 0;
  virtual HRESULT drvGetDeviceErrorStr(int32_t flags, int32_t devErr, std::string* text, int32_t* err) = 0;
  virtual HRESULT drvDeviceCommand(WiasContext* context, int32_t flags, const GUID* command, IWiaDrvItem** item,
                                   int32_t* devErr) = 0;
  virtual HRESULT drvGetCapabilities(WiasContext* context, int32_t flags, int32_t* count, WIA_DEV_CAP_DRV** caps,
                                     int32_t* devErr) = 0;
  virtual HRESULT drvDeleteItem(WiasContext* context, int32_t flags, int32_t* devErr) = 0;
  virtual HRESULT drvFreeDrvItemContext(int32_t flags, uint8_t* specContext, int32_t* devErr) = 0;
  virtual HRESULT drvGetWiaFormatInfo(WiasContext* context, int32_t flags, int32_t* count, WIA_FORMAT_INFO** formats,
                                      int32_t* devErr) = 0;
  virtual HRESULT drvNotifyPnpEvent(const GUID* event, const std::string& deviceId, uint32_t reserved) = 0;
  virtual HRESULT drvUnInitializeWia(WiasContext* context) = 0;
};

// --- The service calls of drivers (wias*) ---

// A driver item with its own context of contextSize zero bytes, one reference held by *item.
HRESULT wiasCreateDrvItem(int32_t itemFlags, const std::string& name, const std::string& fullName, IWiaMiniDrv* driver,
                          int32_t contextSize, uint8_t** context, IWiaDrvItem** item);
// The driver item behind a service item (one more reference is not taken).
HRESULT wiasGetDrvItem(WiasContext* context, IWiaDrvItem** item);
HRESULT wiasGetRootItem(WiasContext* context, WiasContext** root);
HRESULT wiasGetItemType(WiasContext* context, int32_t* type);

// Properties by id: E_INVALIDARG for an id the item lacks or a value of another kind.
HRESULT wiasReadPropLong(WiasContext* context, uint32_t id, int32_t* value, int32_t* old, uint32_t flags);
HRESULT wiasWritePropLong(WiasContext* context, uint32_t id, int32_t value);
HRESULT wiasReadPropStr(WiasContext* context, uint32_t id, std::string* value, std::string* old, uint32_t flags);
HRESULT wiasWritePropStr(WiasContext* context, uint32_t id, const std::string& value);
HRESULT wiasReadPropGuid(WiasContext* context, uint32_t id, GUID* value, GUID* old, uint32_t flags);
HRESULT wiasWritePropGuid(WiasContext* context, uint32_t id, const GUID& value);

// A driver's property table: names, initial values and attributes; a second call for an id
// replaces its entry.
struct PropEntry {
  uint32_t id;
  std::string name;
  PropValue value;
  PropAttributes attributes;
};
HRESULT wiasSetItemPropNames(WiasContext* context, std::span<const PropEntry> entries);
HRESULT wiasWriteMultiple(WiasContext* context, std::span<const PropEntry> entries);
HRESULT wiasSetItemPropAttribs(WiasContext* context, std::span<const PropEntry> entries);
HRESULT wiasSetValidRangeLong(WiasContext* context, uint32_t id, int32_t min, int32_t nominal, int32_t max,
                              int32_t step);
HRESULT wiasSetValidListLong(WiasContext* context, uint32_t id, std::span<const int32_t> values, int32_t nominal);
HRESULT wiasSetValidListGuid(WiasContext* context, uint32_t id, std::span<const GUID> values, const GUID& nominal);
HRESULT wiasSetValidFlag(WiasContext* context, uint32_t id, int32_t nominal, int32_t validBits);

// The properties changed by the write being validated, and marks of more changed ones.
struct WIA_PROPERTY_CONTEXT {
  std::vector<uint32_t> ids;
  std::vector<bool> changed;
};
HRESULT wiasCreatePropContext(std::span<const uint32_t> changed, std::span<const uint32_t> alsoWatched,
                              WIA_PROPERTY_CONTEXT* out);
HRESULT wiasFreePropContext(WIA_PROPERTY_CONTEXT* context);
HRESULT wiasIsPropChanged(uint32_t id, const WIA_PROPERTY_CONTEXT* context, bool* changed);
HRESULT wiasSetPropChanged(uint32_t id, WIA_PROPERTY_CONTEXT* context, bool changed);
// Each property's value against its attribute: E_INVALIDARG for the first that breaks it.
HRESULT wiasValidateItemProperties(WiasContext* context, std::span<const uint32_t> ids);
// Keeps position and extent inside the bed (thousandths of an inch) at the item's resolution.
HRESULT wiasUpdateScanRect(WiasContext* context, WIA_PROPERTY_CONTEXT* pc, int32_t width, int32_t height);
// Keeps the format valid for the medium: TYMED_FILE and TYMED_HGLOBAL take WiaImgFmt_BMP,
// TYMED_CALLBACK WiaImgFmt_MEMORYBMP.
HRESULT wiasUpdateValidFormat(WiasContext* context, WIA_PROPERTY_CONTEXT* pc, IWiaMiniDrv* driver);
// Fills a transfer context from the item's properties: dimensions, depth, resolutions, format,
// medium, header size (a bitmap file header and a bitmap header with its colour table for
// TYMED_FILE and TYMED_HGLOBAL, the bitmap header and table for TYMED_CALLBACK), bytes per line (padded to 4),
// image and item size. E_INVALIDARG for a depth other than 1, 8, 24 or extents that overflow.
HRESULT wiasGetImageInformation(WiasContext* context, int32_t flags, MINIDRV_TRANSFER_CONTEXT* transfer);

// --- The service's client side ---

// One item of a device's tree.
struct ItemInfo {
  std::string name, fullName;
  int32_t flags = 0;
};

// What a client's transfer callback receives: data (TYMED_CALLBACK) or status (both media).
struct TransferEvent {
  int32_t reason = 0;   // IT_MSG_*
  int32_t status = 0;   // IT_STATUS_*
  int32_t percent = 0;  // 0..100
  int32_t offset = 0;   // of the data inside the item
  std::span<const uint8_t> data;
};
// S_OK goes on; S_FALSE cancels (the acquisition answers S_FALSE); a failure ends it.
using TransferCallback = std::function<HRESULT(const TransferEvent&)>;

// A device of the service: its mini-driver, loaded by class id through COM, initialised through
// IStiUSD with a device control that gives the port name and the device's parameters key, and
// its item tree with each item's properties.
class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Creates the driver object of clsid (a library of the program folder, registered in HKCR),
  // initialises it and builds the tree. deviceId names the device (WIA_DIP_DEV_ID);
  // parameters is the device's registry key ("DeviceData" below it), null for none.
  // Null, with the failure in *status, when the class is not registered, its library does not
  // load, or the driver's initialisation fails. library, when given, is the server library that
  // makes the driver (the device's "USDLibrary"), whatever the class's registration names.
  static std::unique_ptr<Device> open(const com::CLSID& clsid, const std::string& deviceId, const std::string& portName,
                                      plat::HKEY parameters, HRESULT* status, const std::string& library = {});

  std::vector<ItemInfo> items() const;
  // A property as a client reads it, after the driver's drvReadItemProperties.
  std::optional<PropValue> read(const std::string& fullItemName, uint32_t id);
  std::optional<PropAttributes> attributes(const std::string& fullItemName, uint32_t id) const;
  std::optional<std::string> propertyName(const std::string& fullItemName, uint32_t id) const;
  // Writes properties as a client does: refused (E_ACCESSDENIED) for a read-only one and
  // (E_INVALIDARG) for a value its attribute does not allow or the driver's validation refuses;
  // a refused write changes nothing.
  HRESULT write(const std::string& fullItemName, std::span<const std::pair<uint32_t, PropValue>> values);

  // A file transfer: the bitmap file lies beside `path` while it is written and takes its name
  // only when whole; a cancelled or failed transfer leaves nothing under the name.
  HRESULT acquireToFile(const std::string& fullItemName, const std::string& path, const TransferCallback& callback);
  // A memory transfer (TYMED_HGLOBAL): the bitmap file, headers and rows, written by the driver
  // straight into *bitmapFile, which is resized to the item but not cleared, so that a client may
  // hand in the same buffer for every page.
  HRESULT acquireToMemory(const std::string& fullItemName, std::vector<uint8_t>* bitmapFile,
                          const TransferCallback& callback);
  // A callback transfer: data messages of the driver, checked (each inside the transfer buffer,
  // and the whole inside the item) before the callback sees them.
  HRESULT acquireToCallback(const std::string& fullItemName, const TransferCallback& callback);

  IWiaMiniDrv* driver() const;

  struct Impl;

 private:
  explicit Device(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace plat::wia
