// File queues: the copies of an INF's CopyFiles sections, committed in queue order.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/inf.h"
#include "plat/machine.h"
#include "plat/result.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "setupapi_internal.h"

namespace {

using namespace plat;
using setupapi_detail::infField;

// Turns an INF's CopyFiles entries into a list of source and target paths, and later carries the
// copies out under a callback's control. Queues live in one handle table shared by the exports: a
// caller opens a queue, adds sections to it, commits it and closes it. Adding resolves and checks
// every name without touching the files to be copied; folders are made and files replaced only in
// the commit. The default callback and its context can be handed to the commit as they are.
constexpr uint32_t kErrorCancelled = 1223;

struct Copy {
  std::string source;  // Windows or host paths
  std::string target;
  uint32_t flags = 0;
};

struct FileQueue {
  std::vector<Copy> copies;
};

// The default callback's context: nothing to show on this machine.
struct DefaultContext {
  uint32_t magic = 0x44515543;
};

// Made on first use and never deleted, so the table can still be used while other static objects
// are destroyed at exit.
HandleTable<FileQueue, HSPFILEQ>& queues() {
  static auto* table = new HandleTable<FileQueue, HSPFILEQ>(0x5F10);
  return *table;
}

bool failWith(uint32_t error) {
  setLastError(error);
  return false;
}

// A name of the INF for a file or a sub-folder: it must stay inside its folder.
bool plainName(std::string_view name) {
  // The colon is refused along with the separators because "C:x" would name a drive. "a.dll"
  // passes, "..\a.dll" does not.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

bool plainSubFolder(std::string_view path) {
  if (path.empty())
    return true;
  if (path.front() == '\\' || path.front() == '/' || path.find(':') != std::string_view::npos)
    return false;
  size_t at = 0;
  // The bound includes the length itself: "sub\" moves to position 4, where substr still works and
  // yields an empty last part.
  while (at <= path.size()) {
    const size_t sep = path.find_first_of("\\/", at);
    const std::string_view part = path.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    // Empty parts from doubled or trailing separators are let through, while "sub\..\x" is refused
    // at its second part.
    if (!part.empty() && !plainName(part))
      return false;
    if (sep == std::string_view::npos)
      break;
    at = sep + 1;
  }
  return true;
}

// The sub-folder of a source file's [SourceDisksFiles] entry (its second field).
std::string sourceSubFolder(HINF inf, const std::string& source) {
  InfContext line{};
  if (!SetupFindFirstLineA(inf, "SourceDisksFiles.x86", source.c_str(), &line) &&
      !SetupFindFirstLineA(inf, "SourceDisksFiles", source.c_str(), &line))
    return {};
  return infField(line, 2);
}

bool queueFile(FileQueue& queue, HINF inf, const std::string& root, const std::string& targetFolder,
               const std::string& target, const std::string& source, uint32_t flags) {
  const std::string sub = sourceSubFolder(inf, source);
  // Checked before the push, so a refused name adds nothing to the queue.
  if (!plainName(target) || !plainName(source) || !plainSubFolder(sub))
    return failWith(err::kInvalidName);
  std::string from = root;
  if (!sub.empty())
    from += "\\" + sub;
  // With root "D:\drv", sub-folder "x86" and source "a.dll" the copy reads "D:\drv\x86\a.dll".
  queue.copies.push_back({from + "\\" + source, targetFolder + "\\" + target, flags});
  return true;
}

std::string targetPath(HINF inf, const char* section) {
  char buffer[1024] = {};
  uint32_t needed = 0;
  if (!SetupGetTargetPathA(inf, nullptr, section, buffer, sizeof buffer, &needed))
    return {};
  return buffer;
}

bool queueSection(FileQueue& queue, HINF inf, const char* section, const std::string& root, uint32_t flags) {
  InfContext copyFiles{};
  if (!SetupFindFirstLineA(inf, section, "CopyFiles", &copyFiles)) {
    setLastError(0);
    return true;  // nothing to copy
  }
  do {
    for (uint32_t i = 1; i <= SetupGetFieldCount(&copyFiles); ++i) {
      const std::string entry = infField(copyFiles, i);
      if (entry.empty())
        continue;
      if (entry[0] == '@') {
        const std::string folder = targetPath(inf, "DefaultDestDir");
        if (folder.empty() || !queueFile(queue, inf, root, folder, entry.substr(1), entry.substr(1), flags))
          return failWith(folder.empty() ? err::kInvalidData : lastError());
        continue;
      }
      const std::string folder = targetPath(inf, entry.c_str());
      if (folder.empty())
        return failWith(err::kInvalidData);
      InfContext line{};
      if (!SetupFindFirstLineA(inf, entry.c_str(), nullptr, &line))
        continue;  // an empty or missing file list
      do {
        const std::string target = infField(line, 1).empty() ? infField(line, 0) : infField(line, 1);
        std::string source = infField(line, 2);
        if (source.empty())
          source = target;
        if (!queueFile(queue, inf, root, folder, target, source, flags))
          return false;
      } while (SetupFindNextLine(&line, &line));
    }
  } while (SetupFindNextMatchLineA(&copyFiles, "CopyFiles", &copyFiles));
  setLastError(0);
  return true;
}

std::filesystem::path machinePath(const std::string& path) { return Machine::current().pathFromWindows(path); }

// The high half goes on top, so one comparison orders versions by their leading parts first:
// 0x00050001 and 0x00020000 give 0x0005000100020000.
uint64_t fileVersion(const FixedFileInfo& f) { return uint64_t(f.fileVersionMS) << 32 | f.fileVersionLS; }

// With kSpCopyNewer, a target whose version is above the source's: both files carry a version.
bool targetNewer(const Copy& c, const std::filesystem::path& source, const std::filesystem::path& target) {
  if ((c.flags & kSpCopyNewer) == 0)
    return false;
  FixedFileInfo have, coming;
  // A missing version on either side, or equal versions, gives false and the copy goes ahead
  // without a question.
  return fileFixedInfo(target, &have) && fileFixedInfo(source, &coming) && fileVersion(have) > fileVersion(coming);
}

// The copy and its version note, so that a later install compares against what it has.
Result<void> copyWithNote(const std::filesystem::path& source, const std::filesystem::path& target) {
  SV_TRY(files::copy(source, target, files::IfExists::Overwrite));
  const std::filesystem::path note = versionNotePath(source);
  if (files::entryKind(note))
    return files::copy(note, versionNotePath(target), files::IfExists::Overwrite);
  (void)files::remove(versionNotePath(target));  // a stale note of the file replaced; none is fine
  return {};
}

}  // namespace

extern "C" {

HSPFILEQ SetupOpenFileQueue() {
  const HSPFILEQ invalid = reinterpret_cast<HSPFILEQ>(~uintptr_t{0});
  return guardWin32Export(invalid, [] { return queues().add(FileQueue{}); });
}

int32_t SetupCloseFileQueue(HSPFILEQ queue) {
  // Taking the queue out of the table also drops copies not yet committed, and a second close of
  // the handle fails.
  return guardWin32Export(
      0, [&] { return queues().take(queue).has_value() ? 1 : int32_t(failWith(err::kInvalidHandle)); });
}

int32_t SetupInstallFilesFromInfSectionA(HINF inf, HINF, HSPFILEQ queue, const char* section,
                                         const char* sourceRootPath, uint32_t copyFlags) {
  return guardWin32Export(0, [&]() -> int32_t {
    const std::optional<std::string> folder = setupapi_detail::infFolder(inf);
    if (!folder)
      return failWith(err::kInvalidHandle);
    if (section == nullptr)
      return failWith(err::kInvalidParameter);
    const std::string root = sourceRootPath != nullptr && *sourceRootPath ? std::string(sourceRootPath) : *folder;
    // Files are gathered in a list of their own first, so a section that fails half way leaves the
    // caller's queue as it was.
    FileQueue added;
    if (!queueSection(added, inf, section, root, copyFlags))
      return 0;
    // An unknown handle gives no result, which value_or turns into false. It is noticed only after
    // the section has been read, so an error in the INF is reported first.
    const bool open = queues()
                          .with(queue,
                                [&](FileQueue& q) {
                                  q.copies.insert(q.copies.end(), added.copies.begin(), added.copies.end());
                                  return true;
                                })
                          .value_or(false);
    return open ? 1 : failWith(err::kInvalidHandle);
  });
}

int32_t SetupCommitFileQueueA(uintptr_t, HSPFILEQ queue, QueueCallbackFn callback, void* context) {
  return guardWin32Export(0, [&]() -> int32_t {
    // The commit works on a copy of the list, so a callback that changes the queue does not
    // disturb the loop. The queue keeps its entries, and a second commit would do them again.
    const std::optional<std::vector<Copy>> copies = queues().with(queue, [](FileQueue& q) { return q.copies; });
    if (!copies)
      return failWith(err::kInvalidHandle);
    if (callback == nullptr)
      return failWith(err::kInvalidParameter);
    for (const Copy& c : *copies) {
      // These pointers refer to strings of the copied list, which goes away when the commit
      // returns; a callback that needs them later must copy them.
      FilePaths paths{c.target.c_str(), c.source.c_str(), 0, 0};
      const uint32_t start = callback(context, kSpFileNotifyStartCopy, reinterpret_cast<uintptr_t>(&paths), 0);
      if (start == kFileOpSkip)
        continue;
      // Any answer other than skip or do-it cancels the commit. Files copied before this one stay
      // in place.
      if (start != kFileOpDoIt)
        return failWith(kErrorCancelled);
      const std::filesystem::path target = machinePath(c.target), source = machinePath(c.source);
      // The callback is asked only when the target really is newer. Keeping that file moves on
      // without an end notification.
      if (targetNewer(c, source, target) &&
          callback(context, kSpFileNotifyTargetNewer, reinterpret_cast<uintptr_t>(&paths), 0) == 0)
        continue;  // the newer file stays
      Result<void> copied = files::createDirectories(target.parent_path());
      // Skipped when the folder could not be made, so that failure is reported through the same
      // copy-error path.
      if (copied)
        copied = copyWithNote(source, target);
      if (!copied) {
        paths.win32Error = copied.error();
        if (callback(context, kSpFileNotifyCopyError, reinterpret_cast<uintptr_t>(&paths), 0) == kFileOpSkip)
          continue;
        return failWith(copied.error());
      }
      (void)callback(context, kSpFileNotifyEndCopy, reinterpret_cast<uintptr_t>(&paths), 0);  // nothing to answer
    }
    setLastError(0);
    return 1;
  });
}

void* SetupInitDefaultQueueCallbackEx(uintptr_t, uintptr_t, uint32_t, uint32_t, void*) {
  return guardWin32Export<void*>(nullptr, [] { return static_cast<void*>(new DefaultContext); });
}

void SetupTermDefaultQueueCallback(void* context) {
  // The context must come from SetupInitDefaultQueueCallbackEx, which allocates this type; null is
  // harmless to delete.
  guardExportVoid([&] { delete static_cast<DefaultContext*>(context); });
}

uint32_t SetupDefaultQueueCallbackA(void*, uint32_t notification, uintptr_t, uintptr_t) {
  if (notification == kSpFileNotifyTargetNewer)
    return 0;  // keep the newer file: there is no one to ask
  return notification == kSpFileNotifyCopyError ? kFileOpAbort : kFileOpDoIt;
}

}  // extern "C"
