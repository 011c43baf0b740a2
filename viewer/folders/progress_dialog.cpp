// The modeless progress dialog on the user-interface model.
#include "viewer/progress_dialog.h"

#include <map>
#include <mutex>

#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;

namespace {

constexpr uintptr_t kShowTimer = 1;
constexpr size_t kStringChars = 80;

// The dialogs whose show timer runs, by window, for the timer callback.
std::mutex gTimersLock;
// The pointers do not own the dialogs. Create() adds an entry for a delayed dialog and stopTimer()
// removes it, which must happen before the object goes away.
std::map<plat::HWND, ProgressDialog*> gTimers;

std::string resourceText(const char* instance, int id) {
  std::string s = ui::loadString(instance ? instance : "", id).value_or("");
  // The limit counts a terminator, so 79 characters remain.
  if (s.size() >= kStringChars)
    s.resize(kStringChars - 1);
  return s;
}

}  // namespace

// Create() finds its template under this id in the instance's table and returns false without it,
// so this must have run on the table that gets registered.
void addProgressResources(ui::ResourceTable* table) {
  using K = ui::ControlKind;
  table->dialogs[IDD_PROGRESS] = ui::DialogTemplate{"",
                                                    186,
                                                    62,
                                                    "MS Sans Serif",
                                                    8,
                                                    {{K::kStatic, IDC_PROGRESS_MESSAGE, "", 7, 7, 172, 16, 0},
                                                     {K::kProgress, IDC_PROGRESS_BAR, "", 7, 26, 172, 10, 0},
                                                     {K::kButton, ui::kIdCancel, "Cancel", 68, 42, 50, 14, 0}}};
}

// Multiplies in 64 bits, then divides with halves rounded away from zero: 5 * 1 / 2 gives 3 and -5
// * 1 / 2 gives -3. A zero divisor or a result outside 32 bits gives -1, which a caller cannot
// tell from a true -1.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0)
    return -1;
  const int64_t n = int64_t(a) * b;
  const bool negative = (n < 0) != (c < 0);
  const uint64_t magnitude = n < 0 ? uint64_t(-n) : uint64_t(n);
  // Widened before the sign is changed, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  const uint64_t divisor = c < 0 ? uint64_t(-int64_t(c)) : uint64_t(c);
  const uint64_t q = (magnitude + divisor / 2) / divisor;
  if (q > uint64_t(INT32_MAX) + (negative ? 1 : 0))
    return -1;
  return negative ? int32_t(-int64_t(q)) : int32_t(q);
}

// Closes a dialog still open, so one object can serve several jobs in turn. On false no dialog
// exists; the setters for caption, message and progress can still be called and change nothing on
// screen.
bool ProgressDialog::Create(const char* instance, plat::HWND owner, uint32_t delayMs) {
  Close();
  const ui::ResourceTable* table = ui::resourcesOf(instance ? instance : "");
  if (!table)
    return false;
  const auto it = table->dialogs.find(IDD_PROGRESS);
  if (it == table->dialogs.end())
    return false;
  m_cancelled = 0;
  m_instance = instance;
  m_owner = owner;
  m_delayMs = delayMs;
  m_position = 0;
  m_range = 100;
  m_subStart = m_subEnd = m_subTotal = 0;
  // The handler uses d and m_owner because m_window is set only after create() returns. Cancel
  // ends the dialog and sets the flag, but m_dialog stays until Close(), so the working code can
  // go on calling it.
  m_dialog = ui::Dialog::create(it->second, owner, [this](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit) {
      const auto size = d.pixelSize();
      ui::setWindowPos(d.hwnd(), 0, 0, size.cx, size.cy, ui::swp::kNoZOrder);
      CenterWindow(d.hwnd(), m_owner);
      return true;
    }
    if (n.code == ui::Notify::kClicked && n.id == ui::kIdCancel) {
      m_cancelled = 1;
      stopTimer();
      d.end(ui::kIdCancel);
      return true;
    }
    return false;
  });
  if (!m_dialog)
    return false;
  m_window = m_dialog->hwnd();
  // With a delay the window stays hidden and the owner usable until the timer fires, so a short
  // job shows no dialog at all. The map entry is made before the timer starts, since onTimer()
  // finds the object through it.
  if (m_delayMs != 0) {
    ui::showWindow(m_window, ui::sw::kHide);
    {
      std::lock_guard g(gTimersLock);
      gTimers[m_window] = this;
    }
    plat::SetTimer(m_window, kShowTimer, m_delayMs, &ProgressDialog::onTimer);
  } else {
    ui::showWindow(m_window, ui::sw::kShow);
    ui::enableWindow(m_owner, false);
  }
  return true;
}

