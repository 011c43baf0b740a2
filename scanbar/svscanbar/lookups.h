// The toolbar's lookups in the suite's registry keys under HKLM: the fixed key paths, the list of
// devices and their scanner sources, the TWAIN ("<base>-Twain") and WIA ("WIA-<base>") forms of a
// source name, the device of a source, and the source of the device whose scan button was
// pressed. Plain functions without state; a failure gives an empty result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scanbar {

inline constexpr char kSuiteKey[] = "Software\\Tarvex\\Sorvana4";
inline constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
inline constexpr char kMySorvanaKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana";
inline constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
inline constexpr char kScanFolderKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Folders\\Scan to Save";

// The longest name or value text the lookups read (their 260-byte buffers).
inline constexpr size_t kMaxText = 260;

// How a source name is written: 0 TWAIN ("-Twain" suffix), 1 WIA ("WIA-" prefix), as the
// settings' DriverType holds it.
enum class SourceForm : uint32_t { kTwain = 0, kWia = 1 };

bool hasWiaPrefix(std::string_view name);
bool hasTwainSuffix(std::string_view name);
std::string addWiaPrefix(std::string name);
std::string removeWiaPrefix(std::string name);
std::string addTwainSuffix(std::string name);
std::string removeTwainSuffix(std::string name);
// The name brought into the form: TWAIN drops a WIA prefix and adds the suffix when missing, WIA
// drops the suffix and adds the prefix when missing.
std::string toForm(std::string name, SourceForm form);

// A text value under HKLM; nothing when the key or value is missing, or the text is longer than
// the 260-byte buffer the lookups read into.
std::optional<std::string> readMachineText(const std::string& key, const char* value);
std::optional<std::string> programFolder();
std::optional<std::string> desktopManagerClassId();

// The names of the Devices key's subkeys joined by ","; empty when the key cannot be read.
std::string deviceIds();
// Every device's "ScanDriver" in the form, joined by "," (devices without one are left out) and
// their number; empty and 0 when the key cannot be read or a name is too long.
struct SourceList {
  std::string names;
  int count = 0;
};
SourceList sourceList(SourceForm form);
// The list holds the name as a substring (so a name inside a longer listed name counts).
bool sourceInList(std::string_view name, std::string_view list);
// The first device whose source, in the form, equals the name (ASCII case ignored).
std::optional<std::string> deviceOfSource(std::string_view source, SourceForm form);

// The model letter of a device type (22 "T" ... 27 "A"); nothing for another type.
std::optional<char> modelLetter(uint32_t deviceType);
// The scanner source of the device whose scan button was pressed: the first device key that
// begins with the type's model letter (else the last key), its "ScanDriver", in WIA form when
// the form asks; empty when there is none.
std::string scanButtonSource(uint32_t deviceType, SourceForm form);

// An open desktop manager: the first top-level window of class "CabinetWClass" or
// "ExploreWClass" with a child of class "SVHUB4NSClass" (case ignored); 0 when none.
uint32_t FindDesktopManagerWindow();

// The toolbar's Run entry (HKLM "...\\CurrentVersion\\Run", the value named by the program's file
// name without its extension): whether it can be read, and writing it on (the program's path)
// or off (the value deleted); false when the write fails.
bool StartsWithWindows(const std::string& programPath);
bool SetStartWithWindows(const std::string& programPath, bool on);

}  // namespace scanbar
