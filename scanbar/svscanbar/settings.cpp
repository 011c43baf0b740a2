// The toolbar's settings store: the INI file naming the registry root, the blocks' defaults,
// checks and inverted flag, and the load and save of preferences, position and blocks.
#include "settings.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/text.h"

namespace scanbar {

namespace {

constexpr char kIniName[] = "SvScanBar.INI";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr size_t kMaxShellFolder = 211;  // a stored folder at or above this size is not used
constexpr int kSaveBaseNameText = 1012, kViewerText = 10010, kFirstCustomNameText = 10206;

// The fields a stored block is checked on: each at or below its highest value.
struct Range {
  // The position of a 4-byte field in the stored block and the largest value it may hold.
  size_t offset;
  uint32_t highest;
};
// The comparison with these limits is unsigned, so a stored -1 reads as 4294967295 and fails like
// any other value that is too large. A field added here makes blocks saved with a larger value
// fall back to their defaults as a whole.
constexpr Range kRanges[] = {
    {block::kNamedFiles, 1}, {block::kNumbering, 1}, {block::kFileFormat, 2},
    {block::kMode, 1},       {block::kImageType, 2}, {block::kResolution, 6},
    {block::kPaper, 9},      {block::kUnits, 2},     {block::kNextNumber, 9999},
};
struct TextField {
  size_t offset, size;
};
// Each of these fields must hold a NUL within its own size, or blockIsSound refuses the whole
// block.
constexpr TextField kTexts[] = {
    {block::kProgram, block::kTextSize},    {block::kArguments, block::kTextSize},
    {block::kFolder, block::kTextSize},     {block::kBaseName, block::kTextSize},
    {block::kPrinter, block::kPrinterSize}, {block::kButtonName, block::kButtonNameSize},
};

// The INI file: in the installed program folder, else beside the program.
std::string iniPath() {
  // The sum counts the folder, one backslash and the INI name with its terminator (sizeof gives 14
  // for the 13 characters), so the joined path still fits a buffer of kMaxText.
  if (const auto folder = programFolder(); folder && folder->size() + 1 + sizeof kIniName <= kMaxText)
    return *folder + "\\" + kIniName;
  return (plat::Machine::current().programDir() / kIniName).string();
}

// The fallback is returned when the file, the section or the key is missing. A value too long for
// the buffer comes back cut to kMaxText - 1 characters.
std::string iniText(const std::string& file, const char* section, const char* key, const char* fallback) {
  char buffer[kMaxText] = {};
  plat::GetPrivateProfileString(section, key, fallback, buffer, sizeof buffer, file.c_str());
  return buffer;
}

// A key that does not open and a value that cannot be read both give nullopt, so callers supply
// their default with value_or.
std::optional<uint32_t> readDword(plat::HKEY root, const std::string& key, const char* name) {
  plat::RegKey k;
  if (k.open(root, key) != 0)
    return std::nullopt;
  return k.readDword(name);
}

// A write that fails is left: the settings stay in memory and the next save tries again.
void writeDword(const std::string& key, const char* name, int32_t value) {
  // Creating the key also opens an existing one, so the first save needs no separate setup. The
  // value is stored bit for bit: -1 becomes 0xFFFFFFFF and Load casts it back to -1.
  plat::RegKey k;
  if (k.create(plat::HKEY_CURRENT_USER, key) == 0)
    (void)k.writeDword(name, static_cast<uint32_t>(value));
}
void writeText(const std::string& key, const char* name, const std::string& value) {
  plat::RegKey k;
  if (k.create(plat::HKEY_CURRENT_USER, key) == 0)
    (void)k.writeString(name, value);
}

// A text of the user's key, else of the machine's; nothing when neither key has the value. A
// key that opens without the value gives the empty text when `emptyWhenKeyOpens`.
std::optional<std::string> userThenMachineText(const std::string& key, const char* name, bool emptyWhenKeyOpens) {
  // Set once either key has opened. It tells "the key is there but the value is not" from "there
  // is no key at all", which matters only to callers that pass emptyWhenKeyOpens.
  bool opened = false;
  for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_LOCAL_MACHINE}) {
    plat::RegKey k;
    if (k.open(root, key) != 0)
      continue;
    opened = true;
    // A text of kMaxText characters or more counts as missing, so the search goes on to the
    // machine's key.
    if (auto text = k.readString(name); text && text->size() < kMaxText)
      return text;
  }
  if (opened && emptyWhenKeyOpens)
    return std::string();
  return std::nullopt;
}

