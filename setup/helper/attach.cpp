// Load and unload of the library: the mutex that marks the first setup process, held from load
// to unload. Loading never fails on its account.
#include "helper_internal.h"
#include "plat/sync.h"

namespace svsetup {
namespace {

struct InstallerMutex {
  plat::Handle handle;
  InstallerMutex() {
    plat::Handle h = plat::createMutex(plat::InitialOwner::No, "Sorvana4 InstallShield Installer");
    if (h && plat::waitForSingleObject(h, 0) == plat::wait::kObject0)
      handle = std::move(h);
    else
      debugLine("Svsetuphelp: Sorvana4 Installer already running!!!");
  }
  ~InstallerMutex() {
    if (handle) {
      plat::releaseMutex(handle);
      debugLine("Svsetuphelp: Release Mutex");
    }
  }
  InstallerMutex(const InstallerMutex&) = delete;
  InstallerMutex& operator=(const InstallerMutex&) = delete;
};

InstallerMutex g_mutex;

}  // namespace
}  // namespace svsetup
