// One page through the WIA service: the device from the still-image devices of the machine, its
// image item's properties set, then a file or a callback transfer.
#include "wia_acquire.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "plat/bytes.h"
#include "plat/sti_devices.h"

namespace svwiaacquire {

namespace {

using namespace plat::wia;
using plat::com::S_FALSE;
using plat::com::S_OK;
namespace fs = std::filesystem;

// Picks a WIA device, sets its first image item and runs one transfer, to a file, into a caller's
// bitmap buffer, or as messages gathered into a MemoryPage. The three entry points share open(),
// which fills a Session and returns false with the reason already in Result; the device closes
// when the Session goes out of scope. describe() then turns the transfer's status into a message,
// and acquire() wraps a gathered page in a bitmap file header itself.
struct Session {
  std::unique_ptr<Device> device;
  std::string item;
};

bool open(const Options& o, Session* s, Result* r) {
  std::optional<plat::sti::DeviceRecord> d;
  if (o.device.empty()) {
    for (const auto& c : plat::sti::stillImageDevices())
      if (c.wia && !d)
        d = c;
  } else {
    d = plat::sti::findDevice(o.device);
  }
  // Result starts as E_FAIL, so this return needs to set just the message.
  if (!d || !d->wia) {
    r->message = o.device.empty() ? "no WIA device on the machine" : "no WIA device named \"" + o.device + "\"";
    return false;
  }
  r->deviceName = d->deviceName;
  plat::RegKey params;
  (void)params.open(plat::HKEY_LOCAL_MACHINE, d->driverKey);  // a device without its key gets none
  s->device = Device::open(d->usdClass, d->deviceName, d->portName, params.get(), &r->status, d->usdLibrary);
  if (!s->device) {
    r->message = "the device's driver cannot be started";
    return false;
  }
  for (const ItemInfo& i : s->device->items())
    if (i.flags & WiaItemTypeImage) {
      s->item = i.fullName;
      break;
    }
  if (s->item.empty()) {
    r->status = plat::com::E_FAIL;
    r->message = "the device has no image item";
    return false;
  }
  const std::pair<uint32_t, PropValue> values[] = {{prop::WIA_IPA_DATATYPE, o.dataType}, {prop::WIA_IPS_XRES, o.dpi}};
  // Data type and resolution go in separate writes, and the first status other than S_OK ends the
  // setup before any transfer.
  for (const auto& v : values) {
    r->status = s->device->write(s->item, std::span(&v, 1));
    if (r->status != S_OK) {
      r->message = "the device refuses the settings";
      return false;
    }
  }
  return true;
}

TransferCallback progressOf(const Options& o, MemoryPage* collect) {
  // The callback keeps a reference to the options and a bare pointer to the page, so both must
  // outlive the transfer.
  return [&o, collect](const TransferEvent& e) -> plat::com::HRESULT {
    if (collect && e.reason == IT_MSG_DATA) {
      const size_t end = size_t(e.offset) + e.data.size();
      // The buffer grows but does not shrink here: 40 header bytes at offset 0, then 1000 at
      // offset 40, give a size of 1040.
      if (collect->bytes.size() < end)
        collect->bytes.resize(end);
      std::memcpy(collect->bytes.data() + e.offset, e.data.data(), e.data.size());
      collect->size = std::max(collect->size, end);
    }
    return o.progress && !o.progress(e.percent) ? S_FALSE : S_OK;
  };
}

void describe(Result* r) {
  // S_FALSE is what the progress callback returns to cancel, so it is not reported as a failure.
  if (r->status == S_FALSE)
    r->message = "cancelled";
  else if (r->status != S_OK && r->message.empty())
    r->message = "the transfer failed (" + std::to_string(uint32_t(r->status)) + ")";
}

}  // namespace

Result acquireToMemory(const Options& o, MemoryPage* page) {
  Result r;
  Session s;
  if (!open(o, &s, &r))
    return r;
  // Only the size is reset; bytes past it may still belong to an earlier page.
  page->size = 0;
  const TransferCallback cb = progressOf(o, page);
  r.status = s.device->acquireToCallback(s.item, cb);
  describe(&r);
  return r;
}

Result acquireBitmap(const Options& o, std::vector<uint8_t>* bitmapFile) {
  Result r;
  Session s;
  if (!open(o, &s, &r))
    return r;
  r.status = s.device->acquireToMemory(s.item, bitmapFile, progressOf(o, nullptr));
  describe(&r);
  return r;
}

Result acquire(const Options& o) {
  Result r;
  if (o.output.empty()) {
    r.message = "no output file";
    return r;
  }
  if (o.medium == Medium::File) {
    Session s;
    if (!open(o, &s, &r))
      return r;
    r.status = s.device->acquireToFile(s.item, o.output, progressOf(o, nullptr));
    describe(&r);
    return r;
  }
  MemoryPage page;
  r = acquireToMemory(o, &page);
  if (r.status != S_OK)
    return r;
  // The callback transfer's header and rows as a bitmap file, beside its name until whole.
  std::vector<uint8_t> header(14);
  header[0] = 'B';
  header[1] = 'M';
  // The page begins with its info header: its own size at byte 0, the palette entry count at byte
  // 32. With 40 and 2 the pixel offset is 14 + 40 + 4 * 2 = 62.
  const uint32_t infoSize = page.size >= 4 ? plat::loadLe32(page.bytes.data()) : 0;
  const uint32_t palette = page.size >= 36 ? plat::loadLe32(page.bytes.data() + 32) : 0;
  plat::storeLe32(header, 2, uint32_t(header.size() + page.size));
  plat::storeLe32(header, 10, uint32_t(header.size() + infoSize + 4 * palette));
  const fs::path target = o.output;
  fs::path part = target;
  part += ".part";
  std::error_code ec;
  {
    // The inner block closes the stream before the rename below puts the finished file in place.
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    f.write(reinterpret_cast<const char*>(page.bytes.data()), std::streamsize(page.size));
    if (!f.flush()) {
      fs::remove(part, ec);
      r.status = plat::com::E_FAIL;
      r.message = "cannot write " + o.output;
      return r;
    }
  }
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    r.status = plat::com::E_FAIL;
    r.message = "cannot write " + o.output;
  }
  return r;
}

}  // namespace svwiaacquire
