// The status decoding of a device window: the error flags into a condition, the activity flags
// and job records into status flags, the flags into the two status lines, the window's picture
// and the tray's picture and tip.
#include "status.h"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "svbase_trace.h"

namespace svstatus {

namespace {

// A text with its "%s", "%d" and "%ld" directives replaced by the arguments in turn.
std::string formatText(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A "%" that is the last character has no letter to follow it, so it is copied as plain text.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    if (format[j] == 'l')
      ++j;
    if (j < format.size() && (format[j] == 's' || format[j] == 'd')) {
      // A directive with no argument left is dropped from the output; surplus arguments are
      // ignored.
      if (next != args.end())
        out += *next++;
      i = j;
      continue;
    }
    // For any other letter only the "%" is copied and the next character is looked at afresh, so
    // "%u" stays "%u".
    out += format[i];
  }
  return out;
}

// On a failed read `value` keeps what it held. Callers that need a default must set it themselves.
bool readDword(const DeviceReader& read, uint16_t id, uint32_t& value) {
  std::array<uint8_t, 4> buffer{};
  if (!read(id, kTypeDword, buffer))
    return false;
  value = plat::loadLe32(buffer.data());
  return true;
}

// `job` is replaced only by a successful read, so after a failed one it still holds the record
// read before.
bool readJob(const DeviceReader& read, uint16_t id, JobStatusRecord& job) {
  std::array<uint8_t, job_record::kSize> buffer{};
  if (!read(id, kTypeRecord, buffer))
    return false;
  job = JobStatusRecord::fromBytes(buffer);
  return true;
}

enum class Flag : uint8_t { kAttention, kWarning };

// The condition table by error bit, in the order the bits are looked at.
struct ConditionRow {
  uint32_t bit;
  // 0 is a real condition here, the open scanner cover; "no condition" is kConditionNone, 31.
  int32_t condition;
  Flag flag;
  int cause, advice;  // string ids; 0: composed (the ink conditions)
  const char* trace;
};
// The order is the priority, because GetDeviceGeneralStatus stops at the first row whose bit is
// set: flags 0x41 (paper jam and paper out) give condition 18, not 11. Conditions 13 and 14 are
// composed in SetCondition before its table search, so their string ids here are not used for the
// lines.
constexpr ConditionRow kConditions[] = {
    {error_bit::PRINTER_PAPERJAM, 18, Flag::kWarning, 25, 9, "PRINTER_PAPERJAM"},
    {error_bit::SCANNER_PAPERJAM, 4, Flag::kWarning, 23, 9, "SCANNER_PAPERJAM"},
    {error_bit::SCANNER_TOOLONG, 3, Flag::kWarning, 22, 9, "SCANNER_TOOLONG"},
    {error_bit::SCANNER_COVEROPEN, 0, Flag::kAttention, 33, 21, "SCANNER_COVEROPEN"},
    {error_bit::PRINTER_PAPEROUT, 11, Flag::kAttention, 12, 11, "PRINTER_PAPEROUT"},
    {error_bit::PRINTER_NOCARTRIDGE, 8, Flag::kAttention, 51, 52, "PRINTER_NOCARTRIDGE"},
    {error_bit::PRINTER_COVEROPEN, 9, Flag::kAttention, 20, 21, "PRINTER_COVEROPEN"},
    {error_bit::PRINTER_INKOUT, 12, Flag::kAttention, 16, 17, "PRINTER_INKOUT"},
    {error_bit::INK_LOW, 13, Flag::kAttention, 0, 0, "PRINTER_INKOUT"},
    {error_bit::PRINTER_INKOUT_UNKNOWN, 14, Flag::kAttention, 98, 0, "PRINTER_INKOUT_UNKNOWN"},
};
// The rows of the conditions that no error bit raises.
constexpr int kUnavailableCause = 10, kUnavailableAdvice = 9, kDisconnectedLine1 = 95, kDisconnectedLine2 = 96;
constexpr int kWarningPrefix = 7, kAttentionPrefix = 8;
constexpr uint32_t kTankModelFamily = 27;

}  // namespace

