// The WIA view of every device object (IWiaMiniDrv): the item tree, the properties' life cycle,
// the device commands and capabilities, and the acquisition that reads the image band by band
// through the enhancement client into the service's buffer or callback.
#include <algorithm>
#include <cstring>
#include <new>

#include "enhancement_client.h"
#include "plat/bytes.h"
#include "plat/sync.h"
#include "regvalues.h"
#include "scan_request.h"

namespace qxkawud {

using namespace plat::com;
using namespace plat::wia;
namespace p = plat::wia::prop;

namespace {

// The flag sets given to wiasCreateDrvItem. drvInitItemProperties later reads the image bit back
// from the item, and drvInitItemProperties also uses the root set as the root's nominal item
// flags.
constexpr int32_t kRootFlags = WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice;  // 76
constexpr int32_t kImageFlags = WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeDevice;  // 67
constexpr uint32_t kCallbackBufferLines = 300;
// A floor shared by the minimum that updateItemSize reports for callback transfers and the band
// capacity that acquire uses when it does not deliver through the callback.
constexpr int32_t kMinimumBuffer = 65535;
constexpr uint32_t kProductIdSize = 17;
constexpr uint32_t kScanningUnitLocked = 0xC100F006;

// The capabilities: the scan button, then the four commands.
GUID g_capabilityIds[] = {WIA_EVENT_SCAN_IMAGE, WIA_CMD_SYNCHRONIZE, WIA_CMD_DELETE_ALL_ITEMS,
                          WIA_CMD_DELETE_DEVICE_TREE, WIA_CMD_BUILD_DEVICE_TREE};
// The order is part of the contract: drvGetCapabilities hands out pointers into this array, entry
// 0 for events, entries 1 to 4 for commands and the whole array for both. A new event belongs
// before the commands and a new command after them, with the counts there changed to match.
WIA_DEV_CAP_DRV g_capabilities[] = {
    {&g_capabilityIds[0], 3, "Tarvex Push Button", "Tarvex Push Button", "sti.dll,-1001"},
    {&g_capabilityIds[1], 0, "Synchronize", "Synchronize", "sti.dll,-2000"},
    {&g_capabilityIds[2], 0, "Delete all items", "Delete all items", "sti.dll,-2002"},
    {&g_capabilityIds[3], 0, "Delete device tree", "Delete device tree", "sti.dll,-2005"},
    {&g_capabilityIds[4], 0, "Build device tree", "Build device tree", "sti.dll,-2006"},
};
// Must stay in static storage, since drvGetWiaFormatInfo returns a pointer to it. The same pairing
// is enforced in drvAcquireItemData: memory bitmaps go to the callback, BMP to a file.
WIA_FORMAT_INFO g_formats[] = {{WiaImgFmt_MEMORYBMP, TYMED_CALLBACK}, {WiaImgFmt_BMP, TYMED_FILE}};

// Any answer but S_OK yields the fallback, including S_FALSE, which counts as success for an
// HRESULT but brings no value.
int32_t readLong(WiasContext* c, uint32_t id, int32_t fallback) {
  int32_t v = 0;
  return wiasReadPropLong(c, id, &v, nullptr, 0) == S_OK ? v : fallback;
}

// A query that fails counts as unchanged, so the dependent properties are left alone.
bool changed(const WIA_PROPERTY_CONTEXT& pc, uint32_t id) {
  bool yes = false;
  return wiasIsPropChanged(id, &pc, &yes) == S_OK && yes;
}

// Offers one depth per data type, so that the service's final validation refuses every other
// depth. An unknown data type returns E_INVALIDARG, which fails the whole validation.
HRESULT setDepthList(WiasContext* c, int32_t dataType) {
  int32_t depth = 0;
  switch (dataType) {
    case WIA_DATA_THRESHOLD:
      depth = 1;
      break;
    case WIA_DATA_GRAYSCALE:
      depth = 8;
      break;
    case WIA_DATA_COLOR:
      depth = 24;
      break;
    default:
      return E_INVALIDARG;
  }
  const int32_t values[] = {depth};
  return wiasSetValidListLong(c, p::WIA_IPA_DEPTH, values, depth);
}

// Anything other than threshold or colour gives 8; the caller has already had unknown types
// refused by setDepthList.
int32_t depthOf(int32_t dataType) { return dataType == WIA_DATA_THRESHOLD ? 1 : dataType == WIA_DATA_COLOR ? 24 : 8; }

// When the type cannot be read the item is treated as an ordinary one, not as the root.
bool isRoot(WiasContext* c) {
  int32_t type = 0;
  return wiasGetItemType(c, &type) == S_OK && (type & WiaItemTypeRoot);
}

// Turns the device error kept in m_lastError into the WIA error that an acquisition from the
// feeder returns. Codes without a case become the general error.
HRESULT paperError(uint32_t code) {
  switch (code) {
    case 0xC100F002:
      return WIA_ERROR_PAPER_JAM;
    case 0x8100F003:
      return WIA_ERROR_PAPER_PROBLEM;
    case 0x8100F014:
      return WIA_ERROR_PAPER_EMPTY;
    default:
      return WIA_ERROR_GENERAL_ERROR;
  }
}

}  // namespace

// --- The item tree ---

HRESULT WiaScannerDevice::buildDeviceTree() {
  // Builds a root folder with a single image item below it. The child's full name starts with
  // m_rootFullName, so drvInitializeWia must store that name before it calls here.
  IWiaDrvItem* root = nullptr;
  HRESULT h = wiasCreateDrvItem(kRootFlags, "\\Root", "\\Root", this, int32_t(request::kSize), nullptr, &root);
  if (failed(h))
    return h;
  IWiaDrvItem* top = nullptr;
  uint8_t* context = nullptr;
  h = wiasCreateDrvItem(kImageFlags, "Top", m_rootFullName + "\\Top", this, int32_t(request::kSize), &context, &top);
  if (succeeded(h) && top) {
    if (succeeded(top->GetDeviceSpecContext(&context)) && context) {
      // The item's context block carries an encoded ScanRequest from drvWriteItemProperties to
      // drvAcquireItemData. Until the first write it is all zero except for its own size in the
      // first four bytes, little-endian.
      std::memset(context, 0, request::kSize);
      plat::storeLe32(context, request::kSize);
    }
    h = top->AddItemToFolder(root);
    top->Release();  // the folder holds its own reference
  }
  if (failed(h)) {
    (void)root->UnlinkItemTree(0);  // the tree goes as disconnected; nothing else holds it
    root->Release();
    return h;
  }
  // Stored only once the child is attached, so a non-null m_rootItem means a finished tree. The
  // reference from wiasCreateDrvItem passes to the member and is given up in deleteDeviceTree.
  m_rootItem = root;
  return S_OK;
}

void WiaScannerDevice::deleteDeviceTree() {
  // Does nothing without a tree, so it can be called twice. The command path holds m_lock here,
  // because m_rootItem is tested and changed without further protection.
  if (!m_rootItem)
    return;
  (void)m_rootItem->UnlinkItemTree(0);  // unlinking a tree of ours cannot fail
  // Gives back only the driver's own reference; a caller that got the root from drvInitializeWia
  // holds a separate one.
  m_rootItem->Release();
  m_rootItem = nullptr;
}

HRESULT WiaScannerDevice::drvInitializeWia(WiasContext*, int32_t, const std::string& deviceId,
                                           const std::string& rootFullItemName, IUnknown* stiDevice, IUnknown*,
                                           IWiaDrvItem** root, IUnknown** inner, int32_t* devErr) {
  // The outputs are cleared before any check, so a caller sees null pointers and a zero device
  // error on the failing paths too.
  if (root)
    *root = nullptr;
  if (inner)
    *inner = nullptr;
  if (devErr)
    *devErr = 0;
  if (!root)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  // The service's device outlives the driver's view of it; here it is the object's own
  // still-image view, so a reference would keep the object alive for ever.
  if (!m_stiDevice && stiDevice) {
    // The first call that brings a device fixes the device, its id and the root name; later calls
    // leave all three as they are. This has to come before buildDeviceTree, which uses the name.
    m_stiDevice = stiDevice;
    m_wiaDeviceId = deviceId;
    m_rootFullName = rootFullItemName;
  }
  HRESULT h = S_OK;
  if (!m_rootItem)
    h = buildDeviceTree();
  // If the build failed, *root stays null and h carries the reason. Otherwise each caller gets the
  // same tree with a reference of its own to release.
  if (m_rootItem) {
    m_rootItem->AddRef();  // the caller's reference
    *root = m_rootItem;
  }
  (void)DeviceReset();  // a device that misses its reset still answers the tree
  return h;
}

// --- Properties ---

HRESULT WiaScannerDevice::drvInitItemProperties(WiasContext* c, int32_t, int32_t*) {
  std::lock_guard g(m_lock);
  // The model's table goes first: it sets names, values and attributes, and the writes below then
  // replace some of those values for this item.
  const HRESULT h = InitModelProperties(c);
  if (failed(h))
    return h;
  std::string deviceId;
  WiasContext* root = nullptr;
  (void)wiasGetRootItem(c, &root);
  (void)wiasReadPropStr(root ? root : c, p::WIA_DIP_DEV_ID, &deviceId, nullptr, 0);
  // The key is what follows the first backslash of the device id: an id ending in "\0002" gives
  // "0002", and the root's full name becomes "0002\Root". An id without a backslash is used whole.
  const size_t slash = deviceId.find('\\');
  const std::string deviceKey = slash == std::string::npos ? deviceId : deviceId.substr(slash + 1);
  const bool rootItem = isRoot(c);
  // The service's own item properties, which the driver's names fill in.
  IWiaDrvItem* item = nullptr;
  std::string name, fullName;
  int32_t flags = 0;
  if (succeeded(wiasGetDrvItem(c, &item)) && item) {
    (void)item->GetItemName(&name);
    (void)item->GetFullItemName(&fullName);
    (void)item->GetItemFlags(&flags);
  }
  // Built from whatever the driver item answered; if no item was found the names are empty and the
  // flags 0. The root's two names are overwritten below.
  const PropEntry standard[] = {{p::WIA_IPA_ITEM_NAME, "Item Name", name, {}},
                                {p::WIA_IPA_FULL_ITEM_NAME, "Full Item Name", fullName, {}},
                                {p::WIA_IPA_ITEM_FLAGS, "Item Flags", flags, {}}};
  (void)wiasSetItemPropNames(c, standard);  // names of a live item cannot be refused
  (void)wiasWritePropStr(c, wiaprop::kDeviceKey, m_deviceKey);
  if (rootItem) {
    (void)wiasWritePropStr(c, p::WIA_IPA_ITEM_NAME, "Root");
    (void)wiasWritePropStr(c, p::WIA_IPA_FULL_ITEM_NAME, deviceKey + "\\Root");
  } else {
    // Intent 1 is the colour case in drvValidateItemProperties.
    if (flags & WiaItemTypeImage) {
      (void)wiasWritePropLong(c, p::WIA_IPS_CUR_INTENT, 1);
      const int32_t photometric[] = {1, 0};
      (void)wiasSetValidListLong(c, p::WIA_IPS_PHOTOMETRIC_INTERP, photometric, 1);
    }
    const GUID formats[] = {WiaImgFmt_MEMORYBMP};
    (void)wiasSetValidListGuid(c, p::WIA_IPA_FORMAT, formats, WiaImgFmt_MEMORYBMP);
  }
  (void)wiasSetValidFlag(c, p::WIA_IPA_ITEM_FLAGS, rootItem ? kRootFlags : 1, 77);
  return S_OK;
}

HRESULT WiaScannerDevice::InitModelProperties(WiasContext* c) {
  const bool rootItem = isRoot(c);
  const std::vector<PropEntry> table = rootItem ? rootPropertyTable(m_model) : imagePropertyTable(m_model);
  // The three steps run in this order, names, then values, then attributes, and each is skipped
  // once an earlier one has failed.
  HRESULT h = wiasSetItemPropNames(c, table);
  if (succeeded(h))
    h = wiasWriteMultiple(c, table);
  if (succeeded(h))
    h = wiasSetItemPropAttribs(c, table);
  if (failed(h))
    return h;
  // The revision starts at byte 27 of m_identity and is at most four characters long. It need not
  // be terminated there, hence the bounded length.
  if (rootItem) {
    // The revision of the device's identity block.
    const auto* revision = reinterpret_cast<const char*>(m_identity.data() + 27);
    (void)wiasWritePropStr(c, p::WIA_DPA_FIRMWARE_VERSION, std::string(revision, strnlen(revision, 4)));
    if (hasDocumentHandling(m_model))
      fillDocumentHandling(c);
    return S_OK;
  }
  const GUID formats[] = {WiaImgFmt_MEMORYBMP};
  (void)wiasSetValidListGuid(c, p::WIA_IPA_FORMAT, formats, WiaImgFmt_MEMORYBMP);
  // Runs last because the sizes are computed from the depth, extent and transfer type that the
  // table has just written.
  return updateItemSize(c);
}

// Publishes what the document handling can do, which source is selected and what state it is in.
// Without a feeder the capabilities and the selection stay at 2, the flatbed.
void WiaScannerDevice::fillDocumentHandling(WiasContext* root) {
  const bool kd = m_model == WiaModel::QXKD;
  int32_t capabilities = 2, select = 2;
  if (IsAdfPresent()) {
    // 33 is feeder plus feeder detection (1 + 32); 35 adds the flatbed (2).
    capabilities = kd ? 33 : 35;
    int32_t current = 0;
    // A non-zero selection already on the root is kept, so initialising the properties again does
    // not undo it. Only otherwise does the stored "Image Source" option decide, where 1 gives 513
    // and anything else 2; a QXKD takes 1 whatever is stored.
    if (wiasReadPropLong(root, p::WIA_DPS_DOCUMENT_HANDLING_SELECT, &current, nullptr, 0) == S_OK && current != 0) {
      select = current;
    } else {
      const uint32_t source = regvalues::readDeviceOption(m_deviceKey, "Image Source", 0);
      select = kd ? 1 : source == 1 ? 513 : 2;
    }
  }
  int32_t status = kd ? 1 : 2;
  uint8_t reply[2] = {};  // the feeder status byte first
  const uint8_t& adf = reply[0];
  // Bit 0 of the selection means the feeder, so 1 and 513 ask the device and 2 does not. If the
  // read fails, the status set above stands.
  if ((select & 1) && ReadAdfStatus(reply)) {
    // The first match wins. A status byte of 0 means ready; 0x05 has both bits 0x01 and 0x04 but
    // reports 0, not the jam value 32. In the last branch other models keep only bit 0x02, so 0x10
    // gives 0 and 0x02 gives 2.
    if (adf == 0)
      status = 1;
    else if (adf & 0x01)
      status = 0;
    else if (adf & 0x04)
      status = 32;
    else if (adf & 0x08)
      status = 16;
    else
      status = kd ? 0 : (adf & 0x02);
  }
  (void)wiasWritePropLong(root, p::WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, capabilities);
  // The nominal value and the mask are the same here, so only the bits just computed are valid.
  if (!kd)
    (void)wiasSetValidFlag(root, p::WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, capabilities, capabilities);
  (void)wiasWritePropLong(root, p::WIA_DPS_DOCUMENT_HANDLING_STATUS, status);
  (void)wiasWritePropLong(root, p::WIA_DPS_DOCUMENT_HANDLING_SELECT, select);
  (void)wiasSetValidFlag(root, p::WIA_DPS_DOCUMENT_HANDLING_SELECT, select, kd ? 1 : 515);
}

HRESULT WiaScannerDevice::ValidateModelProperties(WiasContext* c, WIA_PROPERTY_CONTEXT* pc) {
  // The user's resolution stays in its own property; the one the device will scan at goes into a
  // private property, which drvWriteItemProperties later copies into the scan request.
  if (changed(*pc, p::WIA_IPS_XRES))
    (void)wiasWritePropLong(c, wiaprop::kActualXResolution,
                            actualResolution(xResolutionList(m_model), readLong(c, p::WIA_IPS_XRES, 300)));
  if (changed(*pc, p::WIA_IPS_YRES)) {
    bool feeder = false;
    // On these two models the vertical resolutions depend on the source, so the selection is read
    // from the root. A selection that cannot be read counts as 2, the flatbed.
    if (m_model == WiaModel::QXKB || m_model == WiaModel::QXKB2) {
      WiasContext* root = nullptr;
      feeder = wiasGetRootItem(c, &root) == S_OK && readLong(root, p::WIA_DPS_DOCUMENT_HANDLING_SELECT, 2) != 2;
    }
    (void)wiasWritePropLong(c, wiaprop::kActualYResolution,
                            actualResolution(yResolutionList(m_model, feeder), readLong(c, p::WIA_IPS_YRES, 300)));
  }
  return S_OK;
}

HRESULT WiaScannerDevice::validateRoot(WiasContext* c, std::span<const uint32_t> ids) {
  // The other models accept every root value here. For these two, a page count or a document
  // source outside the permitted values refuses the write.
  if (m_model != WiaModel::QXKD && m_model != WiaModel::QXKB2)
    return S_OK;
  for (uint32_t id : ids) {
    if (id != p::WIA_DPS_PAGES && id != p::WIA_DPS_DOCUMENT_HANDLING_SELECT)
      continue;
    int32_t v = 0;
    if (wiasReadPropLong(c, id, &v, nullptr, 0) != S_OK)
      return E_FAIL;
    if (id == p::WIA_DPS_PAGES)
      return v == 0 || v == 1 ? S_OK : E_INVALIDARG;
    const bool ok = v == 1 || v == 2 || v == 513 || v == -3 || (m_model == WiaModel::QXKB2 && (v == -1 || v == -2));
    return ok ? S_OK : E_INVALIDARG;
  }
  return S_OK;
}

HRESULT WiaScannerDevice::drvValidateItemProperties(WiasContext* c, int32_t, std::span<const uint32_t> ids, int32_t*) {
  // The steps below feed one another: the intent sets data type and resolution, these set the
  // derived values, the scan rectangle follows, then the format, and the sizes come last. The root
  // has no image properties and takes a separate path.
  std::lock_guard g(m_lock);
  if (isRoot(c))
    return validateRoot(c, ids);
  WIA_PROPERTY_CONTEXT pc;
  // The context records which properties changed. The steps below add to it with
  // wiasSetPropChanged, so that a value written by the driver has the same effect as one written
  // by the application.
  HRESULT h = wiasCreatePropContext(ids, {}, &pc);
  if (failed(h))
    return h;
  // The intent's image type decides data type, depth and resolution.
  if (changed(pc, p::WIA_IPS_CUR_INTENT)) {
    int32_t dataType = -1, depth = 0, dpi = 0;
    // Only the low four bits name the image type; higher bits are ignored. An intent of 0x20002
    // gives 2, grey at 300 dpi, while 3 is refused. Type 0 leaves the current settings untouched.
    switch (readLong(c, p::WIA_IPS_CUR_INTENT, 0) & 0x0F) {
      case 0:
        break;
      case 1:
        dataType = WIA_DATA_COLOR, depth = 24, dpi = 150;
        break;
      case 2:
        dataType = WIA_DATA_GRAYSCALE, depth = 8, dpi = 300;
        break;
      case 4:
        dataType = WIA_DATA_THRESHOLD, depth = 1, dpi = 300;
        break;
      default:
        return E_INVALIDARG;
    }
    if (dataType >= 0) {
      (void)wiasWritePropLong(c, p::WIA_IPA_DATATYPE, dataType);
      (void)wiasWritePropLong(c, p::WIA_IPA_DEPTH, depth);
      (void)wiasWritePropLong(c, p::WIA_IPS_XRES, dpi);
      (void)wiasWritePropLong(c, p::WIA_IPS_YRES, dpi);
      // Without these marks the code below would see no change and would leave the actual
      // resolutions, the channel counts and the scan rectangle at their old values.
      for (uint32_t id : {p::WIA_IPA_DATATYPE, p::WIA_IPS_XRES, p::WIA_IPS_YRES})
        (void)wiasSetPropChanged(id, &pc, true);
      // The list of valid depths has to follow the type, or the depth just written would fail the
      // service's validation at the end.
      if (HRESULT d = setDepthList(c, dataType); failed(d))
        return d;
      (void)wiasWritePropLong(c, p::WIA_IPA_NUMBER_OF_LINES, readLong(c, p::WIA_IPS_YEXTENT, 0));
      (void)wiasWritePropLong(c, p::WIA_IPA_PIXELS_PER_LINE, readLong(c, p::WIA_IPS_XEXTENT, 0));
    }
  }
  // Both resolutions stay equal.
  if (changed(pc, p::WIA_IPS_XRES)) {
    (void)wiasWritePropLong(c, p::WIA_IPS_YRES, readLong(c, p::WIA_IPS_XRES, 300));
    (void)wiasSetPropChanged(p::WIA_IPS_YRES, &pc, true);
  } else if (changed(pc, p::WIA_IPS_YRES)) {
    (void)wiasWritePropLong(c, p::WIA_IPS_XRES, readLong(c, p::WIA_IPS_YRES, 300));
    (void)wiasSetPropChanged(p::WIA_IPS_XRES, &pc, true);
  }
  // Has to follow the step that makes the resolutions equal, since it recomputes the actual
  // resolution only for an axis marked as changed.
  h = ValidateModelProperties(c, &pc);
  if (failed(h))
    return h;
  // If the type changed alone, the depth is moved along with it. If the depth was changed too, it
  // is kept as written, and the new one-value list judges it in the final validation.
  const bool typeChanged = changed(pc, p::WIA_IPA_DATATYPE);
  if (typeChanged || changed(pc, p::WIA_IPA_DEPTH)) {
    const int32_t dataType = readLong(c, p::WIA_IPA_DATATYPE, WIA_DATA_COLOR);
    if (typeChanged) {
      if (HRESULT d = setDepthList(c, dataType); failed(d))
        return d;
      if (!changed(pc, p::WIA_IPA_DEPTH))
        (void)wiasWritePropLong(c, p::WIA_IPA_DEPTH, depthOf(dataType));
    }
    (void)wiasWritePropLong(c, p::WIA_IPA_CHANNELS_PER_PIXEL, dataType == WIA_DATA_COLOR ? 3 : 1);
    (void)wiasWritePropLong(c, p::WIA_IPA_BITS_PER_CHANNEL, dataType == WIA_DATA_THRESHOLD ? 1 : 8);
  }
  WiasContext* root = nullptr;
  (void)wiasGetRootItem(c, &root);
  // The greatest height depends on the source: the sheet feeder's size applies on models with
  // document handling unless the selection is 2, the flatbed.
  uint32_t heightId = p::WIA_DPS_VERTICAL_BED_SIZE;
  if (hasDocumentHandling(m_model) && readLong(root, p::WIA_DPS_DOCUMENT_HANDLING_SELECT, 2) != 2)
    heightId = p::WIA_DPS_VERTICAL_SHEET_FEED_SIZE;
  h = wiasUpdateScanRect(c, &pc, readLong(root, p::WIA_DPS_HORIZONTAL_BED_SIZE, 0), readLong(root, heightId, 0));
  if (succeeded(h))
    h = wiasUpdateValidFormat(c, &pc, this);
  // On this model the preferred format follows the chosen one.
  if (succeeded(h) && m_model == WiaModel::Q310) {
    GUID format{};
    if (wiasReadPropGuid(c, p::WIA_IPA_FORMAT, &format, nullptr, 0) == S_OK)
      (void)wiasWritePropGuid(c, p::WIA_IPA_PREFERRED_FORMAT, format);
  }
  (void)wiasFreePropContext(&pc);
  if (failed(h))
    return h;
  // Comes after the rectangle and format updates, as line width and image size depend on both.
  h = updateItemSize(c);
  if (failed(h))
    return h;
  // The service's own check goes last, so that it sees the values the driver has adjusted and not
  // only those the application wrote.
  return wiasValidateItemProperties(c, ids);
}

HRESULT WiaScannerDevice::updateItemSize(WiasContext* c) {
  MINIDRV_TRANSFER_CONTEXT t;
  const int32_t tymed = readLong(c, p::WIA_IPA_TYMED, TYMED_CALLBACK);
  // Fills t from the item's current properties, so the extent, depth and format must be settled
  // before this call.
  HRESULT h = wiasGetImageInformation(c, 0, &t);
  if (failed(h))
    return h;
  int32_t minimum = 0;
  if (tymed == TYMED_FILE) {
    // A file transfer needs room for the header and the whole image at once.
    minimum = t.lHeaderSize + t.lImageSize;
  } else if (tymed == TYMED_CALLBACK) {
    // Rounds the line's bits up to whole 32-bit units: 1 bit by 1,275 pixels gives (1275 + 31) /
    // 32 = 40. Times 300 that is 12,000, which the floor raises to 65,535. The product is taken in
    // 64 bits so that a wide line cannot overflow.
    const int64_t dwords = (int64_t(readLong(c, p::WIA_IPA_DEPTH, 24)) * t.lWidth + 31) / 32;
    minimum = int32_t(std::max<int64_t>(dwords * kCallbackBufferLines, kMinimumBuffer));
  } else {
    // An unknown transfer type leaves all three size properties as they were.
    return E_INVALIDARG;
  }
  (void)wiasWritePropLong(c, p::WIA_IPA_ITEM_SIZE, t.lItemSize);
  (void)wiasWritePropLong(c, p::WIA_IPA_BYTES_PER_LINE, t.cbWidthInBytes);
  (void)wiasWritePropLong(c, p::WIA_IPA_MIN_BUFFER_SIZE, minimum);
  return S_OK;
}

HRESULT WiaScannerDevice::drvWriteItemProperties(WiasContext* c, int32_t, MINIDRV_TRANSFER_CONTEXT*, int32_t*) {
  if (isRoot(c))
    return S_OK;
  IWiaDrvItem* item = nullptr;
  uint8_t* context = nullptr;
  // The context block belongs to the driver item; the pointer is borrowed, to be written through
  // but not freed.
  if (failed(wiasGetDrvItem(c, &item)) || !item || failed(item->GetDeviceSpecContext(&context)) || !context)
    return E_INVALIDARG;
  WiasContext* root = nullptr;
  (void)wiasGetRootItem(c, &root);
  ScanRequest q;
  (void)wiasReadPropStr(root, p::WIA_DIP_DEV_ID, &q.deviceId, nullptr, 0);
  // The request carries two resolutions: the device's actual one here and the user's in the block
  // below.
  q.scanXResolution = uint32_t(readLong(c, wiaprop::kActualXResolution, 150));
  q.scanYResolution = uint32_t(readLong(c, wiaprop::kActualYResolution, 150));
  ScanSettings& b = q.block;
  b.resolutionX = uint16_t(readLong(c, p::WIA_IPS_XRES, 150));
  b.resolutionY = uint16_t(readLong(c, p::WIA_IPS_YRES, 150));
  b.offsetX = uint16_t(readLong(c, p::WIA_IPS_XPOS, 0));
  b.offsetY = uint16_t(readLong(c, p::WIA_IPS_YPOS, 0));
  b.width = uint16_t(readLong(c, p::WIA_IPS_XEXTENT, 425));
  b.height = uint16_t(readLong(c, p::WIA_IPS_YEXTENT, 582));
  // Shifts a signed setting into an unsigned byte: -127 becomes 0, 0 becomes 127 and 128 becomes
  // 255. The contrast below is shifted the same way.
  b.brightness = uint8_t(readLong(c, p::WIA_IPS_BRIGHTNESS, 1) + 127);
  b.threshold = uint8_t(readLong(c, p::WIA_IPS_THRESHOLD, 128));
  b.contrast = uint8_t(readLong(c, p::WIA_IPS_CONTRAST, 1) + 127);
  b.halftone = 0;
  b.depth = uint8_t(readLong(c, p::WIA_IPA_DEPTH, 24));
  // Taken from the depth rather than from the data type property, so that the two fields of the
  // block cannot disagree. Every depth other than 1 and 24 counts as grey.
  b.dataType = b.depth == 1 ? kBinary : b.depth == 24 ? kColour : kGrey;
  b.photometric = uint8_t(readLong(c, p::WIA_IPS_PHOTOMETRIC_INTERP, 0));
  b.firstFlag = 1;
  b.mirror = uint8_t(readLong(c, p::WIA_IPS_MIRROR, 0));
  b.secondFlag = 0;
  b.lightPath = uint32_t(readLong(root, wiaprop::kLightPath, 0));
  b.filmMode = uint32_t(readLong(c, wiaprop::kFilmMode, 0));
  b.filmType = uint32_t(readLong(c, wiaprop::kFilmType, 0));
  int32_t pages = 0;
  // Only a failing result stops here; S_FALSE leaves pages at 0 and the flag clear. The item's
  // context has not been touched yet, so a failure keeps the previous request.
  const HRESULT h = wiasReadPropLong(root, p::WIA_DPS_PAGES, &pages, nullptr, 0);
  if (failed(h))
    return h;
  b.pagesFlag = pages != 0 ? 1 : 0;
  // A placeholder: drvAcquireItemData sets the source from the selection in force when the scan
  // starts.
  b.source = 0;
  q.encode(std::span<uint8_t>(context, request::kSize));
  return S_OK;
}

// --- Locks, errors, commands, capabilities ---

namespace {
// The answer of the kept device's still-image view to `call` (LockDevice or UnLockDevice); S_OK
// without one.
HRESULT onStillImage(IUnknown* device, HRESULT (plat::sti::IStiUSD::*call)()) {
  void* out = nullptr;
  // A missing device or interface counts as success, so locking is then simply skipped.
  if (!device || failed(device->QueryInterface(plat::sti::IID_IStiUSD, &out)))
    return S_OK;
  auto* still = static_cast<plat::sti::IStiUSD*>(out);
  const HRESULT h = (still->*call)();
  // QueryInterface added this reference and it must be given back here; m_stiDevice itself is held
  // without one.
  still->Release();
  return h;
}
}  // namespace

HRESULT WiaScannerDevice::drvLockWiaDevice(WiasContext*, int32_t, int32_t*) {
  // The device's own lock waits its 2,000 ms for the named mutex; the service's 100 ms time-out
  // has no place in this interface.
  return onStillImage(m_stiDevice, &plat::sti::IStiUSD::LockDevice);
}

HRESULT WiaScannerDevice::drvUnLockWiaDevice(WiasContext*, int32_t, int32_t*) {
  return onStillImage(m_stiDevice, &plat::sti::IStiUSD::UnLockDevice);
}

HRESULT WiaScannerDevice::drvGetDeviceErrorStr(int32_t, int32_t devErr, std::string* text, int32_t*) {
  if (!text)
    return E_INVALIDARG;
  *text = devErr ? "Device Error, Unknown Error" : "No Error";
  return devErr ? S_FALSE : S_OK;
}

HRESULT WiaScannerDevice::drvDeviceCommand(WiasContext*, int32_t, const GUID* command, IWiaDrvItem**, int32_t*) {
  if (!command)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  // Synchronize builds the tree only if there is none, so it can be repeated; the build command
  // below refuses a second tree with E_INVALIDARG.
  if (*command == WIA_CMD_SYNCHRONIZE)
    return m_rootItem ? S_OK : buildDeviceTree();
  if (*command == WIA_CMD_BUILD_DEVICE_TREE)
    return m_rootItem ? E_INVALIDARG : buildDeviceTree();
  if (*command == WIA_CMD_DELETE_DEVICE_TREE) {
    if (!m_rootItem)
      return E_INVALIDARG;
    deleteDeviceTree();
    return S_OK;
  }
  if (*command == kModelCommand)
    return RunModelCommand() == 0 ? S_OK : E_FAIL;
  if (*command == kLampCommand)
    return ApplyLampSettings() == 0 ? S_OK : E_FAIL;
  // Acknowledged without touching the tree; only the delete-tree command removes it.
  if (*command == WIA_CMD_DELETE_ALL_ITEMS)
    return S_OK;
  return E_NOTIMPL;
}

HRESULT WiaScannerDevice::drvGetCapabilities(WiasContext*, int32_t flags, int32_t* count, WIA_DEV_CAP_DRV** caps,
                                             int32_t*) {
  if (!count || !caps)
    return E_INVALIDARG;
  // The flags choose a slice of the static table. The caller gets a pointer into it and must not
  // free it.
  switch (flags) {
    case WIA_DEVICE_COMMANDS:
      *count = 4;
      *caps = &g_capabilities[1];
      return S_OK;
    case WIA_DEVICE_EVENTS:
      *count = 1;
      *caps = &g_capabilities[0];
      return S_OK;
    case WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS:
      *count = 5;
      *caps = g_capabilities;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT WiaScannerDevice::drvGetWiaFormatInfo(WiasContext*, int32_t, int32_t* count, WIA_FORMAT_INFO** formats,
                                              int32_t*) {
  if (!count || !formats)
    return E_INVALIDARG;
  *count = int32_t(std::size(g_formats));
  *formats = g_formats;
  return S_OK;
}

// The kind of event is not looked at: each notification sends the release-unit command.
HRESULT WiaScannerDevice::drvNotifyPnpEvent(const GUID*, const std::string&, uint32_t) {
  (void)command({{0, devintf::op::kReleaseUnit}}, 6, nullptr, 0, devintf::Direction::None);  // whatever it answers
  return S_OK;
}

// --- The acquisition ---

HRESULT WiaScannerDevice::drvAcquireItemData(WiasContext* c, int32_t, MINIDRV_TRANSFER_CONTEXT* t, int32_t*) {
  // An abandoned mutex counts as acquired, because the wait has passed its ownership to this
  // thread. Without a mutex the acquisition is refused with the same answer as after a time-out.
  const bool haveMutex = m_mutex && [&] {
    const uint32_t w = plat::waitForSingleObject(m_mutex, kMutexWaitMs);
    return w == plat::wait::kObject0 || w == plat::wait::kAbandoned0;
  }();
  if (!haveMutex)
    return kLockTimedOut;
  // Gives the mutex back on every return below, so no exit needs to do it by hand. It is declared
  // only after the wait succeeded, since only the owner may release it.
  struct Release {
    WiaScannerDevice* self;
    ~Release() { (void)plat::releaseMutex(self->m_mutex); }
  } release{this};
  m_acquiring = c;
  IWiaDrvItem* item = nullptr;
  uint8_t* context = nullptr;
  if (failed(wiasGetDrvItem(c, &item)) || !item)
    return S_FALSE;
  if (failed(item->GetDeviceSpecContext(&context)) || !context)
    return S_FALSE;
  if (!t || t->lSize != kMiniDrvTransferContextSize || !t->pTransferBuffer)
    return E_INVALIDARG;
  const bool callback = t->tymed == TYMED_CALLBACK;
  // Files and global memory take only BMP, the callback only memory bitmaps; every other transfer
  // type is refused.
  if ((t->tymed == TYMED_FILE || t->tymed == TYMED_HGLOBAL) ? !(t->guidFormatID == WiaImgFmt_BMP)
      : callback                                            ? !(t->guidFormatID == WiaImgFmt_MEMORYBMP)
                                                            : true)
    return E_INVALIDARG;
  // Works on a decoded copy of what drvWriteItemProperties stored, so that call must have come
  // first for the settings to take effect.
  ScanRequest request = ScanRequest::decode(std::span<const uint8_t>(context, request::kSize));
  WiasContext* root = nullptr;
  (void)wiasGetRootItem(c, &root);
  // Tests bit 0, not the whole value: 1 and 513 choose the feeder, and so do -1 and -3 in two's
  // complement, while 2 and -2 choose the flatbed.
  if (readLong(root, p::WIA_DPS_DOCUMENT_HANDLING_SELECT, 2) & 1) {
    if (!IsAdfUsable())
      return paperError(m_lastError);
    request.block.source = 0;
    request.block.pagesFlag = 0;
  } else {
    request.block.source = kSourceFlatbed;
  }
  request.block.depth = uint8_t(readLong(c, p::WIA_IPA_DEPTH, 8));
  // Fills in the header, image and item sizes that acquire uses as bounds, so it must succeed
  // before the scan starts.
  HRESULT h = wiasGetImageInformation(c, 0, t);
  if (failed(h))
    return h;
  h = acquire(c, t, request, callback);
  // Written back on failure too, so the item's block keeps the source and depth set above.
  request.encode(std::span<uint8_t>(context, request::kSize));
  // A scanning unit locked by someone else is reported like a mutex time-out rather than as a
  // general failure.
  if (failed(h) && m_lastError == kScanningUnitLocked)
    return kLockTimedOut;
  m_acquiring = nullptr;
  return h;
}

bool WiaScannerDevice::readBand(EnhancementClient& client, std::vector<uint8_t>& buffer, uint32_t asked,
                                uint32_t* read) {
  // Reads up to `asked` lines into the start of the buffer, each brought to the width the client
  // expects, and advances the client's line counters. It returns false on a read error or a buffer
  // that is too small; success with *read at 0 means the device sent nothing.
  TransferState& s = client.transfer();
  *read = 0;
  const uint32_t lines = std::min(asked, s.linesLeft);
  const uint32_t want = client.ScanBytesPerLine(), have = s.deviceBytesPerLine;
  // Raw device lines and adjusted lines share this buffer, so it must hold the wider of the two.
  // The product is 64-bit, as a 32-bit one could wrap and pass the test.
  if (uint64_t(lines) * std::max(want, have) > buffer.size())
    return false;
  // Bytes the device does not deliver stay FFh.
  std::fill_n(buffer.begin(), size_t(lines) * want, uint8_t(0xFF));
  if (lines == 0)
    return true;
  if (have == want) {
    uint32_t done = 0;
    bool first = true;
    while (done < lines) {
      uint32_t count = 0;
      if (!ReadImageData(buffer.data() + size_t(done) * want, (lines - done) * want, &count))
        return false;
      // An empty first read ends the band with no lines, and acquire decides whether that is the
      // end of the image or a failure.
      if (count == 0 && first)
        break;
      first = false;
      done += count / std::max<uint32_t>(want, 1);
      if (count == 0)
        continue;
    }
    *read = done;
  } else {
    uint32_t count = 0;
    if (!ReadImageData(buffer.data(), lines * have, &count))
      return false;
    // Each line cut to, or padded with FFh up to, the requested width; from the last line
    // backwards so that a widened line does not overwrite the next one before it moved.
    const uint32_t n = std::min(lines, count / std::max<uint32_t>(have, 1));
    if (want > have) {
      for (uint32_t y = n; y-- > 0;) {
        std::memmove(buffer.data() + size_t(y) * want, buffer.data() + size_t(y) * have, have);
        std::memset(buffer.data() + size_t(y) * want + have, 0xFF, want - have);
      }
    } else {
      // Here the lines move towards the start of the buffer, so the forward order is the right
      // one: a target never reaches a line that is still to be moved.
      for (uint32_t y = 0; y < n; ++y)
        std::memmove(buffer.data() + size_t(y) * want, buffer.data() + size_t(y) * have, want);
    }
    *read = n;
  }
  s.linesRead += *read;
  s.linesLeft -= *read;
  return true;
}

HRESULT WiaScannerDevice::acquire(WiasContext*, MINIDRV_TRANSFER_CONTEXT* t, ScanRequest& request, bool callback) {
  char product[kProductIdSize + 1] = {};
  // Eight blanks stand in for an id that cannot be read. The array starts zeroed, so the text is
  // terminated either way.
  if (!GetProductId(product, sizeof product))
    std::memcpy(product, "        ", 8);
  EnhancementClient client(std::string(product, strnlen(product, kProductIdSize)), m_deviceKey, request);
  if (client.Setup(request.deviceId, request.block.resolutionY == 50) != 0 || client.ScanBytesPerLine() == 0)
    return S_FALSE;
  const uint32_t out = client.OutputBytesPerLine();
  // The finished image must fit the size the service computed. The product is taken in 64 bits.
  if (out == 0 || int64_t(out) * request.block.height > int64_t(t->lImageSize))
    return E_INVALIDARG;
  // With a callback the service's buffer limits the band, and a negative size counts as 0.
  // Otherwise the limit is 75 output lines but at least 65,535 bytes: 1,000 bytes per line gives
  // 75,000, while 500 gives 37,500 and is raised to the floor.
  const uint32_t capacity =
      callback ? uint32_t(std::max(t->lBufferSize, 0)) : std::max<uint32_t>(out * 75, uint32_t(kMinimumBuffer));
  const uint32_t bandLines = client.ChooseBandLines(capacity);
  // Converts scanned lines to output lines: 64 at a ratio of 2 make 32. The check below asks for
  // room for two lines more than that.
  const auto outputPerBand = uint32_t(bandLines / client.yRatio());
  if (callback && uint64_t(out) * (outputPerBand + 2) > uint64_t(std::max(t->lBufferSize, 0)))
    return E_INVALIDARG;  // the service's buffer cannot take a band
  std::vector<uint8_t> buffer;
  try {
    // Allocated before the scan is set up, so that running out of memory leaves no scan behind.
    buffer.assign(client.BandBufferSize(bandLines), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (SetUpScan(request, client) != 0)
    return S_FALSE;

  IWiaMiniDrvCallBack* cb = t->pIWiaMiniDrvCallBack;
  if (callback) {
    // The height lies at offset 8 of the header and is four bytes long, so at least 12 bytes are
    // needed.
    if (!cb || t->lHeaderSize < 12 || t->lHeaderSize > t->lBufferSize)
      return E_INVALIDARG;
    // A top-down image: the header's height negated.
    const auto height = int32_t(plat::loadLe32(t->pTransferBuffer + 8));
    // Callback bands arrive from the top of the page, and a negative height declares that order.
    // Taking the absolute value first keeps an already negative height negative.
    plat::storeLe32(t->pTransferBuffer + 8, uint32_t(-std::abs(height)));
    // The header goes out before the device starts, so a client that cancels here costs no scan.
    // Any answer but S_OK ends the transfer and is passed on.
    const HRESULT h = cb->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, t->lHeaderSize, t, 0);
    if (h != S_OK)
      return h;
    t->cbOffset += t->lHeaderSize;
  }
  if (!StartScan())
    return S_FALSE;
  TransferState& s = client.transfer();
  uint8_t status[devintf::kBufferStatusSize] = {};
  // The device's own line width may differ from the requested one; readBand then cuts or pads each
  // line. The fields are big-endian.
  if (GetBufferStatus(status, sizeof status)) {
    s.deviceBytesPerLine = plat::loadBe32(status + 12);
    s.deviceLines = plat::loadBe32(status + 16);
    s.deviceTotalBytes = plat::loadBe32(status + 8);
    s.totalLines = s.deviceBytesPerLine ? s.deviceTotalBytes / s.deviceBytesPerLine : 0;
  }
  // Without a reported width the requested one is assumed, which takes readBand's direct path.
  if (s.deviceBytesPerLine == 0)
    s.deviceBytesPerLine = client.ScanBytesPerLine();
  setScanBytesPerLine(s.deviceBytesPerLine);
  s.linesLeft = client.ScanLines();

  uint32_t deviceLeft = client.ScanLines();
  int64_t freeLine = client.RequestedLines();  // the buffer form's highest free line, bottom-up
  uint32_t outputSoFar = 0, band = 0;
  HRESULT result = S_OK;
  bool hadData = false, started = true;
  const size_t imageEnd = size_t(t->lHeaderSize) + size_t(out) * request.block.height;
  // The scan is running from here on, so every exit from the loop is a break with `result` set; a
  // return would skip EndScan.
  while (started) {
    client.ResetBand();
    const uint32_t lines = std::min(bandLines, deviceLeft);
    if (lines == 0 || s.linesLeft == 0)
      break;
    uint32_t read = 0;
    if (!readBand(client, buffer, lines, &read)) {
      result = S_FALSE;
      break;
    }
    // No data after earlier bands is the normal end of a short page and leaves the result at S_OK.
    if (read == 0) {
      if (hadData)
        break;
      result = S_FALSE;  // the device brought nothing at all
      break;
    }
    hadData = true;
    const bool last = deviceLeft <= read || s.linesLeft == 0;
    const bool only = last && band == 0;
    // On the last band, the output lines still missing: with a height of 1,000 and 940 delivered,
    // 60. Earlier bands pass 0.
    const uint32_t owed = last ? uint32_t(std::max<int64_t>(request.block.height - int64_t(outputSoFar), 0)) : 0;
    uint32_t produced = 0;
    client.ProcessBand(buffer, read, outputSoFar, owed, band, only, last, &produced);
    // Cut to the lines still free in the image, so outputSoFar never exceeds the height and the
    // subtraction cannot go below zero.
    produced = std::min<uint32_t>(produced, uint32_t(std::max<int64_t>(request.block.height - outputSoFar, 0)));
    if (!callback) {
      // A BMP file is stored bottom-up, so the first scanned line goes to the highest row: from
      // 100 requested lines it lands in row 99, the next in row 98.
      for (uint32_t y = 0; y < produced; ++y) {
        --freeLine;
        const size_t at = size_t(t->lHeaderSize) + size_t(freeLine) * out;
        // The sign test comes first because a negative freeLine makes `at` meaningless. The other
        // two keep the copy inside both the image and the service's buffer.
        if (freeLine < 0 || at + out > imageEnd || at + out > size_t(t->lBufferSize))
          break;
        std::memcpy(t->pTransferBuffer + at, buffer.data() + size_t(y) * out, out);
      }
      if (cb) {
        t->lPage = 2;
        // Progress is the part of the image already filled: with 25,000 of 100,000 bytes still
        // free it reports 75.
        const int64_t freeBytes = std::max<int64_t>(freeLine, 0) * out;
        const int32_t percent =
            t->lItemSize > 0 ? int32_t(std::clamp<int64_t>((t->lImageSize - freeBytes) * 100 / t->lImageSize, 0, 100))
                             : 0;
        const HRESULT h = cb->MiniDrvCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_TO_CLIENT, percent, 0, 0, t, 0);
        if (h != S_OK) {
          result = h;
          break;
        }
      }
    } else if (produced > 0) {
      const size_t bytes = size_t(produced) * out;
      // Each band starts at the front of the transfer buffer and replaces the one before; cbOffset
      // tells the client where it belongs in the whole transfer.
      std::memcpy(t->pTransferBuffer, buffer.data(), bytes);
      const int32_t percent =
          t->lItemSize > 0
              ? int32_t(std::min<int64_t>((int64_t(t->cbOffset) + int64_t(bytes)) * 100 / t->lItemSize, 100))
              : 0;
      const HRESULT h =
          cb->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent, t->cbOffset, int32_t(bytes), t, 0);
      // A client that cancels or fails ends the loop, and its answer becomes the result once the
      // scan has been ended.
      if (h != S_OK) {
        result = h;
        break;
      }
      t->cbOffset += int32_t(bytes);
    }
    outputSoFar += produced;
    // The minimum keeps the unsigned counter from wrapping if more lines were read than were left.
    deviceLeft -= std::min(deviceLeft, read);
    ++band;
    if (last)
      break;
  }
  (void)EndScan();  // the scan's result is the loop's
  return result;
}

}  // namespace qxkawud
