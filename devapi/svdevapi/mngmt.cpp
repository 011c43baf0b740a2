// MfdMngmt: the management job, which moves the device's settings between the device and a
// client through the port's settings command object: retrieve all settings and read items, or
// write items and commit them and the speed dials; it also sets the device's clock.
#include "devapi.h"

namespace mfd {

namespace {

// Device activity bits (1033) while the job runs an operation.
constexpr uint32_t kActivityWrite = 0x80;
constexpr uint32_t kActivityRetrieve = 0x1000;

class MfdMngmt : public MfdDevice {
 public:
  uint16_t open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    if (const uint16_t rc = attachToPort(portName, deviceType, modelName, aux); rc != MFD_OK)
      return rc;
    attachSettings();
    return MFD_OK;
  }

  uint16_t close(uint32_t) override {
    // The last release of the port's settings object applies the PC-off receive mode.
    releaseEntry(Table::Rmd, m_rmdEntry);
    releaseWrpAndAttr();
    return MFD_OK;
  }

  uint16_t QueryDevCap(uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    SettingsCommands* s = settings();
    return s ? s->readItem(*this, id, buffer, length, returned) : MFD_OK;
  }

  // Only into the settings object: nothing reaches the device before SetParam 512 or 513.
  uint16_t SetDevCap(uint16_t id, const void* buffer, uint16_t length) override {
    SettingsCommands* s = settings();
    return s ? s->writeItem(*this, id, buffer, length) : MFD_OK;
  }

  uint16_t SetParam(uint16_t id, const void*, uint32_t) override {
    setActivityBits(kActivityWrite, true);
    const uint16_t rc = runWrite(id);
    setActivityBits(kActivityWrite, false);
    return rc;
  }

  // Whatever the id, the settings are read from the device into the settings object.
  uint16_t GetParam(uint16_t, void*, uint32_t) override {
    setActivityBits(kActivityRetrieve, true);
    SettingsCommands* s = settings();
    const uint16_t rc = s ? s->retrieveSettings(*this) : MFD_OK;
    setActivityBits(kActivityRetrieve, false);
    return rc;
  }

 private:
  // The port's settings object made by the device connect, one more use of it; without one the
  // settings operations answer 0.
  void attachSettings() {
    RegistrationTable* t = state().table(Table::Rmd);
    m_rmdEntry = t ? t->registerObject(m_portName.c_str(), [] { return std::unique_ptr<PortObject>(); }) : nullptr;
  }

  SettingsCommands* settings() const {
    return m_rmdEntry ? dynamic_cast<SettingsCommands*>(m_rmdEntry->object.get()) : nullptr;
  }

  uint16_t runWrite(uint16_t id) {
    SettingsCommands* s = settings();
    switch (id) {
      case SVARMID_MNGMT_SET_TIME:
        return s ? s->setClock(*this) : MFD_OK;
      case SVARMID_MNGMT_COMMIT_SETTINGS:
        return s ? s->commitSettings(*this) : MFD_OK;
      case SVARMID_MNGMT_SPEED_DIAL: {
        if (!s)
          return MFD_OK;
        if (const uint16_t rc = s->speedDialBegin(*this); rc != MFD_OK)
          return rc;
        // The exchange ends (the settings queues close) also after a failed send.
        const uint16_t sent = s->speedDialSend(*this);
        const uint16_t ended = s->speedDialEnd(*this);
        return sent != MFD_OK ? sent : ended;
      }
    }
    return MFDERR_PARAM_NOT_RECOGNIZED;
  }
};

}  // namespace

std::unique_ptr<MfdDevice> makeManagementJob() { return std::make_unique<MfdMngmt>(); }

}  // namespace mfd