JobStatusRecord JobStatusRecord::fromBytes(std::span<const uint8_t> bytes) {
  JobStatusRecord r;
  // A short buffer gives the default record, whose kind 0 equals none of the job kinds.
  if (bytes.size() < job_record::kSize)
    return r;
  r.kind = plat::readField(bytes, job_record::kKind);
  r.phase = plat::readField(bytes, job_record::kPhase);
  r.page = plat::readField(bytes, job_record::kPage);
  r.firstParty = std::string(plat::readFieldText(bytes, job_record::kFirstParty));
  r.secondParty = std::string(plat::readFieldText(bytes, job_record::kSecondParty));
  return r;
}

// The page counts, ink flags, device type, lines and `deviceSwitched` outlive the reset. GetStatus
// needs `deviceSwitched` from the refresh before to tell a new error from a lasting one.
void DeviceStatus::reset() {
  iconRefresh = true;
  // These three are saved first because the assignment below clears the whole flag set. GetStatus
  // only ever sets the two settings flags, so ending them is left to the owner of the object.
  const bool download = f.settingsDownload, upload = f.settingsUpload, button = f.scanButton;
  f = StatusFlags{};
  f.settingsDownload = download;
  f.settingsUpload = upload;
  f.scanButton = button;
  condition = kConditionNone;
  job = JobStatusRecord{};
}

void DeviceStatus::GetDeviceGeneralStatus(const DeviceReader& read) {
  SV_TRACE(0x40, 1, "C_MainWindow::GetDeviceGeneralStatus(ENTRY).\n");
  uint32_t errors = 0;
  // An error already flagged is kept and nothing is read, so a new decoding needs reset() first. A
  // failed read counts as no error.
  if (f.warning || f.attention || !readDword(read, SVAID_DEVICE_ERROR_FLAGS, errors))
    return;
  for (const ConditionRow& row : kConditions) {
    if (!(errors & row.bit))
      continue;
    if (row.bit == error_bit::PRINTER_INKOUT || row.bit == error_bit::INK_LOW ||
        row.bit == error_bit::PRINTER_INKOUT_UNKNOWN) {
      // The ink flags are fetched only for the ink conditions. If they cannot be read, neither
      // flag nor condition is set and the rows below are not tried, so GetStatus goes on to the
      // activities.
      if (!readDword(read, SVAID_INK_TANKS, inkFlags))
        return;
    }
    (row.flag == Flag::kWarning ? f.warning : f.attention) = true;
    condition = row.condition;
    SV_TRACE(0x40, 1, "SVAID_DEVICE_ERROR_FLAGS..%s\n", row.trace);
    return;
  }
}

bool DeviceStatus::GetStatus(const DeviceReader& read, uint32_t lParam) {
  SV_TRACE(0x40, 1, "C_MainWindow::GetStatus(ENTRY).\n");
  GetDeviceGeneralStatus(read);
  if (f.attention || f.warning) {
    if (deviceSwitched)
      return false;
    deviceSwitched = true;
    return true;
  }
  deviceSwitched = false;
  if (lParam != 0) {
    activityFlags = lParam;
  } else if (!readDword(read, SVAID_DEVICE_ACTIVITY, activityFlags)) {
    f.idle = true;
    return false;
  }
  const uint32_t a = activityFlags;
  // The activities shown by their flag alone, the first one set in this order.
  struct FlagActivity {
    uint32_t bit;
    bool StatusFlags::*flag;
  };
  static constexpr FlagActivity kFlagActivities[] = {
      {activity::kSettingsDownload, &StatusFlags::settingsDownload},
      {activity::kSettingsUpload, &StatusFlags::settingsUpload},
      {activity::kPrinting, &StatusFlags::printing},
      {activity::kFaxUpload, &StatusFlags::faxUpload},
  };
  for (const FlagActivity& row : kFlagActivities) {
    if (a & row.bit) {
      f.*row.flag = true;
      return false;
    }
  }
  if (a & activity::kScanning) {
    f.scanning = true;
    uint32_t scanned = 0;
    page = readDword(read, SVAID_SCAN_COUNTER, scanned) && scanned != 0 ? scanned : 1;
    return false;
  }
  if (a & activity::kClientFaxSend) {
    f.clientFaxSending = true;
    if (!readJob(read, SVAID_RSC_DEV_STATUS_0, job)) {
      page = totalPages = 0;
    } else if (job.kind == job_kind::kClientFax) {
      page = job.page;
      if (!readDword(read, SVAID_RCV_FIXEDPAGES, totalPages)) {
        SV_TRACE(0x40, 1, "SvsifGetDeviceData()..SVAID_RCV_FIXEDPAGES..ERROR.\n");
        totalPages = 0;
      }
    } else {
      page = totalPages = 0;
    }
    return false;
  }
  if (readJob(read, SVAID_RSC_DEV_STATUS_1, job)) {
    f.jobPrinting = job.kind == job_kind::kPrinting;
    f.photoPrinting = job.kind == job_kind::kPhotoPrinting;
    f.copying = job.kind == job_kind::kCopying;
  }
  if (readJob(read, SVAID_RSC_DEV_STATUS_0, job)) {
    page = 0;
    if (job.kind == job_kind::kFaxSending) {
      f.deviceFaxSending = true;
      page = job.page;
    } else if (job.kind == job_kind::kFaxReception) {
      page = job.page;
      f.receiving = true;
      f.photoPrinting = f.copying = f.jobPrinting = f.deviceFaxSending = false;
    }
  }
  if (!f.jobPrinting && !f.photoPrinting && !f.copying && !f.deviceFaxSending && !f.receiving)
    f.idle = true;
  return false;
}

