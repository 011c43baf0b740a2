// The settings profile: a fixed table of sections over the registry and "sorva4.ini".
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "access_policy.h"
#include "build.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/registry.h"

namespace {

constexpr char kProfileIni[] = "sorva4.ini";
constexpr char kLocalIni[] = "\\svlocal.ini";
constexpr char kDefaultBasePath[] = "Tarvex\\Sorvana4";
constexpr char kMissingSection[] = "Missing Section";
constexpr size_t kRegistryTextMax = 511;
constexpr uint32_t kRegistryReadMax = 512;

constexpr uint16_t kMachine = 0x200;
constexpr uint16_t kServer = 0x20;
constexpr uint16_t kIniFile = 0x201;
constexpr uint16_t kUnknownSection = 0x240;

// `SvBaseProfileSection`: where the keys of each section live.
struct ProfileSection {
  const char* name;
  uint16_t flags;
};
constexpr ProfileSection kSections[] = {
    {"Common", 0x240},
    {"Window Placement/%s", 0x110},
    {"setup", 0x220},
    {"Monitor Position", 0x110},
    {"Sorvana Network Services", 0x220},
    {"Storage Manager", 0x220},
    {"SERVER-SERVICE", 0x220},
    {"Device", 0x240},
    {"Timeouts", 0x240},
    {"Debug Log/%s", 0x240},
    {"PC-KOB", 0x220},
    {"Object API", 0x220},
    {"Request Processing Subsystem", 0x220},
    {"Session", 0x240},
    {"Public", 0x201},
    {"Missing Section", 0x240},
};

std::string_view beforeSlash(std::string_view name) { return name.substr(0, name.find('/')); }

std::optional<uint16_t> tableFlags(std::string_view section) {
  for (const ProfileSection& s : kSections)
    if (plat::equalNoCase(beforeSlash(section), beforeSlash(s.name)))
      return s.flags;
  return std::nullopt;
}

SvBaseStatus writeString(const char* section, const char* key, const char* text);

// The flags of a section; a section the table lacks is recorded under "Missing Section".
uint16_t lookUp(const char* section) {
  if (auto flags = tableFlags(section))
    return *flags;
  writeString(kMissingSection, section, "1");
  return kUnknownSection;
}

std::string basePath() {
  char buffer[SVBASE_BASE_PATH_SIZE] = {};
  plat::GetPrivateProfileString("Registry", "Base_Path", kDefaultBasePath, buffer, sizeof buffer, kProfileIni);
  return buffer;
}

struct SectionKey {
  plat::HKEY root;
  std::string tree;     // Software\<Base_Path>
  std::string section;  // Shared\<section> or Server\<section>, relative to the tree
};

SectionKey sectionKey(uint16_t flags, const char* section) {
  return SectionKey{(flags & kMachine) ? plat::HKEY_LOCAL_MACHINE : plat::HKEY_CURRENT_USER, "Software\\" + basePath(),
                    std::string((flags & kServer) ? "Server\\" : "Shared\\") + section};
}

bool isNT() { return plat::Machine::current().windowsVersion().isNT(); }

// Opens or creates one key of the tree with its access list (given to a key made new; keys that
// exist keep theirs, which the key repair resets).
plat::RegKey createKey(const SectionKey& where, const std::string& relative, uint32_t access) {
  std::string path = relative.empty() ? where.tree : where.tree + "\\" + relative;
  plat::AccessList list =
      where.root == plat::HKEY_LOCAL_MACHINE ? svbase::machineKeyAccess(relative) : svbase::userKeyAccess();
  plat::SecurityAttributes security{isNT() ? &list : nullptr};
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyEx(where.root, path.c_str(), 0, nullptr, plat::reg::kOptionNonVolatile, access, &security, &key,
                           nullptr) != plat::err::kSuccess)
    return {};
  return plat::RegKey(key);
}

