// Stand-ins for the job objects' factories until their classes join the library: an open of
// these types answers 6.
#include "objects.h"

namespace svs {

std::unique_ptr<SvsObject> makePrintObject() { return nullptr; }
std::unique_ptr<SvsObject> makeScanObject() { return nullptr; }
std::unique_ptr<SvsObject> makeFaxTxObject() { return nullptr; }
std::unique_ptr<SvsObject> makeFaxRxObject() { return nullptr; }

}  // namespace svs
