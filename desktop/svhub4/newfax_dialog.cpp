// CNewFaxMessage: the modal "New Fax Received" notice, brought to the front with a beep (also
// when another notice arrives while it is up), playing its five-frame animation every 200 ms.
#include <memory>
#include <vector>

#include "dialogs.h"
#include "helpers.h"
#include "plat/mfc.h"
#include "plat/ui_model.h"
#include "svhub4.h"

namespace svhub4::surface {
namespace {

using plat::mfc::BOOL;
using plat::mfc::TRUE;

// Shows the modal new-fax notice and reports how it was closed and whether its "don't show" box
// was ticked. The start loads the animation frames, starts a timer and brings the window forward
// with a beep. Timer ticks then step through the frames, and a front message repeats the bringing
// forward. Both ways of closing go through finish.
constexpr int kDialog = 308, kBitmap = 1015, kDontShow = 1014, kStrTitle = 407;
constexpr uintptr_t kAnimationTimer = 12;
constexpr unsigned kFramePeriodMs = 200;
// Listed in playing order, which is not the order of the ids.
constexpr int kFrames[] = {319, 322, 321, 320, 323};

class CNewFaxMessage : public plat::mfc::CDialog {
 public:
  explicit CNewFaxMessage(plat::mfc::CWnd* parent) : CDialog(kDialog, parent) {}

  bool m_dontShowAgain = false;

 private:
  BOOL OnInitDialog() override {
    SetWindowText(LoadModelString(kStrTitle).c_str());
    m_bitmap.SubclassDlgItem(kBitmap, this);
    const plat::ui::ResourceTable* table = plat::ui::resourcesOf("svhub4");
    for (int id : kFrames) {
      auto it = table ? table->bitmaps.find(id) : decltype(table->bitmaps.end()){};
      // A missing bitmap still adds a null entry, which keeps the frame count at five and the
      // modulo in OnTimer away from zero.
      m_frames.push_back(table && it != table->bitmaps.end() ? it->second : nullptr);
    }
    m_frame = 0;
    (void)SetTimer(kAnimationTimer, kFramePeriodMs);
    comeForward();
    return TRUE;
  }

  void comeForward() {
    (void)SetForegroundWindow();
    (void)plat::MessageBeep(plat::mb::kOk);
  }

  void OnTimer(uintptr_t id) override {
    if (id != kAnimationTimer)
      return;
    if (auto picture = m_bitmap.editControl(); picture && !m_frames.empty())
      picture->picture = m_frames[m_frame];
    // The index wraps from 4 to 0, and advances even when there is no picture control to draw in.
    m_frame = (m_frame + 1) % m_frames.size();
  }

  BOOL OnWindowMessage(plat::UINT msg, plat::WPARAM, plat::LPARAM) override {
    if (msg != SVHUB4_NEWFAX_FRONT_MSG)
      return plat::mfc::FALSE;
    comeForward();
    return TRUE;
  }

  // The box counts however the notice is closed (OK, Escape or its close box).
  void finish(int result) {
    // Read before EndDialog, while the check box still exists; showNewFaxMessage picks the value
    // up after DoModal.
    m_dontShowAgain = IsDlgButtonChecked(kDontShow) != 0;
    (void)KillTimer(kAnimationTimer);
    EndDialog(result);
  }
  void OnOK() override { finish(plat::mfc::IDOK); }
  void OnCancel() override { finish(plat::mfc::IDCANCEL); }

  plat::mfc::CWnd m_bitmap;
  std::vector<std::shared_ptr<const plat::gdi::Bitmap>> m_frames;
  size_t m_frame = 0;
};

}  // namespace

NewFaxAnswer showNewFaxMessage(plat::HWND parent) {
  ensureDialogResources();
  plat::mfc::AfxSetResourceComponent("svhub4");
  plat::mfc::CWnd owner;
  owner.m_hWnd = parent;
  CNewFaxMessage dialog(parent ? &owner : nullptr);
  NewFaxAnswer answer;
  answer.result = dialog.DoModal();
  answer.dontShowAgain = dialog.m_dontShowAgain;
  return answer;
}

}  // namespace svhub4::surface
