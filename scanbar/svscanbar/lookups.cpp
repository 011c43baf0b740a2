// The toolbar's registry lookups and the two forms of a source name.
#include "lookups.h"

#include <vector>

#include "plat/ascii.h"
#include "plat/registry.h"
#include "plat/window.h"

namespace scanbar {

namespace {

constexpr std::string_view kWiaPrefix = "WIA-";
constexpr std::string_view kTwainSuffix = "-Twain";

// Keeps two cases apart: no value when the devices key cannot be opened, and an empty list when it
// has no subkeys.
std::optional<std::vector<std::string>> deviceKeys() {
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return std::nullopt;
  return devices.subKeyNames();
}

std::optional<std::string> scanDriverOf(const std::string& device) {
  return readMachineText(std::string(kDevicesKey) + "\\" + device, "ScanDriver");
}

}  // namespace

bool hasWiaPrefix(std::string_view name) { return name.starts_with(kWiaPrefix); }
// The name must be longer than the suffix, so "-Twain" alone does not count and removing the
// suffix never leaves an empty name. Both tests are case-sensitive.
bool hasTwainSuffix(std::string_view name) { return name.size() > kTwainSuffix.size() && name.ends_with(kTwainSuffix); }

// Adding or removing a mark that is already there or already gone changes nothing, so these four
// can be applied repeatedly.
std::string addWiaPrefix(std::string name) { return hasWiaPrefix(name) ? name : std::string(kWiaPrefix) + name; }
std::string removeWiaPrefix(std::string name) { return hasWiaPrefix(name) ? name.substr(kWiaPrefix.size()) : name; }
std::string addTwainSuffix(std::string name) { return hasTwainSuffix(name) ? name : name + std::string(kTwainSuffix); }
std::string removeTwainSuffix(std::string name) {
  if (hasTwainSuffix(name))
    name.resize(name.size() - kTwainSuffix.size());
  return name;
}

// Takes off the other form's mark before adding its own, so a name does not end up with both.
// "WIA-Abc" becomes "Abc-Twain" for kTwain, and "Abc-Twain" becomes "WIA-Abc" otherwise.
std::string toForm(std::string name, SourceForm form) {
  if (form == SourceForm::kTwain)
    return addTwainSuffix(removeWiaPrefix(std::move(name)));
  return addWiaPrefix(removeTwainSuffix(std::move(name)));
}

std::optional<std::string> readMachineText(const std::string& key, const char* value) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return std::nullopt;
  auto text = k.readString(value);
  // The 1 is for the terminator, so the longest text accepted has kMaxText - 1 characters. Longer
  // text is treated like a missing value and not cut.
  if (!text || text->size() + 1 > kMaxText)
    return std::nullopt;
  return text;
}

std::optional<std::string> programFolder() { return readMachineText(kCommonKey, "ProgramFolder"); }
std::optional<std::string> desktopManagerClassId() { return readMachineText(kMySorvanaKey, "CLSID"); }

std::string deviceIds() {
  std::string out;
  for (const std::string& id : deviceKeys().value_or(std::vector<std::string>{}))
    out += (out.empty() ? "" : ",") + id;
  return out;
}

// A device without a usable ScanDriver is skipped, but a key that cannot be opened or has an
// overlong name empties the whole result. The count and the names grow together, so they always
// agree.
SourceList sourceList(SourceForm form) {
  const auto keys = deviceKeys();
  if (!keys)
    return {};
  SourceList list;
  for (const std::string& device : *keys) {
    if (device.size() > kMaxText)
      return {};
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + device) != 0)
      return {};
    const auto driver = k.readString("ScanDriver");
    if (!driver || driver->size() + 1 > kMaxText)
      continue;
    if (list.count)
      list.names += ',';
    list.names += toForm(*driver, form);
    ++list.count;
  }
  return list;
}

bool sourceInList(std::string_view name, std::string_view list) {
  return !list.empty() && list.find(name) != std::string_view::npos;
}

