// Our reader of INF files, and the INF calls of the device-installation library over it.
//
// Syntax read: sections "[name]" (names with case ignored, at most kMaxSectionName characters;
// sections of one name are joined), lines "key = field, field, ..." or "field, field, ...",
// ";" comments outside quotes, a "\" at the end of a line joins the next one, fields in double
// quotes (a doubled quote is one quote inside them) keep their blanks and commas. Text is 8-bit
// in the machine's ANSI code page, or UTF-16 after a byte-order mark. Every field is at most
// kMaxField characters, before and after substitution.
//
// Substitution, when a field is read: "%key%" becomes the [Strings] entry of that key (case
// ignored), "%n%" of a number without such an entry the directory of that directory id (below),
// "%%" one "%"; an unknown key stays as written. Substituted text is not substituted again.
//
// Directory ids: 1 the INF's own folder, 10 the Windows folder, 11 the system folder, 12 its
// "drivers", 17 the INF folder, 18 "help", 20 "fonts", 24 and 30 the root of drive C, 66000 the
// printer driver folder, 66001 the print processors' folder, 66002 the system folder, 66003 the
// colour profiles' folder, and ids of 0x8000 and above as SetupSetDirectoryIdA sets them.
// Directories are Windows paths without a trailing backslash.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/ascii.h"
#include "plat/result.h"

namespace plat::inf {

inline constexpr size_t kMaxSectionName = 255;
inline constexpr size_t kMaxField = 4096;
inline constexpr size_t kMaxFileSize = 16u << 20;

// Errors of the INF calls.
inline constexpr uint32_t kErrorExpectedSectionName = 0xE0000000;
inline constexpr uint32_t kErrorBadSectionNameLine = 0xE0000001;
inline constexpr uint32_t kErrorSectionNameTooLong = 0xE0000002;
inline constexpr uint32_t kErrorGeneralSyntax = 0xE0000003;
inline constexpr uint32_t kErrorWrongInfStyle = 0xE0000100;
inline constexpr uint32_t kErrorLineNotFound = 0xE0000102;
inline constexpr uint32_t kErrorClassMismatch = 0xE0000201;

struct Line {
  bool hasKey = false;
  std::string key;                  // as written, quotes removed
  std::vector<std::string> fields;  // as written, quotes removed, not yet substituted
  uint32_t number = 0;              // in the file, from 1
};

struct Section {
  std::string name;
  std::vector<Line> lines;
};

class InfFile {
 public:
  // The file's bytes; kErrorExpectedSectionName, kErrorBadSectionNameLine,
  // kErrorSectionNameTooLong or kErrorGeneralSyntax with the line at fault in *errorLine.
  static Result<InfFile> read(std::span<const uint8_t> bytes, uint32_t* errorLine = nullptr);

  const Section* section(std::string_view name) const;
  const std::vector<Section>& sections() const { return m_sections; }
  // A field with its substitutions; directories come from `directory`.
  template <class Directory>
  std::string substitute(std::string_view text, Directory&& directory) const;
  // The [Strings] entry of a key (case ignored).
  std::optional<std::string> string(std::string_view key) const;

 private:
  std::vector<Section> m_sections;
  std::map<std::string, size_t, LessNoCase> m_index;
};

template <class Directory>
std::string InfFile::substitute(std::string_view text, Directory&& directory) const {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < kMaxField;) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const size_t end = text.find('%', i + 1);
    if (end == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    const std::string_view key = text.substr(i + 1, end - i - 1);
    if (key.empty()) {
      out += '%';
    } else if (std::optional<std::string> value = string(key)) {
      out += *value;
    } else if (std::optional<std::string> dir = directory(key)) {
      out += *dir;
    } else {
      out.append(text.substr(i, end - i + 1));
    }
    i = end + 1;
  }
  if (out.size() > kMaxField)
    out.resize(kMaxField);
  return out;
}

}  // namespace plat::inf

