// How a view follows the database changes other processes announce: which refresh messages it
// ignores, the 500 ms timer that turns a burst of them into one refresh, and the new-fax count
// shown in the name of the received-faxes folder, kept the same in every process.
#include "helpers.h"
#include "new_faxes.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/shell_notify.h"
#include "plat/window.h"
#include "shell_folder.h"
#include "svhub4_model.h"
#include "view_internal.h"

namespace svhub4::surface {
namespace {

constexpr char kNotifyMutex[] = "_SV_SvNotify_";
constexpr uint32_t kMutexTryMs = 50, kSettleMs = 500;
constexpr int kMutexRetries = 201;

}  // namespace

void CShellView::ProcRefreshMsg(uint32_t databaseId, int32_t unreadCount) {
  if (GetModifyCount() != 0) {
    const int32_t left = DecreseModifyCount(1);
    if (left != 0 && unreadCount == GetNewFaxCount())
      return;
  }
  if (m_suppressRefresh)
    return;
  if (databaseId != 0) {
    const bool rootView = m_record.itemKind == kKindRoot;
    if (databaseId == GetSystemFolderId(kKindReceived)) {
      if (unreadCount != -1 && unreadCount != GetNewFaxCount()) {
        const int32_t old = GetNewFaxCount();
        (void)SetNewFaxCount(unreadCount);
        NewFaxCountChanged(old, unreadCount);
        if (rootView) {
          (void)Refresh();
          plat::shell::SHChangeNotify(plat::shell::SHCNE_ASSOCCHANGED, plat::shell::SHCNF_IDLIST, nullptr, nullptr);
        } else if (IsReceivedFaxes()) {
          m_suppressRefresh = true;
          (void)plat::KillTimer(m_window, kRefreshTimer);
        }
        return;
      }
      if (rootView) {
        (void)Refresh();
        plat::shell::SHChangeNotify(plat::shell::SHCNE_ASSOCCHANGED, plat::shell::SHCNF_IDLIST, nullptr, nullptr);
      }
    }
    if (databaseId != m_record.databaseId)
      return;
  }
  if (m_suppressRefresh)
    return;
  (void)plat::KillTimer(m_window, kRefreshTimer);
  (void)plat::SetTimer(m_window, kRefreshTimer, kRefreshDelayMs, nullptr);
}

void CShellView::NewFaxCountChanged(int32_t oldCount, int32_t newCount) {
  uint32_t wait = 0;
  plat::Handle mutex = GetMutex(kNotifyMutex, kMutexTryMs, &wait);
  bool retried = false;
  for (int i = 0; !mutex && i < kMutexRetries; ++i) {
    mutex = GetMutex(kNotifyMutex, kMutexTryMs, &wait);
    retried = true;
  }
  if (!mutex)
    return;
  if (retried)
    plat::Clock::instance().sleep(kSettleMs);
  if (newCount == -1)
    newCount = GetNewFaxCount();
  std::string oldText;
  if (IsReceivedFaxes()) {
    char text[260] = "";
    (void)CPidlManager::GetItemText(m_folderElement, text, sizeof text, 0);
    oldText = text;
  } else {
    if (oldCount == -1) {
      EndMutex(mutex);
      return;
    }
    char text[260] = "";
    (void)CreateRecvFaxFolderName(oldCount, text, sizeof text);
    oldText = text;
  }
  char fresh[260] = "";
  (void)CreateRecvFaxFolderName(newCount, fresh, sizeof fresh);
  (void)RecvFaxFolderRenamed(fresh, oldText);
  EndMutex(mutex);
}

HRESULT CShellView::RecvFaxFolderRenamed(const std::string& newText, const std::string& oldText) {
  (void)oldText;  // the old list is the view's own element
  // The root's absolute list: the view's folder list up to the root element (the namespace's
  // item on the desktop).
  const ItemIdList& absolute = m_folder->GetAbsolutePidl();
  ItemIdList rootList;
  if (m_folder->IsRootFolder()) {
    rootList = absolute;
  } else {
    // Our elements follow the root's item: cut the list before the first element of ours.
    size_t at = 0;
    for (std::span<const uint8_t> e = absolute; e.size() >= 2 && plat::loadLe16(e.data()) != 0;
         e = CPidlManager::GetNextItem(e)) {
      if (IsOwnItemClass(e))
        break;
      at += plat::loadLe16(e.data());
    }
    rootList.assign(absolute.begin(), absolute.begin() + static_cast<long>(std::min(at, absolute.size())));
    rootList.insert(rootList.end(), {0, 0, 0});
  }
  if (IsReceivedFaxes()) {
    if (!InitSVDB())
      return E_FAIL;
    const MadeItem fresh = CPidlManager::MakeFolderItem(m_record.databaseId, newText.c_str(), 1);
    ShutdownDB();
    if (fresh.status == 1) {
      const ItemIdList oldList = CPidlManager::Concatenate(rootList, m_folderElement);
      const ItemIdList newList = CPidlManager::Concatenate(rootList, fresh.list);
      plat::shell::SHChangeNotify(plat::shell::SHCNE_RENAMEFOLDER, plat::shell::SHCNF_IDLIST | plat::shell::SHCNF_FLUSH,
                                  oldList.data(), newList.data());
      m_folderElement = CPidlManager::Copy(fresh.list);
    }
    return S_OK;
  }
  plat::shell::SHChangeNotify(plat::shell::SHCNE_UPDATEDIR, plat::shell::SHCNF_IDLIST | plat::shell::SHCNF_FLUSH,
                              rootList.data(), nullptr);
  return S_OK;
}

}  // namespace svhub4::surface
