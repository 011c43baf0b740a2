// The viewer's modeless progress dialog (dialog 503): a message, a progress bar and Cancel,
// shown at once or after a delay, with the owner disabled while it shows.
#pragma once

#include <plat/ui_model.h>
#include <plat/window.h>

#include <cstdint>
#include <memory>

namespace viewer {

inline constexpr int IDD_PROGRESS = 503;
inline constexpr int IDC_PROGRESS_BAR = 520;
inline constexpr int IDC_PROGRESS_MESSAGE = 507;

// Adds dialog 503 to a program's resource table: Cancel (2), the progress bar (520) and the
// message text (507); the caller sets the caption.
void addProgressResources(plat::ui::ResourceTable* table);

class ProgressDialog {
 public:
  ProgressDialog() = default;
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;
  ~ProgressDialog() { Close(); }

  // Makes dialog 503 of the instance over the owner, centred on it. With a delay it stays hidden
  // and the owner enabled until a timer of that many milliseconds fires while messages are
  // pumped; without one it shows at once and disables the owner. False when the instance has no
  // dialog 503 or the window cannot be made.
  bool Create(const char* instance, plat::HWND owner, uint32_t delayMs);
  // Enables the owner and destroys the dialog.
  void Close();
  void SetCaption(const char* text);
  void SetCaption(int stringId);
  void SetMessage(const char* text);
  void SetMessage(int stringId);
  // With a sub-range the position becomes start + MulDiv(end - start, position, range) of the
  // sub-range total.
  void SetProgress(int32_t position, int32_t range);
  void SetSubRange(int32_t start, int32_t end, int32_t total);
  // Dispatches every queued message of the thread; true while not cancelled.
  bool PumpMessages();
  void Hide();
  void Show();
  void EnableCancel(bool enable);
  void Cancel() { m_cancelled = 1; }
  bool cancelled() const { return m_cancelled != 0; }

  // The progress callback of decodes, copies and saves: SetProgress, PumpMessages; nonzero to
  // go on.
  static int ProgressCallback(void* dialog, int32_t position, int32_t range);

  plat::HWND hwnd() const { return m_window; }
  plat::ui::Dialog* dialog() const { return m_dialog.get(); }

 private:
  static void onTimer(plat::HWND hwnd, plat::UINT message, uintptr_t id, uint32_t time);
  void stopTimer();
  void dispatchPending();

  uint32_t m_cancelled = 0;
  const char* m_instance = nullptr;
  plat::HWND m_owner = 0;
  std::unique_ptr<plat::ui::Dialog> m_dialog;
  plat::HWND m_window = 0;
  uint32_t m_delayMs = 0;
  int32_t m_position = 0;
  int32_t m_range = 100;
  int32_t m_subStart = 0;
  int32_t m_subEnd = 0;
  int32_t m_subTotal = 0;
};

// MulDiv: a * b / c in 64 bits, rounded half away from zero; -1 for c = 0 or a result outside
// 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

}  // namespace viewer
