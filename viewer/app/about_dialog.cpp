/*
 * Supplies the viewer's about box with its resources and its version text. addAboutResources puts
 * the template, the icon and the version format into the caller's table. When the dialog opens,
 * OnInitDialog reads the numbers through FileVersionReader and has aboutVersionText turn them into
 * the text that replaces the template's placeholder.
 */
#include "viewer/about_dialog.h"

#include "viewer/version_reader.h"
#include "viewer_pictures.h"

namespace viewer {

using plat::mfc::CString;

namespace {
constexpr int kSpecialBuildChars = 80;
constexpr plat::mfc::HICON kProgramIcon = 11;  // the program's icon, shown in control 128
}  // namespace

void addAboutResources(plat::ui::ResourceTable* table) {
  using K = plat::ui::ControlKind;
  table->strings[IDS_ABOUT_VERSION] = "Version %s";
  table->icons[static_cast<int>(kProgramIcon)] = plat::ui::pictureFromFile(kIcon_11File);
  table->dialogs[static_cast<int>(IDD_ABOUTBOX)] = plat::ui::DialogTemplate{
      "About Sorvana",
      235,
      85,
      "MS Sans Serif",
      8,
      {{K::kIcon, IDC_ABOUT_ICON, "", 11, 17, 20, 20, 0},
       {K::kStatic, -1, "Tarvex Sorvana Viewer", 40, 10, 150, 8, plat::ui::cf::kNoPrefix},
       {K::kStatic, IDC_ABOUT_VERSION, "Version x.y SR-z\n<Special Build>", 40, 22, 150, 18, plat::ui::cf::kNoPrefix},
       {K::kStatic, IDC_ABOUT_LINK, "Image viewer by Keldan", 40, 50, 150, 8,
        plat::ui::cf::kNoPrefix | plat::ui::cf::kLink},
       {K::kButton, plat::mfc::IDCANCEL, "OK", 178, 64, 50, 14, plat::ui::cf::kDefault}}};
}

// 4, 0, 2 and "Beta" give "Version 4.0 (SR-2)" with "Beta" on a second line. A service release of
// 0 and a null or empty special build are left out.
CString aboutVersionText(int major, int minor, int serviceRelease, const char* specialBuild) {
  CString version;
  version.Format("%d.%d", major, minor);
  if (serviceRelease != 0) {
    CString release;
    release.Format(" (SR-%d)", serviceRelease);
    version += release;
  }
  if (specialBuild && *specialBuild) {
    CString build;
    build.Format("\n%s", specialBuild);
    version += build;
  }
  CString format;
  // The fallback is the same text as the registered string, so the version still shows when the
  // string cannot be loaded.
  if (!format.LoadString(IDS_ABOUT_VERSION))
    format = "Version %s";
  CString text;
  text.Format(format, version.str().c_str());
  return text;
}

plat::mfc::BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CenterWindow();
  if (plat::mfc::CWnd* icon = GetDlgItem(IDC_ABOUT_ICON))
    icon->SendMessage(plat::mfc::STM_SETICON, kProgramIcon, 0);
  // The build number is read along with the others but not shown.
  int major = 0, minor = 0, serviceRelease = 0, build = 0;
  char specialBuild[kSpecialBuildChars + 1] = {};
  FileVersionReader reader(static_cast<plat::HMODULE>(nullptr));
  reader.GetVersion(&major, &minor, &serviceRelease, &build);
  reader.GetSpecialBuild(specialBuild, sizeof specialBuild);
  SetDlgItemText(IDC_ABOUT_VERSION, aboutVersionText(major, minor, serviceRelease, specialBuild));
  return plat::mfc::TRUE;
}

}  // namespace viewer
