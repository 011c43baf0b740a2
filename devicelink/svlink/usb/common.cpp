// The shared parts of the USB port kinds.
#include "common.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "svbase_trace.h"
#include "svdiscover.h"

namespace svl::usb {

uint16_t readDelayTime(const std::string& modelKey) {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\" + modelKey) != plat::err::kSuccess) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "GetPortDilayTime..ERROR.\n");
    return 0;
  }
  const uint32_t ms = key.readDword("DelayTime").value_or(0);
  return static_cast<uint16_t>(ms > 100 ? 100 : ms);
}

bool modelConnected(const char* modelName, uint32_t flags) {
  std::array<::DeviceEnumRecord, 10> records{};
  uint32_t count = static_cast<uint32_t>(records.size());
  if (SvLinkEnumDevice(records.data(), &count, flags) != 0) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "svdiscover..ERROR.\n");
    return false;
  }
  for (uint32_t i = 0; i < count && i < records.size(); ++i)
    if (plat::equalNoCase(svdiscover::decode(records[i]).modelName, modelName))
      return true;
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "svdiscover..svlink_ERR_NOT_OPEN.\n");
  return false;
}

std::optional<std::string> deviceIdValue(std::span<const uint8_t> id, const char* key) {
  if (id.size() < 2 || !key)
    return std::nullopt;
  const size_t length = std::min<size_t>(plat::loadBe16(id, 0), id.size());
  const std::string text(reinterpret_cast<const char*>(id.data()) + 2, length > 2 ? length - 2 : 0);
  const size_t keyLen = std::strlen(key);
  size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at > keyLen && plat::startsWithNoCase(std::string_view(text).substr(at), key) &&
        text[at + keyLen] == ':') {
      const size_t from = at + keyLen + 1;
      const size_t end = text.find(';', from);
      return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    const size_t next = text.find(';', at);
    if (next == std::string::npos)
      break;
    at = next + 1;
  }
  return std::nullopt;
}

uint64_t gatheredLength(const PRB& prb) {
  uint64_t sum = 0;
  for (const PrbTransfer& t : prb.transfers)
    if (t.kind == prbwire::kind::kWrite)
      sum += t.length;
  return sum;
}

uint16_t UsbPortBase::ServiceRequest(uint16_t service, uint16_t kind, uint16_t options, void* buffer, uint32_t length,
                                     uint32_t) {
  if (!servesService(service)) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Not Support Service=%d\n", int(service));
    return svlink::kServiceNotSupported;
  }
  PRB prb;
  prb.service = static_cast<uint8_t>(service);
  prb.options = options;
  prb.transfers.push_back({.kind = kind, .buffer = static_cast<uint8_t*>(buffer), .length = length});
  return PRBRequest(&prb, 0);
}

uint16_t UsbPortBase::PRBRequest(PRB* prb, uint32_t) {
  if (!prb)
    return svlink::kInvalidArgument;
  const uint16_t rc = transfer(*prb);
  if (rc == svlink::kOk)
    prb->status = prbwire::status::kDone;
  return rc;
}

}  // namespace svl::usb
