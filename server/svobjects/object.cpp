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

// Walks attribute lists for the server objects and turns a device name into an open device API
// job. An open runs from OpenTraced through OpenDeviceName to MfdOpenDev, which fills m_job; the
// attribute and event calls of a derived class then work on that job, so the open has to come
// first. Failures travel back as a Status, which tests true on success and otherwise carries an
// MFDERR_ code. The operations defined here only refuse, so a class overrides just those it
// supports.
Status forEachAttr(uint8_t* list, uint16_t count, const std::function<Status(AttrRecord&)>& visit) {
  if (!list)
    return fail(MFDERR_INVALID_PARAMETER);
  uint8_t* at = list;
  for (uint16_t i = 0; i < count; ++i) {
    AttrRecord record;
    record.valueType = at[0];
    record.length = plat::loadLe16(at + 1);
    record.id = plat::loadLe16(at + 3);
    record.value = at + 5;
    SV_TRY(visit(record));
    // The value length excludes the 5 head bytes: a record of length 2 at offset 0 puts the next
    // one at offset 7. The length is taken after the visit, so a visitor that changed it would
    // shift the rest of the walk.
    at += 5 + static_cast<size_t>(record.length);
  }
  return {};
}

Status SvsObject::WriteAttribute(uint16_t, uint8_t*) { return fail(MFDERR_PARAM_NOT_SUPPORTED); }
Status SvsObject::ReadAttribute(uint16_t, uint8_t*) { return fail(MFDERR_PARAM_NOT_SUPPORTED); }
Status SvsObject::QueryStatus(uint16_t*, uint16_t*) { return fail(MFDERR_PARAM_NOT_SUPPORTED); }
Status SvsObject::WriteData(uint16_t, const uint8_t*, uint16_t*, uint32_t) { return fail(MFDERR_PARAM_NOT_SUPPORTED); }
Status SvsObject::ReadData(uint16_t, uint8_t*, uint16_t*, uint16_t*) { return fail(MFDERR_PARAM_NOT_SUPPORTED); }
Status SvsObject::AbortData() { return fail(MFDERR_PARAM_NOT_SUPPORTED); }
Status SvsObject::EventFunc(uint16_t, uint32_t, uint32_t) { return fail(MFDERR_PARAM_NOT_SUPPORTED); }

Status SvsObject::OpenDeviceName(const char* name, uint16_t type, uint16_t* deviceType) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "OpenDeviceName..ENTRY.\n");
  if (!name || !deviceType)
    return fail(MFDERR_INVALID_PARAMETER);
  // Looks at no more than 128 characters, so an unterminated name is not scanned without end.
  std::string_view wanted(name, strnlen(name, 128));
  bool byPort = plat::startsWithNoCase(wanted, "LPT") || plat::startsWithNoCase(wanted, "USB");
  std::vector<RegisteredDevice> devices;
  // A failed read refuses the open even if some devices were read before it.
  if (!readRegisteredDevices(devices))
    return fail(MFDERR_NO_DEVICE);
  for (const RegisteredDevice& device : devices) {
    const std::string& key = byPort ? device.portName : device.modelName;
    // An empty key would be a prefix of every name, so it is skipped. The comparison is
    // case-sensitive, and the first match in list order wins.
    if (key.empty() || wanted.substr(0, key.size()) != key)
      continue;
    // Clearing first and copying at most 127 bytes keeps the name terminated.
    m_modelName.fill(0);
    std::memcpy(m_modelName.data(), device.modelName.data(), std::min(device.modelName.size(), m_modelName.size() - 1));
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "PortName = %s.\n", device.portName.c_str());
    uint32_t spare = 0;
    // The result of this one open is final: later devices are not tried when it fails.
    return fromCode(MfdOpenDev(device.portName.c_str(), type, &m_job, deviceType, m_modelName.data(),
                               reinterpret_cast<uintptr_t>(&spare)));
  }
  return fail(MFDERR_NO_DEVICE);
}

Status SvsObject::missingList(const char* className, const char* call) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..%s..PARAMETOR ERROR.\n", className, call);
  return fail(MFDERR_INVALID_PARAMETER);
}

Status SvsObject::enterAttributes(const char* className, const char* call, const uint8_t* list) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..%s..ENTRY.\n", className, call);
  return list ? Status{} : missingList(className, call);
}

Status SvsObject::OpenTraced(const char* className, const char* name, uint16_t type, uint16_t* deviceType) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..OpenObject..ENTRY.\n", className);
  Status rc = OpenDeviceName(name, type, deviceType);
  if (!rc)
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..OpenObject ERROR(%d).\n", className, int(rc.error()));
  return rc;
}

}  // namespace svs