void DeviceStatus::SetCondition(const TextSource& text) {
  SV_TRACE(0x40, 1, "C_MainWindow::SetCondition(ENTRY).\n");
  animationLength = 5;
  const std::string prefix = f.warning ? text(kWarningPrefix) : f.attention ? text(kAttentionPrefix) : "";
  // Colours count only when all of them are flagged. Ink flags 0xF0 give text 123, 0x70 give 125,
  // 0x80 give 124, and 0x10 alone gives an empty line.
  auto tankNames = [&](bool allColours, bool black) -> std::string {
    if (allColours)
      return text(black ? 123 : 125);
    return black ? text(124) : "";
  };
  switch (condition) {
    // The table has no row for this condition or the next, so the error decoding does not set
    // them; whoever owns the object does.
    case kConditionUnavailable:
      line1 = prefix + text(kUnavailableCause);
      line2 = text(kUnavailableAdvice);
      return;
    case kConditionDisconnected:
      line1 = text(kDisconnectedLine1);
      line2 = text(kDisconnectedLine2);
      return;
    case 13: {
      line1 = prefix + text(deviceType == kTankModelFamily ? 122 : 121);
      if (deviceType == kTankModelFamily) {
        line2 = tankNames(
            (inkFlags & (ink::kCyan | ink::kMagenta | ink::kYellow)) == (ink::kCyan | ink::kMagenta | ink::kYellow),
            inkFlags & ink::kBlack);
      } else {
        // Each letter has a fixed column and a missing one stays a blank. The bits run upward from
        // kCyan in the order of `names`, so 0x90 sets columns 0 and 3 and gives "C  K".
        std::string letters = "    ";
        const char* names = "CMYK";
        for (int i = 0; i < 4; ++i)
          if (inkFlags & (ink::kCyan << i))
            letters[i] = names[i];
        line2 = formatText(text(97), {letters});
      }
      return;
    }
    case 14:
      line1 = prefix + text(98);
      line2 = tankNames((inkFlags & ink::kUnknownColours) == ink::kUnknownColours, inkFlags & ink::kUnknownBlack);
      return;
    default:
      break;
  }
  for (const ConditionRow& row : kConditions)
    if (row.condition == condition) {
      line1 = prefix + text(row.cause);
      line2 = text(row.advice);
      return;
    }
  // A condition without a row leaves the lines as they are.
}

std::string DeviceStatus::sendingLine1(const TextSource& text) const {
  switch (job.phase) {
    case phase::STATUS_STARTING:
      return text(58);
    case phase::kTransfer:
      return text(5) + (job.firstParty.empty() ? "" : formatText(text(88), {job.firstParty}));
    case phase::STATUS_SUCCESS:
      return text(76);
    case phase::STATUS_FAILURE:
      return text(77);
    case phase::STATUS_TX_WAIT_CONNECT:
      return job.firstParty.empty() ? text(60) : formatText(text(65), {job.firstParty});
    case phase::STATUS_TX_REDIAL:
      return text(78);
    // An idle or unknown phase, also that of an empty record after a failed read, shows the plain
    // sending text.
    default:
      return text(5);
  }
}

