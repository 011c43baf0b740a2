// The device setup sheet CPSheet, its four pages and the dialogs they open: the advanced send
// and receive options, the phone password dialogs and Group Dial.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "country.h"
#include "filters.h"
#include "items.h"
#include "plat/mfc.h"
#include "speeddial.h"
#include "svlistprint.h"

namespace devsetup {

using plat::mfc::BOOL;
using plat::mfc::CDialog;
using plat::mfc::CPropertyPage;
using plat::mfc::CPropertySheet;
using plat::mfc::CWnd;
using plat::mfc::FALSE;
using plat::mfc::LPARAM;
using plat::mfc::TRUE;
using plat::mfc::UINT;
using plat::mfc::WPARAM;

// The item data of the combo boxes of one dialog, filled from the country settings file.
class Combos {
 public:
  // Fills the box with the key's entries and selects the first whose value is current; false
  // (and an empty box) when the key is missing or its lists differ in length.
  bool fill(plat::ui::Dialog& d, int id, uint32_t current, IniKind kind, const char* name);
  // The selected entry's value; nothing without a selection.
  std::optional<uint32_t> selected(const plat::ui::Dialog& d, int id) const;
  // A selection change: the field takes the selection when there is one and it differs; true
  // when the field changed. A byte keeps the low 8 bits.
  bool take(const plat::ui::Dialog& d, int id, uint32_t& field) const;
  bool take(const plat::ui::Dialog& d, int id, uint8_t& field) const;

 private:
  std::map<int, std::vector<uint32_t>> m_values;
};

// Context help: every control with an id paired with its context id (the control's id in the
// low 16 bits; kNoHelp for group boxes and labels of nothing), ended by a zero pair.
inline constexpr uint32_t kHelpContextBase = 0x00460000, kNoHelp = 0xFFFFFFFF;
std::vector<uint32_t> helpPairs(const plat::ui::Dialog& d);
BOOL showContextHelp(const plat::ui::Dialog* d, int controlId);
// The Help buttons of the sheet (57670) and of the Advanced Send, Advanced Receive and Group
// Dial dialogs: the compiled help beside the help file, at its default topic.
inline constexpr int kSheetHelp = 57670, kAdvSendHelp = 3155, kAdvRecvHelp = 3156, kGroupDialHelp = 1015;
void showHtmlHelp(plat::HWND owner);

class CPSheet;

// What the four pages share: the changed flag, their combo boxes and the write on OK.
class SetupPage : public CPropertyPage {
 public:
  SetupPage(UINT templateId, CPSheet& sheet) : CPropertyPage(templateId), m_sheet(sheet) {}
  bool changed() const { return m_changed; }
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override { return showContextHelp(dialog(), info->iCtrlId); }
  // The page's items into the server's copy; the status of the failing item.
  virtual plat::Result<void> write(const Session& s) = 0;

 protected:
  plat::ui::Dialog& d() { return *dialog(); }
  // The page could not open the device at its start: 60002, then the sheet ends with Cancel.
  void failStart();
  void fill(int id, uint32_t current, IniKind kind, const char* name) { m_combos.fill(d(), id, current, kind, name); }
  template <class T>
  void take(int id, T& field) {
    if (m_combos.take(d(), id, field))
      m_changed = true;
  }
  void enable(int id, bool on) { d().enable(id, on); }
  // A combo box whose choice the page only keeps, among the boxes and fields given: true when
  // `id` is one of them.
  template <class T>
  bool keepChoice(int id, std::initializer_list<std::pair<int, T*>> boxes) {
    for (auto [box, field] : boxes)
      if (box == id) {
        take(id, *field);
        return true;
      }
    return false;
  }
  // The Advanced button: the dialog made of `args` and run; after OK the page holds its values,
  // changed where the dialog changed any.
  template <class Dialog, class Values, class... Args>
  void runAdvanced(std::optional<Values>& held, Args&&... args) {
    auto dlg = std::make_unique<Dialog>(std::forward<Args>(args)...);
    if (!ranToOk(*dlg))
      return;
    held = dlg->v;
    if (dlg->changed)
      m_changed = true;
  }
  // A dialog of the page run: true after OK; one that cannot run says so.
  bool ranToOk(CDialog& dlg);

  CPSheet& m_sheet;
  Combos m_combos;
  bool m_changed = false;
};

class CPrefs : public SetupPage {
 public:
  explicit CPrefs(CPSheet& sheet);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  plat::Result<void> write(const Session& s) override;

