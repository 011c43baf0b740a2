// The client side of the service: a device's driver loaded by class id, initialised through the
// still-image interface, its item tree and properties, and transfers to a file or a callback
// with every data message of the driver checked before it is passed on.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "plat/dib_layout.h"
#include "plat/export_guard.h"
#include "plat/sti.h"
#include "service_state.h"

namespace plat::wia {

bool allowedValue(const Property& p, const PropValue& v);

namespace {

using com::E_ACCESSDENIED;
using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_POINTER;
using com::S_FALSE;
using com::S_OK;
namespace fs = std::filesystem;

// 64 << 20 is 67,108,864 bytes; acquire() refuses a driver that asks for a larger minimum buffer.
constexpr int32_t kMaxBandBuffer = 64 << 20;

// The device control the service hands the driver's Initialize: the port name, nothing more.
class DeviceControl final : public sti::PortDeviceControl<DeviceControl> {
 public:
  using PortDeviceControl::PortDeviceControl;
  HRESULT GetMyDevicePortName(char16_t* name, uint32_t size) override {
    if (!name || port().size() + 1 > size)
      return E_INVALIDARG;
    for (size_t i = 0; i < port().size(); ++i)
      name[i] = char16_t(static_cast<unsigned char>(port()[i]));
    name[port().size()] = 0;
    return S_OK;
  }
  HRESULT WriteToErrorLog(uint32_t, const char16_t*, HRESULT) override { return S_OK; }
};

// The service's end of a transfer: status messages and data messages of the driver, each checked
// against the transfer before the client's callback sees it. A message that claims bytes outside
// the transfer buffer or the item fails the transfer, and the failure stays even if the driver
// goes on.
class Transfer final : public com::Unowned<IWiaMiniDrvCallBack, IID_IWiaMiniDrvCallBack> {
 public:
  explicit Transfer(const TransferCallback& client) : m_client(client) {}

  HRESULT MiniDrvCallback(int32_t reason, int32_t status, int32_t percent, int32_t offset, int32_t length,
                          MINIDRV_TRANSFER_CONTEXT* t, int32_t) override {
    // The first failure is final: later messages get the same code and neither reach the client
    // nor add to the delivered count.
    if (m_failure != S_OK)
      return m_failure;
    if (!t || percent < 0 || percent > 100)
      return m_failure = E_INVALIDARG;
    TransferEvent e{reason, status, percent, offset, {}};
    if (reason == IT_MSG_DATA) {
      // The sum is made in 64 bits because two valid int32 values can overflow: 2,147,483,000 +
      // 1000 exceeds 2,147,483,647. Data messages are accepted only in the callback form.
      if (t->tymed != TYMED_CALLBACK || length < 0 || offset < 0 || length > t->lBufferSize ||
          int64_t(offset) + length > t->lItemSize || !t->pTransferBuffer)
        return m_failure = E_INVALIDARG;
      // Points straight into the transfer buffer, which the driver may refill after this call, so
      // a client that keeps the bytes must copy them.
      e.data = std::span<const uint8_t>(t->pTransferBuffer, size_t(length));
      // Counted even when there is no client callback; acquire() compares the total with the item
      // size at the end.
      m_delivered += length;
    } else if (reason != IT_MSG_STATUS) {
      // Other kinds of message are acknowledged to the driver but not passed to the client.
      return S_OK;
    }
    if (!m_client)
      return S_OK;
    const HRESULT h = m_client(e);
    // Remembered here because the driver may turn the client's S_FALSE into some other result;
    // acquire() then still reports a cancel.
    if (h == S_FALSE)
      m_cancelled = true;
    return h;
  }

  HRESULT failure() const { return m_failure; }
  bool cancelled() const { return m_cancelled; }
  int64_t delivered() const { return m_delivered; }

 private:
  // Held by reference, so the callback must outlive this object; in acquire() it does, being the
  // caller's argument.
  const TransferCallback& m_client;
  HRESULT m_failure = S_OK;
  bool m_cancelled = false;
  int64_t m_delivered = 0;
};

}  // namespace

struct Device::Impl {
  com::IUnknown* object = nullptr;  // the driver object, as created
  sti::IStiUSD* usd = nullptr;
  IWiaMiniDrv* driver = nullptr;
  IWiaDrvItem* root = nullptr;
  // Held by pointer so that contexts stay in place while the vector grows; each one's root field
  // points into this list.
  std::vector<std::unique_ptr<WiasContext>> items;  // the root first
  std::string deviceId;

  // Also runs when open() gives up half-way, so each pointer is tested. The driver is told first,
  // while the root context still exists; then the tree is unlinked and released, and the
  // interfaces go last.
  ~Impl() {
    if (driver && !items.empty())
      (void)driver->drvUnInitializeWia(items.front().get());
    if (root) {
      (void)root->UnlinkItemTree(0);
      root->Release();
    }
    if (driver)
      driver->Release();
    if (usd)
      usd->Release();
    if (object)
      object->Release();
  }

