// The Rotate dialog (template 1037): the user turns the picture by quarter turns and watches a
// preview of the result; the caller reads the angle and whether every page is to be turned.
#pragma once

#include <memory>

#include "plat/mfc.h"
#include "plat/ui_model.h"
#include "viewer/dib.h"
#include "viewer/dib_view.h"

namespace viewer {

inline constexpr plat::mfc::UINT IDD_ROTATE = 1037;
inline constexpr int IDC_ROTATE_LEFT = 390;
inline constexpr int IDC_ROTATE_RIGHT = 391;
inline constexpr int IDC_ROTATE_180 = 392;
inline constexpr int IDC_ROTATE_ALL_PAGES = 1110;
inline constexpr int IDC_ROTATE_PREVIEW = 1010;
inline constexpr plat::mfc::HICON IDI_ROTATE_180 = 2001;
inline constexpr plat::mfc::HICON IDI_ROTATE_LEFT = 2002;
inline constexpr plat::mfc::HICON IDI_ROTATE_RIGHT = 2003;
// The viewer's help file.
inline constexpr const char* kViewerHelpFile = "picdesk.hlp";

// Adds dialog 1037 to the program's resource table.
void addRotateResources(plat::ui::ResourceTable* table);

// Whether the rotate command turns every page of the image: cleared when the dialog opens,
// toggled by its check box 1110.
extern plat::mfc::BOOL RotateAllPages;

class PERotate : public plat::mfc::CDialog {
 public:
  // frame: the owner window (the dialog's parent); currentImagePages: the page count of the
  // frame's current image, which decides once whether 1110 can be used.
  PERotate(plat::mfc::CWnd* frame, int currentImagePages);
  ~PERotate() override;

  // The picture to turn, the caller's; any previews made for an earlier one are dropped.
  void SetImage(Dib* dib);
  // 0, 90, 180 or 270 after IDOK (0: nothing to do).
  int GetAngle() const { return m_angle; }

  plat::mfc::BOOL OnInitDialog() override;
  plat::mfc::BOOL OnCommand(plat::mfc::WPARAM wParam, plat::mfc::LPARAM lParam) override;
  void OnTimer(uintptr_t id) override;
  plat::mfc::BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override;

  // What the preview shows, for the owner and tests.
  const Dib* preview() const { return m_preview.get(); }
  const Dib* rotatedPreview() const { return m_rotatedPreview.get(); }
  const plat::gdi::Rect& previewRect() const { return m_previewRect; }
  DIBView& previewView() { return m_previewView; }

 private:
  static constexpr uintptr_t kPreviewTimer = 1;
  static constexpr plat::mfc::UINT kPreviewDelayMs = 20;

  int m_angle = 0;
  double m_previewGamma = 1.0;
  plat::gdi::Rect m_previewRect;
  DIBView m_previewView;
  Dib* m_image = nullptr;
  std::unique_ptr<Dib> m_preview;
  std::unique_ptr<Dib> m_rotatedPreview;
  int m_multiPage = 0;
};

}  // namespace viewer