// The stored driver name is brought into the given form before the comparison, so source must
// already be in that form. Case is ignored and the first match in the registry's order wins.
std::optional<std::string> deviceOfSource(std::string_view source, SourceForm form) {
  for (const std::string& device : deviceKeys().value_or(std::vector<std::string>{}))
    if (const auto driver = scanDriverOf(device); driver && plat::equalNoCase(toForm(*driver, form), source))
      return device;
  return std::nullopt;
}

std::optional<char> modelLetter(uint32_t deviceType) {
  static constexpr char kLetters[] = {'T', 'U', 'V', 'Y', 'Z', 'A'};
  // The range check protects the index below: 22 gives 'T', 25 gives 'Y' and 27 gives 'A'.
  if (deviceType < 22 || deviceType > 27)
    return std::nullopt;
  return kLetters[deviceType - 22];
}

// Finds the device key starting with the type's letter and returns its driver name. The result is
// empty when there are no devices, no driver name, or a name too long for kMaxText.
std::string scanButtonSource(uint32_t deviceType, SourceForm form) {
  const auto keys = deviceKeys();
  if (!keys || keys->empty())
    return {};
  // A type without a letter, or no key of that letter: the last key enumerated.
  std::string chosen = keys->back();
  if (const auto letter = modelLetter(deviceType))
    for (const std::string& device : *keys)
      if (!device.empty() && device[0] == *letter) {
        chosen = device;
        break;
      }
  std::string source = scanDriverOf(chosen).value_or("");
  // For WIA, "Abc-Twain" turns into "WIA-Abc-Twain" and then "WIA-Abc". A name that already has
  // the prefix is returned as stored, and so is every name in the TWAIN form.
  if (form == SourceForm::kWia && !hasWiaPrefix(source))
    source = removeTwainSuffix(addWiaPrefix(std::move(source)));
  return source.size() + 1 > kMaxText ? std::string() : source;
}

// Looks through Explorer's top-level windows for one with a child of the wanted class and returns
// the top-level window, or 0. Returning false from a callback ends the enumeration, so both stop
// at the first match.
uint32_t FindDesktopManagerWindow() {
  plat::HWND found = 0;
  (void)plat::EnumWindows([&](plat::HWND w) {
    const std::string cls = plat::GetClassName(w);
    if (!plat::equalNoCase(cls, "CabinetWClass") && !plat::equalNoCase(cls, "ExploreWClass"))
      return true;
    (void)plat::EnumChildWindows(w, [&](plat::HWND child) {
      if (plat::equalNoCase(plat::GetClassName(child), "SVHUB4NSClass"))
        found = w;
      return found == 0;
    });
    return found == 0;
  });
  return found;
}

namespace {

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value's name: the program file's name without its extension.
std::string runValueName(const std::string& programPath) {
  // Without a separator find_last_of gives npos, and adding 1 wraps it to 0, so the whole string
  // is kept. "C:\Dir\Bar.exe" gives "Bar".
  std::string name = programPath.substr(programPath.find_last_of("\\/") + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos)
    name.resize(dot);
  return name;
}

}  // namespace

bool StartsWithWindows(const std::string& programPath) {
  plat::RegKey run;
  if (run.open(plat::HKEY_LOCAL_MACHINE, kRunKey) != 0)
    return false;
  // Only the value's presence and length count; the path stored in it is not compared with
  // programPath.
  const auto value = run.readString(runValueName(programPath));
  return value && value->size() < kMaxText;
}

// Uses the same value name as StartsWithWindows, so each sees what the other did. Switching off
// also returns false when there was no value to delete.
bool SetStartWithWindows(const std::string& programPath, bool on) {
  plat::RegKey run;
  if (!on)
    return run.open(plat::HKEY_LOCAL_MACHINE, kRunKey, plat::access::kKeyAllAccess) == 0 &&
           run.deleteValue(runValueName(programPath)) == 0;
  return run.create(plat::HKEY_LOCAL_MACHINE, kRunKey) == 0 &&
         run.writeString(runValueName(programPath), programPath) == 0;
}

}  // namespace scanbar
