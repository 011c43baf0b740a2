// Handlers that one unit lends another: the image-data commands take the unit from their
// caller and go to the scanner, the printer or the store by it.
#pragma once

#include "sim/device.h"

namespace sim {

Outcome scannerImageData(Device& d, const Command& c);
Outcome scannerStop(Device& d, const Command& c);
Outcome printerImageData(Device& d, const Command& c);
Outcome faxImageData(Device& d, const Command& c);
Outcome faxStop(Device& d, const Command& c);

}  // namespace sim
