// The environment's helpers for the registration and removal of the extension, and the paths
// and access rights they and the views need. Texts follow the model's buffer rule.
#pragma once

#include <cstdint>

#include "plat/registry.h"

namespace svhub4 {

// The image viewer: "Viewer" of Shared\Common when it is a full path (a drive letter, a colon
// and a backslash), else the program folder and "Viewer" or "picdesk.exe".
int GetViewerPath(char* out, int size);
// The extension's temporary folder below the user's temporary folder, made when missing, without
// a trailing backslash.
int GetTempFolder(char* out, int size);
// Removes the temporary folder with its contents unless svhub4.ini [Uninstall] DeleteTempFiles=0.
void DeleteTempFolder();

// Whether HKLM "Software" opens with full access.
bool IsAdministrator();
// Lets every local user read the key and create and set its values and subkeys (the NT family
// only; 0 and nothing done on the 9x family). A registry status.
uint32_t OpenKeyToAllUsers(plat::HKEY key);
// OpenKeyToAllUsers on Devices and each device key; false when one cannot be opened.
bool OpenDeviceKeysToAllUsers();

// The data folder of an earlier installation (DataFold.ini in the program folder) made the
// root's parent again: 1 restored, 0 nothing to restore, -1 without a program folder.
int RestoreDataFolderFromIni();
// At removal: keeps the data folder's path in DataFold.ini when svhub4.ini [Uninstall]
// DontDeleteDB is set, else deletes DataFold.ini; 1 or 0, -1 without a program folder.
int SaveDataFolderToIni(const char* dataFolder);
// Binds the data folder to the namespace's class id through its desktop.ini.
void WriteDesktopIni(const char* classIdText);

}  // namespace svhub4
