// The object manager's exports and the network directory as the request processor calls them.
#include "processor.h"

namespace svrequests {

const ObjectApi& realObjectApi() {
  static const ObjectApi api{SvsOpenObject, SvsCloseObject, SvsWriteAttribute, SvsReadAttribute,    SvsQueryStatus,
                             SvsWriteData,  SvsReadData,    SvsAbortData,      SvsEventFunc,        SvsInitialize,
                             SvsShutdown,   NosInitialize,  NosShutdown,       NosGetLocalHostName, NosGetServers};
  return api;
}

}  // namespace svrequests
