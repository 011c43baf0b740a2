// The Receive Fax page and its advanced receive options.
#include <cstdio>

#include "pages.h"
#include "setup.h"
#include "svdevsetup.h"

namespace devsetup {

namespace {

constexpr size_t kIdDigits = 2;
constexpr uint8_t kNoReduction = 255;

}  // namespace

CRecvFax::CRecvFax(CPSheet& sheet) : SetupPage(kRecvFaxDialog, sheet) {}

BOOL CRecvFax::OnInitDialog() {
  const Current& cur = current();
  const bool paper = libraryFamily() != Family::kKB2;
  {
    auto s = Session::open(cur.deviceName);
    if (!s) {
      failStart();
      return TRUE;
    }
    [&]() -> plat::Result<void> {
      if (paper)
        paperSize = SV_TRY(s->number(item::kPaperSize));
      mode = SV_TRY(s->number(item::kAnswerMode));
      audible = static_cast<uint8_t>(SV_TRY(s->number(item::kAudible)));
      rings = SV_TRY(s->number(item::kRings));
      reduceOff = static_cast<uint8_t>(SV_TRY(s->number(item::kReduceOff)));
      reduceDir = static_cast<uint8_t>(SV_TRY(s->number(item::kReduceDir)));
      report = SV_TRY(s->number(item::kRecvReport));
      return {};
    }()
                 .ok();  // the first failing read ends the reading
  }
  pcOff = readMirror(cur.deviceKey, mirror::kWhenPcIsOff).value_or(1);
  pcOn = readMirror(cur.deviceKey, mirror::kWhenPcIsOn).value_or(1);
  if (paper)
    fill(kPaperSize, paperSize, IniKind::kList, "PaperSize");
  fill(kRecvMode, mode, IniKind::kList, "RXMode");
  fill(kRings, rings, IniKind::kRange, "RingCnt");
  fill(kPcOff, pcOff, IniKind::kList, "PCOff");
  fill(kPcOn, pcOn, IniKind::kList, "PCOn");
  if (reduceOff == 1)
    reduceDir = kNoReduction;
  fill(kReduce, reduceDir, IniKind::kList, "ReduceDir");
  fill(kRecvReport, report, IniKind::kList, "RXReport");
  d().setCheck(kSilentReceive, audible != 1);
  modeRules();
  return TRUE;
}

void CRecvFax::modeRules() {
  const bool answers = mode == 0 || mode == 1;
  enable(kSilentReceive, answers);
  for (int id : {kRings, kRingsLabel})
    enable(id, answers && audible == 1);
}

BOOL CRecvFax::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(plat::mfc::LOWORD(w));
  if (keepChoice<uint32_t>(
          id, {{kRings, &rings}, {kPcOff, &pcOff}, {kPcOn, &pcOn}, {kRecvReport, &report}, {kPaperSize, &paperSize}}))
    return TRUE;
  switch (id) {
    case kRecvMode:
      take(id, mode);
      modeRules();
      return TRUE;
    case kSilentReceive:
      audible = d().checked(id) ? 0 : 1;
      m_changed = true;
      modeRules();
      return TRUE;
    case kReduce:
      take(id, reduceDir);
      reduceOff = reduceDir == kNoReduction ? 1 : 0;
      return TRUE;
    case kRecvAdvanced:
      runAdvanced<CAdvRecvDlg>(advanced, mode, current().country == kUsa ? kAdvRecvUsaDialog : kAdvRecvDialog, advanced,
                               this);
      return TRUE;
    default:
      return FALSE;
  }
}

