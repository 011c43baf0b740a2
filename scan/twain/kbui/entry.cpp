// The exports of one build of the settings panels (SV_PANELS_BUILD names it).
#include "panels.h"

extern "C" plat::HWND CreateUserInterface(plat::HWND parent, int32_t panel, kbui::ScannerInterface* scanner,
                                          uint32_t start) {
  return kbui::createUserInterface(kbui::kBuilds[kbui::SV_PANELS_BUILD], parent, panel, scanner, start);
}

extern "C" void DestroyUserInterface() { kbui::destroyUserInterface(); }
