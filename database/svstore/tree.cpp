// The folder tree: the parent and child links, relinking with and without the disk entries,
// and the parent of an object.
#include <string>

#include "plat/files.h"
#include "plat/recordstore.h"
#include "store_state.h"
#include "svstore_disk.h"
#include "svstore_names.h"

namespace stmgr {
namespace {

uint32_t relink(uint32_t store, StMgrHandle handle, uint32_t parent, bool moveFiles) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!(h.access & STMGR_ACCESS_SET_PARENT))
      return err::kInvalidAccess;
    StoreLock lock(s, kLockTimeoutMs);
    if (!lock.held())
      return err::kSemTimeout;
    h.marks |= STMGR_MARK_CHANGED;
    uint32_t rc = setParentLocked(s, h.id, parent, moveFiles);
    if (!moveFiles)
      notePending(parent);
    else if (rc == 0 && !isRoot(parent))
      notePending(parent);
    return rc;
  });
}

}  // namespace

uint32_t setParentLocked(StoreState& s, uint32_t child, uint32_t parent, bool moveFiles, int depth) {
  if (parent == 0)
    return 0;
  if (!(isRoot(parent) || isFolder(parent)) || !isChildClass(classOf(child)))
    return err::kInvalidParameter;
  auto old = storedParent(s, child);
  if (old && *old == parent)
    return 0;
  // A folder never goes below itself: the tree would become a loop that no walk leaves.
  if (isFolder(child)) {
    uint32_t cur = parent;
    for (int i = 0; !isRoot(cur) && i < 0x10000; ++i) {
      if (cur == child)
        return err::kInvalidParameter;
      auto up = storedParent(s, cur);
      if (!up)
        break;
      cur = *up;
    }
  }
  if (moveFiles && (isFolder(child) || isDocument(child))) {
    const auto name = readName(s, child);
    if (name && !name->empty()) {
      const auto from = objectPath(s, child);
      if (from && plat::files::attributes(*from)) {
        const auto dir = folderPath(s, parent, false);
        if (!dir)
          return dir.error();
        if (!svstore::isStorableName(*name))
          return err::kInvalidName;
        if (const auto moved = journaledMove(s, *from, *dir + "/" + *name); !moved)
          return moved.error();
      }
    }
  }
  // The old parent's entry is given up without a check: one already missing changes nothing, and
  // the new links below are what the tree is read from.
  if (old)
    (void)plat::OdbDelete(s.db, *old, STMGR_ATTR_CHILDREN, child);
  if (uint32_t rc = writeDword(s, parent, STMGR_ATTR_CHILDREN, child, 0); rc != 0)
    return rc;
  if (uint32_t rc = writeDword(s, child, STMGR_ATTR_PARENT, 0, parent); rc != 0) {
    (void)plat::OdbDelete(s.db, parent, STMGR_ATTR_CHILDREN, child);  // undoing the entry above; rc is the answer
    return rc;
  }
  if (!isRoot(parent) && !storedParent(s, parent) && depth < 64)
    return setParentLocked(s, parent, STMGR_ROOT_ID, false, depth + 1);
  return 0;
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrGetParent(uint32_t store, StMgrHandle handle, uint32_t* parent) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!parent)
      return err::kInvalidParameter;
    *parent = parentOf(s, h.id);
    return 0;
  });
}

uint32_t StMgrSetParent(uint32_t store, StMgrHandle handle, uint32_t parent) {
  return relink(store, handle, parent, false);
}

uint32_t StMgrMoveObject(uint32_t store, StMgrHandle handle, uint32_t parent) {
  return relink(store, handle, parent, true);
}

}  // extern "C"
