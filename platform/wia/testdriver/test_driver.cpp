// The test scanner driver (libsvscantestdriver.so, class {5C0A7E31-9B42-4D6E-A1F3-27C8E04B6D19}):
// one object with the still-image view (IStiUSD: status, a scan button, notifications) and the
// WIA mini-driver view (IWiaMiniDrv: a root and one image item "Top", A4 flatbed properties,
// transfers of the generated page to a file or a callback). Its button is the machine's named
// event "SvTestScanButton"; its private property 0x10001 makes it send one malformed transfer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/dib_layout.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/scan_test_page.h"
#include "plat/sti.h"
#include "plat/sync.h"
#include "plat/wia.h"

namespace {

using namespace plat::com;
using namespace plat::wia;
using plat::sti::IStiDeviceControl;
using plat::sti::IStiUSD;
namespace tp = plat::testpage;

constexpr CLSID CLSID_TestScanner = {0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};
constexpr uint32_t kPropTestFault = 0x10001;
constexpr uint32_t kEscapeTestFault = 0x8001;
// Each fault shows up in the callback branch of drvAcquireItemData: a length one byte over the
// buffer, an offset at the item's end, or a last band that is not sent.
enum Fault : int32_t { kNoFault = 0, kDataPastBuffer = 1, kDataPastItem = 2, kStopsShort = 3 };
// The bed: a little more than A4, in thousandths of an inch.
constexpr int32_t kBedWidth = 8270, kBedHeight = 11700;
// Both items get this much context, but the driver passes null for the pointer to it and keeps no
// data there.
constexpr int32_t kContextSize = 16;

// Counts live Scanner objects, so that DllCanUnloadNow can refuse while one exists.
std::atomic<uint32_t> g_objects{0};

// Both bases bring their own IUnknown, but one AddRef and Release pair overrides them and one
// count decides the lifetime. m_lock guards what the button thread shares with callers: m_notify,
// m_pending and the handles of the watch.
class Scanner final : public IStiUSD, public IWiaMiniDrv {
 public:
  Scanner() { ++g_objects; }
  ~Scanner() {
    // Must come first: the thread works on this object's members, and the call returns once it has
    // ended.
    stopButtonWatch();
    // Unlinking before the release frees "Top" from the tree even if somebody else still holds a
    // reference on the root.
    if (m_root) {
      (void)m_root->UnlinkItemTree(0);
      m_root->Release();
    }
    if (m_control)
      m_control->Release();
    --g_objects;
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // --- IUnknown, shared by both views ---
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    // IUnknown is answered with the IStiUSD pointer whichever view is asked, because COM identity
    // is decided by comparing IUnknown pointers.
    if (iid == IID_IUnknown || iid == plat::sti::IID_IStiUSD)
      *out = static_cast<IStiUSD*>(this);
    else if (iid == IID_IWiaMiniDrv)
      *out = static_cast<IWiaMiniDrv*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    return plat::com::releaseReference(m_refs, [this] { delete this; });
  }

