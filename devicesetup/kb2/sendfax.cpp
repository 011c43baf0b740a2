// The Send Fax page, its advanced send options and the phone lock with its password dialogs.
#include <cstdio>

#include "pages.h"
#include "plat/ui.h"
#include "setup.h"
#include "svdevsetup.h"

namespace devsetup {

namespace {

// The first three are upper limits in characters. kPasswordDigits is a limit for the edits and
// also an exact length: the change dialog accepts a new password of four digits and nothing
// shorter.
constexpr size_t kMaxFaxNumber = 20, kMaxUnitName = 24, kMaxPrefix = 19, kPasswordDigits = 4;
// Size passed along when the prefix is written; it leaves two bytes beyond the 19 characters of
// kMaxPrefix.
constexpr uint16_t kPrefixBytes = 21;

// The test works by exclusion: whatever is neither Japan nor the USA counts. It decides which
// advanced template opens, whether the line, prefix and lock items are read, and whether they are
// written. Those three uses must agree, or defaults that were never read could be sent to the
// device.
bool countriesTwoAndUp() { return current().country != kJapan && current().country != kUsa; }

}  // namespace

CSendFax::CSendFax(CPSheet& sheet)
    : SetupPage(kSendFaxDialog, sheet),
      m_number(EditKind::kFaxNumber, 0, kMaxFaxNumber),
      m_name(EditKind::kName, 0, kMaxUnitName) {}

// Reads the settings, then fills the controls from the members. The two edit filters are rebuilt
// first, because the constructor gave them country 0; this has to happen before attach, as
// assigning a new filter later would replace the attached one.
BOOL CSendFax::OnInitDialog() {
  const Current& cur = current();
  m_number = FilteredEdit(EditKind::kFaxNumber, cur.country, kMaxFaxNumber);
  m_name = FilteredEdit(EditKind::kName, cur.country, kMaxUnitName);
  {
    // The session lives only in this inner block, so it is given up before the controls are
    // filled.
    auto s = Session::open(cur.deviceName);
    if (!s) {
      failStart();
      return TRUE;
    }
    // The lambda gives SV_TRY something to return from, so a failed read leaves the lambda and not
    // OnInitDialog. If the retries cannot be read, for instance, number, name and line type hold
    // device values while retries, interval, report and image keep what they had.
    [&]() -> plat::Result<void> {
      faxNumber = SV_TRY(s->text(item::kFaxNumber));
      unitName = SV_TRY(s->text(item::kUnitName));
      lineType = static_cast<uint8_t>(SV_TRY(s->number(item::kLineType)));
      // Read for Japan only, under the same condition as in write().
      if (cur.country == kJapan)
        dialSpeed = static_cast<uint8_t>(SV_TRY(s->number(item::kDialSpeed)));
      retries = SV_TRY(s->number(item::kRetries));
      // Mirrored straight after the read, so a value that could not be read is not copied to the
      // mirror here.
      writeMirror(cur.deviceKey, mirror::kRetryTime, retries);
      interval = SV_TRY(s->number(item::kInterval));
      writeMirror(cur.deviceKey, mirror::kRetryInterval, interval);
      report = SV_TRY(s->number(item::kSendReport));
      includeImage = static_cast<uint8_t>(SV_TRY(s->number(item::kIncludeImage)));
      return {};
    }()
                 .ok();  // the first failing read ends the reading; what was read is shown
  }
  m_number.attach(dialog(), kFaxNumber);
  m_number.set(faxNumber.substr(0, kMaxFaxNumber));
  m_name.attach(dialog(), kUnitName);
  m_name.set(unitName.substr(0, kMaxUnitName));
  fill(kLineType, lineType, IniKind::kList, "LineType");
  fill(kSendReport, report, IniKind::kList, "TXReport");
  fill(kRetries, retries, IniKind::kList, "RedialNum");
  fill(kInterval, interval, IniKind::kRange, "Interval");
  d().setCheck(kIncludeImage, includeImage == 1 ? 1 : 0);
  // Outside Japan the pulse buttons are both disabled and hidden, so that their mnemonics cannot
  // be used either.
  if (cur.country != kJapan) {
    for (int id : {kPulse10, kPulse20}) {
      d().enable(id, false);
      d().show(id, false);
    }
  } else {
    // 1 stands for 10 pps; any other value shows as 20 pps. OnCommand stores 1 or 0 accordingly.
    d().setCheck(dialSpeed == 1 ? kPulse10 : kPulse20, 1);
    if (lineType == 1)
      for (int id : {kPulse10, kPulse20})
        d().enable(id, false);
  }
  // The image option belongs to the report, so it is usable only while the report setting is not
  // 0. The interval below likewise needs at least one retry to have a meaning. OnCommand repeats
  // both rules when the user changes a setting.
  enable(kIncludeImage, report != 0);
  for (int id : {kInterval, kIntervalLabel, kIntervalUnit})
    enable(id, retries != 0);
  return TRUE;
}

BOOL CSendFax::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(plat::mfc::LOWORD(w));
  const unsigned code = plat::mfc::HIWORD(w);
  switch (id) {
    case kLineType:
      take(id, lineType);
      if (current().country == kJapan && lineType <= 1)
        for (int r : {kPulse10, kPulse20})
          enable(r, lineType == 0);
      return TRUE;
    case kPulse10:
    case kPulse20:
      dialSpeed = id == kPulse10 ? 1 : 0;
      m_changed = true;
      return TRUE;
    case kRetries:
      take(id, retries);
      for (int c : {kInterval, kIntervalLabel, kIntervalUnit})
        enable(c, retries != 0);
      return TRUE;
    case kInterval:
      take(id, interval);
      return TRUE;
    case kSendReport:
      take(id, report);
      enable(kIncludeImage, report != 0);
      return TRUE;
    case kIncludeImage:
      includeImage = d().checked(kIncludeImage) ? 1 : 0;
      m_changed = true;
      return TRUE;
    case kFaxNumber:
    case kUnitName:
      if (code != plat::mfc::EN_CHANGE)
        return FALSE;
      if ((id == kFaxNumber ? m_number : m_name).changed()) {
        faxNumber = m_number.text();
        unitName = m_name.text();
        m_changed = true;
      }
      return TRUE;
    case kSendAdvanced:
      runAdvanced<CAdvSendDlg>(advanced, countriesTwoAndUp() ? kAdvSendPbxDialog : kAdvSendDialog, advanced, this);
      return TRUE;
    default:
      return FALSE;
  }
}