std::string DeviceStatus::sendingLine2(const TextSource& text) const {
  if (job.phase != phase::kTransfer)
    return {};
  // The form with a total needs a known total: page 2 of 5 uses text 13, page 2 with total 0 uses
  // text 14, and page 0 with total 0 leaves the line empty.
  if (totalPages != 0)
    return formatText(text(13), {std::to_string(page), std::to_string(totalPages)});
  return page != 0 ? formatText(text(14), {std::to_string(page)}) : "";
}

void DeviceStatus::SetStatus(const TextSource& text) {
  auto still = [&](int id) {
    animationLength = 1;
    line1 = text(id);
    line2.clear();
  };
  auto moving = [&](int id, std::string second = {}) {
    animationLength = 5;
    line1 = text(id);
    line2 = std::move(second);
  };
  auto sending = [&] {
    animationLength = 5;
    line1 = sendingLine1(text);
    line2 = sendingLine2(text);
  };
  if (f.idle)
    still(2);
  if (f.attention || f.warning)
    SetCondition(text);
  // Each condition that holds shows its line over the ones before it.
  for (const auto& [on, id] : {std::pair{f.scanButton, 56}, {f.settingsDownload, 73}, {f.settingsUpload, 92}})
    if (on)
      still(id);
  if (f.deviceFaxSending)
    sending();
  for (const auto& [on, id] : {std::pair{f.copying, 90}, {f.jobPrinting, 3}, {f.photoPrinting, 1}})
    if (on)
      moving(id);
  if (f.printing) {
    moving(3, formatText(text(13), {std::to_string(page), std::to_string(totalPages)}));
  } else if (f.scanning) {
    moving(4, formatText(text(14), {std::to_string(page)}));
  } else if (f.clientFaxSending) {
    sending();
  } else if (f.faxUpload) {
    moving(91);
  } else if (f.receiving) {
    animationLength = 5;
    switch (job.phase) {
      case phase::STATUS_STARTING:
        line1 = text(6);
        line2.clear();
        break;
      case phase::STATUS_SUCCESS:
        line1 = text(76);
        line2.clear();
        break;
      case phase::STATUS_FAILURE:
        line1 = text(77);
        line2.clear();
        break;
      default: {
        const std::string& party = !job.firstParty.empty() ? job.firstParty : job.secondParty;
        line1 = text(6) + (party.empty() ? "" : formatText(text(87), {party}));
        line2 = page != 0 ? formatText(text(14), {std::to_string(page)}) : "";
        break;
      }
    }
  }
}

bool DeviceStatus::singleLine() const {
  return f.idle || f.printing || f.scanButton || f.settingsDownload || f.settingsUpload || f.jobPrinting ||
         f.photoPrinting || f.copying || f.faxUpload || line2.empty();
}