  // An unknown name gives null, which the public methods turn into an empty optional or
  // E_INVALIDARG.
  WiasContext* item(const std::string& fullName) const {
    for (const auto& c : items)
      if (c->drvItem->fullName() == fullName)
        return c.get();
    return nullptr;
  }

  // Adds an item before its children, depth first, so the root is always at the front, where the
  // destructor and open() expect it. The first call passes a null rootContext and the new context
  // becomes its own root.
  void addItems(DrvItem* d, WiasContext* rootContext) {
    auto c = std::make_unique<WiasContext>();
    c->device = this;
    c->drvItem = d;
    c->root = rootContext ? rootContext : c.get();
    // Taken before the move below, which leaves c empty.
    WiasContext* self = c.get();
    items.push_back(std::move(c));
    for (DrvItem* child : d->children())
      addItems(child, rootContext ? rootContext : self);
  }

  // The buffer form (TYMED_FILE, TYMED_HGLOBAL) fills *fileBytes; the callback form delivers.
  HRESULT acquire(WiasContext* c, int32_t tymed, std::vector<uint8_t>* fileBytes, const TransferCallback& callback);
};

Device::Device(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Device::~Device() = default;
// Lends the pointer without adding a reference, so it is good only while the Device lives or the
// caller takes its own.
IWiaMiniDrv* Device::driver() const { return m_impl->driver; }

// Returns null on failure with the reason in *status, if given. Whatever was acquired by then is
// released by the Impl destructor.
std::unique_ptr<Device> Device::open(const com::CLSID& clsid, const std::string& deviceId, const std::string& portName,
                                     plat::HKEY parameters, HRESULT* status, const std::string& library) {
  HRESULT dummy = S_OK;
  HRESULT& st = status ? *status : dummy;
  auto impl = std::make_unique<Impl>();
  impl->deviceId = deviceId;
  void* out = nullptr;
  // Drivers answer IStiUSD and IUnknown from their factories; the mini-driver view comes after.
  st = library.empty() ? com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, sti::IID_IStiUSD, &out)
                       : com::createInstanceFromLibrary(library, clsid, nullptr, sti::IID_IStiUSD, &out);
  if (com::failed(st))
    return nullptr;
  // From here the Impl owns the reference that creation returned.
  impl->usd = static_cast<sti::IStiUSD*>(out);
  auto* control = new DeviceControl(portName);
  // The still-image side is initialised before the mini-driver interface is requested from the
  // same object.
  st = impl->usd->Initialize(control, sti::STI_VERSION, parameters);
  control->Release();
  if (com::failed(st))
    return nullptr;
  st = impl->usd->QueryInterface(IID_IWiaMiniDrv, &out);
  if (com::failed(st))
    return nullptr;
  impl->driver = static_cast<IWiaMiniDrv*>(out);
  // The root's service item exists before the driver builds its tree: it carries the device id.
  WiasContext bootstrap;
  // A temporary root context, needed because the real one is built from the tree the driver is
  // about to return. It is its own root, so a lookup through root already works.
  bootstrap.device = impl.get();
  bootstrap.root = &bootstrap;
  bootstrap.properties[prop::WIA_DIP_DEV_ID] = Property{"Unique Device ID", deviceId, {}};
  IWiaDrvItem* root = nullptr;
  IUnknown* inner = nullptr;
  int32_t devErr = 0;
  st = impl->driver->drvInitializeWia(&bootstrap, 0, deviceId, deviceId + "\\Root", impl->usd, nullptr, &root, &inner,
                                      &devErr);
  // Success without a root item is useless here, so it is turned into E_FAIL.
  if (com::failed(st) || !root) {
    if (com::succeeded(st))
      st = E_FAIL;
    return nullptr;
  }
  impl->root = root;
  // The cast requires that the root returned by the driver really is a DrvItem.
  impl->addItems(static_cast<DrvItem*>(root), nullptr);
  // Carries over the device id and whatever the driver stored during drvInitializeWia, before the
  // driver is asked to set up the root's properties.
  impl->items.front()->properties = bootstrap.properties;
  // The list order means the root is set up before its children; one failing item abandons the
  // whole device.
  for (const auto& c : impl->items) {
    st = impl->driver->drvInitItemProperties(c.get(), 0, &devErr);
    if (com::failed(st))
      return nullptr;
  }
  // Any other success code from the driver becomes plain S_OK.
  st = S_OK;
  return std::unique_ptr<Device>(new Device(std::move(impl)));
}

std::vector<ItemInfo> Device::items() const {
  std::vector<ItemInfo> out;
  for (const auto& c : m_impl->items)
    out.push_back(ItemInfo{c->drvItem->name(), c->drvItem->fullName(), c->drvItem->flags()});
  return out;
}

// Asks the driver to refresh the value first, which is why this is not const. An unknown item or
// property never reaches the driver.
std::optional<PropValue> Device::read(const std::string& fullItemName, uint32_t id) {
  WiasContext* c = m_impl->item(fullItemName);
  if (!c || !c->properties.count(id))
    return std::nullopt;
  int32_t devErr = 0;
  const uint32_t ids[] = {id};
  if (com::failed(m_impl->driver->drvReadItemProperties(c, 0, ids, &devErr)))
    return std::nullopt;
  // Looked up again after the driver call, so the refreshed value is the one returned.
  return c->properties.at(id).value;
}

// Returns what is stored, without asking the driver to refresh it as read() does.
std::optional<PropAttributes> Device::attributes(const std::string& fullItemName, uint32_t id) const {
  WiasContext* c = m_impl->item(fullItemName);
  if (!c || !c->properties.count(id))
    return std::nullopt;
  return c->properties.at(id).attributes;
}

std::optional<std::string> Device::propertyName(const std::string& fullItemName, uint32_t id) const {
  WiasContext* c = m_impl->item(fullItemName);
  if (!c || !c->properties.count(id))
    return std::nullopt;
  return c->properties.at(id).name;
}

// Works in two passes: every value is checked before the first is stored, so a bad one in the
// middle leaves the item unchanged.
HRESULT Device::write(const std::string& fullItemName, std::span<const std::pair<uint32_t, PropValue>> values) {
  return guardExport<HRESULT>(E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    WiasContext* c = m_impl->item(fullItemName);
    if (!c)
      return E_INVALIDARG;
    std::vector<uint32_t> ids;
    // If an id appears twice, both values must pass, the later one is kept, and the driver sees
    // the id twice.
    for (const auto& [id, v] : values) {
      auto it = c->properties.find(id);
      if (it == c->properties.end())
        return E_INVALIDARG;
      // Tested before the value, so a read-only property gives E_ACCESSDENIED whatever was passed.
      if (!(it->second.attributes.access & WIA_PROP_WRITE))
        return E_ACCESSDENIED;
      if (!allowedValue(it->second, v))
        return E_INVALIDARG;
      ids.push_back(id);
    }
    // The driver validates what the client changed, and may change more; a refusal puts every
    // property of the item (and the root's, which a driver may touch) back.
    const auto before = c->properties;
    const auto rootBefore = c->root->properties;
    for (const auto& [id, v] : values)
      c->properties[id].value = v;
    int32_t devErr = 0;
    const HRESULT h = m_impl->driver->drvValidateItemProperties(c, 0, ids, &devErr);
    if (com::failed(h)) {
      c->properties = before;
      c->root->properties = rootBefore;
      return h;
    }
    return S_OK;
  });
}