plat::Result<void> CSendFax::write(const Session& s) {
  const Current& cur = current();
  auto items = [&]() -> plat::Result<void> {
    SV_TRY(s.setText(item::kFaxNumber, faxNumber));
    SV_TRY(s.setText(item::kUnitName, unitName));
    SV_TRY(s.setNumber(item::kLineType, lineType));
    if (cur.country == kJapan)
      SV_TRY(s.setNumber(item::kDialSpeed, dialSpeed));
    SV_TRY(s.setNumbers({{item::kRetries, retries},
                         {item::kInterval, interval},
                         {item::kSendReport, report},
                         {item::kIncludeImage, includeImage}}));
    if (!advanced)
      return {};
    const AdvSendValues& a = *advanced;
    SV_TRY(s.setNumbers({{item::kSendSpeed, a.speed},
                         {item::kPause, a.pause},
                         {item::kSendEcm, a.ecm},
                         {item::kAutoStart, a.autoStart},
                         {item::kOffHookAlarm, a.offHook},
                         {item::kColourDirect, a.colour}}));
    if (cur.country != kUsa)
      SV_TRY(s.setNumber(item::kHeadingOff, a.headingOff));
    SV_TRY(s.setNumbers({{item::kHeadingPos, a.headingPos}, {item::kHeadingMark, a.headingMark}}));
    if (!countriesTwoAndUp())
      return {};
    SV_TRY(s.setNumbers({{item::kLineConnection, a.lineConnection}, {item::kPbxType, a.pbxType}}));
    SV_TRY(s.setText(item::kPrefix, a.prefix, kPrefixBytes));
    SV_TRY(s.setNumber(item::kLockPhone, a.lock));
    if (!a.password.empty())
      SV_TRY(s.setNumber(item::kLockPassword, static_cast<uint32_t>(std::stoul(a.password))));
    return {};
  }();
  writeMirror(cur.deviceKey, mirror::kConnectionId, faxNumber);
  writeMirror(cur.deviceKey, mirror::kUnitName, unitName);
  writeMirror(cur.deviceKey, mirror::kRetryTime, retries);
  writeMirror(cur.deviceKey, mirror::kRetryInterval, interval);
  return items;
}

// ---- advanced send options ----

