// SvsFaxLog (type 8): attribute reads and writes passed to the device API's fax log job; no
// data path. A failing record ends the walk and the reply still says success: the records after
// it keep what the client sent.
#include "objects.h"
#include "svbase_trace.h"

namespace svs {

namespace {

class SvsFaxLog : public SvsObject {
 public:
  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    return OpenTraced("SvsFaxLog", name, type, deviceType);
  }

  Status CloseObject(uint16_t closeFlag) override {
    closeJob(closeFlag);
    return {};
  }

  // The record's own length goes to the job, so that it never reads or writes past the value.
  Status WriteAttribute(uint16_t count, uint8_t* list) override {
    if (!list)
      return missingList("SvsFaxLog", "WriteAttribute");
    // A failing record only ends the walk.
    (void)forEachAttr(list, count,
                      [this](AttrRecord& r) { return fromCode(MfdSetParam(m_job, r.id, r.value, r.length)); });
    return {};
  }

  Status ReadAttribute(uint16_t count, uint8_t* list) override {
    if (!list)
      return fail(MFDERR_INVALID_PARAMETER);
    (void)forEachAttr(list, count,
                      [this](AttrRecord& r) { return fromCode(MfdGetParam(m_job, r.id, r.value, r.length)); });
    return {};
  }
};

}  // namespace

std::unique_ptr<SvsObject> makeFaxLogObject() { return std::make_unique<SvsFaxLog>(); }

}  // namespace svs
