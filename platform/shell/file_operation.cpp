// SHFileOperation over the machine's drives, and SHBrowseForFolder through the user interface
// model's dialog.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "plat/ascii.h"
#include "plat/com.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/shell.h"
#include "plat/shellapi.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::shell {
namespace {

namespace fs = std::filesystem;

// Bounds the search for the end of a path list, whose length the caller does not give.
constexpr size_t kMaxListBytes = 32 * 1024;
constexpr char kRecycleFolder[] = "C:\\RECYCLED";

// A list of paths each ended by a zero and the list by one more, read at most kMaxListBytes
// far; nullopt for a list without its end, an empty one, or a path with wildcards.
std::optional<std::vector<std::string>> readPathList(const char* list) {
  if (!list)
    return std::nullopt;
  std::vector<std::string> paths;
  size_t at = 0;
  while (at < kMaxListBytes) {
    // For "a", zero, "b", zero, zero the lengths are 1 at offset 0, 1 at offset 2 and 0 at offset
    // 4, which ends the list.
    const size_t n = strnlen(list + at, kMaxListBytes - at);
    // No zero was found before the limit, so the path has no end that may be read.
    if (at + n >= kMaxListBytes)
      return std::nullopt;
    if (n == 0)
      break;
    std::string path(list + at, n);
    // Wildcards are not expanded here, so the whole list is refused instead of taking the pattern
    // for a file name.
    if (path.find_first_of("*?") != std::string::npos)
      return std::nullopt;
    paths.push_back(std::move(path));
    at += n + 1;
  }
  if (paths.empty())
    return std::nullopt;
  return paths;
}

fs::path hostPath(const std::string& windowsPath) { return Machine::current().pathFromWindows(windowsPath); }

// Compares whole path components, so "/x/ab" is not inside "/x/a", while a path does count as
// inside itself. The weak form of canonical is needed because the target of a copy may not exist
// yet.
bool inside(const fs::path& inner, const fs::path& outer) {
  const auto a = fs::weakly_canonical(inner), b = fs::weakly_canonical(outer);
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

uint32_t errorOf(const std::error_code& ec) { return ec ? win32ErrorFromErrno(ec.value()) : err::kSuccess; }

// Copies a file or a folder with everything in it to `to`, replacing what is there.
uint32_t copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_directory(from, ec)) {
    // An existing target folder is merged into: files of the same name are overwritten and the
    // others stay.
    fs::create_directories(to, ec);
    if (ec)
      return errorOf(ec);
    for (const auto& entry : fs::directory_iterator(from, ec))
      if (uint32_t e = copyTree(entry.path(), to / entry.path().filename()); e != err::kSuccess)
        return e;
    return errorOf(ec);
  }
  auto copied = files::copy(from, to, files::IfExists::Overwrite);
  return copied ? err::kSuccess : copied.error();
}

// Unlike copyTree, this removes an existing target first, so a moved folder replaces the old one
// instead of merging with it.
uint32_t moveTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec))
    fs::remove_all(to, ec);
  fs::rename(from, to, ec);
  if (!ec)
    return err::kSuccess;
  // Another drive of the host: copy, then remove the source.
  if (uint32_t e = copyTree(from, to); e != err::kSuccess)
    return e;
  // Reached after a complete copy, so a copy that fails leaves the source in place.
  fs::remove_all(from, ec);
  return errorOf(ec);
}

// Moves a file or folder into the recycle folder under a new name and notes where it came from.
uint32_t recycle(const std::string& windowsPath, const fs::path& from) {
  const fs::path bin = hostPath(kRecycleFolder);
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec)
    return errorOf(ec);
  const char drive = windowsPath.size() > 1 && windowsPath[1] == ':' ? asciiLower(windowsPath[0]) : 'c';
  std::string name;
  for (unsigned n = 0;; ++n) {
    // "C:\docs\a.txt" becomes "Dc0.txt", or "Dc1.txt" if that name is taken. The extension is part
    // of the test, so "Dc0.txt" and "Dc0.doc" can stand side by side.
    name = std::string("D") + drive + std::to_string(n) + from.extension().string();
    if (!fs::exists(bin / name, ec))
      break;
  }
  if (uint32_t e = moveTree(from, bin / name); e != err::kSuccess)
    return e;
  // Written after the move, so a failed one leaves no line. A line holds the new name, a tab and
  // the original path.
  std::ofstream(bin / "INFO", std::ios::app) << name << '\t' << windowsPath << '\n';
  return err::kSuccess;
}