CAdvSendDlg::CAdvSendDlg(UINT templateId, const std::optional<AdvSendValues>& held, CWnd* parent)
    : AdvancedDialog(templateId, kAdvSendHelp, held.has_value(), parent),
      v(held.value_or(AdvSendValues{})),
      m_prefix(EditKind::kPrefix, current().country, kMaxPrefix),
      m_change(this) {}

BOOL CAdvSendDlg::OnInitDialog() {
  d().setCaption(text(str::kAdvSendCaption));
  const bool pbx = pbxControls();
  if (!readAtStart([&](const Session& s) -> plat::Result<void> {
        v.speed = SV_TRY(s.number(item::kSendSpeed));
        v.pause = SV_TRY(s.number(item::kPause));
        v.ecm = static_cast<uint8_t>(SV_TRY(s.number(item::kSendEcm)));
        v.autoStart = static_cast<uint8_t>(SV_TRY(s.number(item::kAutoStart)));
        v.offHook = static_cast<uint8_t>(SV_TRY(s.number(item::kOffHookAlarm)));
        v.colour = static_cast<uint8_t>(SV_TRY(s.number(item::kColourDirect)));
        v.headingOff = static_cast<uint8_t>(SV_TRY(s.number(item::kHeadingOff)));
        v.headingPos = static_cast<uint8_t>(SV_TRY(s.number(item::kHeadingPos)));
        v.headingMark = static_cast<uint8_t>(SV_TRY(s.number(item::kHeadingMark)));
        if (!countriesTwoAndUp())
          return {};
        v.lineConnection = static_cast<uint8_t>(SV_TRY(s.number(item::kLineConnection)));
        v.pbxType = SV_TRY(s.number(item::kPbxType));
        v.prefix = SV_TRY(s.text(item::kPrefix));
        if (!v.prefix.empty())
          v.prefix.pop_back();  // the pause the device keeps after a prefix
        v.lock = static_cast<uint8_t>(SV_TRY(s.number(item::kLockPhone)));
        const uint32_t password = SV_TRY(s.number(item::kLockPassword, 0xFFFFFFFFu));
        char digits[8] = {};
        if (password <= 9999)
          std::snprintf(digits, sizeof digits, "%04u", password);
        v.password = digits;
        return {};
      }))
    return TRUE;
  m_combos.fill(d(), kSendSpeed, v.speed, IniKind::kList, "TXSpeed");
  m_combos.fill(d(), kPause, v.pause, IniKind::kRange, "PauseDur");
  if (v.headingOff == 1)
    v.headingPos = 255;
  for (int id : {kHeadingMarkLabel, kHeadingMark})
    d().enable(id, v.headingOff != 1);
  m_combos.fill(d(), kHeadingPos, v.headingPos, IniKind::kList, "TTIPos");
  m_combos.fill(d(), kHeadingMark, v.headingMark, IniKind::kList, "TTIMark");
  d().setCheck(kSendEcm, v.ecm == 0);
  d().setCheck(kAutoStart, v.autoStart == 0);
  d().setCheck(kOffHookAlarm, v.offHook == 0);
  d().setCheck(kColourDirect, v.colour == 1);
  if (!pbx)
    return TRUE;
  m_combos.fill(d(), kPbxType, v.pbxType, IniKind::kList, "RKeyPBXType");
  m_prefix.attach(dialog(), kPrefix);
  m_prefix.set(v.prefix.substr(0, kMaxPrefix));
  d().setCheck(v.lineConnection == 0 ? kPstn : kPbx, 1);
  enablePbx();
  d().setCheck(v.lock == 0 ? kUnlock : kLock, 1);
  return TRUE;
}

// The PBX type needs a line connection of 1, and the prefix also needs type 0. With connection 1
// and type 2, for example, the type combo is usable and the prefix greyed. Call it after either
// value changes.
void CAdvSendDlg::enablePbx() {
  const bool pbx = v.lineConnection == 1;
  for (int id : {kPbxTypeLabel, kPbxType})
    d().enable(id, pbx);
  for (int id : {kPrefixLabel, kPrefix})
    d().enable(id, pbx && v.pbxType == 0);
}

