// The printer model data library's exports and its view of the platform: clock, country code
// and the printer's registry data.
#include <cstdlib>
#include <cstring>

#include "plat/clock.h"
#include "plat/export_guard.h"
#include "pm_internal.h"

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

// There is no print spooler stand-in yet: a printer cannot be opened by name and its registry
// data cannot be read, so the callers take their documented fall-backs.
uint32_t Environment::openPrinter(const char16_t*) const { return 0; }
void Environment::closePrinter(uint32_t) const {}
std::optional<uint32_t> Environment::readPrinterValue(uint32_t, const std::u16string&) const { return std::nullopt; }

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
