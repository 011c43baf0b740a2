// Feeds arbitrary bytes to the INI reader and writer as the contents of a file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/ini.h"
#include "plat/machine.h"

namespace {

const std::string& machineRoot() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/sorvana-inifuzz-XXXXXX";
    std::string made = mkdtemp(tmpl) ? tmpl : "/tmp/sorvana-inifuzz";
    plat::Machine::setCurrent(made);
    plat::Machine::current().ensureLayout();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(plat::Machine::current().root(), ec);
    });
    return made;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machineRoot();
  // The first bytes choose the names looked up, the rest is the file.
  std::string names(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8));
  for (char& c : names)
    if (c == '\0')
      c = 'a';
  std::string section = names.substr(0, names.size() / 2), key = names.substr(names.size() / 2);
  {
    std::ofstream out(plat::Machine::current().windowsDir() / "fuzz.ini", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  char buf[64];
  plat::GetPrivateProfileString(section.c_str(), key.c_str(), "d", buf, sizeof buf, "fuzz.ini");
  plat::GetPrivateProfileString(section.c_str(), nullptr, nullptr, buf, sizeof buf, "fuzz.ini");
  plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 3, "fuzz.ini");
  plat::GetPrivateProfileSection(section.c_str(), buf, sizeof buf, "fuzz.ini");
  plat::GetPrivateProfileInt(section.c_str(), key.c_str(), 5, "fuzz.ini");
  plat::WritePrivateProfileString(section.c_str(), key.c_str(), "v", "fuzz.ini");
  plat::WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, "fuzz.ini");
  plat::WritePrivateProfileString(section.c_str(), nullptr, nullptr, "fuzz.ini");
  return 0;
}