BOOL CAdvSendDlg::onControl(int id, unsigned code) {
  if (keepChoice<uint32_t>(id, {{kSendSpeed, &v.speed}, {kPause, &v.pause}}) ||
      keepChoice<uint8_t>(id, {{kHeadingMark, &v.headingMark}}) ||
      keepCheck<uint8_t>(id, {{kSendEcm, &v.ecm, 0, 1},
                              {kAutoStart, &v.autoStart, 0, 1},
                              {kOffHookAlarm, &v.offHook, 0, 1},
                              {kColourDirect, &v.colour, 1, 0}}))
    return TRUE;
  switch (id) {
    case kPbxType:
      mark(m_combos.take(d(), id, v.pbxType));
      enablePbx();
      return TRUE;
    case kHeadingPos:
      mark(m_combos.take(d(), id, v.headingPos));
      v.headingOff = v.headingPos == 255 ? 1 : 0;
      for (int c : {kHeadingMarkLabel, kHeadingMark})
        d().enable(c, v.headingOff != 1);
      return TRUE;
    case kPstn:
    case kPbx:
      v.lineConnection = id == kPbx ? 1 : 0;
      mark(true);
      enablePbx();
      return TRUE;
    case kPrefix:
      if (code == plat::mfc::EN_CHANGE) {
        if (m_prefix.changed()) {
          v.prefix = m_prefix.text();
          mark(true);
        }
      } else if (code == plat::mfc::EN_KILLFOCUS) {
        m_prefix.set(normalisedPrefix(m_prefix.text(), current().country));
        v.prefix = m_prefix.text();
      }
      return TRUE;
    case kLock:
    case kUnlock:
      lockButton(id == kLock ? 1 : 0);
      return TRUE;
    case kChangePassword: {
      m_change.current = v.password;
      if (m_change.DoModal() != plat::mfc::IDOK)
        return TRUE;
      if (m_change.newPassword != v.password)
        m_passed.reset();
      v.password = m_change.newPassword;
      mark(true);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Changes the lock state, asking for the password first if one is set. A correct entry is
// remembered in m_passed, so switching back and forth in the same dialog asks once.
void CAdvSendDlg::lockButton(uint8_t state) {
  // Clicking the button that is already selected neither asks nor counts as a change.
  if (v.lock == state)
    return;
  if (!v.password.empty() && !m_passed) {
    auto prompt = std::make_unique<CEnterPasswordDlg>(v.password, this);
    if (prompt->DoModal() != plat::mfc::IDOK) {
      const int previous = v.lock == 1 ? kLock : kUnlock;
      // The click has already moved the radio mark, so after a refused prompt both buttons are set
      // back from v.lock, which has not changed.
      d().setCheck(kLock, v.lock == 1);
      d().setCheck(kUnlock, v.lock == 0);
      d().setFocus(previous);
      return;
    }
    // The finished prompt is kept as the sign that the password was given; m_passed being set is
    // all that is tested.
    m_passed = std::move(prompt);
  }
  v.lock = state;
  changed = true;
}

void CAdvSendDlg::OnOK() {
  // Without the PBX controls m_prefix was never attached, so v.prefix keeps its value. With them
  // the text comes straight from the edit, cut to 19 characters.
  if (pbxControls())
    v.prefix = m_prefix.text().substr(0, kMaxPrefix);
  EndDialog(plat::mfc::IDOK);
}

// ---- phone passwords ----

CEnterPasswordDlg::CEnterPasswordDlg(std::string expected, CWnd* parent)
    : CDialog(kEnterPasswordDialog, parent),
      m_expected(std::move(expected)),
      m_edit(EditKind::kDigits, 0, kPasswordDigits) {}

// OK starts disabled and OnCommand enables it only on a match, so a result of IDOK tells
// lockButton() that the password was right.
BOOL CEnterPasswordDlg::OnInitDialog() {
  dialog()->setCaption(text(str::kEnterPasswordCaption));
  m_edit.attach(dialog(), kPassword);
  m_edit.set("");
  dialog()->enable(plat::mfc::IDOK, false);
  return TRUE;
}

BOOL CEnterPasswordDlg::OnCommand(WPARAM w, LPARAM) {
  if (plat::mfc::LOWORD(w) != kPassword || plat::mfc::HIWORD(w) != plat::mfc::EN_CHANGE)
    return FALSE;
  (void)m_edit.changed();
  // Evaluated at each change, so altering a correct entry disables OK again.
  dialog()->enable(plat::mfc::IDOK, m_edit.text() == m_expected);
  return TRUE;
}

CChangePasswordDlg::CChangePasswordDlg(CWnd* parent)
    : CDialog(kChangePasswordDialog, parent),
      m_old(EditKind::kDigits, 0, kPasswordDigits),
      m_new(EditKind::kDigits, 0, kPasswordDigits),
      m_confirm(EditKind::kDigits, 0, kPasswordDigits) {}

// In this class current is the password text handed in by the caller, not the function of that
// name used elsewhere. The object is reused, so members and edits are emptied for each opening.
BOOL CChangePasswordDlg::OnInitDialog() {
  plat::ui::Dialog& dl = *dialog();
  dl.setCaption(text(str::kChangePasswordCaption));
  oldPassword.clear();
  newPassword.clear();
  confirmation.clear();
  m_old.attach(&dl, kOldPassword);
  m_new.attach(&dl, kNewPassword);
  m_confirm.attach(&dl, kConfirmPassword);
  for (FilteredEdit* e : {&m_old, &m_new, &m_confirm})
    e->set("");
  const bool has = !current.empty();
  // With a password set, only the old one can be entered at first, and the new fields open once it
  // matches. With none set, the new fields are open at once and the old one is greyed.
  for (int id : {kNewLabel, kNewPassword, kConfirmLabel, kConfirmPassword})
    dl.enable(id, !has);
  for (int id : {kOldLabel, kOldPassword})
    dl.enable(id, has);
  dl.enable(plat::mfc::IDOK, false);
  return TRUE;
}

// With current "1234", OK needs old "1234" and, say, "5678" twice. The length test is what keeps
// two empty entries from passing as equal.
void CChangePasswordDlg::updateOk() {
  const bool ok = newPassword.size() == kPasswordDigits && confirmation == newPassword &&
                  (current.empty() || oldPassword == current);
  dialog()->enable(plat::mfc::IDOK, ok);
}

BOOL CChangePasswordDlg::OnCommand(WPARAM w, LPARAM) {
  plat::ui::Dialog& dl = *dialog();
  const int id = static_cast<int>(plat::mfc::LOWORD(w));
  const unsigned code = plat::mfc::HIWORD(w);
  if (code == plat::mfc::EN_CHANGE) {
    if (id == kOldPassword) {
      (void)m_old.changed();
      const bool match = m_old.text() == current;
      if (match) {
        oldPassword = m_old.text();
      } else {
        // A mismatch also discards any new password already typed, so it cannot survive a later
        // edit of the old one.
        oldPassword.clear();
        newPassword.clear();
        confirmation.clear();
        m_new.set("");
        m_confirm.set("");
      }
      for (int c : {kNewLabel, kNewPassword, kConfirmLabel, kConfirmPassword})
        dl.enable(c, match);
    } else if (id == kNewPassword) {
      (void)m_new.changed();
      // The member stays empty until four digits are present, so "567" counts as nothing. If a
      // confirmed "5678" is then shortened, newPassword empties, no longer equals the
      // confirmation, and updateOk() disables OK.
      newPassword = m_new.text().size() == kPasswordDigits ? m_new.text() : std::string();
    } else if (id == kConfirmPassword) {
      (void)m_confirm.changed();
      confirmation = m_confirm.text().size() == kPasswordDigits && m_confirm.text() == newPassword ? m_confirm.text()
                                                                                                   : std::string();
    } else {
      return FALSE;
    }
    updateOk();
    return TRUE;
  }
  if (code == plat::mfc::EN_KILLFOCUS) {
    // Leaving a partly typed entry beeps, clears it and brings the focus back. An empty field may
    // be left freely, so the user can still move on to Cancel. The confirmation goes as well,
    // since it referred to the discarded text.
    if (id == kNewPassword && !m_new.text().empty() && m_new.text().size() != kPasswordDigits) {
      (void)plat::MessageBeep(0);
      newPassword.clear();
      confirmation.clear();
      m_new.set("");
      m_confirm.set("");
      dl.setFocus(kNewPassword);
    } else if (id == kConfirmPassword && !m_confirm.text().empty() &&
               (m_confirm.text().size() != kPasswordDigits || m_confirm.text() != newPassword)) {
      (void)plat::MessageBeep(0);
      confirmation.clear();
      m_confirm.set("");
      dl.setFocus(kConfirmPassword);
    } else {
      return FALSE;
    }
    updateOk();
    return TRUE;
  }
  return FALSE;
}

}  // namespace devsetup