  struct Values {
    uint32_t dateFormat = 0, language = 0, keypad = 0, alarm = 0, ring = 0, speaker = 0, paperSize = 0, paperType = 0,
             contrast = 0;
    uint8_t extension = 0, quiet = 0, activity = 0, bottomMargin = 0;
  } v;
};

// The advanced send values a page holds once its dialog was closed with OK.
struct AdvSendValues {
  uint32_t speed = 0, pause = 0, pbxType = 0;
  uint8_t ecm = 0, autoStart = 0, offHook = 0, colour = 0, headingOff = 0, headingPos = 0, headingMark = 0,
          lineConnection = 0, lock = 0;
  std::string prefix, password;
};

class CSendFax : public SetupPage {
 public:
  explicit CSendFax(CPSheet& sheet);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  plat::Result<void> write(const Session& s) override;

  std::string faxNumber, unitName;
  uint8_t lineType = 0, dialSpeed = 0, includeImage = 0;
  uint32_t retries = 0, interval = 0, report = 0;
  std::optional<AdvSendValues> advanced;

 private:
  FilteredEdit m_number, m_name;
};

class CEnterPasswordDlg : public CDialog {
 public:
  CEnterPasswordDlg(std::string expected, CWnd* parent);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override { return showContextHelp(dialog(), info->iCtrlId); }

 private:
  std::string m_expected;
  FilteredEdit m_edit;
};

class CChangePasswordDlg : public CDialog {
 public:
  explicit CChangePasswordDlg(CWnd* parent);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override { return showContextHelp(dialog(), info->iCtrlId); }
  BOOL OnEditFocus(int id, UINT code) override { return OnCommand(plat::mfc::MAKEWPARAM(id, code), 0); }

  std::string current;  // set by the caller before each run
  std::string oldPassword, newPassword, confirmation;

 private:
  void updateOk();
  FilteredEdit m_old, m_new, m_confirm;
};

// What the advanced send and receive dialogs share: values read from the device unless the page
// holds them, combo boxes and check boxes that only keep a value, context help.
class AdvancedDialog : public CDialog {
 public:
  AdvancedDialog(UINT templateId, int helpButton, bool fromHeld, CWnd* parent)
      : CDialog(templateId, parent), m_fromHeld(fromHeld), m_helpButton(helpButton) {}
  // The Help button opens the compiled help; every other control goes to onControl.
  BOOL OnCommand(WPARAM w, LPARAM) final {
    const int id = static_cast<int>(plat::mfc::LOWORD(w));
    if (id == m_helpButton) {
      showHtmlHelp(m_hWnd);
      return TRUE;
    }
    return onControl(id, plat::mfc::HIWORD(w));
  }
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override { return showContextHelp(dialog(), info->iCtrlId); }
  BOOL OnEditFocus(int id, UINT code) override { return OnCommand(plat::mfc::MAKEWPARAM(id, code), 0); }

  bool changed = false;

 protected:
  // A check box that only keeps a value: the field takes `on` when it is checked, else `off`.
  template <class T>
  struct Check {
    int id;
    T* field;
    T on, off;
  };

  virtual BOOL onControl(int id, unsigned code) = 0;
  plat::ui::Dialog& d() { return *dialog(); }
  void mark(bool c) { changed = changed || c; }
  // The values of the device at the start, unless the page held some: `read(session)`, whose
  // first failing read ends the reading. False when the device cannot be opened: the dialog
  // says so and ends with Cancel.
  template <class Read>
  bool readAtStart(Read read) {
    if (m_fromHeld)
      return true;
    auto s = openDevice();
    if (!s)
      return false;
    (void)read(*s).ok();  // what was read before a failure is shown
    return true;
  }
  // True when `id` is one of the combo boxes given; the field takes its choice.
  template <class T>
  bool keepChoice(int id, std::initializer_list<std::pair<int, T*>> boxes) {
    for (auto [box, field] : boxes)
      if (box == id) {
        mark(m_combos.take(d(), id, *field));
        return true;
      }
    return false;
  }
  // True when `id` is one of the check boxes given; the field takes its value.
  template <class T>
  bool keepCheck(int id, std::initializer_list<Check<T>> boxes) {
    for (const Check<T>& c : boxes)
      if (c.id == id) {
        *c.field = d().checked(id) ? c.on : c.off;
        mark(true);
        return true;
      }
    return false;
  }

  bool m_fromHeld;
  Combos m_combos;

 private:
  // The current device's session; without one the dialog says so and ends with Cancel.
  plat::Result<Session> openDevice();
  int m_helpButton;
};

class CAdvSendDlg : public AdvancedDialog {
 public:
  CAdvSendDlg(UINT templateId, const std::optional<AdvSendValues>& held, CWnd* parent);
  BOOL OnInitDialog() override;
  void OnOK() override;

