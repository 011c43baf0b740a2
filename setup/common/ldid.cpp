// The folders of the NT directory ids.
#include <optional>
#include <string>

#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "setup_folders.h"

namespace svsetup_common {

namespace {

constexpr const char* kWindowsFolder = "C:\\WINDOWS";
constexpr size_t kMaxPath = 260;

void box(const std::string& text) { plat::MessageBox(0, text.c_str(), "GetNTLDIDString", plat::mb::kOk); }

}  // namespace

std::optional<std::string> ntLdidFolder(uint32_t id) {
  const std::string system = std::string(kWindowsFolder) + "\\system";
  char buffer[kMaxPath] = {};
  uint32_t needed = 0;
  bool ok = true;
  std::string folder;
  switch (id) {
    case 10:
      folder = kWindowsFolder;
      break;
    case 11:
    case 66002:
      folder = system;
      break;
    case 12:
      folder = system + "\\IOSUBSYS";
      break;
    case 23:
      folder = system + "\\COLOR";
      break;
    case 66000:
    case 66003:
      ok = plat::GetPrinterDriverDirectory(buffer, sizeof buffer, &needed);
      folder = buffer;
      if (ok && id == 66003)
        folder = folder.substr(0, folder.find_last_of('\\') + 1) + "Color";
      break;
    case 66001:
      ok = plat::GetPrintProcessorDirectory(buffer, sizeof buffer, &needed);
      folder = buffer;
      break;
    default:
      return std::nullopt;
  }
  if (!ok) {
    const uint32_t error = plat::lastError();
    const std::optional<std::string> text = plat::systemMessageText(error);
    box(text ? *text : "Error " + std::to_string(error) + ".");
    return std::nullopt;
  }
  if (folder.size() >= kMaxPath) {
    box("Provided string buffer is too small.");
    return std::nullopt;
  }
  return folder;
}

}  // namespace svsetup_common
