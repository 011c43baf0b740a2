// The common base of the server objects and the walk over an attribute list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "plat/result.h"
#include "svdevapi_status.h"
#include "svobjects.h"

namespace svs {

// A step of a server object: nothing, or the MFDERR_ code that stopped it (svdevapi_status.h).
using mfd::exportStatus;
using mfd::fail;
using mfd::fromCode;
using mfd::Status;

// One record of an attribute list, pointing into the caller's list: the value is filled in place.
struct AttrRecord {
  uint8_t valueType = 0;
  uint16_t id = 0;
  uint8_t* value = nullptr;
  uint16_t length = 0;
};

// Walks `count` records of a list, calling `visit` for each (fields read little-endian, field by
// field); stops at the first non-zero result and returns it; 0 when every record was visited.
// A null list gives 5 (MFDERR_INVALID_PARAMETER). The list's extent was checked by the caller.
Status forEachAttr(uint8_t* list, uint16_t count, const std::function<Status(AttrRecord&)>& visit);

// The base of every server object. Operations the class does not implement answer 22
// (MFDERR_PARAM_NOT_SUPPORTED). Each class releases its resources in CloseObject; the
// destructor only runs after it.
class SvsObject {
 public:
  virtual ~SvsObject() = default;
  SvsObject(const SvsObject&) = delete;
  SvsObject& operator=(const SvsObject&) = delete;

  virtual Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) = 0;
  virtual Status CloseObject(uint16_t closeFlag) = 0;
  virtual Status WriteAttribute(uint16_t count, uint8_t* list);
  virtual Status ReadAttribute(uint16_t count, uint8_t* list);
  virtual Status QueryStatus(uint16_t* jobStatus, uint16_t* jobError);
  virtual Status WriteData(uint16_t length, const uint8_t* data, uint16_t* result, uint32_t flag);
  virtual Status ReadData(uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags);
  virtual Status AbortData();
  virtual Status EventFunc(uint16_t function, uint32_t first, uint32_t second);
  // Whether the object holds a device job that must refuse a suspend or the end of a session:
  // every object but a monitor and a scan object between pages.
  virtual bool jobOpen() const { return true; }

  MfdDevice* job() const { return m_job; }
  uint16_t lastDeviceStatus() const { return m_lastDeviceStatus; }
  const char* modelName() const { return m_modelName.data(); }

 protected:
  SvsObject() = default;

  // The common open path: finds the registered device the name designates (a port name for
  // names beginning "LPT" or "USB", else a model name; the registered string a prefix of the
  // name) and opens a device API job of `type` on its port. `deviceType` carries the model code
  // in for type 9 and the device type out.
  Status OpenDeviceName(const char* name, uint16_t type, uint16_t* deviceType);

  // OpenDeviceName between the class's trace lines "<class>..OpenObject..ENTRY.\n" and, on
  // failure, "<class>..OpenObject ERROR(%d).\n"; its status.
  Status OpenTraced(const char* className, const char* name, uint16_t type, uint16_t* deviceType);
  // A call handed no attribute list: its trace line "<class>..<call>..PARAMETOR ERROR.\n" and 5
  // (MFDERR_INVALID_PARAMETER).
  static Status missingList(const char* className, const char* call);
  // The traced entry of an attribute call: "<class>..<call>..ENTRY.\n", then missingList() for
  // a null list.
  static Status enterAttributes(const char* className, const char* call, const uint8_t* list);
  // Closes the job with the flag (its result becomes the last device status) and forgets it.
  void closeJob(uint16_t closeFlag) {
    m_lastDeviceStatus = MfdCloseDev(m_job, closeFlag);
    m_job = nullptr;
  }

  // EventFunc of the classes that pass it on to their job.
  Status forwardEventFunc(uint16_t function, uint32_t first, uint32_t second) {
    return fromCode(MfdEventFunc(m_job, function, first, second));
  }

  MfdDevice* m_job = nullptr;
  uint16_t m_lastDeviceStatus = 0;
  std::array<char, 128> m_modelName{};
};

}  // namespace svs
