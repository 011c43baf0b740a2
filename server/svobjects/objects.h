// The server object classes, created by type through these factories (the classes themselves
// stay inside their files).
#pragma once

#include <memory>

#include "object.h"

namespace svs {

std::unique_ptr<SvsObject> makePrintObject();    // types 1 and 2
std::unique_ptr<SvsObject> makeScanObject();     // 3
std::unique_ptr<SvsObject> makeFaxTxObject();    // 4
std::unique_ptr<SvsObject> makeFaxRxObject();    // 5
std::unique_ptr<SvsObject> makeMngmtObject();    // 6
std::unique_ptr<SvsObject> makeMonitorObject();  // 7
std::unique_ptr<SvsObject> makeFaxLogObject();   // 8
std::unique_ptr<SvsObject> makeSpecialObject();  // 9, the device connection

}  // namespace svs