  // --- IStiUSD ---
  HRESULT Initialize(IStiDeviceControl* control, uint32_t, plat::sti::HKEY) override {
    if (!control)
      return E_INVALIDARG;
    // Zero-filled, so the copy loop below finds an end in a shorter name.
    char16_t port[260] = {};
    const HRESULT h = control->GetMyDevicePortName(port, 260);
    if (failed(h))
      return h;
    // The reference is taken after the port name was read, so a failed call leaves nothing to give
    // back. The destructor releases it.
    control->AddRef();
    m_control = control;
    // Each UTF-16 unit is cut to one char, which suits plain ASCII port names.
    for (const char16_t* p = port; *p; ++p)
      m_port.push_back(char(*p));
    return S_OK;
  }
  HRESULT GetCapabilities(plat::sti::STI_USD_CAPS* caps) override {
    if (!caps)
      return E_INVALIDARG;
    *caps = {2, plat::sti::STI_GENCAP_NOTIFICATIONS};
    return S_OK;
  }
  HRESULT GetStatus(plat::sti::STI_DEVICE_STATUS* status) override {
    if (!status)
      return E_INVALIDARG;
    std::lock_guard g(m_lock);
    if (status->StatusMask & plat::sti::STI_DEVSTATUS_ONLINE_STATE) {
      status->dwOnlineState = plat::sti::STI_ONLINESTATE_OPERATIONAL;
      return S_OK;
    }
    // Enabled mirrors whether a notification handle is set; pending means a button press that
    // GetNotificationData has not yet collected.
    if (status->StatusMask & plat::sti::STI_DEVSTATUS_EVENTS_STATE)
      status->dwEventHandlingState = (m_notify ? plat::sti::STI_EVENTHANDLING_ENABLED : 0) |
                                     (m_pending ? plat::sti::STI_EVENTHANDLING_PENDING : 0);
    return S_OK;
  }
  HRESULT DeviceReset() override {
    // Rewinds the raw page to its first byte. A fault set through Escape stays in force.
    m_rawOffset = 0;
    return S_OK;
  }
  HRESULT Diagnostic(plat::sti::STI_DIAG* diag) override {
    if (!diag)
      return E_INVALIDARG;
    diag->dwStatusMask = 0;
    diag->sErrorInfo.dwGenericError = diag->sErrorInfo.dwVendorError = 0;
    return S_OK;
  }
  // Escape 8001h (ours) takes a 32-bit fault for the raw reads: 1 claims more bytes than asked.
  HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void*, uint32_t, uint32_t* actual) override {
    if (code != kEscapeTestFault || !in || inSize < 4)
      return E_NOTIMPL;
    // The value is kept until the next Escape of this kind; RawReadData reacts to 1 and treats
    // others as no fault.
    m_rawFault = plat::loadLe32(static_cast<const uint8_t*>(in));
    if (actual)
      *actual = 0;
    return S_OK;
  }
  HRESULT GetLastError(uint32_t* error) override {
    if (!error)
      return E_INVALIDARG;
    *error = 0;
    return S_OK;
  }
  HRESULT LockDevice() override { return S_OK; }
  HRESULT UnLockDevice() override { return S_OK; }
  // The raw data: the generated page, A4 at 300 dpi in colour, rows top-down in red, green, blue
  // order, from the start again after DeviceReset; 0 bytes at its end.
  HRESULT RawReadData(void* buffer, uint32_t* size, void*) override {
    if (!buffer || !size)
      return E_INVALIDARG;
    const uint32_t width = tp::a4Width(300), height = tp::a4Height(300);
    const size_t rowBytes = tp::rowBytes(width, tp::PixelKind::Colour), total = rowBytes * height;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // Limited to what is left of the page. At its end this is 0, the loop does not run and the
    // caller is told 0 bytes.
    const size_t want = std::min<size_t>(*size, total - m_rawOffset);
    std::vector<uint8_t> row;
    while (done < want) {
      // Reads may start and stop in the middle of a row. If a row had 7440 bytes, offset 10000
      // would lie in row 1 at byte 2560, with 4880 bytes left in that row.
      const auto y = uint32_t(m_rawOffset / rowBytes);
      const size_t in = m_rawOffset % rowBytes, n = std::min(rowBytes - in, want - done);
      if (in == 0 && n == rowBytes) {
        tp::fillRow(y, width, tp::PixelKind::Colour, tp::ChannelOrder::Rgb, std::span<uint8_t>(out + done, n));
      } else {
        // The generator draws a row from its beginning, so a partial one is drawn aside and the
        // wanted piece copied. Whole rows skip the copy.
        row.resize(rowBytes);
        tp::fillRow(y, width, tp::PixelKind::Colour, tp::ChannelOrder::Rgb, row);
        std::memcpy(out + done, row.data() + in, n);
      }
      // The buffer position and the page offset move together; the latter survives the call, so
      // the next read continues here. The raw fault later adds 16 to the reported size alone, with
      // no extra bytes written.
      done += n;
      m_rawOffset += n;
    }
    *size = uint32_t(done) + (m_rawFault == 1 && done > 0 ? 16 : 0);
    return S_OK;
  }
  HRESULT RawWriteData(const void*, uint32_t, void*) override { return E_NOTIMPL; }
  HRESULT RawReadCommand(void*, uint32_t*, void*) override { return E_NOTIMPL; }
  HRESULT RawWriteCommand(const void*, uint32_t, void*) override { return E_NOTIMPL; }
  HRESULT SetNotificationHandle(plat::sti::HANDLE event) override {
    // Null and the invalid handle value (-1) both mean that notifications end.
    if (!event || event == reinterpret_cast<plat::sti::HANDLE>(intptr_t(-1))) {
      stopButtonWatch();
      return S_OK;
    }
    plat::Handle h = plat::fromRaw(event);
    if (!h)
      return E_INVALIDARG;
    return startButtonWatch(std::move(h)) ? S_OK : E_FAIL;
  }
  HRESULT GetNotificationData(plat::sti::STINOTIFY* notify) override {
    if (!notify)
      return E_INVALIDARG;
    std::lock_guard g(m_lock);
    // Pending is a flag, not a counter: several presses before this call are reported as one.
    if (!m_pending)
      return plat::sti::STIERR_NOEVENTS;
    notify->dwSize = 84;
    notify->guidNotificationCode = WIA_EVENT_SCAN_IMAGE;
    // Reading the notification consumes it; the next call answers STIERR_NOEVENTS until the button
    // is pressed again.
    m_pending = false;
    return S_OK;
  }
  HRESULT GetLastErrorInfo(plat::sti::STI_ERROR_INFO*) override { return E_NOTIMPL; }

