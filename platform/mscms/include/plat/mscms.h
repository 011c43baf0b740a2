// Colour management ("Mscms.dll", library sv_plat_mscms, file libmscms.so): colour profiles
// installed into the machine's colour folder and associated with printers.
//
// An installed profile is a file of the colour folder (GetColorDirectoryA) named in HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\ICM\RegisteredProfiles" (value name = file name,
// empty text). The profiles associated with a printer are its printer data "Color Profiles"
// (REG_MULTI_SZ of file names), so that they go with the printer. A profile is an ICC file: at
// least the 128-byte header, with the signature "acsp" at offset 36. Only the local machine is
// served: a machine name gives ERROR_NOT_SUPPORTED.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

inline constexpr uint32_t kErrorInvalidProfile = 2011;
inline constexpr uint32_t kErrorProfileNotFound = 2015;
inline constexpr char kRegisteredProfilesKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ICM\\RegisteredProfiles";
inline constexpr char kColorProfilesValue[] = "Color Profiles";

// The installed profiles' file names, in the key's order.
std::vector<std::string> installedColorProfiles();

}  // namespace plat

extern "C" {

// The colour folder: "C:\WINDOWS\system\spool\drivers\color" on the NT family,
// "C:\WINDOWS\system\COLOR" on Windows 9x. *size: the buffer's bytes in, the bytes needed
// (terminator counted) out; ERROR_INSUFFICIENT_BUFFER when it does not fit.
int32_t GetColorDirectoryA(const char* machine, char* buffer, uint32_t* size);
// Copies the profile (a Windows or host path) into the colour folder, unless it lies there, and
// registers it. ERROR_FILE_NOT_FOUND, ERROR_INVALID_PROFILE for a file that is no ICC profile;
// installing an installed profile again replaces its file.
int32_t InstallColorProfileA(const char* machine, const char* profile);
// Unregisters the profile (a file name or a path: its file name) and takes it from every
// printer it is associated with; with `deleteFile` deletes its file of the colour folder.
// ERROR_PROFILE_NOT_FOUND when it is not installed.
int32_t UninstallColorProfileA(const char* machine, const char* profile, int32_t deleteFile);
// Adds the installed profile (file name or path) to the printer's profiles (once).
// ERROR_PROFILE_NOT_FOUND when it is not installed, ERROR_INVALID_PRINTER_NAME for no such printer.
int32_t AssociateColorProfileWithDeviceA(const char* machine, const char* profile, const char* device);
// Takes the profile from the printer's profiles; ERROR_PROFILE_NOT_FOUND when it has not got it.
int32_t DisassociateColorProfileFromDeviceA(const char* machine, const char* profile, const char* device);

// The ICM registry function of the Windows 9x graphics library (UpdateICMRegKeyA, on Windows 95
// UpdateICMRegKey), which this machine serves here with the colour profiles: kIcmAddProfile
// installs the profile file as InstallColorProfileA does, kIcmDeleteProfile uninstalls it
// (keeping its file); other commands give ERROR_NOT_SUPPORTED. The colour management module id
// is not used.
inline constexpr uint32_t kIcmAddProfile = 1;
inline constexpr uint32_t kIcmDeleteProfile = 2;
int32_t UpdateICMRegKeyA(uint32_t reserved, const char* cmid, const char* fileName, uint32_t command);
int32_t UpdateICMRegKey(uint32_t reserved, const char* cmid, const char* fileName, uint32_t command);

}  // extern "C"
