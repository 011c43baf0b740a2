// What the vendor setup libraries share: the search for an installation image over the machine's
// drives, the start of a program of an image, and the Windows 9x repair of a printer device's
// registry entries after the printer install.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plat/spooler.h"

namespace svvendor {

using HWND = void*;
using HINSTANCE = void*;

inline constexpr char kWindowsDirectory[] = "C:\\WINDOWS";

// A file (not a folder) of the machine at a Windows path.
bool fileExists(const std::string& windowsPath);
// The path up to and including its last backslash followed by `name` (`name` alone without one).
std::string siblingPath(const std::string& path, const std::string& name);
// The path up to its last backslash; the path itself without one.
std::string parentOf(const std::string& path);

// The installation image: `file` in `folder` (one trailing backslash dropped) when the folder is
// not empty, else (or when it is not there) in the root of the machine's drives, CD-ROM drives
// first, then fixed drives, then the other kinds, then removable drives. With `second`, that file
// must lie beside it, and `accept`, when given, take it (its Windows path). The full Windows path
// of `file`, or nullopt.
std::optional<std::string> findInstallImage(std::string folder, const char* file, const char* second,
                                            const std::function<bool(const std::string&)>& accept = nullptr);

// The first word of a command line and, when it holds more, its second word (blank-separated).
std::pair<std::string, std::string> firstWords(const char* commandLine);

// HKLM "Enum\LPTENUM" "PnP Initiated" (REG_SZ) = text; false when not written.
bool markPnPInitiated(const std::string& text);
// Deletes the Windows folder's "\inf\tarvextmp.inf".
void deleteTemporaryInf();

// Of the installed printer drivers, the first `match` takes; then the first local printer with
// that driver (case ignored). When the printer's Port holds the PORTNAME of the device's parent
// (the device key's last element with "&" as "\", under HKLM "Enum\"), writes "ConfigFlags"
// (00 00 00 04, REG_BINARY) and, when the printer's data has "PrinterId", "PrinterID" with its
// type to the device key: 0. Otherwise nothing is changed: 1.
int fixPrinterDeviceRegistry(const std::string& deviceKey,
                             const std::function<bool(const plat::DriverInfo3&, const std::string& manufacturer,
                                                      const std::string& model)>& match);

// Starts a program of an installation image (Windows path) without waiting: only a program that
// lies on the drive `imageDrive` names ("E:\..."), as a program the machine starts on demand (an
// environment of the machine only, none of the caller's descriptors), with `arguments` and in
// `workingFolder` (Windows path; empty: the caller's). False when not started.
bool startImageProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder);

// A message box of the library, as its framework shows it (the library's name as the caption).
int messageBox(const char* caption, const std::string& text, uint32_t style);
// printf-style with one string argument ("Unable to launch:\n%s").
std::string formatOne(const char* format, const std::string& argument);

}  // namespace svvendor
