// The parallel port: port request blocks to the kernel driver qrvpar, bracketed by the driver's
// own port open and close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery.h"
#include "driver.h"
#include "port.h"

class SvLinkParallelPort : public SvLinkPort {
 public:
  SvLinkParallelPort();
  ~SvLinkParallelPort() override;

  uint16_t OpenPort(const char* name, uint32_t reserved, uint16_t* deviceType, char* modelName,
                    int32_t* created) override;
  uint16_t ClosePort() override;
  uint16_t GetDeviceId(void* buffer, uint32_t size, uint32_t* length) override;
  uint16_t DeviceReset() override;
  uint16_t ServiceRequest(uint16_t service, uint16_t kind, uint16_t options, void* buffer, uint32_t length,
                          uint32_t reserved) override;
  uint16_t PRBRequest(PRB* prb, uint32_t reserved) override;
  // Events are not reported on this port kind (base answers 15).

  uint16_t deviceType() const { return m_DeviceType; }
  uint16_t delayMs() const { return m_delayMs; }

 private:
  enum class Family { Nt5, Nt, Win9x, Unknown };

  // The driver's device name and request code for the system family; false for no known family.
  bool driverFor(const char** name, uint32_t* code) const;
  uint16_t portIndex() const;
  // Driver open (service 19) and close (service 1) around every operation.
  void openService();
  void closeService();
  // One submission of a PRB to the driver: port index, option 0008h, the pause, the request.
  uint16_t submit(PRB& prb);
  void writePortMode(uint32_t mask) const;
  void readDelayTime();

  std::unique_ptr<svl::DriverDevice> m_driver;
  std::string m_modelName;
  std::string m_portName;
  uint16_t m_DeviceType = 0;
  Family m_family = Family::Unknown;
  uint16_t m_delayMs = 0;
  std::vector<svl::SupportedDeviceEntry> m_supported;
};
