// SvsMon (type 7): reads device parameters from the device API's monitor job and registers
// event notifications with it. It holds no device job that would refuse a suspend.
#include "objects.h"
#include "svbase_trace.h"

namespace svs {

namespace {

class SvsMon : public SvsObject {
 public:
  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    return OpenTraced("SvsMon", name, type, deviceType);
  }

  Status CloseObject(uint16_t closeFlag) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMon..CloseObject..ENTRY.\n");
    closeJob(closeFlag);
    return {};
  }

  Status ReadAttribute(uint16_t count, uint8_t* list) override {
    SV_TRY(enterAttributes("SvsMon", "ReadAttribute", list));
    return forEachAttr(list, count, [this](AttrRecord& r) {
      uint16_t delivered = 0;
      m_lastDeviceStatus = MfdQueryDevCap(m_job, r.id, r.value, r.length, &delivered);
      return fromCode(m_lastDeviceStatus);
    });
  }

  Status EventFunc(uint16_t function, uint32_t first, uint32_t second) override {
    return forwardEventFunc(function, first, second);
  }

  bool jobOpen() const override { return false; }
};

}  // namespace

std::unique_ptr<SvsObject> makeMonitorObject() { return std::make_unique<SvsMon>(); }

}  // namespace svs
