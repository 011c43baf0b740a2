// The reception service's registry settings and the database folders it stores into.
#include "fax_binder.h"
#include "fax_records.h"
#include "plat/registry.h"
#include "recv_internal.h"
#include "svcore_keys.h"

namespace faxrecv {

std::string modelName(const std::string& deviceKey) {
  plat::RegKey k;
  // A failed open of any kind, not just a missing key, gives the empty name, so callers can't tell
  // the cases apart.
  if (k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + deviceKey) != 0)
    return {};
  std::string m = k.readString("MDL").value_or("");
  // An overlong value is cut, not refused: 300 characters come back as the first 259.
  if (m.size() > 259)
    m.resize(259);
  return m;
}

bool isStartupService() {
  plat::RegKey k;
  return k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0 && k.readDword("ServiceStatus").value_or(0) != 0;
}

uint32_t nowUploading() {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kFaxKey) != 0)
    return 0;
  return k.readDword("NowUploading").value_or(0);
}

int setNowUploading(uint32_t value) {
  plat::RegKey k;
  // The key is created if need be, so the first write works where nowUploading() still found no
  // key.
  if (svcore::createSharedKey(k, kFaxKey) != 0)
    return 0;
  return k.writeDword("NowUploading", value) == 0 ? 1 : 0;
}

plat::Result<Folders> folders() {
  plat::RegKey k;
  if (const auto rc = k.open(plat::HKEY_LOCAL_MACHINE, kDatabaseKey); rc != 0)
    return plat::fail(static_cast<uint32_t>(rc));
  const std::optional<std::string> name = k.readString("FolderName");
  if (!name)
    return plat::fail(2);  // the value is missing
  Folders f;
  // A name of 300 characters is looked up by its first 260.
  std::string root = name->substr(0, 260);
  SV_TRY(plat::fromStatus(SvDb_CheckNameExistance(svfax::kDatabaseTop, root.c_str(), &f.root)));
  // The look-up can succeed and still leave the id 0; without this test the well-known folders
  // would be sought under object 0.
  if (f.root == 0)
    return plat::fail(kErrorNoRoot);
  // Reads f.root by reference, so it may run only once the root is found.
  auto wellKnown = [&](svfax::FaxFolder kind, uint32_t* id) {
    return plat::fromStatus(SvDb_GetWellKnownId(f.root, static_cast<uint32_t>(kind), id));
  };
  SV_TRY(wellKnown(svfax::FaxFolder::ReceivedFaxes, &f.received));
  SV_TRY(wellKnown(svfax::FaxFolder::Outbox, &f.outbox));
  SV_TRY(wellKnown(svfax::FaxFolder::FaxLog, &f.faxLog));
  return f;
}

}  // namespace faxrecv
