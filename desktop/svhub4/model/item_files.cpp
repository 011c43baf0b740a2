// Item deletion with the stored and temporary files, and the row doubling of fax job previews.
#include "item_files.h"

#include <filesystem>
#include <string>
#include <vector>

#include "helpers.h"
#include "item_ids.h"
#include "model_internal.h"
#include "new_faxes.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/shell_notify.h"
#include "plat/shellapi.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "registration.h"
#include "svhub4_model.h"
#include "svpages.h"

namespace svhub4 {

namespace {

// 239 and 404 are format strings whose "%s" takes a name; 229 is shown as it stands.
constexpr int kStrProtected = 229, kStrFailToLoad = 239, kStrFailToDelete = 404;
constexpr uint32_t kRowBytes = 216;  // one row of a 1728-pixel page at 1 bit
// The page-job library's end-of-data code. Here it ends a page's read loop normally and is not
// recorded as an error, whether a read or a write returns it.
constexpr uint32_t kEndOfData = 38;

std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// Replaces only the first "%s", as plain text and not through printf, so a percent sign in an
// item's name stays as it is. A string without "%s" comes back unchanged.
std::string formatted(int formatId, const std::string& argument) {
  std::string format = LoadModelString(formatId);
  const size_t at = format.find("%s");
  if (at != std::string::npos)
    format.replace(at, 2, argument);
  return format;
}

// One silent shell delete (no confirmation, no error UI, no progress) of the files of a folder
// that match the pattern. The shell takes no wildcards, so the names are listed here and handed
// over together. False when the folder cannot be read or nothing matches (kFileNotFound) or the
// shell fails.
bool silentDelete(const std::string& folder, std::string_view pattern) {
  const plat::Result<std::vector<plat::files::DirectoryEntry>> entries =
      plat::files::listDirectory(hostPath(folder), pattern);
  if (!entries) {
    plat::setLastError(entries.error());
    return false;
  }
  // The shell expects a list of zero-terminated paths closed by one more zero: files a and b in
  // C:\T give "C:\T\a", 0, "C:\T\b", 0, 0.
  std::string from;
  for (const plat::files::DirectoryEntry& e : *entries) {
    if (e.attributes & plat::files::kAttributeDirectory)
      continue;
    from += folder + "\\" + e.name;
    from.push_back('\0');
  }
  if (from.empty()) {
    // ClearJobViewFolder reads this code to tell an empty folder from a failed deletion, so it
    // must be set before returning.
    plat::setLastError(plat::err::kFileNotFound);
    return false;
  }
  from.push_back('\0');
  plat::shell::SHFILEOPSTRUCT op{};
  op.wFunc = plat::shell::FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = plat::shell::FOF_SILENT | plat::shell::FOF_NOCONFIRMATION | plat::shell::FOF_NOERRORUI;
  return plat::shell::SHFileOperation(&op) == 0;
}

std::string tempFolder() {
  char folder[300];
  (void)GetTempFolder(folder, sizeof folder);
  return folder;
}

// The nine svpages entries the conversion uses, bound by name.
struct PageJobApi {
  decltype(&::CreateIMJob) create = nullptr;
  decltype(&::OpenIMJob) open = nullptr;
  decltype(&::CloseIMJob) close = nullptr;
  decltype(&::OpenIMPage) openPage = nullptr;
  decltype(&::CloseIMPage) closePage = nullptr;
  decltype(&::WriteIMPage) writePage = nullptr;
  decltype(&::ReadIMPage) readPage = nullptr;
  decltype(&::ReadIMJobInfo) jobInfo = nullptr;
  decltype(&::ReadIMPageInfo) pageInfo = nullptr;

