// CNameEntryDialog: asks for a new name, optionally keeping a document's extension aside while
// the name is edited, with its length limit and the refusals of empty and invalid names.
#include <vector>

#include "dialogs.h"
#include "helpers.h"
#include "plat/mfc.h"

namespace svhub4::surface {
namespace {

using plat::mfc::BOOL;
using plat::mfc::CString;
using plat::mfc::TRUE;

// Runs a modal prompt for a name and hands the accepted text back through the caller's
// NameRequest. askName copies the request into the dialog; the dialog sets the extension aside at
// its start, checks the edited text on OK and joins the two again. A refused name shows a message
// and leaves the dialog open. renameRequest prepares the request for renaming an item.
constexpr int kDialog = 306, kPrompt = 1013, kName = 1012, kExtension = 1042;
constexpr int kStrPrompt = 225, kStrTooLong = 228, kStrInvalid = 243, kStrEmpty = 248, kStrExceptExtension = 250;
constexpr int kStrRename = 412;
constexpr int kRenameLimit = 127;

class CNameEntryDialog : public plat::mfc::CDialog {
 public:
  CNameEntryDialog(const std::string& title, plat::mfc::CWnd* parent) : CDialog(kDialog, parent), m_title(title) {}

  void SetLengthLimit(int limit) { m_lengthLimit = limit; }
  void SetKeepExtension(bool keep) { m_keepExtension = keep; }

  CString m_prompt;
  CString m_name;

 private:
  BOOL OnInitDialog() override {
    SetWindowText(m_title);
    CString prompt = m_prompt;
    if (m_keepExtension) {
      // The last dot splits the name: "a.b.tif" becomes "a.b" and ".tif".
      if (const int dot = m_name.ReverseFind('.'); dot >= 0) {
        m_extension = m_name.Mid(dot);
        m_name = m_name.Left(dot);
      }
      prompt += LoadModelString(kStrExceptExtension).c_str();
    }
    SetDlgItemText(kPrompt, prompt);
    SetDlgItemText(kName, m_name);
    SetDlgItemText(kExtension, m_extension);
    // The limit covers the whole name, so with 127 and ".tif" 123 characters remain. An unset
    // limit of -1 only becomes more negative and still means no limit.
    m_lengthLimit -= m_extension.GetLength();
    if (m_lengthLimit > 0)
      if (auto box = dialog()->edit(kName))
        box->textLimit = m_lengthLimit;
    return TRUE;
  }

  void OnOK() override {
    GetDlgItemText(kName, m_name);
    m_name.TrimLeft();
    m_name.TrimRight();
    const plat::HWND self = m_hWnd;
    // Tested after trimming, so a name of blanks counts as empty; a leading dot would leave
    // nothing before the extension.
    if (m_name.IsEmpty() || m_name.GetAt(0) == '.') {
      (void)MessageBoxIds(self, kStrEmpty, kStrError, plat::mb::kIconHand);
      return;
    }
    if (m_lengthLimit >= 0 && m_lengthLimit < m_name.GetLength()) {
      (void)MessageBoxFormat(self, kStrTooLong, kStrWarning, plat::mb::kIconExclamation, m_lengthLimit);
      return;
    }
    // ValidateFileName gets a writable, null-terminated copy, so m_name stays untouched by the
    // check.
    std::vector<char> check(m_name.str().begin(), m_name.str().end());
    check.push_back('\0');
    if (ValidateFileName(check.data(), -1, false) < 0) {
      (void)MessageBoxIds(self, kStrInvalid, kStrRename, plat::mb::kIconHand);
      return;
    }
    // Joined only after the checks have passed, since they apply to the part the user edited.
    if (m_keepExtension)
      m_name += m_extension;
    EndDialog(plat::mfc::IDOK);
  }

  CString m_title;
  CString m_extension;
  int m_lengthLimit = -1;
  bool m_keepExtension = false;
};

}  // namespace

intptr_t askName(plat::HWND owner, NameRequest& request) {
  ensureDialogResources();
  plat::mfc::AfxSetResourceComponent("svhub4");
  plat::mfc::CWnd parent;
  parent.m_hWnd = owner;
  CNameEntryDialog dialog(request.title, owner ? &parent : nullptr);
  dialog.m_prompt = request.prompt.c_str();
  dialog.m_name = request.name.c_str();
  dialog.SetLengthLimit(request.lengthLimit);
  dialog.SetKeepExtension(request.keepExtension);
  const intptr_t result = dialog.DoModal();
  // Any other result leaves the caller's name as it was.
  if (result == plat::mfc::IDOK)
    request.name = dialog.m_name.str();
  return result;
}

NameRequest renameRequest(uint32_t itemKind, const std::string& name) {
  ensureDialogResources();
  NameRequest r;
  r.title = LoadModelString(kStrRename);
  r.prompt = LoadModelString(kStrPrompt);
  r.name = name;
  r.lengthLimit = kRenameLimit;
  r.keepExtension = (itemKind & 0x80) != 0;  // documents, faxes and fax jobs
  return r;
}

}  // namespace svhub4::surface
