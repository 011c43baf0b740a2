// MfdMngmt: the management job, which moves the device's settings between the device and a
// client through the port's settings object: retrieve all settings and read items, or write
// items and commit them and the speed dials; it also sets the device's clock.
#include "mngmt.h"

#include <atomic>

namespace mfd {

namespace {

// Device activity bits (1033) while the job runs an operation.
constexpr uint32_t kActivityWrite = 0x80;
constexpr uint32_t kActivityRetrieve = 0x1000;

// The settings forwarders of the job.
class PortSettings : public SettingsCommands {
 public:
  uint16_t readItem(MfdDevice& job, uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    return job.readSettingItem(id, buffer, length, returned);
  }
  uint16_t writeItem(MfdDevice& job, uint16_t id, const void* buffer, uint16_t length) override {
    return job.writeSettingItem(id, buffer, length);
  }
  uint16_t retrieveSettings(MfdDevice& job) override { return job.retrieveSettings(); }
  uint16_t commitSettings(MfdDevice& job) override { return job.commitSettings(); }
  uint16_t speedDialBegin(MfdDevice& job) override { return job.speedDialBegin(); }
  uint16_t speedDialSend(MfdDevice& job) override { return job.speedDialSend(); }
  uint16_t speedDialEnd(MfdDevice& job) override { return job.speedDialEnd(); }
  uint16_t setClock(MfdDevice& job) override { return job.setDeviceClock(); }
};

std::atomic<SettingsCommands*> g_testCommands{nullptr};

SettingsCommands& commands() {
  static PortSettings port;
  SettingsCommands* test = g_testCommands.load();
  return test ? *test : port;
}

class MfdMngmt : public MfdDevice {
 public:
  uint16_t open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    if (const uint16_t rc = attachToPort(portName, deviceType, modelName, aux); rc != MFD_OK)
      return rc;
    if (const uint16_t rc = attachRmd(); rc != MFD_OK) {
      releaseWrpAndAttr();
      return rc;
    }
    return MFD_OK;
  }

  uint16_t close(uint32_t) override {
    releaseRmd();  // the port's last release applies the PC-off receive mode
    releaseWrpAndAttr();
    return MFD_OK;
  }

  uint16_t QueryDevCap(uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    return commands().readItem(*this, id, buffer, length, returned);
  }

  // Only into the settings object: nothing reaches the device before SetParam 512 or 513.
  uint16_t SetDevCap(uint16_t id, const void* buffer, uint16_t length) override {
    return commands().writeItem(*this, id, buffer, length);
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
    const uint16_t rc = commands().retrieveSettings(*this);
    setActivityBits(kActivityRetrieve, false);
    return rc;
  }

 private:
  uint16_t runWrite(uint16_t id) {
    SettingsCommands& s = commands();
    switch (id) {
      case SVARMID_MNGMT_SET_TIME:
        return s.setClock(*this);
      case SVARMID_MNGMT_COMMIT_SETTINGS:
        return s.commitSettings(*this);
      case SVARMID_MNGMT_SPEED_DIAL: {
        if (const uint16_t rc = s.speedDialBegin(*this); rc != MFD_OK)
          return rc;
        // The exchange ends (the settings queues close) also after a failed send.
        const uint16_t sent = s.speedDialSend(*this);
        const uint16_t ended = s.speedDialEnd(*this);
        return sent != MFD_OK ? sent : ended;
      }
    }
    return MFDERR_PARAM_NOT_RECOGNIZED;
  }
};

}  // namespace

void setManagementSettingsForTesting(SettingsCommands* c) { g_testCommands = c; }

std::unique_ptr<MfdDevice> makeManagementJob() { return std::make_unique<MfdMngmt>(); }

}  // namespace mfd
