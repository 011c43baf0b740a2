// Files of the machine: the owner of a descriptor, the one table from errno to the platform's
// error numbers, the CreateFile family over machine paths and the machine's temporary folder.
//
// Paths here are machine paths (host paths of files below the machine folder, or anywhere a
// caller was handed one); a Windows path becomes one through plat::Machine::pathFromWindows.
// Every call returns a Result and leaves the thread's last error alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/result.h"

namespace plat {

// Owns one descriptor (file, socket, event, folder) and closes it exactly once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o)
      reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead.
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// accept4 for a server that polls its listening socket for readiness. When the process has no
// descriptor left (EMFILE, ENFILE), the connection that waits is taken with a descriptor held in
// reserve for this and closed at once (its peer sees the end of the connection), so that the
// listener does not stay ready and its server does not spin on a connection it cannot take.
// Returns the new descriptor, or -1 with errno as accept4 left it.
int acceptOrShed(int listenFd, int flags);

// The platform's error number for the errno of a failed host call: one table for the whole
// platform layer. ENOENT 2, ENOTDIR 3, EACCES/EPERM/EISDIR/EROFS 5, EEXIST 80 (calls that
// report an existing target as "already exists" say so themselves), ENOSPC/EDQUOT/EFBIG 112,
// ENAMETOOLONG 206, EBUSY/ETXTBSY/EWOULDBLOCK 32, anything unknown 31; the full table is in
// errors.cpp.
uint32_t win32ErrorFromErrno(int e);

namespace files {

// What an open may do with the file.
enum class Access : uint8_t { None = 0, Read = 1, Write = 2, ReadWrite = 3 };
// What other opens of the file may do meanwhile; the values are the platform's share bits.
enum class Share : uint8_t { None = 0, Read = 1, Write = 2, ReadWrite = 3, Delete = 4, All = 7 };
constexpr Share operator|(Share a, Share b) { return static_cast<Share>(uint8_t(a) | uint8_t(b)); }
constexpr bool allows(Share set, Share what) { return (uint8_t(set) & uint8_t(what)) == uint8_t(what); }
constexpr bool allows(Access set, Access what) { return (uint8_t(set) & uint8_t(what)) == uint8_t(what); }
// CreateFile's dispositions, with their numbers.
enum class Disposition : uint8_t {
  CreateNew = 1,
  CreateAlways = 2,
  OpenExisting = 3,
  OpenAlways = 4,
  TruncateExisting = 5,
};
enum class SeekFrom : uint8_t { Begin = 0, Current = 1, End = 2 };
// GetFileType's answers, with their numbers.
enum class FileType : uint8_t { Unknown = 0, Disk = 1, Char = 2, Pipe = 3 };
enum class LockKind : uint8_t { Exclusive, Shared };
enum class LockWait : uint8_t { FailImmediately, Wait };
enum class Replace : uint8_t { No, Yes };
enum class IfExists : uint8_t { Fail, Overwrite };

struct FileTimes {
  int64_t creation = 0, lastAccess = 0, lastWrite = 0;
};

// A read-only view of part of a file (a read-only file mapping and a view of it); unmapped with
// the object. The bytes stay valid while the view lives, also after the file is closed.
class MappedView {
 public:
  MappedView() = default;
  MappedView(MappedView&& o) noexcept { *this = std::move(o); }
  MappedView& operator=(MappedView&& o) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() { reset(); }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  void reset();

 private:
  friend class File;
  void* m_base = nullptr;  // the page-aligned start of the mapping
  size_t m_baseSize = 0;
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// An open file. Closing it (or destroying it) ends its share record and its locks.
class File {
 public:
  File() = default;
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  bool valid() const { return m_fd.valid(); }
  const std::filesystem::path& path() const { return m_path; }
  // Whether an OpenAlways or CreateAlways open found the file already there (the platform
  // reports ERROR_ALREADY_EXISTS with its success).
  bool existed() const { return m_existed; }