void ProgressDialog::Close() {
  if (!m_dialog)
    return;
  // Must come before m_window is cleared, because both the timer and the map entry are found by
  // the window.
  stopTimer();
  ui::enableWindow(m_owner, true);
  m_dialog.reset();
  m_window = 0;
}

// Can be called whether or not a timer runs. A timer message already queued may still arrive after
// KillTimer; with the entry gone, onTimer() ignores it.
void ProgressDialog::stopTimer() {
  if (!m_window)
    return;
  plat::KillTimer(m_window, kShowTimer);
  std::lock_guard g(gTimersLock);
  gTimers.erase(m_window);
}

void ProgressDialog::onTimer(plat::HWND hwnd, plat::UINT, uintptr_t, uint32_t) {
  ProgressDialog* self = nullptr;
  {
    // The lock is held for the lookup only. Show() calls stopTimer(), which takes the same
    // non-recursive mutex and would otherwise deadlock. That call also makes the timer fire just
    // once.
    std::lock_guard g(gTimersLock);
    if (auto it = gTimers.find(hwnd); it != gTimers.end())
      self = it->second;
  }
  if (!self)
    return;
  self->Show();
  self->dispatchPending();
}

void ProgressDialog::SetCaption(const char* text) {
  if (m_dialog)
    m_dialog->setCaption(text ? text : "");
}

void ProgressDialog::SetCaption(int stringId) { SetCaption(resourceText(m_instance, stringId).c_str()); }

void ProgressDialog::SetMessage(const char* text) {
  if (m_dialog)
    m_dialog->setText(IDC_PROGRESS_MESSAGE, text ? text : "");
}

void ProgressDialog::SetMessage(int stringId) { SetMessage(resourceText(m_instance, stringId).c_str()); }

// With a sub-range set, the position is mapped into it: after SetSubRange(50, 100, 100), a call
// with 1 of 4 gives 50 + 13 = 63 of 100. The bar is changed only when a value differs from the
// last one.
void ProgressDialog::SetProgress(int32_t position, int32_t range) {
  if (m_subTotal != 0) {
    position = m_subStart + MulDiv(m_subEnd - m_subStart, position, range);
    range = m_subTotal;
  }
  auto bar = m_dialog ? m_dialog->edit(IDC_PROGRESS_BAR) : ui::ControlEdit(nullptr, nullptr);
  // The model's bar keeps a 32-bit range, so PBM_SETRANGE32 and PBM_SETRANGE are one change here.
  if (range != m_range) {
    m_range = range;
    if (bar) {
      bar->rangeMin = 0;
      bar->rangeMax = range;
    }
  }
  if (position != m_position) {
    m_position = position;
    if (bar)
      bar->position = position;
  }
}

// Lets one step of a longer job report its own 0 to range while the bar moves from start to end of
// total. A total of 0 switches the mapping off; Create() does so too.
void ProgressDialog::SetSubRange(int32_t start, int32_t end, int32_t total) {
  m_subStart = start;
  m_subEnd = end;
  m_subTotal = total;
}

// Takes the messages of all windows of the thread without waiting for new ones, so other handlers
// of the program can run in the middle of the work.
void ProgressDialog::dispatchPending() {
  plat::MSG msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
}

// Timer and Cancel messages are handled only while messages are dispatched, so long work on this
// thread has to call this regularly. False means that Cancel was clicked.
bool ProgressDialog::PumpMessages() {
  dispatchPending();
  return m_cancelled == 0;
}

// Only the window disappears: the dialog and the cancel flag remain, so cancelled() can still be
// asked. The owner is enabled for whatever is shown next.
void ProgressDialog::Hide() {
  stopTimer();
  ui::enableWindow(m_owner, true);
  ui::showWindow(m_window, ui::sw::kHide);
}

void ProgressDialog::Show() {
  stopTimer();
  ui::showWindow(m_window, ui::sw::kShow);
  ui::enableWindow(m_owner, false);
}

// The button is hidden as well as disabled. A cancel already recorded stays recorded.
void ProgressDialog::EnableCancel(bool enable) {
  if (!m_dialog)
    return;
  m_dialog->show(ui::kIdCancel, enable);
  m_dialog->enable(ui::kIdCancel, enable);
}

// Returns 1 to go on and 0 to stop. A null dialog always goes on, so work without a dialog cannot
// be cancelled here.
int ProgressDialog::ProgressCallback(void* dialog, int32_t position, int32_t range) {
  auto* self = static_cast<ProgressDialog*>(dialog);
  if (!self)
    return 1;
  self->SetProgress(position, range);
  return self->PumpMessages() ? 1 : 0;
}

}  // namespace viewer
