// The still-image service's entry in the service database.
#include <string>

#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sti_service.h"

namespace plat::sti {

namespace {

// The last part must stay equal to kServiceName, the name under which the program registers its
// control handler.
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\StiSvc";

}  // namespace

bool installStillImageService() {
  RegKey key;
  // An existing key is enough to count as installed; its values are neither compared nor
  // rewritten, so settings changed by an administrator stay.
  if (key.open(HKEY_LOCAL_MACHINE, kServiceKey) == 0)
    return true;
  if (key.create(HKEY_LOCAL_MACHINE, kServiceKey) != 0)
    return false;
  namespace a = access;
  // Interactive users get no right to stop the service.
  const AccessList list{{kTrusteeSystem, a::kServiceAllAccess},
                        {kTrusteeAdministrators, a::kServiceAllAccess},
                        {kTrusteeInteractive, a::kServiceStart | a::kServiceQueryStatus | a::kServiceQueryConfig |
                                                  a::kServiceInterrogate | a::kReadControl}};
  RegKey security;
  // The writes run from left to right and end at the first failure. The access list goes in as
  // text, in a subkey of its own.
  return key.writeDword("Type", svc::kTypeOwnProcess) == 0 && key.writeDword("Start", svc::kStartDemand) == 0 &&
         key.writeDword("ErrorControl", svc::kErrorNormal) == 0 &&
         key.writeString("ImagePath", kServiceProgram, reg::kExpandSz) == 0 &&
         key.writeString("DisplayName", "Still Image Service") == 0 &&
         security.create(HKEY_LOCAL_MACHINE, std::string(kServiceKey) + "\\Security") == 0 &&
         security.writeString("Security", list.toText()) == 0;
}

}  // namespace plat::sti
