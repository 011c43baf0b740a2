// What the two USB port kinds share: the supported-device table, the delay of a model, the
// carrying of a block's entries and the request entry points of their port object.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "discovery.h"
#include "port.h"
#include "svbase_trace.h"
#include "svlink.h"

namespace svl::usb {

// "DelayTime" of the model key under "SOFTWARE\Tarvex\Sorvana4\Devices", at most 100 ms; 0 when
// the key cannot be opened or the value is missing.
uint16_t readDelayTime(const std::string& modelKey);

// Whether a model named by the caller is among the devices that discovery lists for the flags.
// False also when discovery fails.
bool modelConnected(const char* modelName, uint32_t flags);

// The sum of the write entries' lengths: what the gather buffer must hold.
uint64_t gatheredLength(const PRB& prb);

// Carries a block's entries in order. Write entries are gathered into `gather` and count as done;
// at each read entry, `exchange(bytes, entry)` sends what was gathered since the previous read
// and takes the reply into the entry. An entry of no known kind yields `unknownKind`. The result
// is that of the last entry that is not a write.
template <typename Exchange>
uint16_t carryEntries(PRB& prb, std::vector<uint8_t>& gather, uint16_t unknownKind, Exchange exchange) {
  uint16_t result = svlink::kOk;
  for (size_t i = 0; i < prb.transfers.size(); ++i) {
    prb.current = static_cast<uint16_t>(i);
    PrbTransfer& t = prb.transfers[i];
    if (t.kind == prbwire::kind::kWrite) {
      if (t.length && t.buffer)
        gather.insert(gather.end(), t.buffer, t.buffer + t.length);
      t.bytesDone = t.length;
      continue;
    }
    if (t.kind != prbwire::kind::kRead) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "PRBT_CMD_NOT_SPECIFIED\n");
      result = unknownKind;
      continue;
    }
    result = exchange(std::span<const uint8_t>(gather), t);
    gather.clear();
  }
  return result;
}

// The port object both kinds build on. A bare service request travels as a block of one transfer
// over the caller's buffer, and a block is marked done once its transfers went through; the kinds
// differ in the services they serve and in how they carry a block to the device.
class UsbPortBase : public SvLinkPort {
 public:
  uint16_t ServiceRequest(uint16_t service, uint16_t kind, uint16_t options, void* buffer, uint32_t length,
                          uint32_t reserved) override;
  uint16_t PRBRequest(PRB* prb, uint32_t reserved) override;

 protected:
  // Whether ServiceRequest serves the service; any other is refused with kServiceNotSupported.
  virtual bool servesService(uint16_t service) const = 0;
  // Carries the block's transfers to the device; a transport result.
  virtual uint16_t transfer(PRB& prb) = 0;
};

}  // namespace svl::usb
