// The server objects' common base: the default operations, the attribute-list walk and the open
// path from a device name to a device API job.
#include "object.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "registered_devices.h"
#include "svbase_trace.h"

namespace svs {

uint16_t forEachAttr(uint8_t* list, uint16_t count, const std::function<uint16_t(AttrRecord&)>& visit) {
  if (!list)
    return MFDERR_INVALID_PARAMETER;
  uint8_t* at = list;
  for (uint16_t i = 0; i < count; ++i) {
    AttrRecord record;
    record.valueType = at[0];
    record.length = plat::loadLe16(at + 1);
    record.id = plat::loadLe16(at + 3);
    record.value = at + 5;
    if (uint16_t status = visit(record))
      return status;
    at += 5 + static_cast<size_t>(record.length);
  }
  return MFD_OK;
}

uint16_t SvsObject::WriteAttribute(uint16_t, uint8_t*) { return MFDERR_PARAM_NOT_SUPPORTED; }
uint16_t SvsObject::ReadAttribute(uint16_t, uint8_t*) { return MFDERR_PARAM_NOT_SUPPORTED; }
uint16_t SvsObject::QueryStatus(uint16_t*, uint16_t*) { return MFDERR_PARAM_NOT_SUPPORTED; }
uint16_t SvsObject::WriteData(uint16_t, const uint8_t*, uint16_t*, uint32_t) { return MFDERR_PARAM_NOT_SUPPORTED; }
uint16_t SvsObject::ReadData(uint16_t, uint8_t*, uint16_t*, uint16_t*) { return MFDERR_PARAM_NOT_SUPPORTED; }
uint16_t SvsObject::AbortData() { return MFDERR_PARAM_NOT_SUPPORTED; }
uint16_t SvsObject::EventFunc(uint16_t, uint32_t, uint32_t) { return MFDERR_PARAM_NOT_SUPPORTED; }

uint16_t SvsObject::OpenDeviceName(const char* name, uint16_t type, uint16_t* deviceType) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "OpenDeviceName..ENTRY.\n");
  if (!name || !deviceType)
    return MFDERR_INVALID_PARAMETER;
  std::string_view wanted(name, strnlen(name, 128));
  bool byPort = plat::startsWithNoCase(wanted, "LPT") || plat::startsWithNoCase(wanted, "USB");
  std::vector<RegisteredDevice> devices;
  if (!readRegisteredDevices(devices))
    return MFDERR_NO_DEVICE;
  for (const RegisteredDevice& device : devices) {
    const std::string& key = byPort ? device.portName : device.modelName;
    if (key.empty() || wanted.substr(0, key.size()) != key)
      continue;
    m_modelName.fill(0);
    std::memcpy(m_modelName.data(), device.modelName.data(), std::min(device.modelName.size(), m_modelName.size() - 1));
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "PortName = %s.\n", device.portName.c_str());
    uint32_t spare = 0;
    return MfdOpenDev(device.portName.c_str(), type, &m_job, deviceType, m_modelName.data(),
                      reinterpret_cast<uintptr_t>(&spare));
  }
  return MFDERR_NO_DEVICE;
}

uint16_t SvsObject::OpenTraced(const char* className, const char* name, uint16_t type, uint16_t* deviceType) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..OpenObject..ENTRY.\n", className);
  const uint16_t rc = OpenDeviceName(name, type, deviceType);
  if (rc != MFD_OK)
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..OpenObject ERROR(%d).\n", className, rc);
  return rc;
}

}  // namespace svs