  // --- IWiaMiniDrv ---
  HRESULT drvInitializeWia(WiasContext*, int32_t, const std::string&, const std::string& rootFullName, IUnknown*,
                           IUnknown*, IWiaDrvItem** root, IUnknown** inner, int32_t* devErr) override {
    if (!root)
      return E_INVALIDARG;
    *root = nullptr;
    if (inner)
      *inner = nullptr;
    if (devErr)
      *devErr = 0;
    // The tree is built on the first call and shared by later ones, which then do not use their
    // rootFullName.
    if (!m_root) {
      IWiaDrvItem* r = nullptr;
      IWiaDrvItem* top = nullptr;
      HRESULT h = wiasCreateDrvItem(WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice, "Root", rootFullName, this,
                                    kContextSize, nullptr, &r);
      if (failed(h))
        return h;
      h = wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeDevice, "Top", rootFullName + "\\Top", this,
                            kContextSize, nullptr, &top);
      if (succeeded(h))
        h = top->AddItemToFolder(r);
      // Drops the creation reference. Once linked, "Top" lives by the folder's reference; if
      // linking failed, this deletes it.
      if (top)
        top->Release();
      // m_root is still null here, so a later call can try again from the start.
      if (failed(h)) {
        r->Release();
        return h;
      }
      // The creation reference passes to m_root and is given back in the destructor.
      m_root = r;
    }
    m_root->AddRef();  // the caller's reference
    *root = m_root;
    return S_OK;
  }

  HRESULT drvInitItemProperties(WiasContext* c, int32_t, int32_t*) override {
    int32_t type = 0;
    // Success here also proves that the context and its driver item are not null, which the calls
    // on `item` below rely on. That pointer is only lent, so it is not released.
    if (failed(wiasGetItemType(c, &type)))
      return E_INVALIDARG;
    IWiaDrvItem* item = nullptr;
    std::string name, fullName;
    (void)wiasGetDrvItem(c, &item);
    (void)item->GetItemName(&name);
    (void)item->GetFullItemName(&fullName);
    const PropAttributes ro{};  // read-only, no attribute kind
    // The root describes the device and its bed. It has no extents or depth, so neither valid
    // lists nor updateGeometry apply to it.
    if (type & WiaItemTypeRoot) {
      const PropEntry root[] = {
          {prop::WIA_DPA_FIRMWARE_VERSION, "Firmware Version", std::string("1.0"), ro},
          {prop::WIA_DPS_HORIZONTAL_BED_SIZE, "Horizontal Bed Size", kBedWidth, ro},
          {prop::WIA_DPS_VERTICAL_BED_SIZE, "Vertical Bed Size", kBedHeight, ro},
          {prop::WIA_IPA_ITEM_NAME, "Item Name", name, ro},
          {prop::WIA_IPA_FULL_ITEM_NAME, "Full Item Name", fullName, ro},
          {prop::WIA_IPA_ITEM_FLAGS, "Item Flags", type, ro},
          {prop::WIA_IPA_ACCESS_RIGHTS, "Access Rights", 3, ro},
      };
      return setTable(c, root);
    }
    const uint32_t dpi = 300;
    const auto w = int32_t(tp::a4Width(dpi)), h = int32_t(tp::a4Height(dpi));
    PropAttributes rw;
    rw.access = WIA_PROP_RW;
    // Bytes per line and item size start as 0 and the buffer size as 65535; updateGeometry
    // replaces them at the end. The integers must really be int32_t, since the type stored here is
    // the one later writes have to match.
    const PropEntry image[] = {
        {prop::WIA_IPS_XRES, "Horizontal Resolution", int32_t(dpi), rw},
        {prop::WIA_IPS_YRES, "Vertical Resolution", int32_t(dpi), rw},
        {prop::WIA_IPS_XPOS, "Horizontal Start Position", 0, rw},
        {prop::WIA_IPS_YPOS, "Vertical Start Position", 0, rw},
        {prop::WIA_IPS_XEXTENT, "Horizontal Extent", w, rw},
        {prop::WIA_IPS_YEXTENT, "Vertical Extent", h, rw},
        {prop::WIA_IPA_DATATYPE, "Data Type", WIA_DATA_COLOR, rw},
        {prop::WIA_IPA_DEPTH, "Bits Per Pixel", 24, rw},
        {prop::WIA_IPA_CHANNELS_PER_PIXEL, "Channels Per Pixel", 3, ro},
        {prop::WIA_IPA_BITS_PER_CHANNEL, "Bits Per Channel", 8, ro},
        {prop::WIA_IPA_FORMAT, "Format", WiaImgFmt_MEMORYBMP, rw},
        {prop::WIA_IPA_TYMED, "Media Type", TYMED_CALLBACK, rw},
        {prop::WIA_IPA_PIXELS_PER_LINE, "Pixels Per Line", w, ro},
        {prop::WIA_IPA_NUMBER_OF_LINES, "Number of Lines", h, ro},
        {prop::WIA_IPA_BYTES_PER_LINE, "Bytes Per Line", 0, ro},
        {prop::WIA_IPA_ITEM_SIZE, "Item Size", 0, ro},
        {prop::WIA_IPA_MIN_BUFFER_SIZE, "Buffer Size", 65535, ro},
        {prop::WIA_IPA_ITEM_NAME, "Item Name", name, ro},
        {prop::WIA_IPA_FULL_ITEM_NAME, "Full Item Name", fullName, ro},
        {prop::WIA_IPA_ITEM_FLAGS, "Item Flags", type, ro},
        {prop::WIA_IPA_ACCESS_RIGHTS, "Access Rights", 3, ro},
        {kPropTestFault, "Test Fault", int32_t(kNoFault), rw},
    };
    // The table comes before the valid lists because it resets the attributes of each property.
    // From here on each step runs only if the one before succeeded.
    HRESULT r = setTable(c, image);
    const int32_t resolutions[] = {75, 100, 150, 200, 300, 600};
    const int32_t types[] = {WIA_DATA_THRESHOLD, WIA_DATA_GRAYSCALE, WIA_DATA_COLOR};
    const int32_t depths[] = {1, 8, 24};
    const int32_t media[] = {TYMED_FILE, TYMED_HGLOBAL, TYMED_CALLBACK};
    const int32_t faults[] = {kNoFault, kDataPastBuffer, kDataPastItem, kStopsShort};
    const GUID formats[] = {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP};
    if (succeeded(r))
      r = wiasSetValidListLong(c, prop::WIA_IPS_XRES, resolutions, 300);
    if (succeeded(r))
      r = wiasSetValidListLong(c, prop::WIA_IPS_YRES, resolutions, 300);
    if (succeeded(r))
      r = wiasSetValidListLong(c, prop::WIA_IPA_DATATYPE, types, WIA_DATA_COLOR);
    if (succeeded(r))
      r = wiasSetValidListLong(c, prop::WIA_IPA_DEPTH, depths, 24);
    if (succeeded(r))
      r = wiasSetValidListLong(c, prop::WIA_IPA_TYMED, media, TYMED_CALLBACK);
    if (succeeded(r))
      r = wiasSetValidListGuid(c, prop::WIA_IPA_FORMAT, formats, WiaImgFmt_MEMORYBMP);
    if (succeeded(r))
      r = wiasSetValidListLong(c, kPropTestFault, faults, kNoFault);
    // Last, as it reads the extents, resolutions, depth, medium and format that the table has just
    // set.
    if (succeeded(r))
      r = updateGeometry(c);
    return r;
  }

  // Brings the dependent properties into line after a client's write. The order matters:
  // resolution and depth first, then the scan rectangle and the format, and the derived sizes at
  // the end.
  HRESULT drvValidateItemProperties(WiasContext* c, int32_t, std::span<const uint32_t> ids, int32_t*) override {
    int32_t type = 0;
    // The root has no dependent properties, so there is nothing to adjust.
    if (failed(wiasGetItemType(c, &type)) || (type & WiaItemTypeRoot))
      return S_OK;
    WIA_PROPERTY_CONTEXT pc;
    (void)wiasCreatePropContext(ids, {}, &pc);
    // An id that was not written makes wiasIsPropChanged fail but leaves false, so the result code
    // can be ignored.
    auto changed = [&](uint32_t id) {
      bool yes = false;
      (void)wiasIsPropChanged(id, &pc, &yes);
      return yes;
    };
    // Scratch value for the steps below. When both resolutions were written, the horizontal one
    // wins: 600 across and 300 down become 600 for both, with the position back at 0.
    int32_t v = 0;
    // Both resolutions stay equal, and the extents follow the page at the new one.
    if (changed(prop::WIA_IPS_XRES) || changed(prop::WIA_IPS_YRES)) {
      (void)wiasReadPropLong(c, changed(prop::WIA_IPS_XRES) ? prop::WIA_IPS_XRES : prop::WIA_IPS_YRES, &v, nullptr, 0);
      (void)wiasWritePropLong(c, prop::WIA_IPS_XRES, v);
      (void)wiasWritePropLong(c, prop::WIA_IPS_YRES, v);
      (void)wiasWritePropLong(c, prop::WIA_IPS_XPOS, 0);
      (void)wiasWritePropLong(c, prop::WIA_IPS_YPOS, 0);
      (void)wiasWritePropLong(c, prop::WIA_IPS_XEXTENT, int32_t(tp::a4Width(uint32_t(v))));
      (void)wiasWritePropLong(c, prop::WIA_IPS_YEXTENT, int32_t(tp::a4Height(uint32_t(v))));
    }
    // Data type and depth describe the same choice: colour is 24 bits, grey 8 and threshold 1. If
    // both were written, the data type wins and the depth is overwritten.
    if (changed(prop::WIA_IPA_DATATYPE)) {
      (void)wiasReadPropLong(c, prop::WIA_IPA_DATATYPE, &v, nullptr, 0);
      (void)wiasWritePropLong(c, prop::WIA_IPA_DEPTH, v == WIA_DATA_COLOR ? 24 : v == WIA_DATA_GRAYSCALE ? 8 : 1);
    } else if (changed(prop::WIA_IPA_DEPTH)) {
      (void)wiasReadPropLong(c, prop::WIA_IPA_DEPTH, &v, nullptr, 0);
      (void)wiasWritePropLong(c, prop::WIA_IPA_DATATYPE,
                              v == 24  ? WIA_DATA_COLOR
                              : v == 8 ? WIA_DATA_GRAYSCALE
                                       : WIA_DATA_THRESHOLD);
    }
    (void)wiasReadPropLong(c, prop::WIA_IPA_DEPTH, &v, nullptr, 0);
    (void)wiasWritePropLong(c, prop::WIA_IPA_CHANNELS_PER_PIXEL, v == 24 ? 3 : 1);
    (void)wiasWritePropLong(c, prop::WIA_IPA_BITS_PER_CHANNEL, v == 1 ? 1 : 8);
    // Needs the final resolutions, because it converts the bed to pixels with them before it
    // limits position and extent.
    HRESULT h = wiasUpdateScanRect(c, &pc, kBedWidth, kBedHeight);
    if (succeeded(h))
      h = wiasUpdateValidFormat(c, &pc, this);
    (void)wiasFreePropContext(&pc);
    if (succeeded(h))
      h = updateGeometry(c);
    return h;
  }

  HRESULT drvWriteItemProperties(WiasContext*, int32_t, MINIDRV_TRANSFER_CONTEXT*, int32_t*) override { return S_OK; }
  HRESULT drvReadItemProperties(WiasContext*, int32_t, std::span<const uint32_t>, int32_t*) override { return S_OK; }
  HRESULT drvLockWiaDevice(WiasContext*, int32_t, int32_t*) override { return S_OK; }
  HRESULT drvUnLockWiaDevice(WiasContext*, int32_t, int32_t*) override { return S_OK; }
  HRESULT drvAnalyzeItem(WiasContext*, int32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT drvGetDeviceErrorStr(int32_t, int32_t devErr, std::string* text, int32_t*) override {
    if (!text)
      return E_INVALIDARG;
    *text = devErr ? "Device Error, Unknown Error" : "No Error";
    // The text is filled in for a nonzero code too; S_FALSE marks it as the general message.
    return devErr ? S_FALSE : S_OK;
  }
  HRESULT drvDeviceCommand(WiasContext*, int32_t, const GUID* command, IWiaDrvItem**, int32_t*) override {
    return command && *command == WIA_CMD_SYNCHRONIZE ? S_OK : E_NOTIMPL;
  }
  HRESULT drvGetCapabilities(WiasContext*, int32_t, int32_t* count, WIA_DEV_CAP_DRV** caps, int32_t*) override {
    // Static because the caller receives pointers to the entry, and the entry points to the GUID.
    // They remain the driver's and must not be freed.
    static GUID event = WIA_EVENT_SCAN_IMAGE;
    static WIA_DEV_CAP_DRV button{&event, 3, "Scan Button", "Scan Button", "sti.dll,-1001"};
    if (!count || !caps)
      return E_INVALIDARG;
    *count = 1;
    *caps = &button;
    return S_OK;
  }
  HRESULT drvDeleteItem(WiasContext*, int32_t, int32_t*) override { return STG_E_ACCESSDENIED; }
  HRESULT drvFreeDrvItemContext(int32_t, uint8_t*, int32_t*) override { return S_OK; }
  HRESULT drvGetWiaFormatInfo(WiasContext*, int32_t, int32_t* count, WIA_FORMAT_INFO** formats, int32_t*) override {
    // The same pairs of medium and format that wiasUpdateValidFormat sets and drvAcquireItemData
    // accepts. The table is static as its address is handed out.
    static WIA_FORMAT_INFO info[] = {
        {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK}, {WiaImgFmt_BMP, TYMED_FILE}, {WiaImgFmt_BMP, TYMED_HGLOBAL}};
    if (!count || !formats)
      return E_INVALIDARG;
    *count = 3;
    *formats = info;
    return S_OK;
  }
  HRESULT drvNotifyPnpEvent(const GUID*, const std::string&, uint32_t) override { return S_OK; }
  HRESULT drvUnInitializeWia(WiasContext*) override { return S_OK; }

  HRESULT drvAcquireItemData(WiasContext* c, int32_t, MINIDRV_TRANSFER_CONTEXT* t, int32_t*) override {
    // The structure size is checked before the remaining fields are trusted to have the expected
    // layout.
    if (!t || t->lSize != kMiniDrvTransferContextSize || !t->pTransferBuffer)
      return E_INVALIDARG;
    // Medium and format have to match: a file or global-memory transfer takes the BMP form, a
    // callback the memory form without file header. Other pairs are refused.
    const bool file = (t->tymed == TYMED_FILE || t->tymed == TYMED_HGLOBAL) && t->guidFormatID == WiaImgFmt_BMP;
    const bool callback = t->tymed == TYMED_CALLBACK && t->guidFormatID == WiaImgFmt_MEMORYBMP;
    if (!file && !callback)
      return E_INVALIDARG;
    const auto kind = t->lDepth == 24  ? tp::PixelKind::Colour
                      : t->lDepth == 8 ? tp::PixelKind::Grey
                                       : tp::PixelKind::BlackWhite;
    const auto width = uint32_t(t->lWidth), lines = uint32_t(t->lLines);
    // The stride includes the padding at the end of a row, rowBytes does not. A row of 5 colour
    // pixels has 15 bytes in a stride of 16.
    const size_t stride = size_t(t->cbWidthInBytes), rowBytes = tp::rowBytes(width, kind);
    // The header and rows must fit the announced item, computed in 64 bits so that the product
    // cannot wrap. The file branch writes by this size, so its buffer must hold lItemSize bytes.
    if (stride < rowBytes || int64_t(stride) * lines + t->lHeaderSize > t->lItemSize)
      return E_INVALIDARG;
    // Stays at no fault if the property cannot be read. The file branch does not look at it.
    int32_t fault = kNoFault;
    (void)wiasReadPropLong(c, kPropTestFault, &fault, nullptr, 0);
    IWiaMiniDrvCallBack* cb = t->pIWiaMiniDrvCallBack;
    if (file) {
      // Bottom-up rows after the headers the service wrote; a status message every band.
      uint8_t* bits = t->pTransferBuffer + t->lHeaderSize;
      for (uint32_t y = 0; y < lines; ++y) {
        // Page row 0 is the last one in memory: with 100 lines, y = 0 goes to row 99 and y = 99 to
        // row 0.
        uint8_t* row = bits + (lines - 1 - y) * stride;
        tp::fillRow(y, width, kind, tp::ChannelOrder::Bgr, std::span<uint8_t>(row, rowBytes));
        // The padding is cleared so that no old buffer contents end up in the image.
        std::fill(row + rowBytes, row + stride, uint8_t(0));
        // With 600 lines the messages come after rows 256, 512 and 600, with 42, 85 and 100
        // percent. The second condition guarantees the closing 100.
        if (cb && ((y + 1) % 256 == 0 || y + 1 == lines)) {
          const HRESULT h = cb->MiniDrvCallback(IT_MSG_STATUS, IT_STATUS_TRANSFER_TO_CLIENT,
                                                int32_t(uint64_t(y + 1) * 100 / lines), 0, 0, t, 0);
          // Anything but S_OK stops the transfer, and the callback's own code is returned so that
          // a cancel with S_FALSE stays recognisable.
          if (h != S_OK)
            return h;
        }
      }
      return S_OK;
    }
    if (!cb)
      return E_INVALIDARG;
    // The header first, its height negated for top-down rows; then bands of whole rows.
    plat::storeLe32(t->pTransferBuffer + 8, uint32_t(-int32_t(lines)));
    // Sent by itself before the first band, because the bands reuse the buffer from its start and
    // would overwrite the header.
    HRESULT h = cb->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, t->lHeaderSize, t, 0);
    if (h != S_OK)
      return h;
    // Position within the whole item, not within the buffer; the rows follow the header.
    int32_t offset = t->lHeaderSize;
    // Bands hold whole rows. With a stride of 7440 and a buffer of 476160 bytes that is 64 rows,
    // so 3508 lines take 54 full bands and one of 52. updateGeometry asks for room for at least 64
    // rows in this medium.
    const uint32_t bandRows = std::max<uint32_t>(1, uint32_t(size_t(t->lBufferSize) / stride));
    for (uint32_t y = 0; y < lines; y += bandRows) {
      const uint32_t rows = std::min(bandRows, lines - y);
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* row = t->pTransferBuffer + r * stride;
        tp::fillRow(y + r, width, kind, tp::ChannelOrder::Bgr, std::span<uint8_t>(row, rowBytes));
        std::fill(row + rowBytes, row + stride, uint8_t(0));
      }
      // The faults alter just the reported length and offset; the drawing above stays within the
      // real band.
      int32_t length = int32_t(rows * stride);
      int32_t at = offset;
      if (fault == kDataPastBuffer)
        length = t->lBufferSize + 1;
      // The item's size is the first offset behind its end, so even one byte there lies outside.
      if (fault == kDataPastItem)
        at = t->lItemSize;
      // The last band is drawn but not announced, and S_OK is still returned, so the receiver has
      // to notice the missing rows by itself.
      if (fault == kStopsShort && y + rows >= lines)
        return S_OK;
      // Uses the true offset, not the faulted one. The header counts as well, so the last band
      // reaches 100 when header and rows add up to lItemSize.
      const int32_t percent = int32_t(int64_t(offset + rows * stride) * 100 / t->lItemSize);
      h = cb->MiniDrvCallback(IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent, at, length, t, 0);
      if (h != S_OK)
        return h;
      offset += int32_t(rows * stride);
    }
    return S_OK;
  }

 private:
  // The order is fixed: the names step creates the properties, and the other two refuse ids that
  // do not exist. The values must be written separately because the first step keeps an existing
  // value of the same type.
  static HRESULT setTable(WiasContext* c, std::span<const PropEntry> entries) {
    HRESULT h = wiasSetItemPropNames(c, entries);
    if (succeeded(h))
      h = wiasWriteMultiple(c, entries);
    if (succeeded(h))
      h = wiasSetItemPropAttribs(c, entries);
    return h;
  }

  // The lines and sizes that follow from the extents, depth and medium.
  static HRESULT updateGeometry(WiasContext* c) {
    int32_t w = 0, h = 0, depth = 0, tymed = 0;
    (void)wiasReadPropLong(c, prop::WIA_IPS_XEXTENT, &w, nullptr, 0);
    (void)wiasReadPropLong(c, prop::WIA_IPS_YEXTENT, &h, nullptr, 0);
    (void)wiasReadPropLong(c, prop::WIA_IPA_DEPTH, &depth, nullptr, 0);
    (void)wiasReadPropLong(c, prop::WIA_IPA_TYMED, &tymed, nullptr, 0);
    (void)wiasWritePropLong(c, prop::WIA_IPA_PIXELS_PER_LINE, w);
    (void)wiasWritePropLong(c, prop::WIA_IPA_NUMBER_OF_LINES, h);
    MINIDRV_TRANSFER_CONTEXT t;
    // Computes stride and item size from the stored properties. On failure the old byte counts and
    // buffer size remain.
    const HRESULT r = wiasGetImageInformation(c, 0, &t);
    if (failed(r))
      return r;
    (void)wiasWritePropLong(c, prop::WIA_IPA_BYTES_PER_LINE, t.cbWidthInBytes);
    (void)wiasWritePropLong(c, prop::WIA_IPA_ITEM_SIZE, t.lItemSize);
    // Room for 64 rows, but at least 65535 bytes: a stride of 7440 gives 476160, a stride of 312
    // would give 19968 and is raised. For the other media the buffer has to take the whole item.
    const int32_t band = std::max(65535, t.cbWidthInBytes * 64);
    return wiasWritePropLong(c, prop::WIA_IPA_MIN_BUFFER_SIZE, tymed == TYMED_CALLBACK ? band : t.lItemSize);
  }

  // The button: the machine's named event, watched by a thread until notifications stop.
  bool startButtonWatch(plat::Handle notify) {
    std::lock_guard g(m_lock);
    // Replaces the handle even while the thread is running. The thread reads m_notify under the
    // lock at each press, so it needs no restart.
    m_notify = std::move(notify);
    if (m_watcher)
      return true;
    // The stop event is manual-reset and stays set once signalled; the button event resets itself,
    // so one signal wakes the thread once.
    m_stop = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
    m_button = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset, "SvTestScanButton");
    if (!m_stop || !m_button)
      return false;
    m_watcher = plat::createThread([this]() -> uint32_t {
      // The thread holds its own copies, in the order the result is tested: index 0 is stop, index
      // 1 the button.
      const plat::Handle waits[] = {m_stop, m_button};
      for (;;) {
        const uint32_t w = plat::waitForMultipleObjects(waits, plat::WaitFor::Any, plat::kInfinite);
        // Both the stop event and a failed wait end the thread; only the button goes on.
        if (w != plat::wait::kObject0 + 1)
          return 0;
        std::lock_guard g2(m_lock);
        // Set before the event is signalled and under the lock, so a client woken by it finds the
        // press waiting in GetNotificationData.
        m_pending = true;
        if (m_notify)
          (void)plat::setEvent(m_notify);
      }
    });
    return bool(m_watcher);
  }

  // Works without a running watch too, so the destructor may call it after notifications have
  // already ended. A press that is already pending is kept.
  void stopButtonWatch() {
    plat::Handle watcher;
    {
      std::lock_guard g(m_lock);
      // Taking the handle out under the lock makes sure that one caller alone waits for this
      // thread.
      watcher = std::move(m_watcher);
      if (m_stop)
        (void)plat::setEvent(m_stop);
    }
    // Waits without the lock: the thread may be about to take it to record a press, and holding it
    // here would block both forever.
    if (watcher)
      (void)plat::waitForSingleObject(watcher, plat::kInfinite);
    // The handles are dropped only after the wait, when the thread no longer uses them.
    std::lock_guard g(m_lock);
    m_notify = {};
    m_stop = {};
    m_button = {};
  }

  std::atomic<uint32_t> m_refs{1};
  IStiDeviceControl* m_control = nullptr;
  std::string m_port;
  // Owns one reference, from the first successful drvInitializeWia until the destructor.
  IWiaDrvItem* m_root = nullptr;
  std::recursive_mutex m_lock;
  plat::Handle m_notify, m_stop, m_button, m_watcher;
  bool m_pending = false;
  size_t m_rawOffset = 0;
  uint32_t m_rawFault = 0;
};