HRESULT Device::Impl::acquire(WiasContext* c, int32_t tymed, std::vector<uint8_t>* fileBytes,
                              const TransferCallback& callback) {
  // Callers pass the result of item() straight in, so an unknown name ends here too, like an item
  // that is not an image.
  if (!c || !(c->drvItem->flags() & WiaItemTypeImage))
    return E_INVALIDARG;
  // The medium and its format, as a client sets them before a transfer.
  const GUID format = tymed == TYMED_CALLBACK ? WiaImgFmt_MEMORYBMP : WiaImgFmt_BMP;
  if (wiasWritePropLong(c, prop::WIA_IPA_TYMED, tymed) != S_OK ||
      wiasWritePropGuid(c, prop::WIA_IPA_FORMAT, format) != S_OK)
    return E_INVALIDARG;
  MINIDRV_TRANSFER_CONTEXT t;
  int32_t devErr = 0;
  // This call and the next must precede the layout and the buffer, which are built from the sizes
  // in t.
  HRESULT h = driver->drvWriteItemProperties(c, 0, &t, &devErr);
  if (com::failed(h))
    return h;
  h = wiasGetImageInformation(c, 0, &t);
  if (com::failed(h))
    return h;
  const auto layout = dib::dibLayout(uint32_t(t.lWidth), uint32_t(t.lLines), uint16_t(t.lDepth));
  std::vector<uint8_t> own;
  // The file forms fill the caller's vector directly; the callback form uses a local band buffer
  // that ends with this call.
  std::vector<uint8_t>& buffer = fileBytes ? *fileBytes : own;
  if (tymed != TYMED_CALLBACK) {
    // The whole file: the file header and the bitmap header here, the rows from the driver.
    buffer.resize(size_t(t.lItemSize));
    // The caller's vector may hold old bytes, which resize keeps, so the header area is cleared
    // before its fields are written.
    std::fill_n(buffer.begin(), t.lHeaderSize, uint8_t(0));
    buffer[0] = 'B';
    buffer[1] = 'M';
    // Bytes 2 to 5 of a BMP file hold its size and bytes 10 to 13 the offset of the rows. An item
    // size of 15054 is stored as CE 3A 00 00, a header size of 54 as 36 00 00 00.
    storeLe32(buffer, 2, uint32_t(t.lItemSize));
    storeLe32(buffer, 10, uint32_t(t.lHeaderSize));
    // Skips the file header; the callback form has none, so there the bitmap header starts at byte
    // 0.
    dib::writeDibHeader(*layout, uint32_t(t.lXRes), std::span<uint8_t>(buffer).subspan(dib::kFileHeaderSize));
    t.lBufferSize = t.lItemSize;
  } else {
    // Stays at this default if the property cannot be read, since the result of the read is
    // ignored.
    int32_t minBuffer = 65535;
    (void)wiasReadPropLong(c, prop::WIA_IPA_MIN_BUFFER_SIZE, &minBuffer, nullptr, 0);
    // A driver's band buffer is bounded before it is made.
    if (minBuffer > kMaxBandBuffer)
      return E_INVALIDARG;
    // Never below 65535 or the header size: a driver minimum of 1000 gives at least 65535, while
    // 200000 is used as it stands.
    t.lBufferSize = std::max<int32_t>({minBuffer, t.lHeaderSize, 65535});
    buffer.assign(size_t(t.lBufferSize), 0);
    dib::writeDibHeader(*layout, uint32_t(t.lXRes), buffer);
  }
  Transfer transfer(callback);
  t.pBaseBuffer = t.pTransferBuffer = buffer.data();
  t.bClassDrvAllocBuf = 1;
  t.bTransferDataCB = tymed == TYMED_CALLBACK;
  t.pIWiaMiniDrvCallBack = &transfer;
  t.lNumBuffers = 1;
  h = driver->drvAcquireItemData(c, 0, &t, &devErr);
  // The order matters. A recorded bad message outranks even a driver's S_OK, and a cancel is
  // tested before the driver's error because a driver may answer a cancel with a failure code.
  if (transfer.failure() != S_OK)
    return transfer.failure();
  if (transfer.cancelled() || h == S_FALSE)
    return S_FALSE;
  if (com::failed(h))
    return h;
  // A callback transfer must bring the whole item; a driver that stops short has failed.
  if (tymed == TYMED_CALLBACK && transfer.delivered() != t.lItemSize)
    return WIA_ERROR_GENERAL_ERROR;
  // Other success codes end as S_OK, which acquireToFile() needs, as it writes only on exactly
  // S_OK.
  return S_OK;
}