  // Reads up to out.size() bytes from the position: fewer only at the end of the file (0 there).
  // A failure after some bytes returns those; the next read reports it. kAccessDenied without
  // read access.
  Result<size_t> read(std::span<uint8_t> out);
  // The same at an offset, leaving the position where it is.
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out);
  // Writes all of data at the position and returns data.size(), or fewer when the file stopped
  // taking bytes part-way (the next write reports why). kAccessDenied without write access.
  Result<size_t> write(std::span<const uint8_t> data);
  Result<size_t> writeAt(uint64_t offset, std::span<const uint8_t> data);
  // Writes all of data, write after write; kWriteFault when the file stops taking bytes.
  Result<void> writeAll(std::span<const uint8_t> data);
  // The new position; kNegativeSeek for one before the start.
  Result<uint64_t> seek(int64_t distance, SeekFrom from);
  Result<uint64_t> size() const;
  // GetFileTime / SetFileTime, in FILETIME units (100 ns since 1601). The creation time is the
  // file's birth time where the file system keeps one, else its last status change; it cannot
  // be set here, so setTimes leaves it. A time not given is left as it is.
  Result<FileTimes> times() const;
  Result<void> setTimes(std::optional<int64_t> lastAccess, std::optional<int64_t> lastWrite);
  // GetFileType: Disk for a file (or a block device), Char for a character device, Pipe for a
  // FIFO or a socket.
  Result<FileType> type() const;
  // Maps `length` bytes from `offset` read-only (length 0: to the end of the file); needs read
  // access. kInvalidParameter for a range beyond the end; an empty range gives an empty view.
  Result<MappedView> mapReadOnly(uint64_t offset, uint64_t length) const;
  // Cuts or extends the file to the current position (needs write access).
  Result<void> setEndOfFile();
  // Puts what was written on the disk (needs write access).
  Result<void> flush();
  // LockFileEx: an exclusive lock needs write access, a shared one read access. A range held by
  // another open fails with kLockViolation (or waits, with LockWait::Wait); a range that
  // overlaps one this file holds fails with kLockViolation too. Zero-length ranges and ranges
  // ending past 2^63 - 256 (the share records live there) are kInvalidParameter.
  Result<void> lock(uint64_t offset, uint64_t length, LockKind kind, LockWait wait);
  // Releases a range locked before with exactly this offset and length, else kNotLocked.
  Result<void> unlock(uint64_t offset, uint64_t length);
  void close();

 private:
  friend Result<File> open(const std::filesystem::path&, Access, Share, Disposition);
  friend Result<void> copy(const std::filesystem::path&, const std::filesystem::path&, IfExists);
  struct Range {
    uint64_t offset, length;
  };
  UniqueFd m_fd;
  UniqueFd m_shareFd;  // holds the share record when m_fd cannot (a write-only open)
  std::filesystem::path m_path;
  Access m_access = Access::None;
  bool m_existed = false;
  std::vector<Range> m_locks;
};

// CreateFile. Sharing is kept between every open of this layer in every process of the machine:
// an open that asks for what an earlier open does not share, or that does not share what an
// earlier open does, fails with kSharingViolation. A missing file is kFileNotFound, a missing
// folder kPathNotFound, an existing file under CreateNew kFileExists, a folder kAccessDenied,
// TruncateExisting without write access kInvalidParameter. New files are owner-only. An open
// with Access::None only asks about the file and shares with everyone.
Result<File> open(const std::filesystem::path& path, Access access, Share share, Disposition disposition);
// The whole file, read with every kind of sharing allowed.
Result<std::vector<uint8_t>> readAll(const std::filesystem::path& path);
// The path made absolute with every link of its existing part followed and "." and ".." taken
// out, as far as the path exists (the rest is kept as written); nullopt when it cannot be
// resolved.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path);

// DeleteFile: kFileNotFound / kPathNotFound when missing, kAccessDenied for a folder or a
// read-only file, kSharingViolation while an open does not share deletion.
Result<void> remove(const std::filesystem::path& path);
// MoveFileEx (files and folders; a file also moves to another file system, as a copy).
// kFileNotFound when `from` is missing, kAlreadyExists when `to` exists and Replace::No,
// kAccessDenied when `to` is a folder, kSharingViolation while either is held without
// sharing deletion, kNotSameDevice for a folder moved to another file system.
Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to, Replace replace);
// CopyFile: bytes and permissions. kFileExists when `to` exists and IfExists::Fail,
// kAccessDenied when `from` is a folder or `to` a read-only file; a failed copy leaves no `to`.
Result<void> copy(const std::filesystem::path& from, const std::filesystem::path& to, IfExists ifExists);

// CreateDirectory (owner-only): kAlreadyExists when anything has the name, kPathNotFound when
// the parent is missing.
Result<void> createDirectory(const std::filesystem::path& path);
// Makes the folder and its missing parents; success when it is there already.
Result<void> createDirectories(const std::filesystem::path& path);
// RemoveDirectory: kDirNotEmpty, kDirectory for a file, kFileNotFound when missing.
Result<void> removeDirectory(const std::filesystem::path& path);
// SetCurrentDirectory and GetCurrentDirectory: the process's current folder, which relative
// paths start from. kDirectory for a file, kPathNotFound / kFileNotFound when missing.
Result<void> setCurrentDirectory(const std::filesystem::path& folder);
std::filesystem::path currentDirectory();

// File attributes as the platform numbers them.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;
// GetFileAttributes: a folder reads kAttributeDirectory, a file kAttributeArchive, either with
// kAttributeReadOnly when its owner may not write it.
Result<uint32_t> attributes(const std::filesystem::path& path);
// SetFileAttributes: only kAttributeReadOnly is kept (as the owner's write permission).
Result<void> setAttributes(const std::filesystem::path& path, uint32_t attributes);

// What a name is itself: a link is a link whatever it leads to (or if it leads nowhere).
enum class EntryKind : uint8_t { File, Directory, Link, Other };
// The kind of the entry at the path, a link not followed: a plain file, a folder, a link, or
// Other for a device, a FIFO or a socket. kFileNotFound / kPathNotFound when nothing is there.
// For a caller that takes in only plain files and must not be led elsewhere by a link.
Result<EntryKind> entryKind(const std::filesystem::path& path);

// Whether the host user `userId` may read the entry at the path (a link followed) by its
// permission bits: a file needs read, a folder read and search. The owner's bits count for its
// owner, the group's for a member of its group (also by supplementary group), the others' for
// everyone else; user 0 may read everything. For a server that acts on a path a client named
// and must not read for it what the client could not. kFileNotFound / kPathNotFound when
// nothing is there.
Result<bool> userMayRead(const std::filesystem::path& path, uint32_t userId);

struct DirectoryEntry {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
};
// FindFirstFile / FindNextFile over one folder: the entries whose name matches the pattern
// ("*" any run, "?" one character, letters of either case; "*.*" is every name), without "."
// and "..", in case-insensitive name order. No match is an empty list; a missing folder is
// kPathNotFound.
Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& folder, std::string_view pattern = "*");

