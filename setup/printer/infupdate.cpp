// The exports of svprnsetup2k beside the install: the INF copies on the disk freed of the vendor
// setup entry, and the driver removal the helper library asks for.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "prnsetup_internal.h"
#include "svprnsetup.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVendorSetup = "vendorsetup=svvendorsetup.dll";

fs::path infFolder() { return plat::Machine::current().pathFromWindows("C:\\WINDOWS\\inf"); }

// Copies a UTF-16LE INF with ";" put in front of each vendor setup entry; whether one was.
bool commentOutVendorSetup(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  bool changed = false;
  std::vector<uint8_t> held;
  size_t matched = 0;
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    const uint8_t low = in[i];
    if (low != uint8_t(kVendorSetup[matched])) {
      out.insert(out.end(), held.begin(), held.end());
      held.clear();
      matched = 0;
      if (low != uint8_t(kVendorSetup[0])) {
        out.push_back(in[i]);
        out.push_back(in[i + 1]);
        continue;
      }
    }
    held.push_back(in[i]);
    held.push_back(in[i + 1]);
    if (++matched == kVendorSetup.size()) {
      out.push_back(';');
      out.push_back(0);
      out.insert(out.end(), held.begin(), held.end());
      held.clear();
      matched = 0;
      changed = true;
    }
  }
  out.insert(out.end(), held.begin(), held.end());
  if (in.size() % 2)
    out.push_back(in.back());
  return changed;
}

void box(const char* text, const char* caption) { plat::MessageBox(0, text, caption, plat::mb::kOk); }

// Rewrites one INF copy through a temporary file; whether it changed.
bool disableVendorSetupInInf(const fs::path& inf) {
  plat::Result<fs::path> folder = plat::files::tempFolder();
  plat::Result<fs::path> temp = folder ? plat::files::createTempFile(*folder, "Svc") : plat::Error{folder.error()};
  if (!temp) {
    box("Fail Open Temp File", "DEBUG");
    return false;
  }
  box(temp->string().c_str(), "InfUpdate");
  plat::Result<std::vector<uint8_t>> bytes = plat::files::readAll(inf);
  if (!bytes) {
    (void)plat::files::remove(*temp);
    box("Fail Open Inf File", "DEBUG");
    return false;
  }
  std::vector<uint8_t> out;
  const bool changed = commentOutVendorSetup(*bytes, out);
  {
    plat::Result<plat::files::File> file = plat::files::open(
        *temp, plat::files::Access::Write, plat::files::Share::None, plat::files::Disposition::TruncateExisting);
    if (!file) {
      (void)plat::files::remove(*temp);
      box("Fail Open Temp File", "DEBUG");
      return false;
    }
    plat::Result<size_t> written = file->write(out);
    if (!written || *written != out.size()) {
      (void)plat::files::remove(*temp);
      return false;
    }
  }
  bool replaced = false;
  if (changed)
    replaced = plat::files::copy(*temp, inf, plat::files::IfExists::Overwrite).ok();
  box("WriteComplete", "InfUpdate");
  (void)plat::files::remove(*temp);  // a temporary file left over does no harm
  return replaced;
}

void updateCopy(const std::string& base) {
  const fs::path inf = infFolder() / (base + ".inf");
  if (disableVendorSetupInInf(inf))
    (void)plat::files::remove(infFolder() / (base + ".pnf"));  // rebuilt from the INF when missing
}

bool present(const fs::path& path) { return plat::files::entryKind(path).ok(); }

}  // namespace

extern "C" {

int32_t UpdatePrinterInfOnHDD() {
  plat::guardExportVoid([] {
    if (present(infFolder() / "q470.inf"))
      updateCopy("q470");
    for (int n = 0; present(infFolder() / ("oem" + std::to_string(n) + ".inf")); ++n)
      updateCopy("oem" + std::to_string(n));
  });
  return 1;
}

int32_t MyDeletePrinterDriverEx(const char*, const char*, const char* driverName, uint32_t, uint32_t) {
  // The spooler here keeps one version of a driver: each call removes the driver of the name.
  return plat::guardExport<int32_t>(0, [&] { return plat::DeletePrinterDriver(driverName) ? 1 : 0; });
}

}  // extern "C"
