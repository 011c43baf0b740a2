// The Properties command of the menus: the sheet of the current item, or of the folder itself,
// on a worker thread of its own that holds the folder; the invoking thread waits until the sheet
// is up (or has handed over to the sheet already open for the object).
#include "dialogs.h"
#include "helpers.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "shell_folder.h"
#include "surface_objects.h"

namespace svhub4::surface {
namespace {

constexpr uint32_t kSheetUpWaitMs = 10000;
constexpr int kStrTitle = 409;

struct SheetJob {
  CShellFolder* folder;  // one reference, released when the sheet has gone
  ItemIdList current;
  bool outsideView;
};

uint32_t runSheet(const SheetJob& job) {
  CShellFolder* folder = job.folder;
  ItemIdList object;
  bool ofRoot = false;
  if (!job.current.empty()) {
    object = job.outsideView ? CPidlManager::Concatenate(folder->GetAbsolutePidl(), job.current) : job.current;
  } else if (folder->IsRootFolder()) {
    ofRoot = true;
    if (!InitSVDB())
      return 0;
    MadeItem root = CPidlManager::MakeFolderItem(GetRootFolderId(), nullptr, 0);
    ShutdownDB();
    if (root.status != 1)
      return 0;
    object = std::move(root.list);
  } else {
    object = folder->GetAbsolutePidl();
  }
  const std::optional<ItemFields> last = CPidlManager::Read(CPidlManager::GetLastItem(object));
  const std::string title = formatted(kStrTitle, last ? last->record.name : std::string());
  const SheetFolder parent{folder->GetAbsolutePidl(), folder->GetPath()};
  (void)runObjectProperties(object, ofRoot ? nullptr : &parent, title);
  return 0;
}

}  // namespace

HRESULT showObjectProperties(plat::HWND owner, CShellFolder* folder, const ItemIdList& current, bool outsideView) {
  if (!folder)
    return E_INVALIDARG;
  uint32_t id = 0;
  if (!current.empty())
    id = databaseIdOf(CPidlManager::GetLastItem(current));
  else if (folder->IsRootFolder())
    id = GetRootFolderId();
  else
    id = databaseIdOf(CPidlManager::GetLastItem(folder->GetAbsolutePidl()));
  char hex[9];
  (void)FormatObjectId(id, hex);
  // Made before the thread, so that the sheet's signal is not missed.
  plat::Handle up =
      plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset, std::string("_Ev_Properties_") + hex + "_");

  folder->AddRef();
  auto job = std::make_shared<SheetJob>(SheetJob{folder, current, outsideView});
  plat::Handle thread = plat::createThread([job]() -> uint32_t {
    const uint32_t rc = runSheet(*job);
    job->folder->Release();
    return rc;
  });
  if (!thread) {
    (void)ShowSystemErrorBoxId(plat::lastError(), owner, kStrError, plat::mb::kIconExclamation);
    folder->Release();
    return S_OK;
  }
  if (up && plat::waitForSingleObject(up, kSheetUpWaitMs) != plat::wait::kObject0) {
    if (const uint32_t error = plat::lastError())
      (void)ShowSystemErrorBoxId(error, owner, kStrError, plat::mb::kIconExclamation);
    else
      (void)plat::resetEvent(up);
  }
  return S_OK;
}

}  // namespace svhub4::surface
