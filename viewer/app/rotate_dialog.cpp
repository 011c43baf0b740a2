/*
 * Runs the dialog in which the user picks a turn for a picture and sees it on a small copy. The
 * caller hands over the picture with SetImage, and OnInitDialog prepares the view and starts a
 * timer. Each angle button only changes m_angle and starts that timer again. OnTimer then scales
 * the picture if no scaled copy exists, turns that copy and shows it. The picture itself is not
 * turned here: the outcome is m_angle together with the global RotateAllPages.
 */
#include "viewer/rotate_dialog.h"

#include "viewer/resample.h"
#include "viewer/rotate.h"
#include "viewer_pictures.h"

namespace viewer {

using plat::mfc::BOOL;
using plat::mfc::FALSE;
using plat::mfc::TRUE;

// Outlives the dialog object, so it can be read after the dialog closes. Cancelling does not put
// it back.
BOOL RotateAllPages = FALSE;

namespace {

// Context help: control and topic, ended by a zero control.
constexpr uint32_t kHelpIds[] = {IDC_ROTATE_LEFT,
                                 10040,
                                 IDC_ROTATE_180,
                                 10041,
                                 IDC_ROTATE_RIGHT,
                                 10042,
                                 IDC_ROTATE_ALL_PAGES,
                                 10043,
                                 IDC_ROTATE_PREVIEW,
                                 10044,
                                 0,
                                 0};

}  // namespace

void addRotateResources(plat::ui::ResourceTable* table) {
  using K = plat::ui::ControlKind;
  namespace cf = plat::ui::cf;
  table->icons[static_cast<int>(IDI_ROTATE_180)] = plat::ui::pictureFromFile(kIcon_2001File);
  table->icons[static_cast<int>(IDI_ROTATE_LEFT)] = plat::ui::pictureFromFile(kIcon_2002File);
  table->icons[static_cast<int>(IDI_ROTATE_RIGHT)] = plat::ui::pictureFromFile(kIcon_2003File);
  // Positions and sizes are dialog units, which depend on the font. At 6 x 13 pixels per 4 x 8
  // units the 136 x 80 preview becomes 204 x 130 pixels.
  table->dialogs[static_cast<int>(IDD_ROTATE)] = plat::ui::DialogTemplate{
      "Rotate",
      250,
      130,
      "MS Sans Serif",
      8,
      {{K::kGroupBox, -1, "&Rotation", 7, 7, 82, 96, 0},
       {K::kButton, IDC_ROTATE_LEFT, "Left 90\xB0 (&,)", 14, 20, 68, 20, 0},
       {K::kButton, IDC_ROTATE_180, "180\xB0 (&/)", 14, 46, 68, 20, 0},
       {K::kButton, IDC_ROTATE_RIGHT, "Right 90\xB0 (&.)", 14, 72, 68, 20, 0},
       {K::kCheckBox, IDC_ROTATE_ALL_PAGES, "Rotate &all pages of this image", 7, 110, 130, 10, cf::kGroup},
       {K::kGroupBox, -1, "Preview", 96, 7, 147, 96, 0},
       {K::kStatic, IDC_ROTATE_PREVIEW, "", 102, 18, 136, 80, 0},
       {K::kButton, plat::mfc::IDOK, "OK", 139, 109, 50, 14, cf::kDefault},
       {K::kButton, plat::mfc::IDCANCEL, "Cancel", 193, 109, 50, 14, 0}}};
}

PERotate::PERotate(plat::mfc::CWnd* frame, int currentImagePages)
    : CDialog(IDD_ROTATE, frame), m_multiPage(currentImagePages > 1 ? 1 : 0) {}

PERotate::~PERotate() = default;

// Keeps the bare pointer, so the picture must live as long as the timer may fire. Dropping both
// copies makes OnTimer scale the new picture; m_angle is left as it was.
void PERotate::SetImage(Dib* dib) {
  m_preview.reset();
  m_rotatedPreview.reset();
  m_image = dib;
}

BOOL PERotate::OnInitDialog() {
  CDialog::OnInitDialog();
  if (m_previewView.SubclassDlgItem(IDC_ROTATE_PREVIEW, this))
    m_previewRect = m_dialog->pixelRect(IDC_ROTATE_PREVIEW);
  DIBViewSettings settings;
  // Read first and written back, so that settings other than gamma and scroll bars keep their
  // values.
  m_previewView.GetSettings(&settings);
  settings.gamma = m_previewGamma;
  settings.scrollBars = 0;
  m_previewView.SetSettings(settings);
  const std::pair<int, plat::mfc::HICON> icons[] = {
      {IDC_ROTATE_LEFT, IDI_ROTATE_LEFT}, {IDC_ROTATE_180, IDI_ROTATE_180}, {IDC_ROTATE_RIGHT, IDI_ROTATE_RIGHT}};
  for (const auto& [id, icon] : icons) {
    if (plat::mfc::CWnd* button = GetDlgItem(id))
      button->SendMessage(plat::mfc::BM_SETIMAGE, plat::mfc::IMAGE_ICON, static_cast<plat::mfc::LPARAM>(icon));
  }
  // Flag and box are cleared together, because OnCommand flips the flag without reading the box.
  RotateAllPages = FALSE;
  CheckDlgButton(IDC_ROTATE_ALL_PAGES, 0);
  if (plat::mfc::CWnd* all = GetDlgItem(IDC_ROTATE_ALL_PAGES))
    all->EnableWindow(m_multiPage ? TRUE : FALSE);
  SetTimer(kPreviewTimer, kPreviewDelayMs);
  return TRUE;
}

BOOL PERotate::OnCommand(plat::mfc::WPARAM wParam, plat::mfc::LPARAM) {
  const int id = static_cast<int>(plat::mfc::LOWORD(wParam));
  switch (id) {
    case IDC_ROTATE_LEFT:
      // A left turn is added as 270, which keeps the angle within 0 to 270 and never negative: 90
      // gives 360 % 360 = 0.
      m_angle = (m_angle + 270) % 360;
      break;
    case IDC_ROTATE_180:
      m_angle = (m_angle + 180) % 360;
      break;
    case IDC_ROTATE_RIGHT:
      m_angle = (m_angle + 90) % 360;
      break;
    case IDC_ROTATE_ALL_PAGES:
      RotateAllPages = RotateAllPages ? FALSE : TRUE;
      return TRUE;
    default:
      return FALSE;
  }
  // Only the turn is done again: the scaled preview stays.
  SetTimer(kPreviewTimer, kPreviewDelayMs);
  return TRUE;
}

void PERotate::OnTimer(uintptr_t id) {
  if (id != kPreviewTimer)
    return;
  // Makes the timer fire once per request.
  KillTimer(kPreviewTimer);
  if (!m_preview && m_image && !m_image->empty()) {
    const plat::ui::HCURSOR saved = plat::ui::setCursor(plat::ui::kIdcWait);
    // The picture fitted into the preview area with its proportions kept.
    const plat::gdi::Size area = m_previewView.clientSize();
    if (area.cx > 0 && area.cy > 0) {
      // The larger ratio decides the side that fills the area. For 120 x 80 in 204 x 130 they are
      // 0.588 and 0.615, so the height becomes 130 and the width 120 / 0.615 = 195.
      const double rw = double(m_image->width()) / area.cx, rh = double(m_image->height()) / area.cy;
      int32_t w, h;
      if (rw > rh) {
        w = area.cx;
        h = static_cast<int32_t>(m_image->height() / rw);
      } else {
        w = static_cast<int32_t>(m_image->width() / rh);
        h = area.cy;
      }
      // A very thin picture can round down to zero on one side, hence the minimum of 1.
      m_preview = ResizeDib(*m_image, std::max(w, 1), std::max(h, 1), 1);
    }
    plat::ui::setCursor(saved);
  }
  // The view lets go of the old turned copy before it is freed.
  m_previewView.SetDIB(nullptr);
  m_rotatedPreview.reset();
  if (m_preview)
    m_rotatedPreview = RotateDib(*m_preview, m_angle);
  m_previewView.SetDIB(m_rotatedPreview.get());
  m_previewView.Invalidate(nullptr, true);
  m_previewView.UpdateWindow();
}

BOOL PERotate::OnHelpInfo(plat::mfc::HELPINFO* info) {
  if (!info)
    return FALSE;
  return plat::ui::winHelp(m_hWnd, kViewerHelpFile, plat::ui::help::kWmHelp, info->iCtrlId, kHelpIds) ? TRUE : FALSE;
}

}  // namespace viewer
