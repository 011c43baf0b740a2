// The job classes of this library's core (device connect and monitor), the job kinds, and the
// 14 Mfd exports.
#include <cstring>

#include "devapi.h"
#include "event.h"
#include "mfl.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/process_state.h"

namespace mfd {

// Never destroyed: a thread of a connection that the stop left open (or one still ending) may
// reach the tables while the process exits.
State& state() { return plat::processState<State>(); }

namespace {

EventObject* portEventObject(const std::string& portName) {
  RegistrationTable* t = state().table(Table::Event);
  MfdRegistrationEntry* e = t ? t->find(portName.c_str()) : nullptr;
  return e ? static_cast<EventObject*>(e->object.get()) : nullptr;
}

}  // namespace

Status hookOnPort(const std::string& portName, HookKind kind, uint16_t operation, uint32_t value, uint32_t context) {
  if (operation == 1 && value == 0)
    return fail(MFDERR_INVALID_PARAMETER);
  // The tables change under the library's lock (job open and close); the look-up takes it too.
  std::lock_guard g(state().lock);
  EventObject* events = portEventObject(portName);
  return events ? events->hook(kind, operation, value, context) : Status{};
}

namespace {

// MfdSpecial: the device connect job, which opens and owns the port's device connection.
class MfdSpecial : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRACE(kModule, 1, "[ [ [ [ [ [ [ [ [ [ Sorvana Device Connect ] ] ] ] ] ] ] ] ]\n");
    if (Status rc = openConnection(portName, deviceType ? *deviceType : 0, modelName, aux); !rc) {
      SV_TRACE(kModule, 1, "Sorvana Device Connect failed with EERROR.\n");
      return rc;
    }
    if (deviceType)
      *deviceType = m_deviceType;
    if (hasFax(m_deviceType)) {
      setActivityBits(0x1000, true);
      (void)retrieveSettings();  // a device that does not answer keeps the defaults
      setActivityBits(0x1000, false);
    }
    m_connectDone = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    m_connectThread = plat::createThread([this] { return connectThread(); });
    if (!m_connectThread) {
      SV_TRACE(kModule, 1, "ThreadCreate failed!.\n");
      m_connectDone.close();
      // The job is destroyed on this result: the connection, whose threads use the job, is
      // closed with it.
      (void)closeConnection(0);
      return fail(MFDERR_INTERNAL_FAULT);
    }
    return {};
  }

  Status close(uint32_t reason) override {
    if (m_connectThread) {
      // The thread's queue waits end on the closing flag, so it finishes its current command and
      // is joined before the connection it uses goes.
      m_closing = 1;
      SV_TRACE(kModule, 2, "MfdSpecial..WaitForSingleObject...\n");
      (void)plat::waitForSingleObject(m_connectThread, plat::kInfinite);
      SV_TRACE(kModule, 2, "MfdSpecial..WaitForSingleObject...Break.\n");
      m_connectThread.close();
    }
    m_connectDone.close();
    Status rc = closeConnection(reason);
    SV_TRACE(kModule, 1, "[ [ [ [ [ [ [ [ [ [ Sorvana Device Disconnect ] ] ] ] ] ] ] ] ]\n");
    return rc;
  }

  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    return hookOnPort(m_portName, HookKind::Monitor, operation, value, context);
  }

 private:
  uint32_t connectThread() {
    if (!closing()) {
      closeSettingsQueues();   // left open by an earlier connection
      (void)setDeviceClock();  // a device without a clock command keeps its own time
    }
    (void)plat::setEvent(m_connectDone);
    return 0;
  }

  plat::Handle m_connectThread;
  plat::Handle m_connectDone;
};

// MfdMon: reads any attribute of the port's record.
class MfdMon : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRACE(kModule, 1, "************** MonitorOpen *************\n");
    setPortName(portName);
    if (!attachAttrAndWrp())
      return fail(MFDERR_OUT_OF_MEMORY);
    const AttrRecord* a = attr();
    const uint16_t type = a->getU16(SVAID_DEVICE_TYPE);
    const uint16_t flags = a->getU16(SVAID_DEVICE_FLAGS);
    char model[128] = {};
    (void)a->get(SVAID_MODEL_NAME, {reinterpret_cast<uint8_t*>(model), sizeof model - 1});  // the id is in every record
    m_deviceType = type;
    m_deviceFlags = flags;
    m_modelName = model;
    if (deviceType)
      *deviceType = type;
    if (modelName)
      std::memcpy(modelName, model, sizeof model);
    if (aux)
      *reinterpret_cast<uint32_t*>(aux) = 0;
    if (plat::startsWithNoCase(m_portName, "LPT") && ((flags & 1) || type == 0)) {
      releaseWrpAndAttr();
      return fail(MFDERR_NO_DEVICE);
    }
    SV_TRACE(kModule, 1, "- PortName=%s, DeviceType=%d, ModelName=%s.\n", m_portName.c_str(), int(type), model);
    return {};
  }

  Status close(uint32_t) override {
    releaseWrpAndAttr();
    SV_TRACE(kModule, 1, "************** MonitorClose **************\n");
    return {};
  }

  Status QueryDevCap(uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    if (!buffer && length)
      return fail(MFDERR_INVALID_PARAMETER);
    const uint16_t width = AttrRecord::width(id);
    const uint16_t n = width < length ? width : length;
    Status rc = readAttr(id, {static_cast<uint8_t*>(buffer), n});
    if (returned)
      *returned = rc ? n : 0;
    return rc;
  }

  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    SV_TRACE(kModule, 2, "MfdMon::EventFunc...ENTRY\n");
    Status rc = hookOnPort(m_portName, HookKind::Monitor, operation, value, context);
    SV_TRACE(kModule, 2, "MfdMon::EventFunc...RETURN\n");
    return rc;
  }
};

}  // namespace

