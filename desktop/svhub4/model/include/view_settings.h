// The desktop manager's small bindings to things outside it: the suite's address book library
// (loaded by name for the length of one Address Book command), the imaging kit's placeholder
// bitmaps of the thumbnail view, and the per-folder view modes kept in svhub4.ini.
#pragma once

#include <cstdint>

#include "plat/imaging.h"
#include "plat/ui.h"

struct UABHandle;  // svabook's handle on an opened profile, opaque here

namespace svhub4 {

// ---- Address book ----

// Loads "svabook.DLL" by its bare name and counts one use; false when it cannot be loaded.
bool UabLoadLibrary();
// Gives back one use; each successful load is matched by one free.
void UabFreeLibrary();
// An address book handle on the "Profiles" profile, or null.
UABHandle* UabOpenBook();
// 0 when the Address Book dialog ran, else the book's last error.
uint32_t UabDisplayBook(UABHandle* handle, plat::HWND owner);
// S_OK, or E_FAIL (0x80004005).
uint32_t UabCloseBook(UABHandle* handle);
// GetLastUABError of the handle; 0 while the library is not loaded.
uint32_t UabGetLastError(UABHandle* handle);
int UabUseCount();
// The body of the Address Book command's own thread: load, open, show, close, free; always 1.
uint32_t RunAddressBookCommand();

// ---- Imaging kit ----

// Loads the kit's kernel, display, file and image-list modules, in that order; false at the
// first that does not report itself loaded.
bool LoadImagingKit();

enum class Placeholder { SystemFolder, UserFolder, File };
// The file in the program folder that a placeholder is loaded from on first use.
const char* PlaceholderFileName(Placeholder which);
// The process-wide placeholder bitmap, empty until the thumbnail view loads it.
plat::imaging::Bitmap& PlaceholderBitmap(Placeholder which);

// ---- View settings ----

// Writes the folder's view mode under [ViewMode] of svhub4.ini; true when written.
bool SetViewMode(uint32_t folderId, int mode);
// The saved mode, 1 when none.
int GetViewMode(uint32_t folderId);
// Explorer's "ClassicViewState" switch; without the value, true below Windows XP (OS code 19).
bool IsClassicViewState();

}  // namespace svhub4
