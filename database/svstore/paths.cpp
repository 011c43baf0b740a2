// The disk paths of folders and documents: building them, making a folder's directories,
// storing a document's file and answering the path.
#include <cstring>
#include <string>
#include <vector>

#include "host_files.h"
#include "store_state.h"
#include "svstore_names.h"

namespace stmgr {

uint32_t folderPath(StoreState& s, uint32_t id, bool create, std::string* out) {
  out->clear();
  std::vector<uint32_t> chain;
  for (uint32_t cur = id; !isRoot(cur); cur = parentOf(s, cur)) {
    if (!isFolder(cur))
      return err::kInvalidParameter;
    if (chain.size() >= s.settings.maxFolderDepth)
      return kFolderTooDeep;
    chain.push_back(cur);
  }
  std::string path = s.dataFolder;
  if (create) {
    if (uint32_t rc = createDirectories(path); rc != 0)
      return rc;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string name;
    if (uint32_t rc = readName(s, *it, &name); rc != 0)
      return rc;
    // A name that could leave the data folder or address a device never reaches the disk.
    if (!svstore::isStorableName(name))
      return err::kInvalidName;
    if (path.size() + 1 + name.size() + 1 > kPathSize)
      return err::kBufferOverflow;
    path += "/" + name;
    if (create) {
      if (uint32_t rc = createDirectoryIfMissing(path); rc != 0)
        return rc;
    }
  }
  *out = path;
  return 0;
}

uint32_t objectPath(StoreState& s, uint32_t id, std::string* out) {
  out->clear();
  if (isFolder(id))
    return folderPath(s, id, false, out);
  if (!isDocument(id))
    return err::kInvalidParameter;
  std::string dir;
  if (uint32_t rc = folderPath(s, parentOf(s, id), false, &dir); rc != 0)
    return rc;
  std::string name;
  if (uint32_t rc = readName(s, id, &name); rc != 0)
    return rc;
  if (!svstore::isStorableName(name))
    return err::kInvalidName;
  if (dir.size() + 1 + name.size() + 1 > kPathSize)
    return err::kBufferOverflow;
  *out = dir + "/" + name;
  return 0;
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrCreateDirectory(uint32_t store, StMgrHandle handle) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!isFolder(h.id) && !isRoot(h.id))
      return err::kInvalidParameter;
    std::string path;
    return folderPath(s, h.id, true, &path);
  });
}

uint32_t StMgrStoreFile(uint32_t store, StMgrHandle handle, const char* path) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!isDocument(h.id) || !path)
      return err::kInvalidParameter;
    // Only a plain file is taken in; a directory, a link or a device is not a document.
    switch (entryKind(path)) {
      case EntryKind::Missing:
        return err::kFileNotFound;
      case EntryKind::Other:
        return err::kInvalidParameter;
      case EntryKind::PlainFile:
        break;
    }
    std::string target;
    if (uint32_t rc = objectPath(s, h.id, &target); rc != 0)
      return rc;
    return moveEntry(path, target);
  });
}

uint32_t StMgrGetPathName(uint32_t store, StMgrHandle handle, uint16_t size, char* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!buffer || size == 0 || !(isFolder(h.id) || isDocument(h.id)))
      return err::kInvalidParameter;
    std::string path;
    if (uint32_t rc = objectPath(s, h.id, &path); rc != 0)
      return rc;
    if (path.size() + 1 > size)
      return err::kBufferOverflow;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
  });
}

}  // extern "C"