plat::Result<void> CRecvFax::write(const Session& s) {
  const Current& cur = current();
  plat::Result<void> result = [&]() -> plat::Result<void> {
    if (libraryFamily() != Family::kKB2)
      SV_TRY(s.setNumber(item::kPaperSize, paperSize));
    SV_TRY(s.setNumbers({{item::kAnswerMode, mode},
                         {item::kAudible, audible},
                         {item::kRings, rings},
                         {item::kCompOnMode, pcOn},
                         {item::kReduceOff, reduceOff},
                         {item::kReduceDir, reduceDir},
                         {item::kRecvReport, report}}));
    if (!advanced)
      return {};
    SV_TRY(s.setNumbers(
        {{item::kRecvSpeed, advanced->speed},
         {item::kRecvEcm, advanced->ecm},
         {item::kListenTime, advanced->listen},
         {item::kFtRingTime, advanced->ftRingTime},
         {item::kRingTone, advanced->ringTone},
         {item::kFtAction, advanced->ftAction},
         {item::kSwitchMode, advanced->switchMode},
         {item::kAutoRingTime, advanced->autoRingTime},
         {item::kRemote, advanced->remote},
         {item::kIdNumber, static_cast<uint32_t>(std::strtoul(advanced->idNumber.c_str(), nullptr, 10))}}));
    return {};
  }();
  // The distinctive-ring pattern of a US device goes out even after an earlier failure.
  if (advanced && cur.country == kUsa) {
    auto drpd = s.setNumber(item::kDrpd, advanced->drpd);
    if (result.ok() && !drpd.ok())
      result = drpd;
  }
  writeMirror(cur.deviceKey, mirror::kWhenPcIsOff, pcOff);
  writeMirror(cur.deviceKey, mirror::kWhenPcIsOn, pcOn);
  return result;
}

// ---- advanced receive options ----

CAdvRecvDlg::CAdvRecvDlg(uint32_t receiveMode, UINT templateId, const std::optional<AdvRecvValues>& held, CWnd* parent)
    : AdvancedDialog(templateId, kAdvRecvHelp, held.has_value(), parent),
      v(held.value_or(AdvRecvValues{})),
      m_mode(receiveMode),
      m_id(EditKind::kDigits, 0, kIdDigits) {}

BOOL CAdvRecvDlg::OnInitDialog() {
  const Current& cur = current();
  const bool usa = cur.country == kUsa;
  d().setCaption(text(str::kAdvRecvCaption));
  if (!readAtStart([&](const Session& s) -> plat::Result<void> {
        v.speed = SV_TRY(s.number(item::kRecvSpeed));
        v.ecm = static_cast<uint8_t>(SV_TRY(s.number(item::kRecvEcm)));
        v.listen = SV_TRY(s.number(item::kListenTime));
        v.ftRingTime = SV_TRY(s.number(item::kFtRingTime));
        v.ringTone = static_cast<uint8_t>(SV_TRY(s.number(item::kRingTone)));
        v.ftAction = static_cast<uint8_t>(SV_TRY(s.number(item::kFtAction)));
        v.switchMode = static_cast<uint8_t>(SV_TRY(s.number(item::kSwitchMode)));
        v.autoRingTime = SV_TRY(s.number(item::kAutoRingTime));
        v.remote = SV_TRY(s.number(item::kRemote));
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02u", SV_TRY(s.number(item::kIdNumber)) % 100);
        v.idNumber = digits;
        if (usa)
          v.drpd = SV_TRY(s.number(item::kDrpd));
        return {};
      }))
    return TRUE;
  m_combos.fill(d(), kRecvSpeed, v.speed, IniKind::kList, "RXSpeed");
  m_combos.fill(d(), kListenTime, v.listen, IniKind::kRange, "FTRingStart");
  m_combos.fill(d(), kFtRingTime, v.ftRingTime, IniKind::kRange, "FTRingTime");
  m_combos.fill(d(), kRingTone, v.ringTone, IniKind::kList, "FTRingTone");
  m_combos.fill(d(), kAutoRingTime, v.autoRingTime, IniKind::kRange, "ManAutoRingTime");
  d().setCheck(v.ftAction == 0 ? kFtReceive : kFtDisconnect, 1);
  d().setCheck(v.switchMode == 0 ? kManual : kAutomatic, 1);
  for (int id : {kAutoRingTime, kAutoRingTimeLabel, kAutoRingTimeUnit})
    d().enable(id, v.switchMode != 0);
  d().setCheck(kRecvEcm, v.ecm == 0);
  d().setCheck(kTonerSaver, v.tonerSaver == 1);
  d().setCheck(kRemote, v.remote == 0);
  for (int id : {kIdNumber, kIdNumberLabel})
    d().enable(id, v.remote == 0);
  m_id.attach(dialog(), kIdNumber);
  m_id.set(v.idNumber);
  m_lastId = v.idNumber;
  if (usa)
    m_combos.fill(d(), kDrpd, v.drpd, IniKind::kList, "DRPDSelFax");

  const int ftGroup[] = {kListenTime, kFtRingTime, kRingTone, kFtReceive, kFtDisconnect, 3065,
                         3132,        3068,        3133,      3134,       3140,          3141};
  const int autoGroup[] = {kManual, kAutomatic, kAutoRingTime, 3078, 1156, kAutoRingTimeLabel, kAutoRingTimeUnit};
  const int drpdGroup[] = {3087, 3070, kDrpd};
  auto off = [&](std::span<const int> ids) {
    for (int id : ids)
      d().enable(id, false);
  };
  switch (m_mode) {
    case 0:
      off(autoGroup);
      if (usa)
        off(drpdGroup);
      if (cur.country == kHungary)
        d().enable(kFtDisconnect, false);
      break;
    case 2:
      off(ftGroup);
      off(autoGroup);
      break;
    case 5:
      off(ftGroup);
      if (usa)
        off(drpdGroup);
      break;
    default:
      off(ftGroup);
      off(autoGroup);
      if (usa)
        off(drpdGroup);
      break;
  }
  return TRUE;
}

