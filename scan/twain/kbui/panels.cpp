// The halftone panel ("HalfTone") and the main panel ("qt610ui") of family KB: their settings
// record, loaded from and saved to the device's settings key, and the capabilities each choice
// sets.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kbui.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/ui_model.h"

namespace kbui {

namespace {

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::Dialog;
using plat::ui::DialogTemplate;
using plat::ui::Notification;
using plat::ui::Notify;

constexpr char kFamilyId[] = "QX-KB           ";

struct Paper {
  const char* name;
  uint32_t width, height;
};
constexpr Paper kPapers[] = {
    {"Business Card", 2126, 1302},
    {"Photo Horizontal", 3600, 2400},
    {"Photo Vertical", 2400, 3600},
    {"B5", 4302, 6072},
    {"A4", 4962, 7014},
    {"A5", 3498, 4962},
    {"Letter", 5100, 6600},
    {"Full Platen", 5100, 7020},
    {"Legal", 5100, 8400},
    {"Full FAU Platen", 4800, 6472},
};
constexpr uint32_t kLegal = 8;
// The image sources and the paper sizes each lists (the flatbed 0-7, the feeder 0-6 and Legal).
constexpr const char* kSources[] = {"Platen Glass", "Document Feeder", "Film Adapter"};
constexpr uint32_t kSourceSizes[] = {8, 7, 8};
constexpr const char* kHalftones[] = {"Threshold", "Halftone (Contrast Low)", "Halftone (Contrast Middle)",
                                      "Halftone (Contrast High)"};
constexpr char kInvalidNumber[] = "An invalid number was specified. Specify a valid number.";

// Capabilities the panels set.
constexpr uint32_t kCapFeeder = 0x1002, kCapAutofeed = 0x1007, kCapLightPath = 0x111E, kCapAutoBright = 0x1100,
                   kCapThreshold = 0x1123, kCapHalftoneOn = 0x8067, kCapHalftonePattern = 0x8068,
                   kCapPaperWidth = 0x806B, kCapPaperHeight = 0x806C, kCapDescreen = 0x807D,
                   kCapDescreenAvailable = 0x807E;

// The settings of the device's key, one record per library instance.
struct Settings {
  uint32_t source = 1;  // family KB starts from the feeder
  uint32_t paper[3] = {6, 6, 8};
  uint32_t halftone = 0, threshold = 128, descreen = 0, unsharp = 0;
  bool autoThreshold = false;
};

struct Library {
  ScannerInterface* scanner = nullptr;
  Settings settings;
  bool loaded = false, probed = false, feederOffered = false, filmOffered = false;
  std::unique_ptr<Dialog> panels[kPanelCount];
};

Library& library() {
  static Library l;
  return l;
}

std::string settingsPath() {
  const char* key = library().scanner ? library().scanner->GetKeyName() : nullptr;
  return std::string(kPanelKey) + "\\" + (key ? key : "");
}

// The values of the key, created with their defaults where missing, then read.
void loadSettings() {
  Library& l = library();
  if (l.loaded)
    return;
  l.loaded = true;
  char measure[4] = {};
  const bool us = plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleIMeasure, measure, sizeof measure) <= 0 ||
                  std::strcmp(measure, "1") == 0;
  Settings& s = l.settings;
  s.paper[0] = s.paper[1] = us ? 6 : 4;
  plat::RegKey k;
  if (k.create(plat::HKEY_CURRENT_USER, settingsPath()) != 0)
    return;  // the built-in defaults stay
  struct Value {
    const char* name;
    uint32_t* field;
  } values[] = {{"Image Source", &s.source},    {"PaperSize FB", &s.paper[0]}, {"PaperSize ADF", &s.paper[1]},
                {"PaperSize FAU", &s.paper[2]}, {"Halftone", &s.halftone},     {"Threshold", &s.threshold},
                {"Descreen", &s.descreen},      {"Unsharpmask", &s.unsharp}};
  for (const Value& v : values) {
    if (auto stored = k.readDword(v.name))
      *v.field = *stored;
    else
      (void)k.writeDword(v.name, *v.field);
  }
  if (!k.readDword("AutoThreshold"))
    (void)k.writeDword("AutoThreshold", 1);
  // What another program stored is kept inside the lists' ranges.
  if (s.source > 2)
    s.source = 0;
  for (uint32_t& p : s.paper)
    if (p >= std::size(kPapers))
      p = 6;
  if (s.halftone > 3)
    s.halftone = 0;
  if (s.threshold > 255)
    s.threshold = 128;
  s.autoThreshold = false;
}

void saveSettings() {
  Library& l = library();
  if (!l.scanner)
    return;
  Settings& s = l.settings;
  plat::RegKey k;
  if (k.create(plat::HKEY_CURRENT_USER, settingsPath()) != 0)
    return;
  (void)k.writeDword("Image Source", s.source);
  (void)k.writeDword("PaperSize FB", s.paper[0]);
  (void)k.writeDword("PaperSize ADF", s.paper[1]);
  (void)k.writeDword("PaperSize FAU", s.paper[2]);
  (void)k.writeDword("Halftone", s.halftone);
  (void)k.writeDword("Threshold", s.threshold);
  (void)k.writeDword("AutoThreshold", s.autoThreshold ? 1 : 0);
  (void)k.writeDword("Descreen", s.descreen);
  (void)k.writeDword("Unsharpmask", s.unsharp);
  s.autoThreshold = false;
}

int32_t setCap(uint32_t id, uint32_t value) { return library().scanner->SetCapability(id, value); }

// The list positions of a source's paper sizes: the feeder's last position is Legal.
std::vector<uint32_t> paperSizesOf(uint32_t source) {
  std::vector<uint32_t> sizes;
  if (source == 2)
    return {kSourceSizes[2]};
  for (uint32_t i = 0; i < kSourceSizes[source]; ++i)
    sizes.push_back(i);
  if (source == 1)
    sizes.push_back(kLegal);
  return sizes;
}

void setPaper(uint32_t size) {
  (void)setCap(kCapPaperWidth, kPapers[size].width);
  (void)setCap(kCapPaperHeight, kPapers[size].height);
}

void fillPaperList(Dialog& d) {
  const Settings& s = library().settings;
  const std::vector<uint32_t> sizes = paperSizesOf(s.source);
  int selected = 0;
  {
    auto list = d.edit(id::kPaperSize);
    list->clearItems();
    for (size_t i = 0; i < sizes.size(); ++i) {
      list->addItem(kPapers[sizes[i]].name);
      if (sizes[i] == s.paper[s.source])
        selected = int(i);
    }
    list->selection = selected;
  }
}

// --- The main panel ---

DialogTemplate mainTemplate() {
  DialogTemplate t;
  t.caption = "qt610ui";
  t.cx = 200;
  t.cy = 110;
  t.controls = {
      {ControlKind::kStatic, -1, "Image &Source :", 8, 10, 60, 10},
      {ControlKind::kComboBox, id::kImageSource, "", 72, 8, 120, 60},
      {ControlKind::kStatic, -1, "&Paper Size :", 8, 30, 60, 10},
      {ControlKind::kComboBox, id::kPaperSize, "", 72, 28, 120, 90},
      {ControlKind::kCheckBox, id::kDescreen, "&Descreen", 8, 50, 80, 12, plat::ui::cf::kDisabled},
      {ControlKind::kStatic, id::kVersion, "", 8, 72, 184, 10},
      {ControlKind::kStatic, id::kModel, "", 8, 88, 184, 10},
  };
  return t;
}

void mainStart(Dialog& d) {
  Library& l = library();
  Settings& s = l.settings;
  loadSettings();
  std::string version = "v";
  uint8_t identity[43] = {};
  if (l.scanner->DeviceControl(5, nullptr, 0, identity, sizeof identity) >= 0)
    version += std::string(reinterpret_cast<const char*>(identity + 27),
                           strnlen(reinterpret_cast<const char*>(identity + 27), 4));
  (void)d.setText(id::kVersion, version);
  (void)d.setText(id::kModel, l.scanner->GetDriverName() ? l.scanner->GetDriverName() : "");
  if (!l.probed) {
    l.probed = true;
    l.feederOffered = setCap(kCapFeeder, 1) == 0;
    if (l.feederOffered) {
      if (s.source == 1)
        (void)setCap(kCapAutofeed, 1);
      else
        (void)setCap(kCapFeeder, 0);
    }
    l.filmOffered = setCap(kCapLightPath, 1) == 0;
    if (l.filmOffered && s.source != 2)
      (void)setCap(kCapLightPath, 0);
    if ((s.source == 1 && !l.feederOffered) || (s.source == 2 && !l.filmOffered))
      s.source = 0;
    setPaper(s.paper[s.source]);
  }
  {
    auto sources = d.edit(id::kImageSource);
    sources->clearItems();
    sources->addItem(kSources[0]);
    if (l.feederOffered)
      sources->addItem(kSources[1]);
    if (l.filmOffered)
      sources->addItem(kSources[2]);
    sources->selection = s.source == 0 ? 0 : s.source == 1 ? 1 : (l.feederOffered ? 2 : 1);
  }
  fillPaperList(d);
  uint32_t available = 0;
  (void)d.enable(id::kDescreen, l.scanner->GetCapabilityCurrent(kCapDescreenAvailable, &available) && available == 1);
  (void)setCap(kCapDescreen, s.descreen);
  (void)d.setCheck(id::kDescreen, int(s.descreen));
}

bool mainHandler(Dialog& d, const Notification& n) {
  Library& l = library();
  Settings& s = l.settings;
  switch (n.code) {
    case Notify::kInit:
      mainStart(d);
      return true;
    case Notify::kSelChange:
      if (n.id == id::kImageSource) {
        const int at = d.control(id::kImageSource)->selection;
        const std::string name = at >= 0 ? d.control(id::kImageSource)->items[size_t(at)] : "";
        const uint32_t source = name == kSources[1] ? 1 : name == kSources[2] ? 2 : 0;
        if (source == s.source)
          return true;
        if (s.source == 1)
          (void)setCap(kCapFeeder, 0);
        if (s.source == 2)
          (void)setCap(kCapLightPath, 0);
        if (source == 1 && setCap(kCapFeeder, 1) == 0)
          (void)setCap(kCapAutofeed, 1);
        if (source == 2) {
          (void)setCap(kCapLightPath, 1);
          s.paper[2] = kSourceSizes[2];
        }
        s.source = source;
        fillPaperList(d);
        setPaper(s.paper[s.source]);
        saveSettings();
        return true;
      }
      if (n.id == id::kPaperSize) {
        const std::vector<uint32_t> sizes = paperSizesOf(s.source);
        const int at = d.control(id::kPaperSize)->selection;
        if (at < 0 || size_t(at) >= sizes.size())
          return true;
        s.paper[s.source] = sizes[size_t(at)];
        setPaper(s.paper[s.source]);
        saveSettings();
        return true;
      }
      return false;
    case Notify::kClicked:
      if (n.id == id::kDescreen) {
        s.descreen = d.checked(id::kDescreen) ? 1 : 0;
        (void)setCap(kCapDescreen, s.descreen);
        saveSettings();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// --- The halftone panel ---

DialogTemplate halftoneTemplate() {
  DialogTemplate t;
  t.caption = "HalfTone";
  t.cx = 200;
  t.cy = 60;
  t.controls = {
      {ControlKind::kStatic, -1, "&Halftone :", 8, 10, 60, 10},
      {ControlKind::kComboBox, id::kHalftoneList, "", 72, 8, 120, 70},
      {ControlKind::kCheckBox, id::kAutoThreshold, "&Brightness :", 8, 30, 60, 12},
      {ControlKind::kEdit, id::kThresholdEdit, "", 72, 28, 30, 12},
      {ControlKind::kSpin, id::kThresholdSlider, "", 108, 28, 84, 12},
  };
  return t;
}

void showThreshold(Dialog& d) {
  const Settings& s = library().settings;
  (void)d.setText(id::kThresholdEdit, std::to_string(s.threshold));
  auto slider = d.edit(id::kThresholdSlider);
  slider->rangeMin = 0;
  slider->rangeMax = 255;
  slider->position = int(s.threshold);
}

bool halftoneHandler(Dialog& d, const Notification& n) {
  Settings& s = library().settings;
  switch (n.code) {
    case Notify::kInit: {
      loadSettings();
      {
        auto list = d.edit(id::kHalftoneList);
        list->clearItems();
        for (const char* h : kHalftones)
          list->addItem(h);
        list->selection = int(s.halftone);
      }
      (void)setCap(kCapHalftoneOn, 0);
      showThreshold(d);
      (void)setCap(kCapAutoBright, s.autoThreshold ? 1 : 0);
      (void)setCap(kCapThreshold, s.threshold);
      (void)setCap(kCapHalftonePattern, s.halftone);
      return true;
    }
    case Notify::kSelChange:
      if (n.id != id::kHalftoneList)
        return false;
      s.halftone = uint32_t(std::max(0, d.control(id::kHalftoneList)->selection));
      (void)setCap(kCapHalftoneOn, s.halftone != 0 ? 1 : 0);
      (void)setCap(kCapHalftonePattern, s.halftone);
      (void)setCap(kCapAutoBright, s.autoThreshold ? 1 : 0);
      saveSettings();
      return true;
    case Notify::kKillFocus: {
      if (n.id != id::kThresholdEdit)
        return false;
      // A number from 0 to 255, else the message and the previous threshold back.
      const std::string text = d.text(id::kThresholdEdit);
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != 0 || v < 0 || v > 255) {
        (void)plat::MessageBox(d.hwnd(), kInvalidNumber, kCaption, plat::mb::kOk | plat::mb::kIconHand);
        showThreshold(d);
        return true;
      }
      s.threshold = uint32_t(v);
      showThreshold(d);
      (void)setCap(kCapThreshold, s.threshold);
      saveSettings();
      return true;
    }
    case Notify::kClicked:
      if (n.id != id::kAutoThreshold)
        return false;
      s.autoThreshold = d.checked(id::kAutoThreshold) != 0;
      if (s.autoThreshold)
        (void)setCap(kCapThreshold, s.threshold);
      (void)setCap(kCapAutoBright, s.autoThreshold ? 1 : 0);
      (void)d.enable(id::kThresholdEdit, !s.autoThreshold);
      (void)d.enable(id::kThresholdSlider, !s.autoThreshold);
      saveSettings();
      return true;
    default:
      return false;
  }
}

}  // namespace

}  // namespace kbui

extern "C" plat::HWND CreateUserInterface(plat::HWND parent, int32_t panel, kbui::ScannerInterface* scanner, uint32_t) {
  using namespace kbui;
  if (!scanner || panel < 0 || panel >= kPanelCount)
    return 0;
  char name[20] = {};
  uint32_t size = sizeof name;
  if (scanner->GetDeviceName(name, &size) < 0 || std::strncmp(name, kFamilyId, 16) != 0)
    return 0;
  Library& l = library();
  if (l.scanner != scanner) {
    l.scanner = scanner;
    l.loaded = l.probed = false;
  }
  l.panels[panel].reset();
  l.panels[panel] = Dialog::create(panel == kHalftonePanel ? halftoneTemplate() : mainTemplate(), parent,
                                   panel == kHalftonePanel ? halftoneHandler : mainHandler);
  return l.panels[panel] ? l.panels[panel]->hwnd() : 0;
}

extern "C" void DestroyUserInterface() {
  kbui::Library& l = kbui::library();
  kbui::saveSettings();
  for (auto& p : l.panels)
    p.reset();
  l.scanner = nullptr;
  l.loaded = l.probed = false;
}
