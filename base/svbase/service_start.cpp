// Starting and stopping the device server.
//
// The service start comes with the service layer (the service control manager stand-in and the
// Windows 9x server window); until then the start reports that the server could not be
// reached and the stop has nothing to stop.
#include "build.h"

extern "C" {

uint16_t SvBaseStartService(void) { return 0; }

void SvBaseStopService(void) {}

}  // extern "C"
