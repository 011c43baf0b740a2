// The viewer's About box: dialog 107, its version line read from the program's own version
// resource.
#pragma once

#include "plat/mfc.h"
#include "plat/ui_model.h"

namespace viewer {

inline constexpr plat::mfc::UINT IDD_ABOUTBOX = 107;
inline constexpr int IDC_ABOUT_ICON = 128;
inline constexpr int IDC_ABOUT_VERSION = 113;
inline constexpr int IDC_ABOUT_LINK = 1112;
inline constexpr int IDS_ABOUT_VERSION = 198;

// Adds dialog 107, string 198 "Version %s" and the program's icon 11 to the program's resource
// table. The hyperlink 1112 is a static control shown as a link.
void addAboutResources(plat::ui::ResourceTable* table);

// The version text of the About box: "%d.%d", " (SR-%d)" for a service release other than 0,
// and "\n%s" with a non-empty special-build text, formatted into string 198.
plat::mfc::CString aboutVersionText(int major, int minor, int serviceRelease, const char* specialBuild);

class CAboutDlg : public plat::mfc::CDialog {
 public:
  explicit CAboutDlg(plat::mfc::CWnd* parent = nullptr) : CDialog(IDD_ABOUTBOX, parent) {}
  plat::mfc::BOOL OnInitDialog() override;
};

}  // namespace viewer