// Asks for attributes instead of opening the file, because GetDefaultSaveFolder also uses it on
// folders. An empty path counts as not existing.
bool fileExists(const std::string& windowsPath) {
  return !windowsPath.empty() && plat::files::attributes(plat::Machine::current().pathFromWindows(windowsPath)).ok();
}

// Deletes the key below the parent with everything below it.
bool deleteTree(plat::HKEY parent, const std::string& name) {
  {
    // RegDeleteKey refuses a key that still has subkeys, so the children go first, depth first.
    // The inner scope ends this key object before the key itself is deleted below. The first
    // failure stops the walk and leaves the remaining keys in place.
    plat::RegKey key;
    if (key.open(parent, name, plat::access::kKeyAllAccess) != 0)
      return false;
    for (const std::string& sub : key.subKeyNames())
      if (!deleteTree(key.get(), sub))
        return false;
  }
  return plat::RegDeleteKey(parent, name.c_str()) == 0;
}

}  // namespace

uint32_t DestinationBlock::u32(size_t offset) const { return plat::loadLe32(bytes, offset); }
void DestinationBlock::setU32(size_t offset, uint32_t value) { plat::storeLe32(bytes, offset, value); }

// The length is bounded by the field: without a NUL the result is exactly `size` characters and
// does not run into the next field.
std::string DestinationBlock::text(size_t offset, size_t size) const {
  const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
  return std::string(start, strnlen(start, size));
}

void DestinationBlock::setText(size_t offset, size_t size, std::string_view value) {
  // Zeroing the whole field first removes the tail of a longer old text and guarantees the
  // terminator that blockIsSound looks for. With a size of 16, at most 15 characters are copied
  // and byte 15 stays 0. The size must be at least 1.
  std::memset(bytes.data() + offset, 0, size);
  std::memcpy(bytes.data() + offset, value.data(), std::min(value.size(), size - 1));
}

int blockOfCommand(int command) {
  for (int i = 0; i < kBlockCount; ++i)
    if (kBlockKinds[i].command == command)
      return i;
  return -1;
}

// The ids are set even before Load, because a block saved with id 0 would be refused by
// blockIsSound at the next start. The key names read here are what keyPath later joins, so every
// load and save depends on them.
ToolbarSettings::ToolbarSettings(SettingsEnvironment environment) : m_env(std::move(environment)) {
  for (int i = 0; i < kBlockCount; ++i)
    blocks[i].setU32(block::kId, kBlockKinds[i].id);
  // Load fills only the eight stored blocks, so this is where the desktop manager's block gets its
  // enabled flag.
  blocks[kDesktopBlock].setU32(block::kEnabled, 1);
  const std::string ini = iniPath();
  registryRoot = iniText(ini, "ToolbarReg", "root", "Software\\Tarvex\\Sorvana4\\Toolbar");
  preferencesKey = iniText(ini, "ToolbarReg", "Preferences", "Preferences");
  dataKey = iniText(ini, "ToolbarReg", "Data", "Data");
  positionKey = iniText(ini, "ToolbarReg", "Position", "Position");
  EnumAllScanners = static_cast<int32_t>(plat::GetPrivateProfileInt("Debugging", "EnumAllScanners", 0, ini.c_str()));
}

