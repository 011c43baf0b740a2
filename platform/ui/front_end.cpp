// The display front end of a process: none for a headless one, else the library that the
// machine's setting names, loaded on first use.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "plat/ascii.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/ui_model.h"

namespace plat::ui {

namespace {

constexpr const char* kQtLibrary = "sv_plat_ui_qt";

struct FrontEndState {
  std::once_flag loaded;
  std::atomic<FrontEnd*> current{nullptr};
};

FrontEndState& state() {
  static FrontEndState s;
  return s;
}

bool displayThere() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return true;
  }
  return false;
}

FrontEnd* load() {
  char setting[32] = {};
  const std::string settings = Machine::current().settingsFile().string();
  GetPrivateProfileString("Display", "FrontEnd", "", setting, sizeof setting, settings.c_str());
  if (!equalNoCase(setting, "Qt") || !displayThere())
    return nullptr;
  // The library stays loaded for the life of the process: its windows may outlive any caller.
  HMODULE library = LoadLibrary(kQtLibrary);
  auto entry = library ? procAddress<FrontEndEntry>(library, kFrontEndEntry) : nullptr;
  return entry ? entry() : nullptr;
}

}  // namespace

FrontEnd* frontEnd() {
  FrontEndState& s = state();
  std::call_once(s.loaded, [&] {
    if (!s.current.load())
      s.current = load();
  });
  return s.current.load();
}

void setFrontEnd(FrontEnd* frontEnd) {
  FrontEndState& s = state();
  std::call_once(s.loaded, [] {});
  s.current = frontEnd;
}

}  // namespace plat::ui