class Factory final : public plat::com::ServerFactory {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // Creation goes through the still-image view or IUnknown. The mini-driver view is reached by
    // QueryInterface on the finished object.
    if (!(iid == IID_IUnknown) && !(iid == plat::sti::IID_IStiUSD))
      return E_NOINTERFACE;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    auto* s = new (std::nothrow) Scanner;
    if (!s)
      return E_OUTOFMEMORY;
    // The object starts with one reference and QueryInterface adds the caller's. The release that
    // follows drops the first, which deletes the object if the query failed.
    const HRESULT h = s->QueryInterface(iid, out);
    s->Release();
    return h;
  }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY,
                           [&] { return serveClassObject(CLSID_TestScanner, g_factory, clsid, iid, out); });
}

// Both conditions count: a held class-factory lock keeps the module loaded even with no scanner
// alive.
extern "C" HRESULT DllCanUnloadNow() { return g_objects == 0 && g_factory.locks() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] {
    return registerInprocServer(CLSID_TestScanner, "Sorvana test scanner", "svscantestdriver.dll");
  });
}

extern "C" HRESULT DllUnregisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] {
    (void)unregisterInprocServer(CLSID_TestScanner);
    // The result of the removal is ignored, so unregistering a class that is not registered also
    // reports success.
    return S_OK;
  });
}
