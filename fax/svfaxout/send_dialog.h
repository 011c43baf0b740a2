// The send dialog: the property sheet CFaxPropertySheet with its recipient page and cover-sheet
// page and its own Send Now, Send Later, Hold, Cancel and Help buttons, and the Send Later
// dialog. The sheet is the send object of one call of WrkSendDoSend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit_filters.h"
#include "fax_binder.h"
#include "plat/mfc.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "send_object.h"

namespace svfaxout {

using faxedit::EditRule;
using faxedit::faxNumberAccepts;
using faxedit::FilteredEdit;
using plat::mfc::BOOL;
using plat::mfc::FALSE;
using plat::mfc::LPARAM;
using plat::mfc::TRUE;
using plat::mfc::WPARAM;

inline constexpr size_t kMaxRecipients = 150;

// Whether the document database is missing (decided when the library is loaded; the tests
// decide again after changing the registry).
bool faxDriverOnly();
void decideFaxDriverOnlyMode();

class CFaxPropertySheet;

class CFaxRecipient : public plat::mfc::CPropertyPage {
 public:
  explicit CFaxRecipient(CFaxPropertySheet& sheet);
  ~CFaxRecipient() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  BOOL OnNotify(int id, int code) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override;
  BOOL OnContextMenu(int id, plat::gdi::Point at) override;

  enum class Added : uint8_t { kContinue, kStop };
  // Adds a row to the list (the limit, duplicates and empty names refused).
  Added addRow(const Recipient& r);
  const std::vector<Recipient>& rows() const { return m_rows; }
  // Sets the edits and the radio pair from a recipient (a reloaded job).
  void fill(const Recipient& r);
  void updateButtons();
  bool bookLoaded() const { return m_book != nullptr; }
  // The device's country code, read once and kept (1 when it cannot be read).
  int32_t countryCode();
  // The page's dialog was made and then went with the sheet.
  void closed();

 private:
  void addTyped();
  void showAddressBook();
  void addToAddressBook();
  void removeSelected();
  void refreshList();
  // The right button's menu on the selected row: send by fax or by e-mail.
  void chooseSendAs();
  plat::HWND sheetWindow() const;

  CFaxPropertySheet& m_owner;
  FilteredEdit m_fax{EditRule::kFaxNumber, 120}, m_name{EditRule::kName, 87}, m_email{EditRule::kEmail, 47},
      m_company{EditRule::kPlain, 63};
  std::vector<Recipient> m_rows;
  plat::HMODULE m_book = nullptr;
  std::optional<int32_t> m_country;
  std::optional<Recipient> m_pending;  // a reloaded job's recipient, shown once the page is made
};

class CFaxCoverSheet : public plat::mfc::CPropertyPage {
 public:
  explicit CFaxCoverSheet(CFaxPropertySheet& sheet);
  ~CFaxCoverSheet() override;

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;

  bool hasSession() const { return m_cover.session != 0; }
  const std::vector<std::string>& templates() const { return m_templates; }
  // Before every send: false (with the message shown) when the memo does not fit the template.
  bool checkMemo();
  // Stores the page's choice and sender texts as the cover-sheet settings.
  void saveSettings();
  // Renders the recipient's cover page into a page-job file: 0 with *path set (empty: no cover
  // wanted), or the error.
  uint32_t renderCover(const Recipient& r, std::string printer, std::string* path);
  void closed();

 private:
  void enableFields();
  void drawThumbnail(bool load);
  void preview();
  std::string selectedTemplate() const;
  // The cover-sheet party record of the sender texts on the page.
  std::vector<uint8_t> senderRecord() const;
  uint32_t emfToPageJob(const std::string& emf, std::string* pageJob);
  uint32_t halfHeight(const std::string& source, std::string* out);

  CFaxPropertySheet& m_owner;
  SvCoverBinding m_cover{};
  std::vector<std::string> m_templates;
  std::string m_defaultTemplate, m_savedTemplate, m_memo;
  int m_radio = 0, m_savedRadio = 0, m_selected = -1;
  int m_columns = 0, m_rows = 0;
  bool m_opened = false;
  FilteredEdit m_memoEdit{EditRule::kMemo, 1679}, m_senderName{EditRule::kPlain, 87},
      m_senderCompany{EditRule::kPlain, 63}, m_senderFax{EditRule::kPlain, 47}, m_senderPhone{EditRule::kPlain, 47};
};

class CSendLaterDialog : public plat::mfc::CDialog {
 public:
  CSendLaterDialog() : CDialog(303) {}
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override;
  BOOL OnContextMenu(int id, plat::gdi::Point at) override;
  svfax::SvTime16 chosen;
};

class CFaxPropertySheet : public plat::mfc::CPropertySheet {
 public:
  CFaxPropertySheet();
  ~CFaxPropertySheet() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override;
  BOOL OnContextMenu(int id, plat::gdi::Point at) override;
  intptr_t DoModal() override;
  void updateButtons();

  SendObject send;
  CFaxRecipient recipients{*this};
  CFaxCoverSheet cover{*this};

 private:
  bool prepare();
  void sendNow();
  void sendLater();
  void hold();
  // Keeps the cover sheet's settings, takes the action and its time, prepares and closes.
  void finish(uint32_t action, const svfax::SvTime16& sendTime);

  plat::Handle m_mutex;
};

// The fax printer of a device: the first printer whose driver is the device's "FaxDriver"; empty
// when there is none.
std::string faxPrinterOf(const std::string& deviceKey);
// The model name ("MDL") of a device.
std::string modelOf(const std::string& deviceKey);

}  // namespace svfaxout
