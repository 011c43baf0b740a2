// The scan of the store against the disk, and its repair.
#include <string>

#include "plat/files.h"
#include "plat/recordstore.h"
#include "store_state.h"

namespace stmgr {
namespace {

uint32_t scanTree(StoreState& s, uint32_t id, bool repair, uint32_t* found, int depth) {
  uintptr_t v = 0;
  if (uint32_t rc = openObject(s, &v, STMGR_OPEN_EXISTING, 0, id, 255, 255); rc != 0)
    return rc;
  bool missing = false;
  if (isFolder(id) || isDocument(id)) {
    const auto path = objectPath(s, id);
    missing = path && !plat::files::attributes(*path);
  }
  bool gone = false;
  if (missing) {
    *found = 1;
    // The outcome of a repair is not reported: the scan goes on and tells what it found, and a
    // repair that failed shows again in the next scan.
    if (repair) {
      if (isDocument(id)) {
        (void)deleteContent(s, s.handles.at(v), false);
        gone = true;
      } else {
        (void)folderPath(s, id, true);
      }
    }
  }
  uint32_t rc = 0;
  if (!gone && depth < 4096) {
    plat::OdbSearch search = 0;
    rc = plat::OdbBeginSearch(s.db, id, STMGR_ATTR_CHILDREN, 0, STMGR_SEARCH_ATTRIBUTE, &search);
    if (rc == 0) {
      uint32_t first, attribute, child;
      while ((rc = plat::OdbReadSearchResult(s.db, search, &first, &attribute, &child, nullptr, nullptr, nullptr,
                                             nullptr)) == 0)
        if ((rc = scanTree(s, child, repair, found, depth + 1)) != 0)
          break;
      (void)plat::OdbEndSearch(s.db, search);  // begun just above, so it is live and ends
    }
    if (rc == err::kNoMatch)
      rc = 0;
  }
  closeHandle(s, v);
  return rc;
}

}  // namespace
}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrScanDatabase(uint32_t store, uint32_t repair, uint32_t* found) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    if (!found)
      return err::kInvalidParameter;
    *found = 0;
    // Moves a crash left undone that could not be put back when the store opened.
    if (journalLeft(s)) {
      *found = 1;
      if (repair)
        (void)recoverMoves(s);
    }
    return scanTree(s, STMGR_ROOT_ID, repair != 0, found, 0);
  });
}

}  // extern "C"
