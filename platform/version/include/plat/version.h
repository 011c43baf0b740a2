// Version information of files: the version resource of a file, read as a VS_VERSIONINFO block,
// and the version-aware installation of a file.
//
// Our libraries and programs are ELF files without resources: the version resource of a file
// "<name>" is the file "<name>.vsinfo" beside it, holding the VS_VERSIONINFO block byte for byte
// (built with buildVersionInfo, written with writeVersionNote). A file without that note has no
// version resource. File names are Windows names (plat::Machine::pathFromWindows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// VS_FIXEDFILEINFO, field by field (52 bytes in the block).
struct FixedFileInfo {
  uint32_t signature = 0xFEEF04BD;
  uint32_t strucVersion = 0x00010000;
  uint32_t fileVersionMS = 0, fileVersionLS = 0;
  uint32_t productVersionMS = 0, productVersionLS = 0;
  uint32_t fileFlagsMask = 0x3F, fileFlags = 0;
  uint32_t fileOS = 0x40004;  // VOS_NT_WINDOWS32
  uint32_t fileType = 1;      // VFT_APP; 2 VFT_DLL
  uint32_t fileSubtype = 0;
  uint32_t fileDateMS = 0, fileDateLS = 0;
  bool operator==(const FixedFileInfo&) const = default;
};

// What a version resource holds: the fixed part, one translation and its string table (ASCII).
struct VersionResource {
  FixedFileInfo fixed;
  uint16_t language = 0x0409;
  uint16_t codePage = 1252;
  std::vector<std::pair<std::string, std::string>> strings;
};

// Packs "a.b.c.d" into the two 32-bit halves of a file version.
void setFileVersion(FixedFileInfo* fixed, uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// The VS_VERSIONINFO block of a resource (32-bit layout, UTF-16 keys).
std::vector<uint8_t> buildVersionInfo(const VersionResource& resource);
// Where the version resource of a file lies, and writing it there.
std::filesystem::path versionNotePath(const std::filesystem::path& file);
bool writeVersionNote(const std::filesystem::path& file, const VersionResource& resource);

// GetFileVersionInfoSize: the size of the block as GetFileVersionInfo hands it out (the note,
// then room of about the note's size for the ANSI texts of VerQueryValueA); 0 with
// ERROR_FILE_NOT_FOUND for a missing file and ERROR_RESOURCE_TYPE_NOT_FOUND (1813) for a file
// without version resource or a malformed one. *handle (optional) is set to 0.
uint32_t GetFileVersionInfoSize(const char* fileName, uint32_t* handle);
// Copies at most len bytes of the block into data; with len at least the size above, the room
// for the ANSI texts too.
bool GetFileVersionInfo(const char* fileName, uint32_t handle, uint32_t len, void* data);
// "\\": the VS_FIXEDFILEINFO; "\\VarFileInfo\\Translation": the language and code page pairs;
// "\\StringFileInfo\\<llllcccc>\\<name>": the value, as UTF-16 text in the block. False when the
// block holds no such value or is malformed. *len is the value's length (bytes for binary
// values, characters for text).
bool VerQueryValue(const void* block, const char* subBlock, void** buffer, uint32_t* len);
// The ANSI form: text values come as the machine's ANSI code page text (*len bytes, the
// terminator counted), written into the block's room behind the note, and stay valid with the
// block; other values as VerQueryValue gives them. The block must span GetFileVersionInfoSize's
// size, as the platform requires; a text value of a block copied with a shorter length (so
// without the room) gives false.
bool VerQueryValueA(void* block, const char* subBlock, void** buffer, uint32_t* len);
// The fixed part of a file's version resource, when it has one.
bool fileFixedInfo(const std::filesystem::path& file, FixedFileInfo* out);

// The executable header of a library or program: its image version and its link time stamp
// (seconds since 1970, UTC). Our ELF files carry them in the note section ".note.sorvana.image"
// that the build puts into each of them (owner "Sorvana", type 1; the description holds the
// 16-bit major and minor image version and the 32-bit time stamp, little-endian).
struct ImageHeader {
  uint16_t majorImageVersion = 0;
  uint16_t minorImageVersion = 0;
  uint32_t timeDateStamp = 0;
  bool operator==(const ImageHeader&) const = default;
};
inline constexpr char kImageNoteSection[] = ".note.sorvana.image";
inline constexpr char kImageNoteOwner[] = "Sorvana";
inline constexpr uint32_t kImageNoteType = 1;

// Reads the header of a file that is only opened for reading, never loaded. False for a missing
// or unreadable file, a file that is no 64-bit little-endian ELF file, a malformed one, and one
// without the note.
bool readImageHeader(const std::filesystem::path& file, ImageHeader* out);

// VerInstallFile flags and result bits.
namespace vif {
inline constexpr uint32_t kForceInstall = 0x1;  // VIFF_FORCEINSTALL
inline constexpr uint32_t kDontDeleteOld = 0x2;
inline constexpr uint32_t kTempFile = 0x1;
inline constexpr uint32_t kMismatch = 0x2;
inline constexpr uint32_t kSrcOld = 0x4;
inline constexpr uint32_t kDiffLang = 0x8;
inline constexpr uint32_t kDiffCodePage = 0x10;
inline constexpr uint32_t kDiffType = 0x20;
inline constexpr uint32_t kWriteProt = 0x40;
inline constexpr uint32_t kFileInUse = 0x80;
inline constexpr uint32_t kOutOfSpace = 0x100;
inline constexpr uint32_t kAccessViolation = 0x200;
inline constexpr uint32_t kSharingViolation = 0x400;
inline constexpr uint32_t kCannotCreate = 0x800;
inline constexpr uint32_t kCannotDelete = 0x1000;
inline constexpr uint32_t kCannotRename = 0x2000;
inline constexpr uint32_t kCannotDeleteCur = 0x4000;
inline constexpr uint32_t kOutOfMemory = 0x8000;
inline constexpr uint32_t kCannotReadSrc = 0x10000;
inline constexpr uint32_t kCannotReadDst = 0x20000;
inline constexpr uint32_t kBuffTooSmall = 0x40000;
}  // namespace vif

// VerInstallFile: copies srcDir\srcFile to a temporary file in destDir, compares the versions
// with destDir\destFile and, unless the source is older, of another language, code page or
// type (each a result bit, with kMismatch; kForceInstall installs anyway), puts it in place of
// the destination together with its version note. A copy that cannot be put in place stays as
// the temporary file (kTempFile, its name in tmpFile). curDir is not used: the file is looked
// for in destDir only. tmpFile receives the temporary name when one remains; *tmpFileLen is its
// capacity in, the length used out (kBuffTooSmall when it does not fit).
uint32_t VerInstallFile(uint32_t flags, const char* srcFile, const char* destFile, const char* srcDir,
                        const char* destDir, const char* curDir, char* tmpFile, uint32_t* tmpFileLen);

}  // namespace plat
