// The halftone panel ("HalfTone") and the main panel ("qt610ui") of every build: their settings
// record, loaded from and saved to the device's settings key, the capabilities each choice sets,
// the host's messages, the film dialog and the diagnostics dialog.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panels.h"
#include "plat/html_help.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"

namespace kbui {

namespace {

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::Dialog;
using plat::ui::DialogTemplate;
using plat::ui::kIdCancel;
using plat::ui::kIdOk;
using plat::ui::Notification;
using plat::ui::Notify;

// Device names accepted besides the build's family id, and the models with their own behaviour
// (the model index is the place among the first six).
constexpr const char* kOtherDevices[] = {"QJ-52175B       ", "QJ-57245C       "};
// The position matters: modelIndex returns it, and filmModel compares that result with kFilmModel.
// Inserting or reordering a name among the first six therefore changes which model gets the film
// controls.
constexpr const char* kModels[] = {"QJ-7140", "QJ-7245", "QJ-7255", "QJ-52175B", "QJ-57245C", "QX-KC", "QX-KA"};

// The sides go to the scanner unchanged through setPaper and to the host through message 1144.
// Letter, 8.5 by 11 inches, is 5100 by 6600 here, so 600 units make an inch.
struct Paper {
  const char* name;
  uint32_t width, height;
};
// A paper size is known everywhere by its position in this table: the settings key stores it,
// Settings::paper holds it and the host receives the sizes and names in this order. Reordering
// would give stored settings another meaning, so 4 must stay A4 and 6 Letter, which loadSettings
// uses as defaults.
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
// The position of Legal in kPapers. It must follow that table if an entry is ever inserted before
// it.
constexpr uint32_t kLegal = 8;
// The image sources and the paper sizes each lists (the flatbed 0-7, the feeder 0-6 and Legal).
constexpr const char* kSources[] = {"Platen Glass", "Document Feeder", "Film Adapter"};
// For sources 0 and 1 this is how many sizes are taken from the start of kPapers. Message 1147
// also reports the three numbers to the host as text.
constexpr uint32_t kSourceSizes[] = {8, 7, 8};
constexpr const char* kHalftones[] = {"Threshold", "Halftone (Contrast Low)", "Halftone (Contrast Middle)",
                                      "Halftone (Contrast High)"};
constexpr char kInvalidNumber[] = "An invalid number was specified. Specify a valid number.";
constexpr char kMoire[] = "If you keep UnSharpMask ON, the image may have moire.";
constexpr char kCustomFilm[] = "Custom...";
constexpr char kTestLabel[] = "%s Diagnostics :";
constexpr char kHelpFile[] = "svscan.chm";
constexpr const char* kFilmTypes[] = {"Colour Positives", "Colour Negatives", "B&W Positives", "B&W Negatives"};
// The built-in negative films: name and type.
struct BuiltInFilm {
  const char* name;
  uint32_t type;
};
// These names become registry value names, so they must be unique. The types here are plain 1 to
// 4; readFilms adds kBuiltInFilm, so "Daylight 100" is stored as 0x8002.
constexpr BuiltInFilm kBuiltInFilms[] = {
    {"Daylight 100", 2}, {"Daylight 200", 2}, {"Daylight 400", 2}, {"Daylight 800", 3},  {"Portrait 160", 1},
    {"Portrait 400", 1}, {"Portrait 800", 1}, {"Studio 100", 1},   {"Studio 160", 1},    {"Studio 400", 1},
    {"Travel 200", 2},   {"Travel 400", 2},   {"Travel 800", 3},   {"Action 400", 3},    {"Action 800", 3},
    {"Action 1600", 4},  {"Night 1600", 4},   {"Night 3200", 4},   {"Fine Grain 50", 1}, {"Fine Grain 100", 1},
    {"Vivid 100", 2},    {"Vivid 160", 2},    {"Vivid 400", 2},    {"Natural 100", 1},   {"Natural 200", 1},
    {"Natural 400", 2},  {"Cine 50", 1},      {"Cine 250", 3},     {"Cine 500", 4},      {"Press 400", 3},
    {"Press 800", 3},    {"Press 1600", 4},   {"Snapshot 200", 2}, {"Snapshot 400", 2},  {"Snapshot 800", 3},
    {"Archive 100", 1},  {"Archive 400", 2},
};
static_assert(std::size(kBuiltInFilms) == 37);
// Counted in characters without the final zero; typedName cuts longer input to this length.
constexpr size_t kFilmNameLimit = 25;

// The tips by control, as strings of the library's table.
struct Tip {
  int control, string;
  const char* text;
};
// The string number links two places: registerTable files the text under it, and addTools hands it
// to the tooltip as the tool's textId. A number used twice would let the later text replace the
// earlier one.
constexpr Tip kTips[] = {
    {id::kImageSource, 83, "Select Image Source"},
    {id::kPaperSize, 84, "Select Paper Size"},
    {id::kDiagnostics, 85, "Perform Scanner Diagnostics"},
    {id::kHalftoneList, 87, "Select Halftone Pattern"},
    {id::kAutoThreshold, 88, "Automatically adjusts Threshold"},
    {id::kThresholdSlider, 90, "Selects Threshold Gradient"},
    {id::kThresholdEdit, 91, "Enter Threshold Value"},
    {id::kFilmType, 92, "Selects Type of Film"},
    {id::kNegativeType, 93, "Selects Type of Colour Negative"},
    {id::kDescreen, 210, "Reduces moire to improve the image quality"},
    {id::kUnsharp, 1066, "Emphasise outline of image"},
};
// The halftone choices' preview bitmaps.
constexpr int kPreviewBitmap = 104;
// Both sides are multiples of 4, so the 4 x 4 dither pattern of previewOf fits a whole number of
// times.
constexpr int32_t kPreviewWidth = 64, kPreviewHeight = 32;
// The version line's parts.
constexpr char kBuildName[] = "Ravelin55, Build99", kBuildDate[] = "Jun 24 2002", kFirmware[] = "Firmware : ";

// Capabilities the panels set.
constexpr uint32_t kCapScsiAdapter = 0x8083, kCapScsiId = 0x8084;
// setCap sends these to the scanner. The exception is kCapDescreenAvailable, which is read to
// decide whether the Descreen box is enabled.
constexpr uint32_t kCapFeeder = 0x1002, kCapAutofeed = 0x1007, kCapLightPath = 0x111E, kCapAutoBright = 0x1100,
                   kCapThreshold = 0x1123, kCapHalftoneOn = 0x8067, kCapHalftonePattern = 0x8068,
                   kCapPaperWidth = 0x806B, kCapPaperHeight = 0x806C, kCapDescreen = 0x807D,
                   kCapDescreenAvailable = 0x807E, kCapFilmType = 0x8065, kCapNegativeType = 0x8066;

// The settings of the device's key, one record per library instance.
struct Settings {
  // The field holds 0 for the platen, 1 for the feeder and 2 for the film adapter, whichever of
  // them the scanner offers. It also indexes paper, kSources and kSourceSizes, so it must stay
  // below 3.
  uint32_t source = 0;
  // One remembered position in kPapers per source, so switching from the platen to the feeder and
  // back finds the platen's earlier choice again.
  uint32_t paper[3] = {6, 6, 8};
  uint32_t halftone = 0, threshold = 128, descreen = 0, unsharp = 0;
  bool autoThreshold = false;
  uint32_t film = 0;     // film type 0-3
  std::string negative;  // the negative film's name
};

// The name doubles as the registry value name and the type word as its data. Keeping the built-in
// flag inside that word lets it survive a round trip through the subkey.
struct Film {
  std::string name;
  uint32_t type = 1;  // 1-4, with kBuiltInFilm for the built-in names
  bool builtIn() const { return (type & kBuiltInFilm) != 0; }
};

// The state both panels, the hook and the two exported calls share. createUserInterface sets the
// build, scanner, model and start value before it makes a dialog, because the templates and the
// handlers read them from here; destroyUserInterface clears the scanner, host and settings again.
struct Library {
  const Build* build = &kBuilds[kKbui];
  ScannerInterface* scanner = nullptr;
  // 6 is what modelIndex gives for a name that matches none of the first six models.
  int model = 6;
  uint32_t start = 0;
  plat::HWND host = 0;  // the window the host named to be told of the diagnostics
  Settings settings;
  std::vector<Film> films;
  // loaded and probed make the registry read and the scanner probe happen once per scanner,
  // however often the panels are made again. The two offered flags keep the probe's answers for
  // later panels.
  bool loaded = false, probed = false, feederOffered = false, filmOffered = false;
  // Indexed by kHalftonePanel and kMainPanel. An entry stays null until its panel is made, so
  // loops over the array must test for null.
  std::unique_ptr<Dialog> panels[kPanelCount];
  // One tooltip window for both panels, and the thread's message hook that relays the mouse to it.
  plat::HWND tooltip = 0;
  plat::HHOOK hook = 0;
  std::string versionLine;  // the main panel's
};

// A function-local static is built on first use, so no order of static initialisation between
// files matters. The references callers take to it stay valid until the program or library ends.
Library& library() {
  static Library l;
  return l;
}

// Without a scanner, or with a null key name, the path ends in a bare backslash after the
// "Devices" key. Callers that write should have a scanner set; saveSettings checks this first.
std::string settingsPath() {
  const char* key = library().scanner ? library().scanner->GetKeyName() : nullptr;
  return std::string(kPanelKey) + "\\" + (key ? key : "");
}

bool filmModel() { return library().model == kFilmModel; }

// The negative films of the "NegativeTypes" subkey; the built-in list is written there when the
// subkey cannot be read.
std::vector<Film> readFilms() {
  std::vector<Film> films;
  const std::string path = settingsPath() + "\\" + kNegativeTypesKey;
  plat::RegKey k;
  // Once the subkey can be opened its contents are taken as they are, so a user who has removed
  // films does not get the built-in ones back. An empty subkey gives an empty list.
  if (k.open(plat::HKEY_CURRENT_USER, path) == 0) {
    for (const std::string& name : k.valueNames())
      if (auto type = k.readDword(name))
        films.push_back({name, *type});
    return films;
  }
  // The list is built in memory before the write, so the caller gets the built-in films even when
  // the subkey cannot be created.
  for (const BuiltInFilm& f : kBuiltInFilms)
    films.push_back({f.name, f.type | kBuiltInFilm});
  if (k.create(plat::HKEY_CURRENT_USER, path) == 0)
    for (const Film& f : films)
      (void)k.writeDword(f.name, f.type);
  return films;
}

// The list replaces what the subkey held.
void writeFilms(const std::vector<Film>& films) {
  const std::string path = settingsPath() + "\\" + kNegativeTypesKey;
  plat::RegKey k;
  if (k.create(plat::HKEY_CURRENT_USER, path) != 0)
    return;
  // The old values are deleted first because a renamed or removed film would otherwise stay behind
  // under its old name and come back with the next readFilms.
  for (const std::string& name : k.valueNames())
    (void)k.deleteValue(name);
  for (const Film& f : films)
    (void)k.writeDword(f.name, f.type);
}

// The values of the key, created with their defaults where missing, then read.
void loadSettings() {
  // Both panels call this from their init notification, and whichever comes first does the work.
  // The flag is set before the registry is touched, so a key that cannot be created is not tried
  // again for this scanner.
  Library& l = library();
  if (l.loaded)
    return;
  l.loaded = true;
  char measure[4] = {};
  // The locale's measurement value is "1" for the U.S. system. A failed query counts as U.S. too,
  // so the defaults become Letter (6); only a successful answer other than "1" gives A4 (4).
  const bool us = plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleIMeasure, measure, sizeof measure) <= 0 ||
                  std::strcmp(measure, "1") == 0;
  Settings& s = l.settings;
  // The defaults must be in place before the loop over the values, since the loop writes the
  // current field to the registry wherever a value is missing.
  s.source = l.build->defaultSource;
  s.paper[0] = s.paper[1] = us ? 6 : 4;
  plat::RegKey k;
  if (k.create(plat::HKEY_CURRENT_USER, settingsPath()) != 0)
    return;  // the built-in defaults stay
  struct Value {
    const char* name;
    uint32_t* field;
    // False for a setting this build or model does not have. Such a value is neither read nor
    // created, so the field keeps its default.
    bool used;
  } values[] = {{"Image Source", &s.source, true},       {"PaperSize FB", &s.paper[0], true},
                {"PaperSize ADF", &s.paper[1], true},    {"PaperSize FAU", &s.paper[2], true},
                {"Halftone", &s.halftone, true},         {"Threshold", &s.threshold, true},
                {"Descreen", &s.descreen, true},         {"Unsharpmask", &s.unsharp, l.build->unsharp},
                {"Film Selection", &s.film, filmModel()}};
  // An example: with no "Threshold" stored, 128 is written to the key and kept; with 200 stored,
  // the field becomes 200 and the key is left alone.
  for (const Value& v : values) {
    if (!v.used)
      continue;
    if (auto stored = k.readDword(v.name))
      *v.field = *stored;
    else
      (void)k.writeDword(v.name, *v.field);
  }
  if (!k.readDword("AutoThreshold"))
    (void)k.writeDword("AutoThreshold", 1);
  if (filmModel()) {
    if (auto stored = k.readString("Negative Selection"))
      s.negative = *stored;
    else
      (void)k.writeString("Negative Selection", s.negative);
  }
  // What another program stored is kept inside the lists' ranges.
  if (s.source > 2)
    s.source = 0;
  // A position of 10 or more would read past kPapers in setPaper and fillPaperList, so it falls
  // back to Letter.
  for (uint32_t& p : s.paper)
    if (p >= std::size(kPapers))
      p = 6;
  if (s.halftone > 3)
    s.halftone = 0;
  if (s.threshold > 255)
    s.threshold = 128;
  if (s.film > 3)
    s.film = 0;
  s.autoThreshold = false;
}

// Nearly every change of a control ends here, and so does the library's detach. The whole record
// is written each time, not just the value that changed.
void saveSettings() {
  Library& l = library();
  // The device key's name comes from the scanner, so without one there is no place to write to.
  // This also makes a second destroyUserInterface call write nothing.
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
  // The conditions here must match the used flags in loadSettings, or a build would write values
  // it never reads.
  if (l.build->unsharp)
    (void)k.writeDword("Unsharpmask", s.unsharp);
  if (filmModel()) {
    (void)k.writeDword("Film Selection", s.film);
    (void)k.writeString("Negative Selection", s.negative);
  }
  s.autoThreshold = false;
}

// The scanner must be set: there is no null check here. The handlers meet this because
// createUserInterface stores it before making a panel. Most callers ignore the result; the probe
// in mainStart is where a refusal changes what is offered.
int32_t setCap(uint32_t id, uint32_t value) { return library().scanner->SetCapability(id, value); }

// --- Resources: the tips' strings and the halftone previews ---

// A preview of a halftone choice: a grey ramp from white to black as the choice renders it, by
// a threshold at 128 or by a 4 x 4 ordered dither after a low, middle or high contrast.
std::shared_ptr<const plat::gdi::Bitmap> previewOf(int choice) {
  // The ranks 0 to 15 in each 4 x 4 cell become thresholds from 8 to 248 in steps of 16: rank 0
  // gives (0 + 0.5) * 16 = 8 and rank 15 gives 248.
  static constexpr int kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // Indexed by the choice. With 0.5 the levels stay between 64 and 191.5, so neither end of the
  // ramp becomes solid; with 2.0 they are clamped to 0 and 255 and both ends do.
  static constexpr double kContrast[] = {1.0, 0.5, 1.0, 2.0};
  auto b = plat::gdi::Bitmap::create(kPreviewWidth, kPreviewHeight, 24);
  if (!b)
    return nullptr;
  for (int32_t y = 0; y < kPreviewHeight; ++y)
    for (int32_t x = 0; x < kPreviewWidth; ++x) {
      // Column 0 is 255 and column 63 is 0. For choice 0 column 31 is about 129.5 and turns white
      // while column 32 is about 125.5 and turns black, so the plain threshold shows two equal
      // halves.
      const double grey = 255.0 - 255.0 * x / (kPreviewWidth - 1);
      const double level = std::clamp(128.0 + (grey - 128.0) * kContrast[choice], 0.0, 255.0);
      const double threshold = choice == 0 ? 128.0 : (kOrder[y % 4][x % 4] + 0.5) * 16.0;
      const uint8_t v = level >= threshold ? 255 : 0;
      b->setValue(x, y, b->valueOf(plat::gdi::rgb(v, v, v)));
    }
  return std::make_shared<const plat::gdi::Bitmap>(std::move(*b));
}

// The library's string table and bitmaps, listed once under its name.
void registerTable(const Build& build) {
  // Remembers the build registered last, which spares drawing the four previews again each time a
  // panel is made.
  static const Build* registered = nullptr;
  if (registered == &build)
    return;
  registered = &build;
  plat::ui::ResourceTable table;
  for (const Tip& t : kTips)
    table.strings[t.string] = t.text;
  // The choices 0 to 3 get the bitmap numbers 104 to 107, and showPreview finds them by the same
  // sum. The 4 must match the number of halftone choices.
  for (int choice = 0; choice < 4; ++choice)
    table.bitmaps[kPreviewBitmap + choice] = previewOf(choice);
  plat::ui::registerResources(build.library, std::move(table));
}

// The choice's bitmap stretched into the preview control.
void showPreview(Dialog& d, uint32_t choice) {
  const plat::ui::ResourceTable* table = plat::ui::resourcesOf(library().build->library);
  if (!table)
    return;
  // The choice is capped at 3 because kPreviewBitmap + 3 is the last bitmap registered. A table or
  // bitmap that is missing leaves the control's picture as it was.
  const auto it = table->bitmaps.find(kPreviewBitmap + int(std::min<uint32_t>(choice, 3)));
  if (it == table->bitmaps.end() || !it->second)
    return;
  const plat::gdi::Rect r = d.pixelRect(id::kPreview);
  // A control with no width or height still asks for one pixel, which also keeps the divisions
  // below away from zero.
  auto stretched = plat::gdi::Bitmap::create(std::max(1, r.width()), std::max(1, r.height()), 24);
  if (!stretched)
    return;
  const plat::gdi::Bitmap& from = *it->second;
  // Each target pixel takes the nearest source pixel by integer scaling, without blending, so the
  // dither stays black and white. On a control 128 pixels wide, x = 127 reads source column 127 *
  // 64 / 128 = 63, the last one.
  for (int32_t y = 0; y < stretched->height(); ++y)
    for (int32_t x = 0; x < stretched->width(); ++x)
      stretched->setValue(x, y,
                          stretched->valueOf(from.colorAt(x * from.width() / stretched->width(),
                                                          y * from.height() / stretched->height())));
  d.edit(id::kPreview)->picture = std::make_shared<const plat::gdi::Bitmap>(std::move(*stretched));
}

// --- Tips ---

bool insidePanel(plat::HWND hwnd) {
  // Messages arrive for the window under the mouse, usually a control, so the walk goes up through
  // the parents until it meets a panel or runs out of windows.
  for (; hwnd != 0; hwnd = plat::GetParent(hwnd))
    for (const auto& panel : library().panels)
      if (panel && panel->hwnd() == hwnd)
        return true;
  return false;
}

// The thread's message hook: the mouse's messages over the panels (but double clicks) go to the
// tips as well.
plat::LRESULT relayToTips(int code, plat::WPARAM wParam, plat::LPARAM lParam) {
  Library& l = library();
  const auto* m = reinterpret_cast<const plat::MSG*>(lParam);
  // Only messages being removed from the queue are relayed; a message that is merely peeked at
  // comes through the hook again later and would reach the tooltip twice.
  if (code == plat::kHcAction && wParam == plat::kPmRemove && m && l.tooltip && m->message >= plat::wm::kMouseMove &&
      m->message <= plat::ui::mouse::kRButtonUp && m->message != plat::ui::mouse::kLButtonDblClk &&
      insidePanel(m->hwnd))
    (void)plat::SendMessage(l.tooltip, plat::ui::tt::kRelayEvent, 0, lParam);
  // The call is passed on whatever was decided above, so other hooks of the thread keep working.
  return plat::CallNextHookEx(l.hook, code, wParam, lParam);
}

// 0 means the control has no tip of its own; addTools still adds a tool for it with that text
// number.
int tipString(int control) {
  for (const Tip& t : kTips)
    if (t.control == control)
      return t.string;
  return 0;
}

// Every control of the panel that is not a static text gets a tool (the first panel makes the
// tooltip window and the hook); the tools of a panel that goes are taken away.
void addTools(Dialog& panel) {
  Library& l = library();
  // The window handle serves as the mark that the setup was done. The second panel, or a panel
  // made again, therefore adds its tools to the same window and installs no second hook.
  if (l.tooltip == 0 && plat::ui::initToolTips()) {
    l.tooltip = plat::CreateWindowEx(0, plat::ui::kToolTipsClass, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    // The hook is bound to the calling thread, so it sees the messages that thread takes from its
    // queue. The panels should be made on the thread that runs their message loop.
    l.hook = plat::SetWindowsHookEx(plat::kWhGetMessage, relayToTips, nullptr, plat::GetCurrentThreadId());
    (void)plat::SendMessage(l.tooltip, plat::ui::tt::kActivate, 1, 0);
  }
  if (l.tooltip == 0)
    return;
  for (const plat::ui::Control& c : panel.controls()) {
    // Static labels without a number share the id -1, so they could not be told apart as tools.
    if (c.id == -1 || c.kind == ControlKind::kStatic)
      continue;
    plat::ui::ToolInfo tool;
    tool.hwnd = panel.hwnd();
    tool.id = uintptr_t(c.id);
    tool.rect = Dialog::pixelRect(c);
    tool.component = l.build->library;
    tool.textId = tipString(c.id);
    (void)plat::SendMessage(l.tooltip, plat::ui::tt::kAddTool, 0, reinterpret_cast<plat::LPARAM>(&tool));
  }
}

// The tools are found by the panel's window and the control's id, so this has to run while the
// panel still exists. createUserInterface calls it just before it resets the old panel.
void removeTools(const Dialog& panel) {
  Library& l = library();
  if (l.tooltip == 0)
    return;
  for (const plat::ui::Control& c : panel.controls()) {
    plat::ui::ToolInfo tool;
    // The pair of window and id must be the same as in addTools, since that is how the tooltip
    // recognises a tool.
    tool.hwnd = panel.hwnd();
    tool.id = uintptr_t(c.id);
    (void)plat::SendMessage(l.tooltip, plat::ui::tt::kDelTool, 0, reinterpret_cast<plat::LPARAM>(&tool));
  }
}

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

// The size must be a valid position in kPapers; loadSettings and the paper list handler see to
// that. Width and height are separate capabilities, so both are sent on each change.
void setPaper(uint32_t size) {
  (void)setCap(kCapPaperWidth, kPapers[size].width);
  (void)setCap(kCapPaperHeight, kPapers[size].height);
}

void fillPaperList(Dialog& d) {
  const Settings& s = library().settings;
  const std::vector<uint32_t> sizes = paperSizesOf(s.source);
  // A stored size the current source does not list leaves the first entry selected.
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

// --- What both panels take from the host ---

// The controls the focus moves over: both panels' enabled, visible controls that take it.
void nextTabStop(Dialog& from, bool back) {
  std::vector<std::pair<Dialog*, int>> stops;
  for (auto& panel : library().panels) {
    if (!panel)
      continue;
    for (const plat::ui::Control& c : panel->controls())
      if (c.id != -1 && c.enabled && c.visible && c.kind != ControlKind::kStatic && c.kind != ControlKind::kGroupBox &&
          c.kind != ControlKind::kBitmap)
        stops.push_back({panel.get(), c.id});
  }
  if (stops.empty())
    return;
  const auto at = std::find(stops.begin(), stops.end(), std::pair<Dialog*, int>{&from, from.focus()});
  size_t next = 0;
  if (at != stops.end())
    next = (size_t(at - stops.begin()) + (back ? stops.size() - 1 : 1)) % stops.size();
  (void)stops[next].first->setFocus(stops[next].second);
}

// Messages 1125 and 1134, which both panels take.
bool commonMessage(Dialog& d, const Notification& n) {
  if (n.id == int(msg::kShowError)) {
    // The host passes the text's address in wParam and, in lParam, the control that should have
    // the focus once the box is closed. Both come back to a panel in the same process, since the
    // address is used directly.
    const char* text = reinterpret_cast<const char*>(n.wParam);
    (void)plat::MessageBox(d.hwnd(), text ? text : "", kCaption, plat::mb::kOk | plat::mb::kIconExclamation);
    (void)d.setFocus(int(n.lParam));
    return true;
  }
  if (n.id == int(msg::kNextTabStop)) {
    // A negative key state means Shift is held down, which moves the focus backwards.
    nextTabStop(d, plat::ui::getKeyState(plat::ui::vk::kShift) < 0);
    return true;
  }
  return false;
}

void openHelp(plat::HWND owner) {
  // The help file is looked for beside the library: "/opt/scan/libX.so" gives
  // "/opt/scan/svscan.chm". A path without a slash leaves the bare file name.
  std::string path = plat::LibraryFilePath(library().build->library);
  const size_t slash = path.find_last_of("/\\");
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kHelpFile;
  (void)plat::HtmlHelp(owner, path.c_str(), plat::hh::kDisplayTopic, 0);
}

// --- The diagnostics dialog ---

DialogTemplate diagnosticsTemplate() {
  DialogTemplate t;
  t.caption = kDiagnosticsCaption;
  t.cx = 220;
  t.cy = 96;
  t.controls = {
      {ControlKind::kStatic, id::kTestLabel, "", 8, 8, 204, 10},
      {ControlKind::kStatic, id::kTestStatus, "", 8, 22, 204, 48},
      {ControlKind::kButton, id::kTestStart, "&Start", 40, 76, 50, 14, plat::ui::cf::kDefault},
      {ControlKind::kButton, kIdCancel, "&Close", 96, 76, 50, 14},
      {ControlKind::kButton, id::kHelp, "&Help", 152, 76, 50, 14},
  };
  return t;
}

struct SelfTest {
  bool failed = false;
  int result = 0;  // the failure's code, 0 after a pass
};

// Runs once when the dialog opens and again on each press of Start. The scanner's answer is waited
// for here, so the window does not handle input until the test returns.
void runSelfTest(Dialog& d, SelfTest& test) {
  ScannerInterface* scanner = library().scanner;
  (void)d.setText(id::kTestStatus, "Testing Scanner...");
  // The three buttons are disabled for the length of the test, so no second test, close or help
  // request can start in the middle of it.
  for (int b : {id::kTestStart, kIdCancel, id::kHelp})
    (void)d.enable(b, false);
  const plat::ui::HCURSOR before = plat::ui::setCursor(plat::ui::kIdcWait);
  const int32_t r = scanner->DeviceControl(4, nullptr, 0, nullptr, 0);
  (void)plat::ui::setCursor(before);
  for (int b : {id::kTestStart, kIdCancel, id::kHelp})
    (void)d.enable(b, true);
  if (r >= 0) {
    // A pass clears an earlier result, so the dialog ends with 0 and the host is not closed.
    test = {};
    (void)d.setText(id::kTestStatus, "Diagnostics Passed.");
    (void)d.setFocus(id::kTestStart);
    return;
  }
  // Zeroed first, and the text is measured with a limit of 256 bytes, so a record that lacks a
  // final zero cannot be read past its end.
  uint8_t record[kErrorInfoSize] = {};
  std::string text;
  if (scanner->GetLastErrorInfo(record, sizeof record) == 0)
    text.assign(reinterpret_cast<const char*>(record + kErrorTextAt),
                strnlen(reinterpret_cast<const char*>(record + kErrorTextAt), kErrorInfoSize - kErrorTextAt));
  std::string shown;
  // The status control needs "\r\n" for a line break, so a '\r' goes in before each '\n':
  // "FAILED\n" becomes "FAILED\r\n" and the scanner's text follows on the next line.
  for (char c : "FAILED\n" + text) {
    if (c == '\n')
      shown += '\r';
    shown += c;
  }
  (void)d.setText(id::kTestStatus, shown);
  (void)d.enable(id::kTestStart, false);
  (void)d.setFocus(kIdCancel);
  // Start stays disabled after a failure, which leaves Close as the way on. The negative code is
  // kept as the dialog's result, and the failed flag makes runDiagnostics close the host.
  test.failed = true;
  test.result = r;
}

// Centred on the host's window, kept on the screen.
void centre(Dialog& d, plat::HWND host) {
  // No host, or a window whose rectangle cannot be had, leaves the dialog where it was created.
  const auto frame = host ? plat::ui::windowRect(host) : std::nullopt;
  const auto own = plat::ui::windowRect(d.hwnd());
  if (!frame || !own)
    return;
  const plat::ui::Screen screen = plat::ui::screen();
  // For a host at 100 that is 800 wide and a dialog 300 wide, x is 100 + 250 = 350. The max with 0
  // keeps the upper limit from falling below the lower one when the dialog is wider than the
  // screen, which std::clamp does not allow.
  const int32_t x =
      std::clamp(frame->left + (frame->width() - own->width()) / 2, 0, std::max(0, screen.width - own->width()));
  const int32_t y =
      std::clamp(frame->top + (frame->height() - own->height()) / 2, 0, std::max(0, screen.height - own->height()));
  (void)plat::ui::setWindowPos(d.hwnd(), x, y, 0, 0, plat::ui::swp::kNoSize | plat::ui::swp::kNoZOrder);
}

// The diagnostics dialog, modal; the host is told when it opens and closes, and closed after a
// failed self-test.
void runDiagnostics(Dialog& main) {
  Library& l = library();
  // The window named through message 1135 comes first; otherwise the panel's owner is told. With
  // neither, the dialog belongs to the panel itself and no messages are sent.
  const plat::HWND host = l.host ? l.host : main.owner();
  if (host)
    (void)plat::SendMessage(host, plat::wm::kCommand, msg::kDiagnosticsOpened, 0);
  // Declared before the dialog because the dialog's handler keeps a reference to it, so it has to
  // outlive the dialog.
  SelfTest test;
  auto dialog =
      Dialog::create(diagnosticsTemplate(), host ? host : main.hwnd(), [&test, host](Dialog& d, const Notification& n) {
        if (n.code == Notify::kInit) {
          const char* driver = library().scanner->GetDriverName();
          char label[160];
          std::snprintf(label, sizeof label, kTestLabel, driver ? driver : "");
          (void)d.setText(id::kTestLabel, label);
          centre(d, host);
          // The first test starts by itself, from within the init notification, without the user
          // pressing Start.
          runSelfTest(d, test);
          return true;
        }
        if (n.code != Notify::kClicked)
          return false;
        if (n.id == id::kTestStart)
          runSelfTest(d, test);
        else if (n.id == kIdCancel)
          d.end(test.result);
        else if (n.id == id::kHelp)
          openHelp(d.hwnd());
        return true;
      });
  if (dialog)
    (void)dialog->runModal();
  // The dialog is destroyed before the focus goes back and before the host hears of the closing,
  // so the host never acts on a dialog that still exists.
  dialog.reset();
  (void)main.setFocus(id::kDiagnostics);
  if (host) {
    (void)plat::SendMessage(host, msg::kDiagnosticsClosed, 0, 0);
    (void)plat::SendMessage(host, plat::wm::kCommand, msg::kDiagnosticsEnded, 0);
    // The close is posted, not sent: a sent one would be handled at once, while this function and
    // the panel's handler are still running.
    if (test.failed)
      (void)plat::PostMessage(host, plat::wm::kClose, 0, 0);
  }
}

// --- The film dialog ---

DialogTemplate filmTemplate() {
  DialogTemplate t;
  t.caption = kFilmDialogCaption;
  t.cx = 236;
  t.cy = 150;
  t.controls = {
      {ControlKind::kStatic, -1, "&Name :", 8, 8, 40, 10},
      {ControlKind::kComboBox, id::kFilmName, "", 50, 6, 120, 80},
      {ControlKind::kListBox, id::kFilmList, "", 8, 26, 162, 96},
      {ControlKind::kRadioButton, id::kFilmType1, "Type &1", 8, 128, 38, 12, plat::ui::cf::kGroup},
      {ControlKind::kRadioButton, id::kFilmType1 + 1, "Type &2", 48, 128, 38, 12},
      {ControlKind::kRadioButton, id::kFilmType1 + 2, "Type &3", 88, 128, 38, 12},
      {ControlKind::kRadioButton, id::kFilmType1 + 3, "Type &4", 128, 128, 38, 12},
      {ControlKind::kButton, kIdOk, "OK", 178, 6, 50, 14, plat::ui::cf::kDefault},
      {ControlKind::kButton, kIdCancel, "Cancel", 178, 24, 50, 14},
      {ControlKind::kButton, id::kFilmAdd, "&Add", 178, 48, 50, 14, plat::ui::cf::kDisabled},
      {ControlKind::kButton, id::kFilmReplace, "&Replace", 178, 66, 50, 14, plat::ui::cf::kDisabled},
      {ControlKind::kButton, id::kFilmRemove, "Re&move", 178, 84, 50, 14, plat::ui::cf::kDisabled},
      {ControlKind::kButton, id::kHelp, "&Help", 178, 108, 50, 14},
  };
  return t;
}

// A working copy for the life of one dialog. Add, Replace and Remove change it alone; the registry
// sees the result when OK is pressed, and any other way out drops it.
struct FilmEditor {
  std::vector<Film> films;
  bool changed = false;
  int selected = -1;  // the entry of the list the user chose
};

std::string typedName(const Dialog& d) {
  std::string name = d.text(id::kFilmName);
  // Only leading spaces go. For a name made of spaces alone the search gives npos and everything
  // is erased, so the name counts as empty and Add stays disabled.
  name.erase(0, name.find_first_not_of(' '));
  if (name.size() > kFilmNameLimit)
    name.resize(kFilmNameLimit);
  return name;
}

// The radio buttons have consecutive ids from kFilmType1, so button 1203 + 2 stands for type 3.
// With none checked the answer is 1.
uint32_t checkedType(const Dialog& d) {
  for (uint32_t t = 0; t < 4; ++t)
    if (d.checked(id::kFilmType1 + int(t)))
      return t + 1;
  return 1;
}

void fillFilms(Dialog& d, const FilmEditor& e) {
  for (int list : {id::kFilmName, id::kFilmList}) {
    auto c = d.edit(list);
    c->clearItems();
    for (const Film& f : e.films)
      c->addItem(f.name);
    c->selection = list == id::kFilmList ? e.selected : c->selection;
  }
}

void updateFilmButtons(Dialog& d, const FilmEditor& e) {
  const std::string name = typedName(d);
  // Names are compared exactly, case included. A name already in the list cannot be added again,
  // because the names become registry value names.
  const bool known = std::any_of(e.films.begin(), e.films.end(), [&](const Film& f) { return f.name == name; });
  // Built-in films can be chosen but neither replaced nor removed, so both buttons need a selected
  // entry without the flag.
  const bool custom = e.selected >= 0 && !e.films[size_t(e.selected)].builtIn();
  (void)d.enable(id::kFilmAdd, !name.empty() && !known);
  (void)d.enable(id::kFilmReplace, custom && !name.empty());
  (void)d.enable(id::kFilmRemove, custom);
}

void showFilm(Dialog& d, FilmEditor& e, int at) {
  e.selected = at;
  if (at < 0 || size_t(at) >= e.films.size())
    return;
  const Film& f = e.films[size_t(at)];
  d.edit(id::kFilmList)->selection = at;
  (void)d.setText(id::kFilmName, f.name);
  // Strips the built-in flag, so 0x8002 shows as type 2. The clamp keeps a stored type outside 1
  // to 4 from leaving every radio button clear.
  const uint32_t type = std::clamp<uint32_t>(f.type & ~kBuiltInFilm, 1, 4);
  for (uint32_t t = 1; t <= 4; ++t)
    (void)d.setCheck(id::kFilmType1 + int(t) - 1, t == type ? 1 : 0);
}

bool filmHandler(Dialog& d, const Notification& n, FilmEditor& e) {
  switch (n.code) {
    case Notify::kInit:
      e.films = readFilms();
      fillFilms(d, e);
      (void)d.setCheck(id::kFilmType1, 1);
      updateFilmButtons(d, e);
      return true;
    case Notify::kChanged:
      if (n.id != id::kFilmName)
        return false;
      updateFilmButtons(d, e);
      return true;
    case Notify::kSelChange:
      if (n.id != id::kFilmList && n.id != id::kFilmName)
        return false;
      showFilm(d, e, d.control(n.id)->selection);
      updateFilmButtons(d, e);
      return true;
    case Notify::kClicked: {
      const std::string name = typedName(d);
      const bool custom = e.selected >= 0 && !e.films[size_t(e.selected)].builtIn();
      // The button's enabled state carries the rule of updateFilmButtons: the name is not empty
      // and not in the list yet.
      if (n.id == id::kFilmAdd && d.control(id::kFilmAdd)->enabled) {
        e.films.push_back({name, checkedType(d)});
        e.selected = int(e.films.size()) - 1;
      } else if (n.id == id::kFilmReplace && custom && !name.empty()) {
        // The position stays the same, so the selection remains valid. The new entry has no
        // built-in flag.
        e.films[size_t(e.selected)] = {name, checkedType(d)};
      } else if (n.id == id::kFilmRemove && custom) {
        // Clearing the selection must follow the erase, because the old position may now lie past
        // the end of the list.
        e.films.erase(e.films.begin() + e.selected);
        e.selected = -1;
      } else if (n.id == kIdOk) {
        // Without a change the subkey is left alone, so merely picking a film and pressing OK
        // rewrites nothing.
        if (e.changed)
          writeFilms(e.films);
        d.end(kIdOk);
        return true;
      } else if (n.id == id::kHelp) {
        openHelp(d.hwnd());
        return true;
      } else {
        // A click on a radio button counts as handled but changes no film until Add or Replace
        // reads the type. Cancel gets false here.
        return n.id >= id::kFilmType1 && n.id < id::kFilmType1 + 4;
      }
      // Reached after Add, Replace or Remove. Both lists are filled again from the films, and then
      // the selection and the buttons are brought into line with them.
      e.changed = true;
      fillFilms(d, e);
      if (e.selected >= 0)
        showFilm(d, e, e.selected);
      updateFilmButtons(d, e);
      return true;
    }
    default:
      return false;
  }
}

// The film dialog; true when it changed the list. The entry chosen (or -1) comes back.
bool runFilmDialog(Dialog& main, std::string* chosen) {
  FilmEditor editor;
  auto dialog = Dialog::create(filmTemplate(), main.hwnd(),
                               [&editor](Dialog& d, const Notification& n) { return filmHandler(d, n, editor); });
  if (!dialog || dialog->runModal() != kIdOk)
    return false;
  // The name is given back even when the list is unchanged, so a film can be picked here as well.
  // With nothing selected the caller's string is left as it was.
  if (editor.selected >= 0)
    *chosen = editor.films[size_t(editor.selected)].name;
  return editor.changed;
}

// --- The main panel ---

DialogTemplate mainTemplate() {
  const Library& l = library();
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
  };
  // Builds without unsharp masking have no such control at all, so any code that reads or sets
  // kUnsharp depends on this same condition.
  if (l.build->unsharp)
    t.controls.push_back({ControlKind::kCheckBox, id::kUnsharp, "&Unsharpmask", 100, 50, 92, 12});
  int y = 72;
  // The film rows push what follows down by 40 units and the dialog grows by as much: y goes from
  // 72 to 112 and cy from 110 to 150.
  if (l.model == kFilmModel) {
    t.controls.push_back({ControlKind::kStatic, id::kFilmTypeLabel, "&Film Type :", 8, y + 2, 60, 10});
    t.controls.push_back({ControlKind::kComboBox, id::kFilmType, "", 72, y, 120, 60});
    t.controls.push_back({ControlKind::kStatic, id::kNegativeTypeLabel, "&Negative Type :", 8, y + 22, 60, 10});
    t.controls.push_back({ControlKind::kComboBox, id::kNegativeType, "", 72, y + 20, 120, 90});
    y += 40;
    t.cy += 40;
  }
  t.controls.push_back({ControlKind::kStatic, id::kVersion, "", 8, y, 184, 10});
  t.controls.push_back({ControlKind::kStatic, id::kModel, "", 8, y + 16, 184, 10});
  t.controls.push_back({ControlKind::kStatic, id::kVersionLine, "", 8, y, 184, 20, plat::ui::cf::kHidden});
  t.controls.push_back({ControlKind::kStatic, id::kScsiAdapter, "", 8, y, 90, 10, plat::ui::cf::kHidden});
  t.controls.push_back({ControlKind::kStatic, id::kScsiId, "", 100, y, 90, 10, plat::ui::cf::kHidden});
  t.style = plat::kWsChild;
  return t;
}

// The negative films followed by "Custom...", the stored one selected (a name not in the list:
// the first).
void fillNegatives(Dialog& d) {
  Library& l = library();
  // Read again on each fill, so that positions in the list box and in l.films stay the same. The
  // selection handler relies on that when it uses the position as an index.
  l.films = readFilms();
  auto list = d.edit(id::kNegativeType);
  list->clearItems();
  int selected = 0;
  for (const Film& f : l.films) {
    if (f.name == l.settings.negative)
      selected = list->addItem(f.name);
    else
      (void)list->addItem(f.name);
  }
  (void)list->addItem(kCustomFilm);
  list->selection = selected;
}

void enableNegatives(Dialog& d) {
  const Settings& s = library().settings;
  (void)d.enable(id::kNegativeType, (s.film == 1 || s.film == 3) && s.source == 2);
}

void setNegative(const Film& f) {
  library().settings.negative = f.name;
  // Films are numbered from 1 in the settings and from 0 in the capability: "Daylight 100", stored
  // as 0x8002, becomes type 2 and is sent as 1. A type of 0 is sent as 0 instead of wrapping
  // round.
  const uint32_t type = f.type & ~kBuiltInFilm;
  (void)setCap(kCapNegativeType, type > 0 ? type - 1 : 0);
}

uint32_t descreenAvailable() {
  uint32_t available = 0;
  return library().scanner->GetCapabilityCurrent(kCapDescreenAvailable, &available) && available == 1;
}

// After Descreen or Unsharpmask: both on where descreening is offered risks moire.
void warnOfMoire(Dialog& d) {
  const Settings& s = library().settings;
  if (s.descreen && s.unsharp && descreenAvailable())
    (void)plat::MessageBox(d.hwnd(), kMoire, kCaption, plat::mb::kOk | plat::mb::kIconAsterisk);
}

// Runs on the main panel's init. The settings are loaded first because the probe, the lists and
// the check boxes below start from them.
void mainStart(Dialog& d) {
  Library& l = library();
  Settings& s = l.settings;
  loadSettings();
  // The version line: the build, its date, the driver and, when the device names it, its firmware.
  const char* driver = l.scanner->GetDriverName();
  l.versionLine = std::string(kBuildName) + " \t" + kBuildDate + "\n" + (driver ? driver : "");
  std::string version = "v";
  uint8_t identity[43] = {};
  if (l.scanner->DeviceControl(5, nullptr, 0, identity, sizeof identity) >= 0) {
    // Up to four characters at byte 27 hold the revision, which need not end in a zero; strnlen
    // stops at four.
    const std::string revision(reinterpret_cast<const char*>(identity + 27),
                               strnlen(reinterpret_cast<const char*>(identity + 27), 4));
    version += revision;
    l.versionLine += std::string(" \t\t") + kFirmware + revision;
  }
  (void)d.setText(id::kVersion, version);
  (void)d.setText(id::kVersionLine, l.versionLine);
  // The SCSI adapter and id, when the source gives them as one value each.
  for (const auto& [cap, control] :
       {std::pair{kCapScsiAdapter, id::kScsiAdapter}, std::pair{kCapScsiId, id::kScsiId}}) {
    uint32_t value = 0;
    (void)d.setText(control, l.scanner->GetCapabilityCurrent(cap, &value) ? std::to_string(value) : std::string());
  }
  // The probe switches sources on to see whether they are accepted, so it is done once per scanner
  // and a panel made again reuses the answers.
  if (!l.probed) {
    l.probed = true;
    // A result of 0 means the feeder exists. It is then left on with automatic feeding when it is
    // the stored source, and switched off again otherwise.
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
    // The stored source may be one this scanner does not offer; the platen takes its place before
    // its paper size is sent.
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
    // Sources not offered leave no gap in the list, so the film adapter is at position 2 with a
    // feeder and at 1 without.
    sources->selection = s.source == 0 ? 0 : s.source == 1 ? 1 : (l.feederOffered ? 2 : 1);
  }
  fillPaperList(d);
  (void)d.enable(id::kDescreen, descreenAvailable());
  (void)setCap(kCapDescreen, s.descreen);
  (void)d.setCheck(id::kDescreen, int(s.descreen));
  if (l.build->unsharp) {
    (void)d.setCheck(id::kUnsharp, int(s.unsharp));
    // A build that takes no start value always has 0 here, so its Unsharpmask box begins disabled;
    // message 1151 may enable it later.
    if (l.start == 0 || l.start == 4)
      (void)d.enable(id::kUnsharp, false);
  }
  if (l.model == kFilmModel) {
    {
      auto types = d.edit(id::kFilmType);
      types->clearItems();
      for (const char* f : kFilmTypes)
        types->addItem(f);
      types->selection = int(s.film);
    }
    fillNegatives(d);
    enableNegatives(d);
  }
}

// The host's messages to the main panel.
bool mainMessage(Dialog& d, const Notification& n) {
  Library& l = library();
  Settings& s = l.settings;
  const unsigned m = unsigned(n.id);
  uint32_t* count = reinterpret_cast<uint32_t*>(n.lParam);
  switch (m) {
    case msg::kHostWindow:
      l.host = plat::HWND(n.wParam);
      return true;
    case msg::kPaperSizes:
      // The array must have room for ten pairs of width and height, 20 values in all. Either
      // pointer may be null, so the host can ask for the count alone first.
      if (auto* sizes = reinterpret_cast<uint32_t*>(n.wParam))
        for (size_t i = 0; i < std::size(kPapers); ++i) {
          sizes[2 * i] = kPapers[i].width;
          sizes[2 * i + 1] = kPapers[i].height;
        }
      if (count)
        *count = uint32_t(std::size(kPapers));
      return true;
    case msg::kPaperNames:
    case msg::kSourceNames:
    case msg::kSourceNumbers: {
      // The three requests share one loop: ten entries for the paper names, three for the source
      // names and the source numbers.
      const size_t n3 = m == msg::kPaperNames ? std::size(kPapers) : std::size(kSources);
      if (auto* buffers = reinterpret_cast<char**>(n.wParam))
        for (size_t i = 0; i < n3; ++i) {
          if (!buffers[i])
            continue;
          char number[16];
          // Formatted in every case, though only message 1147 uses it; the remainder keeps the
          // index inside the three source sizes while i runs to 9 for the papers. 8 gives "8".
          std::snprintf(number, sizeof number, "%.2g", double(kSourceSizes[i % std::size(kSourceSizes)]));
          const char* text = m == msg::kPaperNames ? kPapers[i].name : m == msg::kSourceNames ? kSources[i] : number;
          // Copies the final zero too. No length is passed with the buffers, so each must hold the
          // longest text; for the papers that is "Photo Horizontal" with 17 bytes. Null entries
          // are skipped.
          std::memcpy(buffers[i], text, std::strlen(text) + 1);
        }
      if (count)
        *count = uint32_t(n3);
      return true;
    }
    case msg::kDescreenChanged:
      (void)d.enable(id::kDescreen, descreenAvailable());
      (void)setCap(kCapDescreen, s.descreen);
      (void)d.setCheck(id::kDescreen, int(s.descreen));
      return true;
    case msg::kUnsharpAvailable:
      // The build decides how this message is taken: kNone leaves it unhandled, and kTurnOff also
      // clears and saves the setting when the host says 0. Otherwise only the box is enabled or
      // disabled.
      if (l.build->message1151 == UnsharpMessage::kNone)
        return false;
      if (n.lParam == 0 && l.build->message1151 == UnsharpMessage::kTurnOff) {
        s.unsharp = 0;
        saveSettings();
        (void)d.setCheck(id::kUnsharp, 0);
      }
      (void)d.enable(id::kUnsharp, n.lParam != 0);
      return true;
    default:
      return commonMessage(d, n);
  }
}

bool mainHandler(Dialog& d, const Notification& n) {
  Library& l = library();
  Settings& s = l.settings;
  switch (n.code) {
    case Notify::kInit:
      mainStart(d);
      return true;
    case Notify::kMessage:
      return mainMessage(d, n);
    case Notify::kCommand:
      if (n.id != id::kDiagnostics)
        return false;
      runDiagnostics(d);
      return true;
    case Notify::kSelChange:
      if (n.id == id::kImageSource) {
        const int at = d.control(id::kImageSource)->selection;
        // The source is found by its text and not by its position, because the positions shift
        // when the feeder is not offered.
        const std::string name = at >= 0 ? d.control(id::kImageSource)->items[size_t(at)] : "";
        const uint32_t source = name == kSources[1] ? 1 : name == kSources[2] ? 2 : 0;
        if (source == s.source)
          return true;
        // The old source is switched off before the new one is switched on, so the feeder and the
        // light path are not both requested at once. s.source has to keep its old value until
        // then.
        if (s.source == 1)
          (void)setCap(kCapFeeder, 0);
        if (s.source == 2)
          (void)setCap(kCapLightPath, 0);
        // Automatic feeding is asked for only when the scanner accepted the feeder.
        if (source == 1 && setCap(kCapFeeder, 1) == 0)
          (void)setCap(kCapAutofeed, 1);
        if (source == 2) {
          (void)setCap(kCapLightPath, 1);
          s.paper[2] = kSourceSizes[2];
        }
        s.source = source;
        // s.source is already the new one here, as the paper list and the size sent afterwards are
        // both looked up by it.
        fillPaperList(d);
        setPaper(s.paper[s.source]);
        if (l.model == kFilmModel)
          enableNegatives(d);
        saveSettings();
        return true;
      }
      if (n.id == id::kPaperSize) {
        // The list position has to be translated. With the feeder, position 7 is stored as 8
        // (Legal); with the platen, position 7 is "Full Platen".
        const std::vector<uint32_t> sizes = paperSizesOf(s.source);
        const int at = d.control(id::kPaperSize)->selection;
        if (at < 0 || size_t(at) >= sizes.size())
          return true;
        s.paper[s.source] = sizes[size_t(at)];
        setPaper(s.paper[s.source]);
        saveSettings();
        return true;
      }
      if (n.id == id::kFilmType) {
        // No selection is -1 and becomes type 0.
        s.film = uint32_t(std::clamp(d.control(id::kFilmType)->selection, 0, 3));
        (void)setCap(kCapFilmType, s.film);
        enableNegatives(d);
        saveSettings();
        return true;
      }
      if (n.id == id::kNegativeType) {
        const int at = d.control(id::kNegativeType)->selection;
        // Positions inside l.films are films; "Custom..." comes right after the last one and so
        // falls to the branch that opens the film dialog.
        if (at >= 0 && size_t(at) < l.films.size()) {
          setNegative(l.films[size_t(at)]);
        } else {
          std::string chosen;
          const bool changed = runFilmDialog(d, &chosen);
          // The list has to be read again before the search below, since the chosen film may have
          // been added in the dialog just now.
          if (changed)
            l.films = readFilms();
          const auto it = std::find_if(l.films.begin(), l.films.end(), [&](const Film& f) { return f.name == chosen; });
          if (it != l.films.end())
            setNegative(*it);
          // Also undoes the visible choice of "Custom...": after a cancelled dialog the list shows
          // the earlier film again.
          fillNegatives(d);
        }
        saveSettings();
        return true;
      }
      return false;
    case Notify::kClicked:
      if (n.id == id::kDescreen) {
        s.descreen = d.checked(id::kDescreen) ? 1 : 0;
        (void)setCap(kCapDescreen, s.descreen);
        // Saved before the warning, so the choice is already stored while the message box waits.
        saveSettings();
        warnOfMoire(d);
        return true;
      }
      if (n.id == id::kUnsharp) {
        s.unsharp = d.checked(id::kUnsharp) ? 1 : 0;
        saveSettings();
        warnOfMoire(d);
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
  t.cy = 96;
  t.style = plat::kWsChild;
  t.controls = {
      {ControlKind::kStatic, -1, "&Halftone :", 8, 10, 60, 10},
      {ControlKind::kComboBox, id::kHalftoneList, "", 72, 8, 120, 70},
      {ControlKind::kCheckBox, id::kAutoThreshold, "&Brightness :", 8, 30, 60, 12},
      {ControlKind::kEdit, id::kThresholdEdit, "", 72, 28, 30, 12},
      {ControlKind::kSpin, id::kThresholdSlider, "", 108, 28, 84, 12},
      {ControlKind::kBitmap, id::kPreview, "", 72, 46, 120, 44},
  };
  return t;
}

// The edit field and the slider are both set from the stored threshold, so they agree after each
// call. Text such as "007" is rewritten as "7".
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
      // The main panel may not exist yet, so this panel loads the settings itself; the call does
      // nothing if that has been done.
      loadSettings();
      {
        auto list = d.edit(id::kHalftoneList);
        list->clearItems();
        for (const char* h : kHalftones)
          list->addItem(h);
        list->selection = int(s.halftone);
      }
      showPreview(d, s.halftone);
      (void)setCap(kCapHalftoneOn, 0);
      showThreshold(d);
      (void)setCap(kCapAutoBright, s.autoThreshold ? 1 : 0);
      (void)setCap(kCapThreshold, s.threshold);
      (void)setCap(kCapHalftonePattern, s.halftone);
      return true;
    }
    case Notify::kMessage:
      if (n.id == int(msg::kHalftoneOff) || n.id == int(msg::kHalftoneOn)) {
        // Enables or disables the four input controls together; the settings and the capabilities
        // stay as they are.
        for (int c : {id::kHalftoneList, id::kAutoThreshold, id::kThresholdEdit, id::kThresholdSlider})
          (void)d.enable(c, n.id == int(msg::kHalftoneOn));
        return true;
      }
      return commonMessage(d, n);
    case Notify::kSelChange:
      if (n.id != id::kHalftoneList)
        return false;
      // No selection is -1 and counts as 0, "Threshold", which also sends 0 for the halftone
      // switch below.
      s.halftone = uint32_t(std::max(0, d.control(id::kHalftoneList)->selection));
      showPreview(d, s.halftone);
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
      // The test for empty text is needed because strtol gives 0 for it and leaves end at the
      // final zero, just as for a valid "0". "12a" stops at the 'a' and 300 is out of range, so
      // both are refused.
      if (text.empty() || *end != 0 || v < 0 || v > 255) {
        (void)plat::MessageBox(d.hwnd(), kInvalidNumber, kCaption, plat::mb::kOk | plat::mb::kIconHand);
        // s.threshold has not been touched yet, so this puts the last accepted number back.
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

bool accepted(const Build& build, const char* name) {
  // The 16 characters are compared in full, padding spaces included, so a longer or shorter
  // product name does not pass as this one.
  if (std::strncmp(name, build.familyId, 16) == 0)
    return true;
  return std::any_of(std::begin(kOtherDevices), std::end(kOtherDevices),
                     [&](const char* id) { return std::strncmp(name, id, 16) == 0; });
}

}  // namespace

int modelIndex(const char* name) {
  for (int i = 0; i < 6; ++i) {
    std::string padded = kModels[i];
    // The device's name comes padded with spaces to 16 characters, so the table's name is padded
    // likewise; a plain prefix test would let "QJ-7140" match a longer name that begins the same
    // way.
    padded.resize(16, ' ');
    if (std::strncmp(name, padded.c_str(), 16) == 0)
      return i;
  }
  return 6;
}

plat::HWND createUserInterface(const Build& build, plat::HWND parent, int32_t panel, ScannerInterface* scanner,
                               uint32_t start) {
  if (!scanner || panel < 0 || panel >= kPanelCount)
    return 0;
  // Room for the 16 characters and the zero, with bytes to spare. The size is passed in, so the
  // scanner knows the limit.
  char name[20] = {};
  uint32_t size = sizeof name;
  if (scanner->GetDeviceName(name, &size) < 0 || !accepted(build, name))
    return 0;
  Library& l = library();
  // Another scanner or build means other settings: the record is emptied and both load and probe
  // will run again. With the same pair the second panel shares the settings the first one loaded.
  if (l.scanner != scanner || l.build != &build) {
    l.scanner = scanner;
    l.build = &build;
    l.loaded = l.probed = false;
    l.settings = {};
  }
  // The model is set before the dialog is made, since the template picks its controls by it and
  // loadSettings its values.
  l.model = modelIndex(name);
  l.start = build.takesStart ? start : 0;
  registerTable(build);
  // The old panel's tools go while its window still exists, and the old panel goes before the new
  // one is made, so two copies never exist side by side.
  if (l.panels[panel])
    removeTools(*l.panels[panel]);
  l.panels[panel].reset();
  l.panels[panel] = Dialog::create(panel == kHalftonePanel ? halftoneTemplate() : mainTemplate(), parent,
                                   panel == kHalftonePanel ? halftoneHandler : mainHandler);
  Dialog* made = l.panels[panel].get();
  if (!made)
    return 0;
  addTools(*made);
  // The panel fills its parent's client area (where the parent has one), then shows.
  const auto area = made->isChild() ? plat::ui::windowRect(parent) : std::nullopt;
  if (area && area->width() > 0 && area->height() > 0)
    (void)plat::ui::setWindowPos(made->hwnd(), area->left, area->top, area->width(), area->height(),
                                 plat::ui::swp::kNoZOrder);
  (void)plat::ui::showWindow(made->hwnd(), plat::ui::sw::kShow);
  return made->hwnd();
}

// Does nothing harmful when no panel was made: the save returns without a scanner and the handles
// are tested. Everything taken from the source is dropped, so a later createUserInterface starts
// afresh.
void destroyUserInterface() {
  Library& l = library();
  // First, because the key's path comes from the scanner and the film values depend on the model;
  // the scanner pointer is cleared further down.
  saveSettings();
  // The hook is removed before the tooltip and the panels it looks at are destroyed, so no message
  // is relayed to a window that has gone.
  if (l.hook)
    (void)plat::UnhookWindowsHookEx(l.hook);
  if (l.tooltip)
    (void)plat::DestroyWindow(l.tooltip);
  l.hook = 0;
  l.tooltip = 0;
  // The tools need no separate removal here, as they went with the tooltip window.
  for (auto& p : l.panels)
    p.reset();
  l.scanner = nullptr;
  l.host = 0;
  l.loaded = l.probed = false;
  l.settings = {};
}

}  // namespace kbui