DestinationBlock ToolbarSettings::defaultBlock(int index) const {
  DestinationBlock b;
  b.setU32(block::kId, kBlockKinds[index].id);
  // The desktop manager's block needs no more than its id and the enabled flag; all its other
  // fields stay zero.
  if (index == kDesktopBlock) {
    b.setU32(block::kEnabled, 1);
    return b;
  }
  struct Column {
    uint32_t namedFiles, fileFormat, mode, imageType, resolution, field1112;
  };
  static constexpr Column kColumns[] = {
      {0, 0, 1, 2, 0, 0},  // fax
      {0, 1, 0, 0, 0, 0},  // e-mail
      {1, 0, 0, 0, 0, 0},  // save
      {0, 0, 0, 2, 4, 1},  // text
      {0, 0, 0, 0, 0, 1},  // photo
      {0, 0, 0, 0, 0, 0},  // custom
  };
  // The three custom blocks share the last row: index 7 is cut to 5. Rows must stay in the order
  // of the block indices.
  const Column& c = kColumns[std::min(index, kFirstCustomBlock)];
  // Fax and e-mail are enabled only if the environment reports their service, save and photo are
  // enabled outright, and the text and custom blocks start disabled.
  uint32_t enabled = 0;
  if (index == kFaxBlock)
    enabled = m_env.faxAvailable() ? 1 : 0;
  else if (index == kEmailBlock)
    enabled = m_env.mapiAvailable() ? 1 : 0;
  else if (index == kSaveBlock || index == kPhotoBlock)
    enabled = 1;
  b.setU32(block::kEnabled, enabled);
  b.setU32(block::kOwnSettings, 1);
  b.setText(block::kFolder, block::kTextSize, GetDefaultSaveFolder());
  static constexpr const char* kBaseNames[] = {"FAX", "MAIL", nullptr, "TEXT", "PHOTO"};
  std::string base;
  // The save and custom cases must be tested before the table is used: its save entry is null and
  // it ends at the photo block. A custom block at index 6 gets "Cus2".
  if (index == kSaveBlock)
    base = m_env.resourceText(kSaveBaseNameText);
  else if (index >= kFirstCustomBlock)
    base = "Cus" + std::to_string(index - kFirstCustomBlock + 1);
  else
    base = kBaseNames[index];
  b.setText(block::kBaseName, block::kTextSize, base);
  if (index == kPhotoBlock) {
    // The program stays empty when the common key does not open. When it opens without a usable
    // "Viewer" value, the resource text is used instead.
    plat::RegKey common;
    if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0) {
      auto viewer = common.readString("Viewer");
      b.setText(block::kProgram, block::kTextSize,
                viewer && viewer->size() < kMaxText ? *viewer : m_env.resourceText(kViewerText));
    }
    b.setText(block::kArguments, block::kTextSize, "/delete");
  }
  if (index >= kFirstCustomBlock)
    b.setText(block::kButtonName, block::kButtonNameSize,
              m_env.resourceText(kFirstCustomNameText + index - kFirstCustomBlock));
  b.setU32(block::kNamedFiles, c.namedFiles);
  b.setU32(block::kFileFormat, c.fileFormat);
  b.setU32(block::kMode, c.mode);
  b.setU32(block::kImageType, c.imageType);
  b.setU32(block::kResolution, c.resolution);
  b.setU32(block::kField1112, c.field1112);
  // Sizes are in thousandths of an inch for either unit: 8500 x 11000 is 8.5 x 11 inches, and 8267
  // x 11692 is about 210 x 297 mm. The custom size starts equal to the paper size.
  const bool inch = UsesInches() != 0;
  b.setU32(block::kPaper, inch ? 3 : 0);
  b.setU32(block::kUnits, inch ? 1 : 0);
  for (size_t w : {block::kWidth, block::kCustomWidth})
    b.setU32(w, inch ? 8500 : 8267);
  for (size_t h : {block::kHeight, block::kCustomHeight})
    b.setU32(h, inch ? 11000 : 11692);
  return b;
}

bool ToolbarSettings::blockIsSound(std::span<const uint8_t> stored, int index) {
  // The size is checked before anything is read, since all later offsets rely on a full block.
  // Index 8 is refused too, because the desktop manager's block has no stored value.
  if (index < 0 || index >= kStoredBlocks || stored.size() != block::kSize)
    return false;
  // Refuses a block that was stored under the value name of another button.
  if (plat::loadLe32(stored, block::kId) != kBlockKinds[index].id)
    return false;
  for (const Range& r : kRanges)
    if (plat::loadLe32(stored, r.offset) > r.highest)
      return false;
  for (const TextField& t : kTexts)
    if (std::memchr(stored.data() + t.offset, 0, t.size) == nullptr)
      return false;
  return true;
}

