// The port request executor: a stand-in for the parallel-port driver that serves its one
// device-control request, port request blocks, against simulated devices on LPT1 to LPT3.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "prbwire.h"
#include "sim/device.h"

namespace sim {

// Results of the request itself, in the driver's terms (the outcome of a served block is in
// the block: its status, error and the entries' byte counts).
enum class IoStatus {
  Success,               // the block was served; read its status
  InvalidDeviceRequest,  // another request code
  FileClosed,            // no handle of the driver is open
  InvalidParameter,      // the input is too short to hold a block header, or lies outside
};

class PortRequestExecutor {
 public:
  static constexpr unsigned kPorts = 3;
  static constexpr size_t kMaxEntries = 6;
  // The port's answer to the capabilities selector: ECP with a FIFO.
  static constexpr uint32_t kPortCapabilities = 1;
  static constexpr char kVersionText[] = "QRVPAR.SYS, Virtual Bi-directional Parallel Port Device, v2.50";

  // A port the machine has, with the device on it (null: nothing attached). Ports that are
  // not set do not exist. Takes effect at the next first handle open.
  void setPort(unsigned index, std::shared_ptr<Device> device);
  Device* device(unsigned index) const;

  // The driver's create and close of a handle.
  void openHandle();
  void closeHandle();

  // The device-control request: `image` is the request image of the block (the block followed
  // by the transfer buffers, see prbwire.h) and `inputLength` the request's input length.
  IoStatus deviceControl(uint32_t code, std::span<uint8_t> image, uint32_t inputLength);

  // For tests: the open count of a port and the version text as service 9 answers it.
  unsigned openCount(unsigned index) const;
  std::string versionText() const;

 private:
  struct Port {
    bool exists = false;
    bool present = false;
    std::shared_ptr<Device> device;
    unsigned openCount = 0;
    bool locked = false;
    bool resetPending = false;
    uint8_t jobCount = 0;
    uint16_t excludedA = 0;
    uint16_t excludedB = 0;
    uint32_t portOptions = 0;
  };
  void init();
  void zeroPort(Port& p);
  uint16_t serve(std::span<uint8_t> header, ::prbwire::RequestView& view, unsigned portIndex);
  uint16_t transfer(Port& p, ::prbwire::RequestView& view, size_t count);

  mutable std::mutex m_mutex;
  std::array<Port, kPorts> m_ports;
  unsigned m_maxPort = 0;
  unsigned m_handles = 0;
  bool m_diagBusy = false;
  bool m_versionMarked = false;  // the "D" that a port initialisation appends
};

}  // namespace sim