void CAdvRecvDlg::completeIdNumber() {
  std::string t = m_id.text();
  if (t.empty())
    t = m_lastId;
  else if (t.size() == 1)
    t = "0" + t;
  m_id.set(t);
  v.idNumber = t;
  m_lastId = t;
}

BOOL CAdvRecvDlg::onControl(int id, unsigned code) {
  if (keepChoice<uint32_t>(id, {{kRecvSpeed, &v.speed},
                                {kListenTime, &v.listen},
                                {kFtRingTime, &v.ftRingTime},
                                {kAutoRingTime, &v.autoRingTime},
                                {kDrpd, &v.drpd}}) ||
      keepChoice<uint8_t>(id, {{kRingTone, &v.ringTone}}) || keepCheck<uint8_t>(id, {{kRecvEcm, &v.ecm, 0, 1}}) ||
      keepCheck<uint32_t>(id, {{kTonerSaver, &v.tonerSaver, 1, 2}}))
    return TRUE;
  switch (id) {
    case kFtReceive:
    case kFtDisconnect:
      v.ftAction = id == kFtDisconnect ? 1 : 0;
      mark(true);
      return TRUE;
    case kManual:
    case kAutomatic:
      v.switchMode = id == kAutomatic ? 1 : 0;
      for (int c : {kAutoRingTime, kAutoRingTimeLabel, kAutoRingTimeUnit})
        d().enable(c, v.switchMode != 0);
      mark(true);
      return TRUE;
    case kRemote:
      v.remote = d().checked(id) ? 0 : 2;
      for (int c : {kIdNumber, kIdNumberLabel})
        d().enable(c, v.remote == 0);
      mark(true);
      return TRUE;
    case kIdNumber:
      if (code == plat::mfc::EN_CHANGE) {
        if (m_id.changed())
          mark(true);
      } else if (code == plat::mfc::EN_KILLFOCUS) {
        completeIdNumber();
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void CAdvRecvDlg::OnOK() {
  // The focus moves to OK first, so that the identification number is completed.
  if (d().focus() == kIdNumber)
    (void)d().setFocus(plat::mfc::IDOK);
  v.idNumber = m_id.text().substr(0, kIdDigits);
  EndDialog(plat::mfc::IDOK);
}

}  // namespace devsetup
