// MfdMngmt: the management job, which moves the device's settings between the device and a
// client through the port's settings object: retrieve all settings and read items, or write
// items and commit them and the speed dials; it also sets the device's clock.
#include "mngmt.h"

#include <atomic>

#include "params.h"

namespace mfd {

namespace {

// Device activity bits (1033) while the job runs an operation.
constexpr uint32_t kActivityWrite = 0x80;
constexpr uint32_t kActivityRetrieve = 0x1000;

// The settings forwarders of the job.
class PortSettings : public SettingsCommands {
 public:
  uint16_t readItem(MfdDevice& job, uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    return exportStatus(job.readSettingItem(id, buffer, length, returned));
  }
  uint16_t writeItem(MfdDevice& job, uint16_t id, const void* buffer, uint16_t length) override {
    return exportStatus(job.writeSettingItem(id, buffer, length));
  }
  uint16_t retrieveSettings(MfdDevice& job) override { return exportStatus(job.retrieveSettings()); }
  uint16_t commitSettings(MfdDevice& job) override { return exportStatus(job.commitSettings()); }
  uint16_t speedDialBegin(MfdDevice& job) override { return exportStatus(job.speedDialBegin()); }
  uint16_t speedDialSend(MfdDevice& job) override { return exportStatus(job.speedDialSend()); }
  uint16_t speedDialEnd(MfdDevice& job) override { return exportStatus(job.speedDialEnd()); }
  uint16_t setClock(MfdDevice& job) override { return exportStatus(job.setDeviceClock()); }
};

std::atomic<SettingsCommands*> g_testCommands{nullptr};

SettingsCommands& commands() {
  static PortSettings port;
  SettingsCommands* test = g_testCommands.load();
  return test ? *test : port;
}

class MfdMngmt : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRY(attachToPort(portName, deviceType, modelName, aux));
    if (Status rc = attachRmd(); !rc) {
      releaseWrpAndAttr();
      return rc;
    }
    return {};
  }

  Status close(uint32_t) override {
    releaseRmd();  // the port's last release applies the PC-off receive mode
    releaseWrpAndAttr();
    return {};
  }

  Status QueryDevCap(uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    return fromCode(commands().readItem(*this, id, buffer, length, returned));
  }

  // Only into the settings object: nothing reaches the device before SetParam 512 or 513.
  Status SetDevCap(uint16_t id, const void* buffer, uint16_t length) override {
    return fromCode(commands().writeItem(*this, id, buffer, length));
  }

  Status SetParam(uint16_t id, const void*, uint32_t) override {
    setActivityBits(kActivityWrite, true);
    Status rc = runWrite(id);
    setActivityBits(kActivityWrite, false);
    return rc;
  }

  // Whatever the id, the settings are read from the device into the settings object.
  Status GetParam(uint16_t, void*, uint32_t) override {
    setActivityBits(kActivityRetrieve, true);
    Status rc = fromCode(commands().retrieveSettings(*this));
    setActivityBits(kActivityRetrieve, false);
    return rc;
  }

 private:
  // SetParam's table: the id names the exchange with the device that the job runs.
  struct Write {
    uint16_t id;
    Status (*run)(MfdDevice&, SettingsCommands&);
  };
  static constexpr Write kWrites[] = {
      {SVARMID_MNGMT_SET_TIME, [](MfdDevice& j, SettingsCommands& s) { return fromCode(s.setClock(j)); }},
      {SVARMID_MNGMT_COMMIT_SETTINGS, [](MfdDevice& j, SettingsCommands& s) { return fromCode(s.commitSettings(j)); }},
      {SVARMID_MNGMT_SPEED_DIAL,
       [](MfdDevice& j, SettingsCommands& s) -> Status {
         SV_TRY(fromCode(s.speedDialBegin(j)));
         // The exchange ends (the settings queues close) also after a failed send.
         const uint16_t sent = s.speedDialSend(j);
         const uint16_t ended = s.speedDialEnd(j);
         return fromCode(sent != MFD_OK ? sent : ended);
       }},
  };

  Status runWrite(uint16_t id) {
    const Write* w = findRow<Write>(kWrites, id);
    if (!w)
      return fail(MFDERR_PARAM_NOT_RECOGNIZED);
    return w->run(*this, commands());
  }
};

}  // namespace

void setManagementSettingsForTesting(SettingsCommands* c) { g_testCommands = c; }

std::unique_ptr<MfdDevice> makeManagementJob() { return std::make_unique<MfdMngmt>(); }

}  // namespace mfd