// Fills the blocks first and the preferences after them, since some preferences override block
// fields. Missing or refused values are replaced by defaults, and the result is 1 in every case.
int ToolbarSettings::Load() {
  for (int i = 0; i < kStoredBlocks; ++i) {
    plat::RegKey data;
    std::optional<std::vector<uint8_t>> stored;
    if (data.open(plat::HKEY_CURRENT_USER, keyPath(dataKey)) == 0)
      stored = data.readBinary(kBlockKinds[i].valueName);
    if (stored && blockIsSound(*stored, i)) {
      std::copy(stored->begin(), stored->end(), blocks[i].bytes.begin());
      // Turns the stored, inverted flag into its meaning in memory: 0 becomes 1 and any other
      // value becomes 0. Default blocks already have the memory form and must not pass through
      // here. Save does the reverse.
      blocks[i].setU32(block::kOwnSettings, blocks[i].u32(block::kOwnSettings) == 0 ? 1 : 0);
    } else {
      blocks[i] = defaultBlock(i);
    }
  }
  std::memset(blocks[kFaxBlock].bytes.data() + block::kDevMode, 0, block::kDevModeSize);
  LoadPosition();

  const std::string prefs = keyPath(preferencesKey);
  auto dword = [&](const char* name, int32_t fallback) {
    // The fallback passes through uint32_t and back unchanged, so -1 can mark a ScanFrom that was
    // never stored.
    return static_cast<int32_t>(readDword(plat::HKEY_CURRENT_USER, prefs, name).value_or(uint32_t(fallback)));
  };
  ScanFrom = dword("ScanFrom", -1);
  AlwaysOnTop = dword("AlwaysOnTop", 0);
  SmallButtons = dword("SmallButtons", 0);
  PushButtonAction = dword("PushButtonAction", 5);
  LastPage = dword("LastPage", 0);
  BeforeRavelin = dword("BeforeRavelin", 0);
  DriverType = dword("DriverType", 0);
  OpenFolder = dword("OpenFolder", 1);
  // The button size picks one of three image lists: another value is the large size.
  if (SmallButtons < 0 || SmallButtons > 2)
    SmallButtons = 0;

  dataSource = userThenMachineText(prefs, "DataSource", false).value_or("");
  // ScanTextPath takes precedence over the program inside the text block. If a preferences key
  // opens but neither has the value, the empty text clears the block's program; only when neither
  // key opens does the block keep its own.
  if (auto text = userThenMachineText(prefs, "ScanTextPath", true))
    blocks[kTextBlock].setText(block::kProgram, block::kTextSize, *text);

  // With no stored choice, bit 0x02 of the source's equipment decides: 3 gives 1, while 1 or a
  // failed lookup gives 0. This must come after DriverType and dataSource are loaded, because
  // form() and the lookup use them.
  if (ScanFrom == -1) {
    uint32_t equipment = 0;
    ScanFrom = ReadSourceEquipment(dataSource, form(), &equipment) == 0 ? (equipment & 0x02 ? 1 : 0) : 0;
  }
  // Runs after ScanTextPath was applied, so the final program is the one tested. A missing file
  // only raises the warning, once per block; the path is kept.
  for (int i : {kTextBlock, kPhotoBlock, kFirstCustomBlock, kFirstCustomBlock + 1, kFirstCustomBlock + 2}) {
    const std::string program = blocks[i].text(block::kProgram, block::kTextSize);
    if (!program.empty() && !fileExists(program))
      m_env.warn(8096);
  }
  return 1;
}

int ToolbarSettings::Save() {
  const std::string prefs = keyPath(preferencesKey);
  writeDword(prefs, "AlwaysOnTop", AlwaysOnTop);
  writeDword(prefs, "BeforeRavelin", BeforeRavelin);
  writeText(prefs, "DataSource", dataSource);
  writeDword(prefs, "LastPage", LastPage);
  writeDword(prefs, "PushButtonAction", PushButtonAction);
  writeDword(prefs, "ScanFrom", ScanFrom);
  writeDword(prefs, "SmallButtons", SmallButtons);
  writeDword(prefs, "DriverType", DriverType);
  writeDword(prefs, "OpenFolder", OpenFolder);

  DestinationBlock& text = blocks[kTextBlock];
  // An empty text program is filled from the machine's key before anything is written. This
  // changes the block in memory as well, so the published values and the stored block agree.
  if (text.text(block::kProgram, block::kTextSize).empty()) {
    plat::RegKey machine;
    if (machine.open(plat::HKEY_LOCAL_MACHINE, prefs) == 0)
      if (auto path = machine.readString("ScanTextPath"); path && path->size() < kMaxText)
        text.setText(block::kProgram, block::kTextSize, *path);
  }
  struct Published {
    int index;
    const char* name;
  };
  // These blocks are also written as separate values, the name joined with a suffix: "ScanText"
  // gives ScanTextPath, ScanTextImageType and so on. ScanTextPath is the one Load reads back, so
  // renaming it would lose the text program.
  static constexpr Published kPublished[] = {
      {kTextBlock, "ScanText"},
      {kPhotoBlock, "ScanPhoto"},
      {kFirstCustomBlock, "ScanCustom1"},
      {kFirstCustomBlock + 1, "ScanCustom2"},
      {kFirstCustomBlock + 2, "ScanCustom3"},
  };
  for (const Published& p : kPublished) {
    const DestinationBlock& b = blocks[p.index];
    const std::string name = p.name;
    writeText(prefs, (name + "Path").c_str(), b.text(block::kProgram, block::kTextSize));
    writeDword(prefs, (name + "ImageType").c_str(), static_cast<int32_t>(b.u32(block::kImageType)));
    writeDword(prefs, (name + "ImageResolution").c_str(), static_cast<int32_t>(b.u32(block::kResolution)));
    writeDword(prefs, (name + "PaperSize").c_str(), static_cast<int32_t>(b.u32(block::kPaper)));
  }

  plat::RegKey data;
  if (data.create(plat::HKEY_CURRENT_USER, keyPath(dataKey)) == 0) {
    for (int i = 0; i < kStoredBlocks; ++i) {
      // The flag is inverted in a copy; doing it in blocks[i] would flip the running setting at
      // every save.
      DestinationBlock stored = blocks[i];
      stored.setU32(block::kOwnSettings, stored.u32(block::kOwnSettings) == 0 ? 1 : 0);
      (void)data.writeBinary(kBlockKinds[i].valueName,
                             std::vector<uint8_t>(stored.bytes.begin(), stored.bytes.end()));  // as writeDword
    }
  }
  return 1;
}

