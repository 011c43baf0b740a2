// UpdateSvhub4ViewWindow: a database change carried to the views of every Explorer window (or
// Explorer's own refresh where no view shows it), and the decision on the new-fax notice.
#include <array>
#include <cstdint>

#include "dialogs.h"
#include "enum_list.h"
#include "helpers.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/window.h"
#include "popups.h"
#include "surface_internal.h"
#include "svhub4.h"

namespace svhub4::surface {
namespace {

// Picks out Explorer and browser windows by class and either posts a message to the hub views
// inside them or sends the frame its own refresh command. The entry points share visit():
// refreshAllExplorerWindows passes no notice and only refreshes, while postToAllViews and
// updateViews pass a RefreshNotice whose flags and lParam choose the route. For the received-faxes
// folder updateViews first reads the unread count from the database, chooses the route by a
// presence semaphore, and after the views are told decides whether the new-fax notice appears.
constexpr uint32_t kPostToViews = 0x10, kFallbackRefresh = 0x01;
// As lParam this also switches the fallback refresh off in visit(), whatever the flags say.
constexpr int32_t kNoUnreadCount = -1;
constexpr uint32_t kWmCommand = 0x0111;
constexpr plat::WPARAM kRefreshIE = 41504, kRefreshExplorer = 41061;
constexpr uint32_t kPauseMs = 500;
constexpr uint32_t kKindReceivedFaxes = 26;
constexpr char kViewAliveSemaphore[] = "_SV_ShellViewAlive_";
constexpr char kNewFaxMutex[] = "_SV_NewFax_";

struct RefreshNotice {
  plat::WPARAM wParam = 0;
  int32_t lParam = kNoUnreadCount;
  uint32_t message = SVHUB4_REFRESH_MSG;
  uint32_t flags = kPostToViews | kFallbackRefresh;
};

bool hasChild(plat::HWND window, const char* className) {
  return plat::FindWindowEx(window, 0, className, nullptr) != 0;
}

void refreshWindow(plat::HWND window, const std::string& className) {
  const uint16_t os = GetOsCode();
  const bool ie = plat::equalNoCase(className, "IEFrame");
  const plat::WPARAM command = (ie || os >= 18) ? kRefreshIE : kRefreshExplorer;
  (void)plat::PostMessage(window, kWmCommand, command, 0);
  // The pause follows each post, so four refreshed windows hold the caller for two seconds.
  plat::Clock::instance().sleep(kPauseMs);
}

bool shellView(plat::HWND window) {
  return hasChild(window, "Shell DocObject View") || hasChild(window, "SHELLDLL_DefView");
}

void visit(plat::HWND window, const RefreshNotice* notice) {
  const std::string cls = plat::GetClassName(window);
  // The machine's explorer shows its frame as a dialog captioned "Exploring".
  const bool machineExplorer = cls == "#32770" && plat::startsWithNoCase(plat::GetWindowText(window), "Exploring");
  const bool explore = plat::equalNoCase(cls, "ExploreWClass") || machineExplorer,
             ie = plat::equalNoCase(cls, "IEFrame"), cabinet = plat::equalNoCase(cls, "CabinetWClass");
  if (!explore && !ie && !cabinet)
    return;
  const bool xp = GetOsCode() == 19;
  if (!notice) {
    // With no notice, a CabinetWClass window without a hub view is refreshed only when the OS code
    // is 19, and a browser frame only when it shows a shell or hub view.
    if (explore || hasChild(window, kSvhub4ViewClass) || (cabinet && xp) || (ie && shellView(window)))
      refreshWindow(window, cls);
    return;
  }
  int posted = 0;
  if (notice->flags & kPostToViews) {
    // Each search resumes after the view just found, so a window with several views has them all
    // posted to.
    for (plat::HWND view = plat::FindWindowEx(window, 0, kSvhub4ViewClass, nullptr); view;
         view = plat::FindWindowEx(window, view, kSvhub4ViewClass, nullptr)) {
      (void)plat::PostMessage(view, notice->message, notice->wParam, static_cast<plat::LPARAM>(notice->lParam));
      plat::Clock::instance().sleep(kPauseMs);
      ++posted;
    }
  }
  // The fallback needs its flag, no view posted to in this window, and a real count in lParam. A
  // count of 0 passes; kNoUnreadCount does not.
  if (!(notice->flags & kFallbackRefresh) || posted > 0 || notice->lParam == kNoUnreadCount)
    return;
  if (explore || (cabinet && xp) || (ie && shellView(window)))
    refreshWindow(window, cls);
}

// Calendar date and time of day of two SYSTEMTIMEs (year, month, day of week, day, hour, minute,
// second, milliseconds); the day of the week does not count.
bool later(const std::array<uint16_t, 8>& a, const std::array<uint16_t, 8>& b) {
  // The first differing field decides, so the order must run from year down. For 1 March against
  // 28 February of one year, the months 3 and 2 settle it and the days are not compared.
  for (size_t i : {0, 1, 3, 4, 5, 6, 7})
    if (a[i] != b[i])
      return a[i] > b[i];
  return false;
}

std::array<uint16_t, 8> systemTime(const std::array<uint8_t, 16>& bytes) {
  std::array<uint16_t, 8> out{};
  // Field i sits at byte 2 * i, low byte first: bytes E8 07 at the start give 0x07E8, the year
  // 2024.
  for (size_t i = 0; i < 8; ++i)
    out[i] = plat::loadLe16(bytes.data() + 2 * i);
  return out;
}

// Keeps the field order of systemTime(), because later() compares the two arrays index by index.
std::array<uint16_t, 8> now() {
  const plat::LocalTime t = plat::Clock::instance().localTime();
  return {static_cast<uint16_t>(t.year),   static_cast<uint16_t>(t.month),       static_cast<uint16_t>(t.dayOfWeek),
          static_cast<uint16_t>(t.day),    static_cast<uint16_t>(t.hour),        static_cast<uint16_t>(t.minute),
          static_cast<uint16_t>(t.second), static_cast<uint16_t>(t.milliseconds)};
}

}  // namespace

void refreshAllExplorerWindows() {
  (void)plat::EnumWindows([](plat::HWND w) {
    visit(w, nullptr);
    return true;
  });
}

void postToAllViews(uint32_t message) {
  // The lParam of 0, not kNoUnreadCount, lets windows without a hub view fall back to a refresh.
  RefreshNotice notice{.wParam = 0, .lParam = 0, .message = message, .flags = kPostToViews | kFallbackRefresh};
  (void)plat::EnumWindows([&](plat::HWND w) {
    visit(w, &notice);
    return true;
  });
}

void updateViews(uint32_t id) {
  // lParam stays kNoUnreadCount here, so a change in a folder other than received faxes reaches
  // hub views only.
  RefreshNotice notice{.wParam = id};
  if (id == 0) {
    refreshAllExplorerWindows();
    return;
  }
  const auto run = [&] {
    (void)plat::EnumWindows([&](plat::HWND w) {
      visit(w, &notice);
      return true;
    });
  };
  if (id != GetSystemFolderId(kKindReceivedFaxes)) {
    run();
    return;
  }
  if (!InitSVDB())
    return;
  uint32_t unread = 0;
  std::array<uint8_t, 16> newest{};
  // If the lock is not obtained, unread stays 0: the views are still told, and the zero test below
  // ends the call before any notice.
  if (plat::Handle lock = GetMutexTries(kDbEnumMutex, kEnumLockWaitMs, kEnumLockAttempts)) {
    unread = GetUnreadFaxCount(&newest);
    EndMutex(lock);
  }
  // The database is closed before the posting, whose pauses would otherwise keep it open.
  ShutdownDB();
  // Whether any view is alive: each holds one count of the semaphore.
  uint32_t waited = 0;
  if (plat::Handle alive = GetSemaphore(kViewAliveSemaphore, 0, &waited)) {
    int32_t previous = 0;
    // A previous count of kPresenceCount - 1 means this call held the only count taken, so no view
    // is alive and only the fallback is left on. Any other value turns the fallback off.
    if (EndSemaphore(alive, &previous))
      notice.flags = previous == kPresenceCount - 1 ? kFallbackRefresh : kPostToViews;
  } else if (waited == plat::wait::kTimeout) {
    // A timeout means every count is taken, so views exist. Any other failure leaves both flags
    // set, and visit() decides window by window.
    notice.flags = kPostToViews;
  }
  notice.lParam = static_cast<int32_t>(unread);
  run();
  if (unread == 0)
    return;
  if (!later(systemTime(newest), GetLastNewFaxPopupTime())) {
    (void)SetLastNewFaxPopupTime(now());
    return;
  }
  if (GetNewFaxShowFlag() != 1)
    return;
  plat::Handle shown = GetMutex(kNewFaxMutex, 0);
  if (!shown) {
    // Another process shows the notice: it comes to the front.
    const std::string title = LoadModelString(407);
    if (plat::HWND dialog = plat::FindWindow("#32770", title.c_str())) {
      (void)plat::PostMessage(dialog, SVHUB4_NEWFAX_FRONT_MSG, 0, 0);
      (void)SetLastNewFaxPopupTime(now());
    }
    return;
  }
  (void)SetLastNewFaxPopupTime(now());
  // The mutex stays held while the notice is up, which sends other callers into the branch above.
  // Stamping the time again afterwards keeps faxes dated before the close from counting as later
  // than the notice.
  const NewFaxAnswer answer = showNewFaxMessage(0);
  (void)SetLastNewFaxPopupTime(now());
  if (answer.dontShowAgain)
    (void)SetNewFaxShowFlag(0);
  EndMutex(shown);
}

}  // namespace svhub4::surface

extern "C" void UpdateSvhub4ViewWindow(uint32_t id) {
  (void)plat::guardExport(0, [&] {
    svhub4::surface::updateViews(id);
    return 0;
  });
}