// ---------------------------------------------------------------------------------------------
// The INF calls. Each returns non-zero on success and zero with the last error set on failure.
// Strings go out as (buffer, size, required size): the required size (terminator included)
// always when asked for; a null buffer only asks; a buffer too small gives
// ERROR_INSUFFICIENT_BUFFER.
extern "C" {

using HINF = void*;

struct InfContext {
  HINF inf;
  HINF currentInf;
  uint32_t section;
  uint32_t line;
};

inline constexpr uint32_t kInfStyleOldNt = 0x1;
inline constexpr uint32_t kInfStyleWin4 = 0x2;

// Opens an INF by Windows or host path (a plain name is looked for in the INF folder). With
// kInfStyleWin4 alone, the [Version] Signature must be "$Chicago$", "$Windows NT$" or
// "$Windows 95$" (kErrorWrongInfStyle otherwise); infClass, when given, must be its Class
// (kErrorClassMismatch). INVALID_HANDLE_VALUE on failure, with the syntax error's line in
// *errorLine.
HINF SetupOpenInfFileA(const char* fileName, const char* infClass, uint32_t style, uint32_t* errorLine);
void SetupCloseInfFile(HINF inf);
// The first line of the section, or its first line of that key (case ignored);
// kErrorLineNotFound when there is none.
int32_t SetupFindFirstLineA(HINF inf, const char* section, const char* key, InfContext* context);
int32_t SetupFindNextLine(const InfContext* contextIn, InfContext* contextOut);
int32_t SetupFindNextMatchLineA(const InfContext* contextIn, const char* key, InfContext* contextOut);
// Lines of the section; -1 with kErrorLineNotFound for no such section.
int32_t SetupGetLineCountA(HINF inf, const char* section);
int32_t SetupGetLineByIndexA(HINF inf, const char* section, uint32_t index, InfContext* context);
uint32_t SetupGetFieldCount(const InfContext* context);
// Field `index` of the line (0: its key), substituted. ERROR_INVALID_PARAMETER past the last.
int32_t SetupGetStringFieldA(const InfContext* context, uint32_t index, char* buffer, uint32_t size,
                             uint32_t* requiredSize);
// A field as a number (decimal, or hexadecimal after "0x"); ERROR_INVALID_DATA for other text.
int32_t SetupGetIntField(const InfContext* context, uint32_t index, int32_t* value);
// The fields of a line after its key, substituted, joined by commas. The line is the context's,
// or (context null) the first of the key in the section.
int32_t SetupGetLineTextA(const InfContext* context, HINF inf, const char* section, const char* key, char* buffer,
                          uint32_t size, uint32_t* requiredSize);
// Sets a directory id of 0x8000 or above for this INF (an empty or null directory removes it).
int32_t SetupSetDirectoryIdA(HINF inf, uint32_t id, const char* directory);
// The destination folder of a file-list section ([DestinationDirs] of its name, else
// "DefaultDestDir", else the system folder): the directory id of field 1 and the sub-folder of
// field 2. With a context, the section of its line.
int32_t SetupGetTargetPathA(HINF inf, const InfContext* context, const char* section, char* buffer, uint32_t size,
                            uint32_t* requiredSize);

// ---- File queues ----
//
// A queue holds copies: each file of a CopyFiles section goes from the INF's source (the source
// root, else the INF's folder, with the sub-folder its [SourceDisksFiles] entry gives) to the
// section's destination folder (SetupGetTargetPathA). Names of files and sub-folders stay inside
// their folders: a name with a drive, a separator or ".." fails the queuing with
// ERROR_INVALID_NAME. Committing copies the files in queue order, replacing what is there
// (with kSpCopyNewer, unless it is newer).
using HSPFILEQ = void*;
using QueueCallbackFn = uint32_t (*)(void* context, uint32_t notification, uintptr_t param1, uintptr_t param2);

// Notifications a commit gives its callback: param1 the FilePaths of the copy.
inline constexpr uint32_t kSpFileNotifyStartCopy = 0x0B;
inline constexpr uint32_t kSpFileNotifyEndCopy = 0x0C;
inline constexpr uint32_t kSpFileNotifyCopyError = 0x0D;
// With kSpCopyNewer, before a file would replace one of a higher version: non-zero copies it
// anyway, 0 keeps the file there (the default callback's answer).
inline constexpr uint32_t kSpFileNotifyTargetNewer = 0x40000;
// Answers of the callback.
inline constexpr uint32_t kFileOpAbort = 0;
inline constexpr uint32_t kFileOpDoIt = 1;
inline constexpr uint32_t kFileOpSkip = 2;
// SetupInstallFilesFromInfSectionA copy flags: with kSpCopyNewer a file whose target has a higher
// version (platform/version: the version notes of both) is put to the callback first
// (kSpFileNotifyTargetNewer); without it, or when either has no version, the copy replaces what
// is there. A copy takes the source's version note with it.
inline constexpr uint32_t kSpCopyNewer = 0x4;

struct FilePaths {
  const char* target;
  const char* source;
  uint32_t win32Error;
  uint32_t flags;
};

HSPFILEQ SetupOpenFileQueue();
int32_t SetupCloseFileQueue(HSPFILEQ queue);
// Queues the files of the install section's "CopyFiles" entries: file-list section names, or a
// single file written "@name" that goes to the default destination.
int32_t SetupInstallFilesFromInfSectionA(HINF inf, HINF layoutInf, HSPFILEQ queue, const char* section,
                                         const char* sourceRootPath, uint32_t copyFlags);
// Copies the queued files. The callback sees each start (kFileOpSkip passes the file over,
// kFileOpAbort ends the commit with ERROR_CANCELLED), end, and copy error (kFileOpSkip goes on,
// anything else ends the commit with the copy's error).
int32_t SetupCommitFileQueueA(uintptr_t owner, HSPFILEQ queue, QueueCallbackFn callback, void* context);
// The default callback's context (no progress window here) and the default callback: every start
// is done and every copy error ends the commit.
void* SetupInitDefaultQueueCallbackEx(uintptr_t owner, uintptr_t alternateProgressWindow, uint32_t progressMessage,
                                      uint32_t reserved1, void* reserved2);
void SetupTermDefaultQueueCallback(void* context);
uint32_t SetupDefaultQueueCallbackA(void* context, uint32_t notification, uintptr_t param1, uintptr_t param2);

// ---- Copies of outside INF files ----
//
// SetupCopyOEMInfA copies an INF into the system's INF folder as "oem<n>.inf", the first free
// number, unless a copy there holds the same bytes already: then that copy is the answer
// (kSpCopyNoOverwrite: ERROR_FILE_EXISTS instead). The full Windows name of the copy goes to
// `destination` (null with size 0: only *requiredSize; too small: ERROR_INSUFFICIENT_BUFFER, the
// copy made), *component (when given) to its file name part. The media location is not kept.
inline constexpr uint32_t kSpostNone = 0;
inline constexpr uint32_t kSpostPath = 1;
inline constexpr uint32_t kSpostUrl = 2;
inline constexpr uint32_t kSpCopyNoOverwrite = 0x8;
int32_t SetupCopyOEMInfA(const char* sourceInf, const char* mediaLocation, uint32_t mediaType, uint32_t copyStyle,
                         char* destination, uint32_t destinationSize, uint32_t* requiredSize, char** component);

}  // extern "C"