  // True only when all nine entries were found; the conversion calls them without further null
  // checks.
  bool bind(plat::HMODULE m) {
    create = plat::procAddress<decltype(create)>(m, "CreateIMJob");
    open = plat::procAddress<decltype(open)>(m, "OpenIMJob");
    close = plat::procAddress<decltype(close)>(m, "CloseIMJob");
    openPage = plat::procAddress<decltype(openPage)>(m, "OpenIMPage");
    closePage = plat::procAddress<decltype(closePage)>(m, "CloseIMPage");
    writePage = plat::procAddress<decltype(writePage)>(m, "WriteIMPage");
    readPage = plat::procAddress<decltype(readPage)>(m, "ReadIMPage");
    jobInfo = plat::procAddress<decltype(jobInfo)>(m, "ReadIMJobInfo");
    pageInfo = plat::procAddress<decltype(pageInfo)>(m, "ReadIMPageInfo");
    return create && open && close && openPage && closePage && writePage && readPage && jobInfo && pageInfo;
  }
};

// StopAll ends the whole conversion. Next goes on to the following page, even when this page left
// an error in the result.
enum class PageEnd { Next, StopAll };

// Copies one page with every row twice. The result is recorded in `result` when it is an error.
PageEnd doublePage(const PageJobApi& api, HIMJOB source, HIMJOB target, int32_t page, std::vector<uint8_t>& rows,
                   uint32_t& result) {
  IMPAGEINFO info{};
  info.size = 20;
  info.version = 1;
  if (const uint32_t e = api.pageInfo(source, page, &info)) {
    result = e;
    return PageEnd::StopAll;
  }
  const IMPAGEFORMAT in{IMKIND_DIBFILE, 6, info.width, info.height, 1, 0, 1};
  // The target page is declared twice as high because each row is written twice: 1100 rows in,
  // 2200 out.
  const IMPAGEFORMAT out{IMKIND_ROWS, 0, info.width, info.height * 2, 1, 0, 0};
  // The bitmap file header first, then the rest of the header up to the rows.
  uint8_t header[14];
  uint32_t count = 0;
  uint32_t e = api.readPage(source, page, header, sizeof header, &in, &count);
  if (e || count != sizeof header) {
    // A short read without an error code leaves the result alone; ConvertPageJobForView then turns
    // a StopAll with result 0 into 13.
    result = e ? e : result;
    return PageEnd::StopAll;
  }
  // Offset 10 of a bitmap file header holds the distance from the file's start to the rows. With
  // 62, 48 bytes remain after the 14 already read.
  const uint32_t rowsAt = plat::loadLe32(std::span<const uint8_t>(header), 10);
  // The lower bound comes first because the subtraction is unsigned and would wrap below 14; the
  // upper one limits the buffer allocated from a number in the file.
  if (rowsAt < 14 || rowsAt - 14 > 64 * 1024) {
    result = 13;  // not a header this library writes
    return PageEnd::StopAll;
  }
  if (rowsAt != 14) {
    // These bytes are read only to move past them, so that the next read starts at the first row.
    std::vector<uint8_t> rest(rowsAt - 14);
    e = api.readPage(source, page, rest.data(), static_cast<uint32_t>(rest.size()), &in, &count);
    if (e || count == 0) {
      result = e ? e : result;
      return PageEnd::StopAll;
    }
  }
  for (;;) {
    e = api.readPage(source, page, rows.data(), kRowBytes, &in, &count);
    if (e == kEndOfData || count == 0)
      break;
    if (e) {
      result = e;
      break;
    }
    // The same buffer goes out twice before the next read, so rows A, B become A, A, B, B.
    for (int twice = 0; twice < 2; ++twice)
      if (const uint32_t w = api.writePage(target, page, rows.data(), count, &out); w && w != kEndOfData) {
        // The remaining pages are still tried, but the recorded error makes the caller put the
        // former file back at the end.
        result = w;
        return PageEnd::Next;
      }
  }
  return PageEnd::Next;
}

}  // namespace

DeleteResult DeleteShellItem(std::span<const uint8_t> item, std::span<const uint8_t> folder) {
  const std::optional<ItemFields> fields = CPidlManager::Read(item);
  if (!fields)
    return kDeleteRefused;
  const std::optional<ItemFields> parent = CPidlManager::Read(CPidlManager::GetLastItem(folder));
  const uint32_t kind = fields->record.itemKind;
  const std::string caption = formatted(kStrFailToDelete, fields->text);
  // A bit test, not a comparison: the root (17) and received faxes (26) contain bit 16 and are
  // protected, while user folders (32) and documents (128 to 133) contain neither bit.
  if (kind & (16 | 64)) {
    (void)plat::MessageBox(0, LoadModelString(kStrProtected).c_str(), caption.c_str(), plat::mb::kIconHand);
    return kDeleteProtected;
  }
  const bool userFolder = kind == 32;
  // Taken from the item lists, not the database: the parent must be the received-faxes folder (26)
  // and the read bit still clear.
  const bool unreadReceivedFax = parent && parent->record.itemKind == 26 && (fields->documentFlags & 1) == 0;
  if (const uint32_t e = DeleteDBItemFile(fields->record.databaseId, 0)) {
    (void)ShowSystemErrorBox(e, 0, caption.c_str(), plat::mb::kIconHand);
    return kDeleteRefused;
  }
  // Count and shell are touched only after the database has confirmed the deletion, so a refused
  // one changes neither.
  if (unreadReceivedFax)
    (void)DecreaseNewFaxCount(1);
  if (userFolder) {
    // The shell needs the full list from the root, so the folder's list and the item's element are
    // joined.
    const ItemIdList full = CPidlManager::Concatenate(folder, item);
    plat::shell::SHChangeNotify(plat::shell::SHCNE_RMDIR, plat::shell::SHCNF_IDLIST, full.data(), nullptr);
    plat::shell::SHChangeNotify(plat::shell::SHCNE_ASSOCCHANGED, plat::shell::SHCNF_IDLIST, nullptr, nullptr);
  }
  return kDeleted;
}

uint32_t DeleteDBItemFile(uint32_t databaseId, uint32_t parentId) {
  const SvDbApi& db = dbApi();
  uint32_t parent = parentId;
  // When the parent cannot be found, only the attribute step is skipped; the deletion is still
  // tried.
  if (parent == 0 && db.SVDBGetParent && db.SVDBGetParent(databaseId, &parent) != 0)
    parent = 0;
  // The limit of 259 passed below leaves room for the terminator. Both names must be read before
  // the object is deleted, as they come from its database entry.
  char name[260] = "", folder[260] = "";
  if (parent != 0 && db.SVDBGetObjectName && db.SVDBGetPathName && db.SVDBGetObjectName(databaseId, 259, name) == 0 &&
      db.SVDBGetPathName(parent, 259, folder) == 0) {
    std::string file = folder;
    if (!file.empty() && file.back() != '\\')
      file += '\\';
    file += name;
    // A read-only stored file must not stop the deletion; a file that is not there is no matter.
    (void)plat::files::setAttributes(hostPath(file), plat::files::kAttributeNormal);
  }
  if (!db.SVDBDeleteObject)
    return plat::err::kProcNotFound;
  const uint32_t result = db.SVDBDeleteObject(databaseId);
  if (result == 0)
    (void)DeleteItemTempFiles(databaseId);  // leftovers go with the temporary folder at removal
  return result;
}

bool DeleteItemTempFiles(uint32_t databaseId) {
  char id[9];
  // Id 0x1A2B gives the pattern "00001a2b.*".
  return silentDelete(tempFolder(), std::string(FormatObjectId(databaseId, id)) + ".*");
}

bool ClearJobViewFolder() {
  if (silentDelete(tempFolder() + "\\JobView", "*.*"))
    return true;
  const uint32_t error = plat::lastError();
  // A missing folder or one without files counts as cleared.
  return error == plat::err::kFileNotFound || error == plat::err::kPathNotFound;
}

uint32_t ConvertPageJobForView(const char* path) {
  if (!path)
    return plat::err::kInvalidParameter;
  const detail::LoadedLibrary library(plat::LoadLibrary("svpages.dll"));
  if (!library.get()) {
    (void)ShowSystemErrorBox(plat::lastError(), 0, formatted(kStrFailToLoad, "svpages.dll").c_str(),
                             plat::mb::kIconHand);
    return 0;
  }
  PageJobApi api;
  // Up to here the file is untouched, so 0 can also mean that nothing was converted.
  if (!api.bind(library.get()))
    return 0;
  std::vector<uint8_t> rows(kRowBytes);

  // The former content waits in a temporary copy until the conversion succeeded.
  const std::filesystem::path original = hostPath(path);
  const plat::Result<std::filesystem::path> made = plat::files::createTempFile(hostPath(tempFolder()), "_SV");
  if (!made)
    return made.error();
  const std::filesystem::path copy = *made;
  std::error_code ec;
  // The original is removed only once this copy exists; if copying fails, it stays in place.
  if (!std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing, ec)) {
    std::filesystem::remove(copy, ec);
    return plat::err::kFileNotFound;
  }
  std::filesystem::remove(original, ec);

