// The settings operations the management job runs, and the seam through which a test puts a
// recording stand-in in their place.
#pragma once

#include <cstdint>

#include "devapi.h"

namespace mfd {

// The port's settings object as the management job uses it; by default the device object's
// settings forwarders of the job.
class SettingsCommands {
 public:
  virtual ~SettingsCommands() = default;
  virtual uint16_t readItem(MfdDevice& job, uint16_t id, void* buffer, uint16_t length, uint16_t* returned) = 0;
  virtual uint16_t writeItem(MfdDevice& job, uint16_t id, const void* buffer, uint16_t length) = 0;
  virtual uint16_t retrieveSettings(MfdDevice& job) = 0;
  virtual uint16_t commitSettings(MfdDevice& job) = 0;
  virtual uint16_t speedDialBegin(MfdDevice& job) = 0;
  virtual uint16_t speedDialSend(MfdDevice& job) = 0;
  virtual uint16_t speedDialEnd(MfdDevice& job) = 0;
  virtual uint16_t setClock(MfdDevice& job) = 0;
};

// Test seam: the operations every management job runs from now on; null restores the settings
// forwarders. The caller keeps the object alive while jobs use it.
void setManagementSettingsForTesting(SettingsCommands* commands);

}  // namespace mfd