SvBaseStatus writeString(const char* section, const char* key, const char* text) {
  if (!section || !*section || !key || !*key)
    return SVBASE_ERR_FAILED;
  uint16_t flags = lookUp(section);
  if (flags == kIniFile)
    return plat::WritePrivateProfileString(section, key, text, kProfileIni) ? SVBASE_OK : SVBASE_ERR_FAILED;
  if (text && std::strlen(text) > kRegistryTextMax)
    return SVBASE_ERR_FAILED;  // a longer text could never be read back

  SectionKey where = sectionKey(flags, section);
  std::string branch = where.section.substr(0, where.section.find('\\'));
  if (!createKey(where, "", plat::access::kKeyQueryValue) || !createKey(where, branch, plat::access::kKeyQueryValue))
    return SVBASE_ERR_FAILED;
  plat::RegKey sectionKey = createKey(where, where.section, plat::access::kKeyRead);
  if (!sectionKey)
    return SVBASE_ERR_FAILED;
  std::string keyPath = where.section + "\\" + key;
  if (!text)
    return plat::RegDeleteKey(sectionKey.get(), key) == plat::err::kSuccess ? SVBASE_OK : SVBASE_ERR_FAILED;
  plat::RegKey setting = createKey(where, keyPath, plat::access::kKeySetValue | plat::access::kKeyQueryValue);
  if (!setting)
    return SVBASE_ERR_FAILED;
  return setting.writeString("", text) == plat::err::kSuccess ? SVBASE_OK : SVBASE_ERR_FAILED;
}

uint16_t copyOut(char* buffer, uint16_t size, std::string_view text) {
  if (!buffer || size == 0)
    return 0;
  size_t n = std::min<size_t>(text.size(), size - 1u);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}

uint16_t readString(const char* section, const char* key, char* buffer, uint16_t size, const char* defaultText) {
  const char* fallback = defaultText ? defaultText : "";
  if (!section || !*section)
    return copyOut(buffer, size, fallback);
  uint16_t flags = lookUp(section);
  if (flags == kIniFile) {
    if (!buffer || size == 0)
      return 0;
    return static_cast<uint16_t>(plat::GetPrivateProfileString(section, key, fallback, buffer, size, kProfileIni));
  }
  if (!key)
    return copyOut(buffer, size, fallback);
  SectionKey where = sectionKey(flags, section);
  std::string path = where.tree + "\\" + where.section + "\\" + key;
  plat::RegKey setting;
  if (setting.open(where.root, path, plat::access::kKeyQueryValue) != plat::err::kSuccess)
    return copyOut(buffer, size, fallback);
  char data[kRegistryReadMax];
  uint32_t type = 0;
  uint32_t length = sizeof data;
  if (plat::RegQueryValueEx(setting.get(), nullptr, nullptr, &type, reinterpret_cast<uint8_t*>(data), &length) !=
      plat::err::kSuccess)
    return copyOut(buffer, size, fallback);
  // The stored bytes may or may not carry their terminator; the text ends at the first zero.
  std::string_view text(data, length);
  text = text.substr(0, text.find('\0'));
  return copyOut(buffer, size, text);
}

// The value of the leading decimal digits of a text, in 16 bits.
uint16_t leadingNumber(const char* text) {
  uint32_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
    value = value * 10 + uint32_t(*p - '0');
  return static_cast<uint16_t>(value);
}

std::string localProfileFile() {
  char root[kRegistryReadMax] = {};
  readString("Common", "Root Directory", root, sizeof root, "\\sorva4");
  return std::string(root) + kLocalIni;
}

// Gives the key and every key below it the list of its place in the tree, depth-first.
void fixKeys(plat::HKEY key, const std::string& relative) {
  plat::RegSetKeyAccessList(key, svbase::machineKeyAccess(relative));
  for (uint32_t index = 0;; ++index) {
    char name[256];
    uint32_t length = sizeof name;
    if (plat::RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != plat::err::kSuccess)
      break;
    plat::HKEY child = nullptr;
    if (plat::RegOpenKeyEx(key, name, 0, plat::access::kKeyAllAccess, &child) != plat::err::kSuccess)
      continue;
    fixKeys(child, relative.empty() ? std::string(name) : relative + "\\" + name);
    plat::RegCloseKey(child);
  }
}

}  // namespace