// Checks the request and both lists before touching a file, then handles the sources in order. An
// error ends the run, and what was done for earlier sources stays.
int run(SHFILEOPSTRUCT& op) {
  op.fAnyOperationsAborted = 0;
  if (op.wFunc < FO_MOVE || op.wFunc > FO_RENAME)
    return static_cast<int>(err::kInvalidParameter);
  auto sources = readPathList(op.pFrom);
  if (!sources)
    return static_cast<int>(err::kInvalidParameter);
  std::vector<std::string> targets;
  if (op.wFunc != FO_DELETE) {
    auto to = readPathList(op.pTo);
    if (!to)
      return static_cast<int>(err::kInvalidParameter);
    targets = std::move(*to);
    const bool oneEach = op.wFunc == FO_RENAME || (op.fFlags & FOF_MULTIDESTFILES);
    // Three sources with FOF_MULTIDESTFILES need three targets; without it, a copy or move takes
    // one target for all of them.
    if ((oneEach && targets.size() != sources->size()) || (!oneEach && targets.size() != 1))
      return static_cast<int>(err::kInvalidParameter);
  }
  std::error_code ec;
  for (size_t i = 0; i < sources->size(); ++i) {
    const std::string& source = (*sources)[i];
    const fs::path from = hostPath(source);
    // symlink_status looks at the link itself, so a link whose target is gone can still be deleted
    // or moved.
    if (!fs::exists(fs::symlink_status(from, ec)))
      return static_cast<int>(err::kFileNotFound);
    if (op.wFunc == FO_DELETE) {
      uint32_t e = err::kSuccess;
      if (op.fFlags & FOF_ALLOWUNDO)
        e = recycle(source, from);
      else if (fs::remove_all(from, ec); ec)
        e = errorOf(ec);
      if (e != err::kSuccess)
        return static_cast<int>(e);
      continue;
    }
    fs::path to = hostPath(targets.size() == 1 ? targets[0] : targets[i]);
    // Into a folder that is there, unless each source has its own target or this is a rename.
    if (op.wFunc != FO_RENAME && targets.size() == 1 && fs::is_directory(to, ec))
      to /= from.filename();
    // A folder copied into itself would keep meeting its own copy. This also refuses a target that
    // equals the source.
    if (inside(to, from))
      return static_cast<int>(err::kInvalidParameter);
    if (fs::exists(fs::symlink_status(to, ec))) {
      // A rename does not replace an existing target even with FOF_NOCONFIRMATION. The source is
      // skipped and the run goes on, so the result can be 0 although something was left out; the
      // caller learns it from fAnyOperationsAborted.
      if (!(op.fFlags & FOF_NOCONFIRMATION) || op.wFunc == FO_RENAME) {
        op.fAnyOperationsAborted = 1;  // the question to replace it finds no user
        continue;
      }
    }
    // Missing folders above the target are created. An error here is not tested, as the copy or
    // move below reports its own.
    fs::create_directories(to.parent_path(), ec);
    // A rename goes the same way as a move; the two differ in the checks above.
    const uint32_t e = op.wFunc == FO_COPY ? copyTree(from, to) : moveTree(from, to);
    if (e != err::kSuccess)
      return static_cast<int>(e);
  }
  return 0;
}

}  // namespace

int SHFileOperation(SHFILEOPSTRUCT* op) {
  return guardExport(static_cast<int>(err::kGenFailure), static_cast<int>(err::kNotEnoughMemory), [&] {
    if (!op)
      return static_cast<int>(err::kInvalidParameter);
    return run(*op);
  });
}

// Returns the chosen folder as an item list, or null when there is no choice, the choice is not an
// existing folder or memory runs out.
uint8_t* SHBrowseForFolder(BROWSEINFO* info) {
  return guardExport(static_cast<uint8_t*>(nullptr), [&]() -> uint8_t* {
    if (!info)
      return nullptr;
    auto chosen = ui::browseForFolder(info->hwndOwner, info->lpszTitle ? info->lpszTitle : "");
    if (!chosen)
      return nullptr;
    auto list = ShellFolder::desktop().parseDisplayName(*chosen);
    std::error_code ec;
    if (!list || !fs::is_directory(hostPath(*chosen), ec))
      return nullptr;
    const std::vector<uint8_t> bytes = list->bytes();
    // The list comes from the COM task allocator, so the caller owns it and frees it with
    // CoTaskMemFree.
    auto* out = static_cast<uint8_t*>(com::CoTaskMemAlloc(bytes.size()));
    if (!out)
      return nullptr;
    std::memcpy(out, bytes.data(), bytes.size());
    if (info->pszDisplayName) {
      // The desktop's list has no last item to take a name from, so its name is left empty.
      const std::string name = list->isDesktop() ? std::string() : list->lastItem().items().front().name;
      // The caller's buffer must hold 260 bytes: up to 259 of the name and the closing zero.
      const size_t n = std::min<size_t>(name.size(), 259);
      std::memcpy(info->pszDisplayName, name.data(), n);
      info->pszDisplayName[n] = '\0';
    }
    return out;
  });
}

}  // namespace plat::shell
