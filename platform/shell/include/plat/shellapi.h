// The shell's calls that act on files for a program: ShellExecute(Ex) through the verbs of
// HKCR (a command, and a DDE command to the program's server where the verb has one),
// SHFileOperation (copy, move, rename, delete into the machine's recycle folder) and
// SHBrowseForFolder.
#pragma once

#include <cstdint>

#include "plat/window.h"

namespace plat::shell {

// ShellExecute's answers of 32 and below are failures, by their published numbers.
inline constexpr uintptr_t SE_ERR_FNF = 2;
inline constexpr uintptr_t SE_ERR_PNF = 3;
inline constexpr uintptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr uintptr_t SE_ERR_DDEFAIL = 29;
inline constexpr uintptr_t SE_ERR_NOASSOC = 31;
inline constexpr uintptr_t kShellExecuteOk = 33;

inline constexpr uint32_t SEE_MASK_FLAG_DDEWAIT = 0x00000100;
inline constexpr uint32_t SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFO {
  uint32_t cbSize = sizeof(SHELLEXECUTEINFO);
  uint32_t fMask = 0;
  HWND hwnd = 0;
  const char* lpVerb = nullptr;  // null: the class's default verb, else "open"
  const char* lpFile = nullptr;
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  int nShow = 1;
  uintptr_t hInstApp = 0;  // out: above 32 on success, else an SE_ERR_ number
};

// Carries out a verb on a file. A program (".exe") is started with the parameters. Any other file
// goes by its extension's class (HKCR\.ext default value) and the verb's key
// HKCR\<class>\shell\<verb>: its "command" ("%1" and "%L" become the file, "%*" the parameters,
// "%%" a percent sign) and, when there is one, its "ddeexec" command (the same substitutions),
// sent to the DDE service of "ddeexec\Application" (else the program's file name without its
// extension) on the topic of "ddeexec\Topic" (else "System"). When no server answers the
// connect, the command is started and the connect tried again for up to 10 seconds of machine
// time. False with hInstApp and the last error: SE_ERR_NOASSOC (ERROR_NO_ASSOCIATION) for an
// extension without a class or verb, SE_ERR_FNF (ERROR_FILE_NOT_FOUND) for a program not found,
// SE_ERR_DDEFAIL (ERROR_DDE_FAIL) when the DDE command was not taken, ERROR_INVALID_PARAMETER
// for a null info, a wrong cbSize or no file.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);
// The same through its arguments; returns hInstApp.
uintptr_t ShellExecute(HWND hwnd, const char* verb, const char* file, const char* parameters, const char* directory,
                       int show);

// SHFileOperation.
inline constexpr UINT FO_MOVE = 1;
inline constexpr UINT FO_COPY = 2;
inline constexpr UINT FO_DELETE = 3;
inline constexpr UINT FO_RENAME = 4;
inline constexpr uint16_t FOF_MULTIDESTFILES = 0x0001;
inline constexpr uint16_t FOF_SILENT = 0x0004;
inline constexpr uint16_t FOF_NOCONFIRMATION = 0x0010;
inline constexpr uint16_t FOF_ALLOWUNDO = 0x0040;
inline constexpr uint16_t FOF_NOCONFIRMMKDIR = 0x0200;
inline constexpr uint16_t FOF_NOERRORUI = 0x0400;

// pFrom and pTo are lists of Windows paths, each ended by a zero, the list by one more (at most
// 32 KiB each).
struct SHFILEOPSTRUCT {
  HWND hwnd = 0;
  UINT wFunc = 0;
  const char* pFrom = nullptr;
  const char* pTo = nullptr;
  uint16_t fFlags = 0;
  BOOL fAnyOperationsAborted = 0;
  void* hNameMappings = nullptr;
  const char* lpszProgressTitle = nullptr;
};

// Copies or moves each source (a file or a folder with everything in it) into the folder pTo
// names, or to the name pTo gives when there is one source (FOF_MULTIDESTFILES: one target per
// source); renames one file or folder; deletes each source, into the recycle folder C:\RECYCLED
// with FOF_ALLOWUNDO (as D<drive letter><n><extension>, the original path written beside it in
// C:\RECYCLED\INFO, one "<name>\t<original>" a line), else for good. A target that exists is
// replaced only with FOF_NOCONFIRMATION: otherwise the question finds no user, the source is
// skipped and fAnyOperationsAborted set. Returns 0, or the Win32 error of the first step that
// failed (ERROR_FILE_NOT_FOUND for a source that is not there, ERROR_INVALID_PARAMETER for a
// bad function, an empty or malformed list, a source copied into itself, wildcards).
int SHFileOperation(SHFILEOPSTRUCT* op);

// SHBrowseForFolder: the folder the user chose in the browse-for-folder dialog (the user
// interface model's, answered by its script) as an item-id list from the task allocator, its
// last name copied into pszDisplayName (at least 260 bytes) when given; null when the dialog was
// cancelled or its answer is no folder of the machine.
struct BROWSEINFO {
  HWND hwndOwner = 0;
  const uint8_t* pidlRoot = nullptr;
  char* pszDisplayName = nullptr;
  const char* lpszTitle = nullptr;
  UINT ulFlags = 0;
};
uint8_t* SHBrowseForFolder(BROWSEINFO* info);

// SHGetFileInfo: what the shell shows of a file or folder (a Windows path; a drive "C:\" too).
inline constexpr UINT SHGFI_LARGEICON = 0x0000;
inline constexpr UINT SHGFI_SMALLICON = 0x0001;
inline constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x0010;
inline constexpr UINT SHGFI_ICON = 0x0100;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x0200;
inline constexpr UINT SHGFI_TYPENAME = 0x0400;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x0800;
inline constexpr UINT SHGFI_SYSICONINDEX = 0x4000;
struct SHFILEINFO {
  uintptr_t hIcon = 0;  // an icon of the user interface model (plat/ui_bars.h), the caller's to destroy
  int iIcon = 0;        // its index in the system image lists
  uint32_t dwAttributes = 0;
  char szDisplayName[260] = {};
  char szTypeName[80] = {};
};
// The system image lists of a process (32 and 16 pixels square) begin with these pictures; the
// icons of the classes' "DefaultIcon" files follow, each added once when first asked for.
namespace sys_icon {
inline constexpr int kDocument = 0, kFolder = 1, kDrive = 2, kProgram = 3;
}
// The file is looked at unless SHGFI_USEFILEATTRIBUTES gives its attributes (FILE_ATTRIBUTE_*):
// then it need not exist. Fills what the flags ask for:
// - SHGFI_TYPENAME: "File Folder" for a folder, "Local Disk" for a drive, else the text of the
//   extension's class in HKCR (empty when the class has none), else "<EXT> File" (the extension
//   in upper case), "File" without an extension;
// - SHGFI_DISPLAYNAME: the last name of the path; a drive's volume label (else "Local Disk") and
//   "(C:)";
// - SHGFI_ATTRIBUTES: the SFGAO_ bits (plat/shell_namespace.h) of a file-system item;
// - the icon (iIcon always; SHGFI_ICON also a handle, small with SHGFI_SMALLICON): a drive's, a
//   folder's, a program's, the icon that the class's "DefaultIcon" names ("file,index", read as
//   ExtractIconEx reads it; not one holding "%1"), else a document's.
// Returns the image list (small with SHGFI_SMALLICON) for SHGFI_SYSICONINDEX, else 1; 0 with the
// last error for a file that is not there, or ERROR_INVALID_PARAMETER for no path or a short
// size.
uintptr_t SHGetFileInfo(const char* path, uint32_t fileAttributes, SHFILEINFO* info, UINT size, UINT flags);

// ExtractIconEx: the icons a file carries, from the one at index (a position, or minus a resource
// id for that icon alone), at most `icons` of each size (32 and 16 pixels; the caller destroys
// them); returns how many. A module's icons are those its component (the file's name without
// folder and extension) registered in this process (ui::registerResources), in the order of their
// ids; a program without any carries the machine's program picture. Index -1 with no outputs:
// how many icons the file carries.
UINT ExtractIconEx(const char* file, int index, uintptr_t* large, uintptr_t* small, UINT icons);

}  // namespace plat::shell