  uint32_t result = 0, openError = 0;
  // Pages are read from the temporary copy and written to a new job under the original path.
  HIMJOB source = api.open(copy.c_str(), nullptr, 0, &openError);
  HIMJOB target = nullptr;
  if (const uint32_t created = api.create(path); created == 0)
    target = api.open(path, nullptr, 0, &openError);
  else
    result = created;
  if (source && target) {
    IMJOBINFO job{};
    job.size = 44;
    job.version = 1;
    result = api.jobInfo(source, &job);
    if (result != 0)
      job.pages = 0;
    for (uint32_t page = 1; page <= job.pages; ++page) {
      const auto p = static_cast<int32_t>(page);
      const uint32_t sourceOpen = api.openPage(source, p);
      const uint32_t targetOpen = sourceOpen == 0 ? api.openPage(target, p) : 0;
      if (sourceOpen || targetOpen) {
        // The source page may be open although the target page failed, so it is closed before
        // going on.
        if (sourceOpen == 0)
          api.closePage(source, p);
        // Once the page loop runs, the result is only ever set to an error, so a later good page
        // cannot hide an earlier failure.
        result = sourceOpen ? sourceOpen : targetOpen;
        continue;
      }
      const PageEnd end = doublePage(api, source, target, p, rows, result);
      api.closePage(target, p);
      api.closePage(source, p);
      if (end == PageEnd::StopAll && result == 0)
        result = 13;
      if (end == PageEnd::StopAll)
        break;
    }
  } else if (result == 0) {
    result = openError ? openError : plat::err::kFileNotFound;
  }
  // Both jobs are closed before the file is restored and the copy removed, since those steps work
  // on the same two files.
  if (source)
    api.close(source);
  if (target)
    api.close(target);
  // Any recorded error, even from a single page, brings back the whole former file instead of a
  // partly converted one.
  if (result != 0)
    std::filesystem::copy_file(copy, original, std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::remove(copy, ec);
  return result;
}

}  // namespace svhub4