int ToolbarSettings::LoadPosition() {
  const std::string key = keyPath(positionKey);
  auto dword = [&](const char* name, int32_t fallback) {
    return static_cast<int32_t>(readDword(plat::HKEY_CURRENT_USER, key, name).value_or(uint32_t(fallback)));
  };
  Maximized = dword("Maximized", 0);
  Iconic = dword("Iconic", 0);
  X = dword("X", 64);
  Y = dword("Y", 48);
  return 1;
}

// Save does not write the position, so a caller that wants it kept must call this as well.
int ToolbarSettings::SavePosition() {
  const std::string key = keyPath(positionKey);
  writeDword(key, "X", X);
  writeDword(key, "Y", Y);
  writeDword(key, "Iconic", Iconic);
  writeDword(key, "Maximized", Maximized);
  return 1;
}

int ToolbarSettings::ClearToolbarRegistry() {
  {
    // Only the machine's tree is removed; the user's keys, where Save writes, are untouched. The
    // scope ends the root key object before the root itself is deleted below.
    plat::RegKey root;
    if (root.open(plat::HKEY_LOCAL_MACHINE, registryRoot, plat::access::kKeyAllAccess) == 0)
      for (const std::string& sub : root.subKeyNames())
        if (!deleteTree(root.get(), sub))
          break;
  }
  // Splits the root at its last backslash, so that A\B\C is deleted as C below A\B. A root without
  // a backslash has no parent to open and gives 0, although its subkeys were already removed
  // above.
  const size_t cut = registryRoot.rfind('\\');
  if (cut == std::string::npos)
    return 0;
  plat::RegKey parent;
  if (parent.open(plat::HKEY_LOCAL_MACHINE, registryRoot.substr(0, cut), plat::access::kKeyAllAccess) != 0)
    return 0;
  (void)plat::RegDeleteKey(parent.get(), registryRoot.substr(cut + 1).c_str());  // a root left holds subkeys
  return 1;
}

int ToolbarSettings::UsesInches() {
  char value[8] = {};
  // The locale's measurement system is "1" for U.S. units and "0" for metric. A failed call counts
  // as metric.
  return plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleIMeasure, value, sizeof value) > 0 &&
                 std::strcmp(value, "1") == 0
             ? 1
             : 0;
}

std::string ToolbarSettings::GetDefaultSaveFolder() {
  plat::RegKey folders;
  if (folders.open(plat::HKEY_CURRENT_USER, kShellFolders) != 0)
    return {};
  // The pictures folder is preferred to the documents folder. If neither is usable the result is
  // empty, and the default blocks then start without a folder.
  for (const char* name : {"My Pictures", "Personal"}) {
    auto folder = folders.readString(name);
    // The count includes the terminator, so the longest accepted folder has 209 characters. The
    // existence test also refuses an empty text, which back() below depends on.
    if (!folder || folder->size() + 1 >= kMaxShellFolder || !fileExists(*folder))
      continue;
    if (folder->back() != '\\')
      *folder += '\\';
    return *folder;
  }
  return {};
}

// The caller's value is written only on success, so the result must be tested before it is used.
uint32_t ToolbarSettings::ReadSourceEquipment(const std::string& source, SourceForm form, uint32_t* value) {
  if (source.empty() || !value)
    return 87;
  const auto device = deviceOfSource(source, form);
  if (!device)
    return 20;
  plat::RegKey k;
  if (const plat::LSTATUS s = k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + *device); s != 0)
    return s;
  const auto equipment = k.readDword("SourceEquipment");
  if (!equipment)
    return 2;  // ERROR_FILE_NOT_FOUND, as the registry answers for a missing value
  *value = *equipment;
  return 0;
}

}  // namespace scanbar