std::unique_ptr<MfdDevice> makeJob(uint32_t type) {
  switch (type) {
    case MFD_JOB_PRINT:
      return makePrintJob();
    case MFD_JOB_SCAN:
      return makeScanJob();
    case MFD_JOB_FAX_TX:
      return makeFaxTxJob();
    case MFD_JOB_FAX_RX:
      return makeFaxRxJob();
    case MFD_JOB_FAX_LOG:
      return makeFaxLogJob();
    case MFD_JOB_MANAGEMENT:
      return makeManagementJob();
    case MFD_JOB_MONITOR:
      return std::make_unique<MfdMon>();
    case MFD_JOB_DEVICE_CONNECT:
      return std::make_unique<MfdSpecial>();
  }
  return nullptr;
}

}  // namespace mfd

// ---------------------------------------------------------------------------------------------
// The exports.

namespace {

constexpr const char* kTableNames[] = {"MfdMflTbl", "MfdRmdTbl", "MfdAttrTbl", "MfdWrpTbl", "MfdEventTbl"};

// The one status map of the library: a job's step result becomes the export's MFD code here.
template <class F>
uint16_t guarded(F&& body) {
  return plat::guardExport(MFDERR_INTERNAL_FAULT, MFDERR_OUT_OF_MEMORY, [&] { return mfd::exportStatus(body()); });
}

}  // namespace

extern "C" {

uint16_t MfdInitialize() {
  return guarded([] {
    mfd::State& s = mfd::state();
    std::lock_guard g(s.lock);
    for (int i = 0; i < 5; ++i)
      if (!s.tables[i])
        s.tables[i] = std::make_unique<mfd::RegistrationTable>(kTableNames[i]);
    return NexaInitialize();
  });
}

uint16_t MfdShutdown() {
  return guarded([] {
    mfd::State& s = mfd::state();
    {
      std::lock_guard g(s.lock);
      // The event objects go first: their threads use the other objects of the port until they
      // are joined.
      for (mfd::Table t : {mfd::Table::Event, mfd::Table::Mfl, mfd::Table::Rmd, mfd::Table::Attr, mfd::Table::Wrp})
        if (mfd::RegistrationTable* table = s.table(t))
          (void)table->releaseAll();  // always 0 for tables emptied one entry at a time
      for (auto& t : s.tables)
        t.reset();
    }
    return NexaShutdown();
  });
}

uint16_t MfdOpenDev(const char* portName, uint32_t type, MfdDevice** job, uint16_t* deviceType, char* modelName,
                    uintptr_t aux) {
  if (!portName || !job)
    return MFDERR_INVALID_PARAMETER;
  return guarded([&]() -> uint16_t {
    mfd::State& s = mfd::state();
    std::lock_guard g(s.lock);
    std::unique_ptr<MfdDevice> object = mfd::makeJob(type & 0xFFFF);
    if (!object)
      return MFDERR_INVALID_PARAMETER;
    if (mfd::Status rc = object->open(portName, deviceType, modelName, aux, type); !rc)
      return mfd::exportStatus(rc);
    *job = object.release();
    return MFD_OK;
  });
}

uint16_t MfdCloseDev(MfdDevice* job, uint32_t reason) {
  return guarded([&] {
    mfd::State& s = mfd::state();
    std::lock_guard g(s.lock);
    std::unique_ptr<MfdDevice> object(job);
    if (object)
      (void)object->close(reason);  // the close's own result is not passed on
    return MFD_OK;
  });
}

uint16_t MfdQueryDevCap(MfdDevice* job, uint16_t id, void* buffer, uint16_t length, uint16_t* returned) {
  return guarded([&] { return job->QueryDevCap(id, buffer, length, returned); });
}
uint16_t MfdSetDevCap(MfdDevice* job, uint16_t id, const void* buffer, uint16_t length) {
  return guarded([&] { return job->SetDevCap(id, buffer, length); });
}
uint16_t MfdQueryStatus(MfdDevice* job, uint16_t statusId, void* buffer, uint16_t length, uint16_t* returned) {
  return guarded([&] { return job->QueryStatus(statusId, buffer, length, returned); });
}
uint16_t MfdSetParam(MfdDevice* job, uint16_t id, const void* value, uint32_t length) {
  return guarded([&] { return job->SetParam(id, value, length); });
}
uint16_t MfdGetParam(MfdDevice* job, uint16_t id, void* buffer, uint32_t length) {
  return guarded([&] { return job->GetParam(id, buffer, length); });
}
uint16_t MfdStartPage(MfdDevice* job) {
  return guarded([&] { return job->StartPage(); });
}
uint16_t MfdEndPage(MfdDevice* job) {
  return guarded([&] { return job->EndPage(); });
}
uint16_t MfdTransferData(MfdDevice* job, SvBaseZCBuffer* ring) {
  return guarded([&] { return job->TransferData(ring); });
}
uint16_t MfdAbortJob(MfdDevice* job) {
  return guarded([&] { return job->AbortJob(); });
}
uint16_t MfdEventFunc(MfdDevice* job, uint16_t operation, uint32_t value, uint32_t context) {
  return guarded([&] { return job->EventFunc(operation, value, context); });
}

}  // extern "C"
