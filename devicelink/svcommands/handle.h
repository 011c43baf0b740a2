// The per-device handle of svcommands.
#pragma once

#include <cstdint>

#include "svlink.h"

struct NexaHandle {
  SvLinkPort* port = nullptr;  // first field: SvLinkOpenPort stores the port object here
  uint16_t deviceNumber = 0;   // QBRI device number, always 0
  uint16_t lastResponse = 0;   // response word of the last execution, 0 when none arrived
  uint8_t senseKey[8] = {};    // last diagnosed sense per unit index
  uint8_t asc[8] = {};
  uint8_t ascq[8] = {};
  bool diagnosing = false;  // set while a failure of this handle is being diagnosed
};