  AdvSendValues v;

 private:
  BOOL onControl(int id, unsigned code) override;
  bool pbxControls() const { return m_templateId != 1003; }
  void enablePbx();
  void lockButton(uint8_t state);
  FilteredEdit m_prefix;
  CChangePasswordDlg m_change;
  std::unique_ptr<CEnterPasswordDlg> m_passed;  // the prompt the user passed during this run
};

struct AdvRecvValues {
  uint32_t speed = 0, tonerSaver = 2, listen = 0, ftRingTime = 0, autoRingTime = 0, remote = 0, drpd = 0;
  uint8_t ecm = 0, ringTone = 0, ftAction = 0, switchMode = 0;
  std::string idNumber;
};

class CRecvFax : public SetupPage {
 public:
  explicit CRecvFax(CPSheet& sheet);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  plat::Result<void> write(const Session& s) override;

  uint32_t paperSize = 0, mode = 0, rings = 0, report = 0, pcOff = 1, pcOn = 1;
  uint8_t audible = 0, reduceOff = 0, reduceDir = 0;
  std::optional<AdvRecvValues> advanced;

 private:
  void modeRules();
};

class CAdvRecvDlg : public AdvancedDialog {
 public:
  CAdvRecvDlg(uint32_t receiveMode, UINT templateId, const std::optional<AdvRecvValues>& held, CWnd* parent);
  BOOL OnInitDialog() override;
  void OnOK() override;

  AdvRecvValues v;

 private:
  BOOL onControl(int id, unsigned code) override;
  void completeIdNumber();
  uint32_t m_mode;
  FilteredEdit m_id;
  std::string m_lastId;
};

class CSpdDial;

class CGroupDialDlg : public CDialog {
 public:
  CGroupDialDlg(CSpdDial& page, uint32_t row, CWnd* parent);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override { return showContextHelp(dialog(), info->iCtrlId); }
  BOOL OnNotify(int id, int code) override;
  void OnOK() override;

  SpeedDialEntry entry;
  bool changed = false;

 private:
  plat::ui::Dialog& d() { return *dialog(); }
  void refreshMembers();
  CSpdDial& m_page;
  uint32_t m_row;
  FilteredEdit m_name;
};

class CSpdDial : public SetupPage, public CMfcPrint {
 public:
  explicit CSpdDial(CPSheet& sheet);
  ~CSpdDial() override;
  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  BOOL OnCommand(WPARAM, LPARAM) override;
  BOOL OnNotify(int id, int code) override;
  plat::Result<void> write(const Session& s) override;

  // The blocks the list needs; nothing before the page was shown.
  std::optional<int32_t> estimate() const;
  void printList() { OnFilePrint(); }

  Slots slots;
  SpeedDialList list;
  // The list's row texts: label, number (or "[GROUP]") and name.
  std::vector<std::string> rowTexts(uint32_t row) const;
  SpeedDialEntry* entryOfRow(uint32_t row) const;

 protected:
  void FormatHeaderLine(char* buffer) override;
  void FormatLine(unsigned int row, char* buffer, int* more) override;

 private:
  friend class CGroupDialDlg;
  void showRow(uint32_t row);
  void buttons();
  void addButton();
  void removeButton();
  void groupButton();
  void printButton();
  void openAddressBook();
  void releaseAddressBook();
  void loadRecipients(uint32_t containerId);
  bool anyNonEmpty() const;
  bool m_shown = false;
  // The address book, bound by name.
  struct AddressBook;
  std::unique_ptr<AddressBook> m_book;
  std::vector<std::vector<uint8_t>> m_containers;
  struct RecipientRow {
    size_t record;
    bool home;
  };
  std::vector<std::vector<uint8_t>> m_recipients;
  std::vector<RecipientRow> m_recipientRows;
  // The print run's continuation state.
  std::string m_pending;
  size_t m_pendingOffset = 0;
  bool m_continuation = false;
  uint32_t m_continuations = 0;
};

// The sheet: four pages, OK writing the pages that changed.
class CPSheet : public CPropertySheet {
 public:
  CPSheet(const std::string& caption, plat::mfc::CWnd* parent, UINT startPage);
  BOOL OnCommand(WPARAM, LPARAM) override;
  BOOL OnInitDialog() override;

  CPrefs prefs;
  CSendFax sendFax;
  CRecvFax recvFax;
  CSpdDial speedDial;

 private:
  void ok();
};

}  // namespace devsetup