extern "C" {

// The readers hand back their default when the read itself failed.

uint16_t SV_API(ReadProfileStr)(const char* section, const char* key, char* buffer, uint16_t size,
                                const char* defaultText) {
  uint16_t length = 0;
  if (plat::guardExport(false, [&] {
        length = readString(section, key, buffer, size, defaultText);
        return true;
      }))
    return length;
  return copyOut(buffer, size, defaultText ? defaultText : "");
}

SvBaseStatus SV_API(WrtProfileString)(const char* section, const char* key, const char* text) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus { return writeString(section, key, text); });
}

uint16_t SV_API(ReadProfileInt)(const char* section, const char* key, uint16_t defaultValue) {
  return plat::guardExport(defaultValue, [&]() -> uint16_t {
    char defaultText[8];
    SV_API(Int2Str)(defaultValue, defaultText);
    char text[kRegistryReadMax] = {};
    SV_API(ReadProfileStr)(section, key, text, sizeof text, defaultText);
    return leadingNumber(text);
  });
}

SvBaseStatus SV_API(WrtProfileInt)(const char* section, const char* key, uint16_t value) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    char text[8];
    SV_API(Int2Str)(value, text);
    return SV_API(WrtProfileString)(section, key, text);
  });
}

SvBaseStatus SV_API(DeleteProfileKey)(const char* section, const char* key) {
  return plat::guardExport(SVBASE_ERR_FAILED,
                           [&]() -> SvBaseStatus { return SV_API(WrtProfileString)(section, key, nullptr); });
}

uint16_t SV_API(ProfileKeyExist)(const char* section, const char* key) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    if (!section || !*section)
      return 0;
    uint16_t flags = lookUp(section);
    if (flags == kIniFile) {
      if (!key)
        return 0;
      char text[8] = {};
      plat::GetPrivateProfileString(section, key, "-1", text, sizeof text, kProfileIni);
      return std::strcmp(text, "-1") != 0 ? 1 : 0;
    }
    SectionKey where = sectionKey(flags, section);
    std::string path = where.tree + "\\" + where.section;
    if (key)
      path += std::string("\\") + key;
    plat::RegKey probe;
    return probe.open(where.root, path, plat::access::kKeyQueryValue) == plat::err::kSuccess ? 1 : 0;
  });
}

uint16_t SV_API(GetRegBasePath)(char* buffer) {
  if (!buffer)
    return 0;
  uint16_t length = 0;
  if (plat::guardExport(false, [&] {
        length = copyOut(buffer, SVBASE_BASE_PATH_SIZE, basePath());
        return true;
      }))
    return length;
  buffer[0] = '\0';
  return 0;
}

uint16_t SV_API(ReadLocalProfileString)(const char* section, const char* key, char* buffer, uint16_t size,
                                        const char* defaultText) {
  if (!buffer || size == 0)
    return 0;
  uint16_t length = 0;
  if (plat::guardExport(false, [&] {
        length = static_cast<uint16_t>(plat::GetPrivateProfileString(section, key, defaultText ? defaultText : "",
                                                                     buffer, size, localProfileFile().c_str()));
        return true;
      }))
    return length;
  return copyOut(buffer, size, defaultText ? defaultText : "");
}

uint16_t SV_API(ReadLocalProfileInt)(const char* section, const char* key, uint16_t defaultValue) {
  return plat::guardExport(defaultValue, [&]() -> uint16_t {
    return static_cast<uint16_t>(plat::GetPrivateProfileInt(section, key, defaultValue, localProfileFile().c_str()));
  });
}

uint16_t SV_API(SvFixAllRegKeys)(void) {
  return plat::guardExport(uint16_t{0xFFFF}, [&]() -> uint16_t {
    if (!isNT())
      return 0;
    std::string tree = "Software\\" + basePath();
    plat::RegKey root;
    if (root.open(plat::HKEY_LOCAL_MACHINE, tree, plat::access::kKeyAllAccess) != plat::err::kSuccess)
      return 0xFFFF;
    fixKeys(root.get(), "");
    return 0;
  });
}

}  // extern "C"
