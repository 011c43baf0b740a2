// The printer model data library's exports and its view of the platform: clock, country code
// and the printer's data in the spooler.
#include <cstdlib>
#include <cstring>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "pm_internal.h"

namespace {
constexpr uint32_t kRegDword = 4;
}

namespace pm {

Environment::Time Environment::localTime() const {
  plat::LocalTime t = plat::Clock::instance().localTime();
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

std::optional<int32_t> Environment::countryCode() const {
  // The user's locale territory stands for the platform's country setting; the numbers are the
  // international dialling codes that the platform reports as the locale's country.
  const char* lang = std::getenv("LC_ALL");
  if (!lang || !*lang)
    lang = std::getenv("LANG");
  if (!lang)
    return std::nullopt;
  const char* us = std::strchr(lang, '_');
  if (!us || std::strlen(us) < 3)
    return std::nullopt;
  struct Territory {
    const char* code;
    int32_t country;
  };
  static const Territory kTerritories[] = {{"US", 1},  {"CA", 2},   {"GB", 44}, {"DE", 49}, {"FR", 33},
                                           {"IT", 39}, {"ES", 34},  {"NL", 31}, {"JP", 81}, {"CN", 86},
                                           {"KR", 82}, {"TW", 886}, {"AU", 61}, {"BR", 55}, {"MX", 52}};
  for (const auto& t : kTerritories)
    if (std::strncmp(us + 1, t.code, 2) == 0)
      return t.country;
  return std::nullopt;
}

namespace {

// The machine's ANSI form of a printer or value name; nullopt for a name the code page cannot
// carry (such a printer or value cannot be named through the 8-bit calls).
std::optional<std::string> ansiName(const char16_t* name, size_t length) {
  if (length == 0)
    return std::string();
  bool lossy = false;
  const int n = plat::WideCharToMultiByte(0, 0, name, int(length), nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy)
    return std::nullopt;
  std::string out(size_t(n), '\0');
  plat::WideCharToMultiByte(0, 0, name, int(length), out.data(), n, nullptr, nullptr);
  return out;
}

plat::HPRINTER printerOf(uint32_t handle) { return reinterpret_cast<plat::HPRINTER>(uintptr_t(handle)); }

}  // namespace

// Printers are opened through the machine's spooler; their registry data is its printer data.
// The spooler's handles are small numbers, so they travel in the record's 32-bit field.
uint32_t Environment::openPrinter(const char16_t* name) const {
  const auto ansi = ansiName(name, std::char_traits<char16_t>::length(name));
  plat::HPRINTER printer = nullptr;
  if (!ansi || !plat::OpenPrinter(ansi->c_str(), &printer))
    return 0;
  const uintptr_t value = reinterpret_cast<uintptr_t>(printer);
  if (value > UINT32_MAX) {
    plat::ClosePrinter(printer);
    return 0;
  }
  return uint32_t(value);
}

void Environment::closePrinter(uint32_t handle) const { plat::ClosePrinter(printerOf(handle)); }

// A value is read when it is a REG_DWORD; anything else counts as absent.
std::optional<uint32_t> Environment::readPrinterValue(uint32_t handle, const std::u16string& name) const {
  const auto ansi = ansiName(name.data(), name.size());
  if (!ansi)
    return std::nullopt;
  uint32_t type = 0, needed = 0;
  uint8_t data[4] = {};
  if (plat::GetPrinterData(printerOf(handle), ansi->c_str(), &type, data, sizeof data, &needed) != 0 ||
      type != kRegDword || needed != sizeof data)
    return std::nullopt;
  return plat::loadLe32(data);
}

const Environment& defaultEnvironment() {
  static const Environment kEnv;
  return kEnv;
}

}  // namespace pm

namespace {

// The body of every export: the ids of one range of the model's data, inside the export guard
// (an exception, an allocation failure included, is TPD_ERROR).
int32_t accessExport(pm::Range range, uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                     uint32_t* size) {
  return plat::guardExport(int32_t{TPD_ERROR}, [&] {
    return pm::access(pm::builtinModel(), pm::defaultEnvironment(), range, id, printer, bufferSize, buffer, size);
  });
}

}  // namespace

// One export per range, all of one shape.
#define TPD_EXPORT(name, range)                                                                                     \
  int32_t name(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer, uint32_t* size) { \
    return accessExport(pm::Range::range, id, printer, bufferSize, buffer, size);                                   \
  }

extern "C" {

TPD_EXPORT(TPD_AccessRootDataBase, Root)
TPD_EXPORT(TPD_AccessDrvDataBase, Drv)
TPD_EXPORT(TPD_AccessLMDataBase, LM)
TPD_EXPORT(TPD_AccessMntDataBase, Mnt)
TPD_EXPORT(TPD_AccessPADataBase, PA)
TPD_EXPORT(TPD_AccessSMDataBase, SM)

}  // extern "C"