struct FreeSpace {
  uint64_t availableToCaller = 0;
  uint64_t total = 0;
  uint64_t free = 0;
};
// GetDiskFreeSpaceEx of the file system that holds the path.
Result<FreeSpace> freeSpace(const std::filesystem::path& path);

// WriteFile on the process's standard output (what a console program prints), all of the text.
Result<void> writeStandardOutput(std::string_view text);

// The machine's temporary folder (plat::Machine::tempDir()), made when missing.
Result<std::filesystem::path> tempFolder();
// GetTempFileName with a unique number: "<folder>/<first 3 of prefix><4 hex digits>.TMP".
std::filesystem::path tempFileName(const std::filesystem::path& folder, std::string_view prefix, uint16_t unique);
// GetTempFileName with none: makes an empty owner-only file of a name not in use and returns
// it. kDirectory when the folder is missing, kFileExists when every name is taken.
Result<std::filesystem::path> createTempFile(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace files

// The machine's drives (plat::Machine::drives), as the system lists them.
// GetDriveType's answers: the drive kinds of plat::DriveKind, and these two.
inline constexpr uint32_t kDriveUnknown = 0;    // not a drive's root ("C", "", "CC:\\")
inline constexpr uint32_t kDriveNoRootDir = 1;  // a root of no drive of the machine
// The roots "C:\\", "E:\\", ... each ending in a zero byte, and one more zero byte after the last.
// Returns the characters written without the last zero byte, or, when they do not fit in
// `size`, the characters needed with it (nothing written).
uint32_t GetLogicalDriveStrings(uint32_t size, char* buffer);
// The kind of the drive of a root ("E:\\", "e:" or "E:/"); null: drive C.
uint32_t GetDriveType(const char* rootPath);
// GetVolumeInformation of a drive's root ("E:\\", "e:"): the volume label (the machine's volumes
// have none: empty) and the serial number, which the machine derives from its folder and the
// drive letter, the same for as long as the machine lives. False for a root of no drive of the
// machine (the thread's last error is left, as by every call here).
bool GetVolumeInformation(const char* rootPath, char* label, uint32_t labelSize, uint32_t* serial);

}  // namespace plat
