// The Preferences page: date format, display language, the volumes and the print options, in
// the item order of the device family.
#include <vector>

#include "pages.h"
#include "setup.h"
#include "svdevsetup.h"

namespace devsetup {

namespace {

// A field of the page with its item, in the family's order of reading and writing.
struct PrefField {
  const Item* item;
  uint32_t CPrefs::Values::*wide;
  uint8_t CPrefs::Values::*narrow;
};
using V = CPrefs::Values;

std::vector<PrefField> order(Family f) {
  const PrefField date{&item::kDateFormat, &V::dateFormat, nullptr},
      lang{&item::kDisplayLanguage, &V::language, nullptr}, ring{&item::kRingVolume, &V::ring, nullptr},
      keypad{&item::kKeypadVolume, &V::keypad, nullptr}, alarm{&item::kAlarmVolume, &V::alarm, nullptr},
      speaker{&item::kSpeakerVolume, &V::speaker, nullptr}, paper{&item::kPaperSize, &V::paperSize, nullptr},
      type{&item::kPaperType, &V::paperType, nullptr}, ext{&item::kExtension, nullptr, &V::extension},
      quiet{&item::kQuietPrint, nullptr, &V::quiet}, activity{&item::kActivityReport, nullptr, &V::activity},
      margin{&item::kBottomMargin, nullptr, &V::bottomMargin}, contrast{&item::kContrast, &V::contrast, nullptr};
  switch (f) {
    case Family::kKB2:
      return {date, lang, ring, keypad, alarm, speaker, paper, type, ext, quiet, activity};
    case Family::kKB:
      return {date, lang, margin, type, activity, ring, keypad, alarm, speaker};
    case Family::kKD:
      return {date, lang, margin, activity, ring, keypad, alarm, speaker, contrast};
  }
  return {};  // unreachable: every family is listed
}

}  // namespace

CPrefs::CPrefs(CPSheet& sheet) : SetupPage(kPrefsDialog, sheet) {}

BOOL CPrefs::OnInitDialog() {
  const Family f = libraryFamily();
  {
    auto s = Session::open(current().deviceName);
    if (!s) {
      failStart();
      return TRUE;
    }
    for (const PrefField& field : order(f)) {
      const auto value = s->number(*field.item);
      if (!value)
        break;  // the fields not yet read keep 0
      if (field.wide)
        v.*field.wide = *value;
      else
        v.*field.narrow = static_cast<uint8_t>(*value);
    }
  }
  fill(kDateFormat, v.dateFormat, IniKind::kList, "DateForm");
  fill(kDisplayLanguage, v.language, IniKind::kList, "DispLang");
  fill(kRingVolume, v.ring, IniKind::kList, "CallVol");
  fill(kKeypadVolume, v.keypad, IniKind::kList, "KeypadVol");
  fill(kAlarmVolume, v.alarm, IniKind::kList, "AlarmVol");
  fill(kSpeakerVolume, v.speaker, IniKind::kList, "LineVol");
  if (f == Family::kKB2) {
    fill(kPaperSize, v.paperSize, IniKind::kList, "PaperSize");
    fill(kExtension, v.extension, IniKind::kList, "ExtAmount");
  }
  if (f != Family::kKD)
    fill(kPaperType, v.paperType, IniKind::kList, "PaperType");
  else
    fill(kContrast, v.contrast, IniKind::kList, "Contrast");
  if (f != Family::kKB2)
    fill(kBottomMargin, v.bottomMargin, IniKind::kList, "BotMargin");
  if (v.quiet <= 1)
    d().setCheck(kQuietPrint, v.quiet);
  if (v.activity <= 1)
    d().setCheck(kActivityReport, v.activity == 0 ? 1 : 0);
  if (current().country == kJapan)
    for (int id : {kDisplayLanguageLabel, kDisplayLanguage}) {
      d().enable(id, false);
      d().show(id, false);
    }
  return TRUE;
}

BOOL CPrefs::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(plat::mfc::LOWORD(w));
  switch (id) {
    case kDateFormat:
      take(id, v.dateFormat);
      return TRUE;
    case kDisplayLanguage:
      take(id, v.language);
      return TRUE;
    case kRingVolume:
      take(id, v.ring);
      return TRUE;
    case kKeypadVolume:
      take(id, v.keypad);
      return TRUE;
    case kAlarmVolume:
      take(id, v.alarm);
      return TRUE;
    case kSpeakerVolume:
      take(id, v.speaker);
      return TRUE;
    case kPaperSize:
      take(id, v.paperSize);
      return TRUE;
    case kPaperType:
      take(id, v.paperType);
      return TRUE;
    case kExtension:
      take(id, v.extension);
      return TRUE;
    case kBottomMargin:
      take(id, v.bottomMargin);
      return TRUE;
    case kContrast:
      take(id, v.contrast);
      return TRUE;
    case kQuietPrint:
      v.quiet = d().checked(kQuietPrint) ? 1 : 0;
      m_changed = true;
      return TRUE;
    case kActivityReport:
      v.activity = d().checked(kActivityReport) ? 0 : 1;
      m_changed = true;
      return TRUE;
    default:
      return FALSE;
  }
}

plat::Result<void> CPrefs::write(const Session& s) {
  for (const PrefField& field : order(libraryFamily()))
    SV_TRY(s.setNumber(*field.item, field.wide ? v.*field.wide : v.*field.narrow));
  return {};
}

}  // namespace devsetup
