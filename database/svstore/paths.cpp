// The disk paths of folders and documents: building them, making a folder's directories,
// storing a document's file and answering the path.
#include <cstring>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "store_state.h"
#include "svstore_disk.h"
#include "svstore_names.h"

namespace stmgr {
namespace {

namespace files = plat::files;

// Makes a folder's directory where none is; the directory above it is there already.
plat::Result<void> makeDirectory(const std::string& path) {
  if (files::attributes(path).valueOr(0) & files::kAttributeDirectory)
    return {};
  return files::createDirectory(path);
}

}  // namespace

plat::Result<std::string> folderPath(StoreState& s, uint32_t id, bool create) {
  std::vector<uint32_t> chain;
  for (uint32_t cur = id; !isRoot(cur); cur = parentOf(s, cur)) {
    if (!isFolder(cur))
      return plat::fail(err::kInvalidParameter);
    if (chain.size() >= s.settings.maxFolderDepth)
      return plat::fail(kFolderTooDeep);
    chain.push_back(cur);
  }
  std::string path = s.dataFolder;
  if (create)
    SV_TRY(files::createDirectories(path));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string name = SV_TRY(readName(s, *it));
    // A name that could leave the data folder or address a device never reaches the disk.
    if (!svstore::isStorableName(name))
      return plat::fail(err::kInvalidName);
    if (path.size() + 1 + name.size() + 1 > kPathSize)
      return plat::fail(err::kBufferOverflow);
    path += "/" + name;
    if (create)
      SV_TRY(makeDirectory(path));
  }
  return path;
}

plat::Result<std::string> objectPath(StoreState& s, uint32_t id) {
  if (isFolder(id))
    return folderPath(s, id, false);
  if (!isDocument(id))
    return plat::fail(err::kInvalidParameter);
  const std::string dir = SV_TRY(folderPath(s, parentOf(s, id), false));
  const std::string name = SV_TRY(readName(s, id));
  if (!svstore::isStorableName(name))
    return plat::fail(err::kInvalidName);
  if (dir.size() + 1 + name.size() + 1 > kPathSize)
    return plat::fail(err::kBufferOverflow);
  return dir + "/" + name;
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrCreateDirectory(uint32_t store, StMgrHandle handle) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!isFolder(h.id) && !isRoot(h.id))
      return err::kInvalidParameter;
    return folderPath(s, h.id, true).error();
  });
}

uint32_t StMgrStoreFile(uint32_t store, StMgrHandle handle, const char* path) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!isDocument(h.id) || !path)
      return err::kInvalidParameter;
    // The file is named as its writer knows it: a Windows path, or a path of the host.
    const std::string from = plat::Machine::current().pathFromWindows(path).string();
    // Only a plain file is taken in; a directory, a link or a device is not a document.
    const auto kind = files::entryKind(from);
    if (!kind)
      return err::kFileNotFound;
    if (*kind != files::EntryKind::File)
      return err::kInvalidParameter;
    const auto target = objectPath(s, h.id);
    if (!target)
      return target.error();
    return journaledMove(s, from, *target).error();
  });
}

uint32_t StMgrGetPathName(uint32_t store, StMgrHandle handle, uint16_t size, char* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!buffer || size == 0 || !(isFolder(h.id) || isDocument(h.id)))
      return err::kInvalidParameter;
    const auto path = objectPath(s, h.id);
    if (!path)
      return path.error();
    if (path->size() + 1 > size)
      return err::kBufferOverflow;
    std::memcpy(buffer, path->c_str(), path->size() + 1);
    return 0;
  });
}

}  // extern "C"
