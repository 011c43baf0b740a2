// What tells the five builds of the settings panels apart, and the entry they share.
#pragma once

#include <cstdint>

#include "kbui.h"

namespace kbui {

// What the main panel does with message 1151 from the host.
enum class UnsharpMessage : uint8_t {
  kNone,        // not handled
  kEnableOnly,  // enables or disables the Unsharpmask box
  kTurnOff,     // enables the box, or turns unsharp mask off (saved), unchecks and disables it
};

struct Build {
  const char* library;   // the Windows name, beside which the help file lies
  const char* familyId;  // the family's 16-character product id
  uint32_t defaultSource;
  bool takesStart;  // CreateUserInterface hands its start value to the panels (else 0)
  bool unsharp;     // the Unsharpmask box and its "Unsharpmask" value
  UnsharpMessage message1151;
};

enum BuildIndex { kKaui, kKb2ui, kKc2ui, kKdui, kKbui };
inline constexpr Build kBuilds[] = {
    {"KAUI.DLL", "QX-KA           ", 0, true, true, UnsharpMessage::kTurnOff},
    {"KB2UI.DLL", "QX-KB2          ", 1, true, true, UnsharpMessage::kEnableOnly},
    {"KC2UI.DLL", "QX-KC2          ", 0, true, true, UnsharpMessage::kEnableOnly},
    {"KDUI.DLL", "QX-KD           ", 1, false, false, UnsharpMessage::kNone},
    {"KBUI.DLL", "QX-KB           ", 1, false, false, UnsharpMessage::kNone},
};

// The panel of the build, as CreateUserInterface gives it; and the library's detach.
plat::HWND createUserInterface(const Build& build, plat::HWND parent, int32_t panel, ScannerInterface* scanner,
                               uint32_t start);
void destroyUserInterface();

// The model index of a 16-character device name: its place among the models with their own
// behaviour, 6 for any other; 4 is the film-capable model.
int modelIndex(const char* name);
inline constexpr int kFilmModel = 4;

}  // namespace kbui