// The image is collected in memory and written beside the target, then renamed over it, so the
// target never holds half an image. A failed or cancelled transfer touches no file.
HRESULT Device::acquireToFile(const std::string& fullItemName, const std::string& path,
                              const TransferCallback& callback) {
  return guardExport<HRESULT>(E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    std::vector<uint8_t> bytes;
    const HRESULT h = m_impl->acquire(m_impl->item(fullItemName), TYMED_FILE, &bytes, callback);
    if (h != S_OK)
      return h;
    const fs::path target = path;
    fs::path part = target;
    // Appends to the full name, scan.bmp to scan.bmp.part, in the same directory so that the
    // rename stays within one file system.
    part += ".part";
    std::error_code ec;
    {
      std::ofstream f(part, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      // A failed open or write leaves the stream in a failed state, so this one test covers them
      // all.
      if (!f.flush()) {
        fs::remove(part, ec);
        return com::hresultFromWin32(29);  // ERROR_WRITE_FAULT
      }
    }
    // Comes after the inner block so that the stream is closed before the rename.
    fs::rename(part, target, ec);
    if (ec) {
      fs::remove(part, ec);
      return com::hresultFromWin32(29);
    }
    return S_OK;
  });
}

// Fills the vector with a complete BMP file, headers included. After a failure or a cancel it may
// hold a partly filled image, so its contents count only on S_OK.
HRESULT Device::acquireToMemory(const std::string& fullItemName, std::vector<uint8_t>* bitmapFile,
                                const TransferCallback& callback) {
  return guardExport<HRESULT>(E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!bitmapFile)
      return E_POINTER;
    return m_impl->acquire(m_impl->item(fullItemName), TYMED_HGLOBAL, bitmapFile, callback);
  });
}

// The null vector makes acquire() use its own band buffer; the image reaches the client only
// through the callback, and a cancel returns S_FALSE.
HRESULT Device::acquireToCallback(const std::string& fullItemName, const TransferCallback& callback) {
  return guardExport<HRESULT>(E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    return m_impl->acquire(m_impl->item(fullItemName), TYMED_CALLBACK, nullptr, callback);
  });
}

}  // namespace plat::wia
