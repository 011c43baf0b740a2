// SvsSpecial (type 9): the device connection that the device pass opens for every registered
// device; clients cannot open it.
#include "objects.h"
#include "svbase_trace.h"

namespace svs {

namespace {

class SvsSpecial : public SvsObject {
 public:
  // `deviceType` carries the device key's model code in and the device type out.
  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsSpecial..OpenObject..ENTRY.\n");
    // Any failure of the open is answered as 1.
    return OpenDeviceName(name, type, deviceType) ? Status{} : Status{fail(1)};
  }

  Status CloseObject(uint16_t closeFlag) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsSpecial..CloseObject..ENTRY.\n");
    closeJob(closeFlag);
    return {};
  }
};

}  // namespace

std::unique_ptr<SvsObject> makeSpecialObject() { return std::make_unique<SvsSpecial>(); }

}  // namespace svs
