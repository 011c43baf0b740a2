// Deleting an object's subtree: the children depth first, then each object's own content.
#include <string>

#include "plat/files.h"
#include "plat/recordstore.h"
#include "store_state.h"
#include "svstore_disk.h"

namespace stmgr {
namespace {

uint32_t deleteTree(StoreState& s, uintptr_t value, bool withDisk, int depth = 0) {
  uint32_t id = s.handles.at(value).id;
  plat::OdbSearch search = 0;
  uint32_t rc = plat::OdbBeginSearch(s.db, id, STMGR_ATTR_CHILDREN, 0, STMGR_SEARCH_ATTRIBUTE, &search);
  if (rc == 0) {
    uint32_t first, attribute, child;
    while ((rc = plat::OdbReadSearchResult(s.db, search, &first, &attribute, &child, nullptr, nullptr, nullptr,
                                           nullptr)) == 0) {
      if (depth > 4096) {
        rc = kFolderTooDeep;
        break;
      }
      uintptr_t cv = 0;
      if ((rc = openObject(s, &cv, STMGR_OPEN_EXISTING, 0, child, 5, 255)) != 0)
        break;
      rc = deleteTree(s, cv, withDisk, depth + 1);
      closeHandle(s, cv);
      if (rc != 0)
        break;
    }
    (void)plat::OdbEndSearch(s.db, search);  // begun just above, so it is live and ends
  }
  if (rc != err::kNoMatch && rc != 0)
    return rc;
  return deleteContent(s, s.handles.at(value), withDisk);
}

uint32_t deleteObject(uint32_t store, StMgrHandle handle, bool withDisk) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    uint32_t parent = parentOf(s, h.id);
    if (!isRoot(parent))
      notePending(parent);
    return deleteTree(s, reinterpret_cast<uintptr_t>(handle), withDisk);
  });
}

}  // namespace

uint32_t deleteContent(StoreState& s, ObjectHandle& h, bool withDisk) {
  if (withDisk && (isFolder(h.id) || isDocument(h.id))) {
    // A folder takes only an empty directory; a directory still holding files the database does
    // not know, or a file where the directory would be, is left alone. A document takes its file
    // and never a directory. The object goes whatever the disk did.
    if (const auto path = objectPath(s, h.id)) {
      const auto kind = plat::files::entryKind(*path);
      if (kind && (*kind == plat::files::EntryKind::Directory) == isFolder(h.id))
        (void)svstore::removeEntry(*path);
    }
  }
  // A value that is already gone (1169) leaves nothing to delete; any other failure of the record
  // store stops the deletion and is passed on.
  if (auto parent = storedParent(s, h.id)) {
    if (uint32_t rc = plat::OdbDelete(s.db, *parent, STMGR_ATTR_CHILDREN, h.id); rc != 0 && rc != err::kNoMatch)
      return rc;
  }
  plat::OdbSearch search = 0;
  uint32_t rc = plat::OdbBeginSearch(s.db, h.id, 0, 0, STMGR_SEARCH_OBJECT, &search);
  if (rc == 0) {
    uint32_t first, attribute, index;
    while ((rc = plat::OdbReadSearchResult(s.db, search, &first, &attribute, &index, nullptr, nullptr, nullptr,
                                           nullptr)) == 0) {
      if (uint32_t deleted = plat::OdbDelete(s.db, h.id, attribute, index); deleted != 0 && deleted != err::kNoMatch) {
        rc = deleted;
        break;
      }
    }
    (void)plat::OdbEndSearch(s.db, search);  // begun just above, so it is live and ends
  }
  if (rc != err::kNoMatch)
    return rc;
  h.marks |= STMGR_MARK_DELETED;
  return 0;
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrDeleteObject(uint32_t store, StMgrHandle handle) { return deleteObject(store, handle, true); }

uint32_t StMgrDeleteObjectDB(uint32_t store, StMgrHandle handle) { return deleteObject(store, handle, false); }

}  // extern "C"