RefreshOutcome DeviceStatus::refresh(const DeviceReader& read, uint32_t lParam, const DeviceStatus& before,
                                     const TextSource& text) {
  RefreshOutcome out;
  // Without the reset, an error flag from the last refresh would make GetDeviceGeneralStatus
  // return before reading. `before` must be a copy taken ahead of the call: the object itself
  // would be compared with itself and show no change.
  reset();
  (void)readDword(read, SVAID_DEVICE_TYPE, deviceType);  // a failed read keeps the last type
  // `deviceType` starts at 0, so a device whose type has never been read also counts as gone. The
  // flags are already reset by then, but the lines keep their old text.
  if (deviceType == 0 || deviceType == 1) {
    out.gone = true;
    return out;
  }
  out.madeCurrent = GetStatus(read, lParam);
  SetStatus(text);
  const StatusFlags& a = f;
  const StatusFlags& b = before.f;
  // The three fax flags are left out because the branches below deal with them. `condition` is
  // included so that going from paper out to an open cover repaints although `attention` stays
  // set.
  const bool changed = a.warning != b.warning || a.attention != b.attention || a.idle != b.idle ||
                       a.settingsDownload != b.settingsDownload || a.settingsUpload != b.settingsUpload ||
                       a.jobPrinting != b.jobPrinting || a.photoPrinting != b.photoPrinting || a.copying != b.copying ||
                       a.printing != b.printing || a.scanning != b.scanning || a.faxUpload != b.faxUpload ||
                       a.scanButton != b.scanButton || condition != before.condition;
  if (changed) {
    out.repaint = true;
    out.armSettingsTimer = a.settingsDownload || a.settingsUpload;
  } else if (a.clientFaxSending || a.deviceFaxSending || a.receiving) {
    // A running fax repaints only when its phase or page moves on, not at each refresh.
    out.repaint = job.phase != before.job.phase || page != before.page;
  } else if (b.clientFaxSending || b.deviceFaxSending || b.receiving) {
    // This catches a fax that ended while the compared flags stayed equal, for example a copy job
    // that ran before and still runs.
    out.repaint = true;
  } else if (a.attention && inkFlags != before.inkFlags) {
    out.repaint = true;
  }
  return out;
}

// Later rules overwrite earlier ones, as in SetStatus. `step` is added as it comes, without a
// modulo, so the caller must keep it within the picture set; the bases lie 10 apart.
int windowPicture(const StatusFlags& f, uint32_t step) {
  const int s = static_cast<int>(step);
  int id = 0;
  if (f.warning)
    id = 11 + s;
  if (f.attention)
    id = 21 + s;
  if (f.idle || f.settingsDownload || f.settingsUpload || f.scanButton)
    id = 31 + s;
  if (f.deviceFaxSending)
    id = 61 + s;
  if (f.jobPrinting || f.photoPrinting || f.copying)
    id = 51 + s;
  if (f.printing)
    id = 51 + s;
  else if (f.scanning)
    id = 41 + s;
  else if (f.clientFaxSending)
    id = 61 + s;
  else if (f.receiving || f.faxUpload)
    id = 71 + s;
  return id;
}

TrayFrame trayFrame(const StatusFlags& f, uint32_t step, bool& iconRefresh, const TextSource& text) {
  static constexpr int kScanning[] = {125, 144, 176, 177, 178};
  const int s = static_cast<int>(step % 5);
  TrayFrame t;
  if (f.idle || f.settingsDownload || f.settingsUpload) {
    t.length = 1;
    if (iconRefresh) {
      t.picture = 110;
      iconRefresh = false;
    }
  }
  if (f.deviceFaxSending) {
    t.length = 5;
    t.picture = 167 + s;
  }
  if (f.jobPrinting || f.photoPrinting || f.copying) {
    t.length = 5;
    t.picture = 181 + s;
  }
  const int animated = f.printing                   ? 181 + s
                       : f.scanning                 ? kScanning[s]
                       : f.clientFaxSending         ? 167 + s
                       : f.receiving || f.faxUpload ? 191 + s
                       : f.attention                ? 245 + s
                       : f.warning                  ? 240 + s
                                                    : 0;
  if (animated) {
    t.length = 5;
    t.picture = animated;
  }

  // The tip of the last flag set in this order.
  static constexpr std::pair<bool StatusFlags::*, int> kTips[] = {
      {&StatusFlags::settingsDownload, 73}, {&StatusFlags::settingsUpload, 92}, {&StatusFlags::deviceFaxSending, 5},
      {&StatusFlags::copying, 90},          {&StatusFlags::jobPrinting, 3},     {&StatusFlags::photoPrinting, 1},
  };
  int tip = f.idle || f.scanButton ? 50 : 0;
  for (const auto& [flag, id] : kTips)
    if (f.*flag)
      tip = id;
  const int last = f.printing           ? 3
                   : f.scanning         ? 4
                   : f.clientFaxSending ? 5
                   : f.faxUpload        ? 91
                   : f.receiving        ? 6
                   : f.attention        ? 8
                   : f.warning          ? 7
                                        : 0;
  if (last)
    tip = last;
  t.tip = tip ? text(tip) : "";
  return t;
}

}  // namespace svstatus
