// The library's string table and dialog templates (the pages, the advanced dialogs, the phone
// password dialogs and Group Dial), for the family of this build.
#include <mutex>

#include "plat/ui_model.h"
#include "setup.h"
#include "svdevsetup.h"

namespace devsetup {

namespace {

using K = plat::ui::ControlKind;
namespace cf = plat::ui::cf;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;

// Fills the template by position, so the argument order has to follow the member order of
// ControlTemplate. Flags default to 0, which means none of the cf bits: such a control starts
// enabled and opens no new radio group.
ControlTemplate c(K kind, int id, const char* text, int x, int y, int cx, int cy, uint32_t flags = 0) {
  return ControlTemplate{kind, id, text, x, y, cx, cy, flags};
}
// Drops the text 2 units so that its 8-unit line sits centred beside a 12-unit edit on the same
// row: a label given y 16 covers 18 to 26 next to an edit covering 16 to 28. The id -1 suits text
// that code never addresses; a label that must be greyed along with its control needs an id of its
// own.
ControlTemplate label(const char* text, int x, int y, int cx = 90, int id = -1) {
  return c(K::kStatic, id, text, x, y + 2, cx, 8);
}
// As in a Windows dialog template, the height of 80 includes the dropped list and not just the
// closed box, so combos can stand 16 units apart without colliding. The text stays empty because
// the page fills the list when it starts.
ControlTemplate combo(int id, int x, int y, int cx) { return c(K::kComboBox, id, "", x, y, cx, 80); }

// Shared by the four pages, while the advanced and password dialogs carry their own sizes. Group
// boxes on the pages start at 6 and are 328 wide, so they end at 334 and leave the same margin of
// 6 on the right.
constexpr int kPageWidth = 340, kPageHeight = 206;

// Lays out the fixed upper part first, then appends the print rows with a running y, so that a row
// a family lacks leaves no gap. For kKB2 the rows fall at 118, 134 and 150 with the check boxes at
// 166; for kKB and kKD there are two rows, at 118 and 134, and the check box comes at 150.
DialogTemplate preferences(Family f) {
  DialogTemplate t{"Preferences", kPageWidth, kPageHeight, "MS Sans Serif", 8, {}};
  auto& v = t.controls;
  // Order matters here: a mnemonic in a static text moves the focus to the control that follows it
  // in the template, so each label has to stay directly in front of its combo.
  v = {label("&Date Format:", 10, 10, 90, 2000),
       combo(kDateFormat, 110, 10, 150),
       label("Display &Language:", 10, 28, 90, kDisplayLanguageLabel),
       combo(kDisplayLanguage, 110, 28, 150),
       c(K::kGroupBox, -1, "Volume", 6, 48, 328, 50),
       label("&Keypad:", 14, 62, 50, 2008),
       combo(kKeypadVolume, 70, 62, 90),
       label("&Alarm:", 176, 62, 50, 2009),
       combo(kAlarmVolume, 232, 62, 90),
       label("&Incoming Ring:", 14, 78, 55, 2010),
       combo(kRingVolume, 70, 78, 90),
       label("&Speaker:", 176, 78, 50, 3190),
       combo(kSpeakerVolume, 232, 78, 90),
       c(K::kGroupBox, -1, "Print", 6, 104, 328, 96)};
  // First row inside the Print box, which spans 104 to 200. Each row added below moves y on by 16,
  // so a new row needs the same step or the next one lands on top of it.
  int y = 118;
  if (f == Family::kKB2) {
    v.push_back(label("&Paper Size:", 14, y, 90, 2017));
    v.push_back(combo(kPaperSize, 110, y, 150));
    y += 16;
  }
  // kKB2 already uses P as the mnemonic of Paper Size just above, so the letter moves to T there.
  // kKB has no such row on this page and keeps P.
  if (f != Family::kKD) {
    v.push_back(label(f == Family::kKB ? "&Paper Type:" : "Paper &Type:", 14, y, 90, 3196));
    v.push_back(combo(kPaperType, 110, y, 150));
    y += 16;
  }
  // The two settings exclude each other: kKB2 offers an extension amount, the other families a
  // bottom margin. Exactly one row is added either way.
  if (f == Family::kKB2) {
    v.push_back(label("&Extension Amount:", 14, y, 90, 3198));
    v.push_back(combo(kExtension, 110, y, 150));
    y += 16;
  } else {
    v.push_back(label("&Bottom Margin:", 14, y, 90, 2006));
    v.push_back(combo(kBottomMargin, 110, y, 150));
    y += 16;
  }
  if (f == Family::kKD) {
    v.push_back(label("Scan &Contrast:", 14, y, 90, 3042));
    v.push_back(combo(kContrast, 110, y, 150));
    y += 16;
  }
  // Shares its row with the report check box: this one ends at 154 and the other begins at 160,
  // which is why y is not moved on in between.
  if (f == Family::kKB2)
    v.push_back(c(K::kCheckBox, kQuietPrint, "&Quiet Print Mode", 14, y, 140, 10));
  // Stays in the right half even where the left half is empty, so its x is the same for each
  // family.
  v.push_back(c(K::kCheckBox, kActivityReport, "Print Activity &Report Automatically", 160, y, 170, 10));
  return t;
}

// Takes no family because the layout does not vary. The difference by country is made at run time:
// CSendFax::OnInitDialog hides the two pulse speed buttons outside Japan.
DialogTemplate sendFax() {
  // kGroup on the first pulse button opens the radio group that the second one joins. The interval
  // label and its unit text have ids so that the page can grey them together with the combo when
  // there are no retries.
  return {"Send Fax",
          kPageWidth,
          kPageHeight,
          "MS Sans Serif",
          8,
          {c(K::kGroupBox, -1, "Fax Information", 6, 4, 328, 46),
           label("Fax &Number:", 14, 16, 100, 3018),
           c(K::kEdit, kFaxNumber, "", 120, 16, 150, 12),
           label("Fax &Heading/Unit Name:", 14, 32, 100, 3015),
           c(K::kEdit, kUnitName, "", 120, 32, 150, 12),
           c(K::kGroupBox, -1, "Phone Line", 6, 54, 328, 30),
           label("&Type:", 14, 66, 30, 3020),
           combo(kLineType, 50, 66, 90),
           c(K::kRadioButton, kPulse10, "&10pps", 160, 68, 50, 10, cf::kGroup),
           c(K::kRadioButton, kPulse20, "&20pps", 220, 68, 50, 10),
           c(K::kGroupBox, -1, "Automatic Retries", 6, 88, 328, 30),
           label("Num&ber:", 14, 100, 34, 1194),
           combo(kRetries, 50, 100, 50),
           label("&Wait between Retries:", 120, 100, 86, kIntervalLabel),
           combo(kInterval, 210, 100, 50),
           label("minute(s)", 266, 100, 50, kIntervalUnit),
           c(K::kGroupBox, -1, "Automatic Report", 6, 122, 328, 30),
           label("&Print:", 14, 134, 34, 3028),
           combo(kSendReport, 50, 134, 110),
           c(K::kCheckBox, kIncludeImage, "&Include Fax Image", 180, 136, 120, 10),
           c(K::kButton, kSendAdvanced, "&Advanced...", 270, 160, 64, 14)}};
}

// Builds the part common to the families and adds the paper size row only where the Preferences
// page does not have it.
DialogTemplate recvFax(Family f) {
  DialogTemplate t{
      "Receive Fax",
      kPageWidth,
      kPageHeight,
      "MS Sans Serif",
      8,
      {c(K::kGroupBox, -1, "Answer", 6, 4, 328, 46), label("Receive &Mode:", 14, 16, 70, 3009),
       combo(kRecvMode, 90, 16, 180), c(K::kCheckBox, kSilentReceive, "&Silent Receive", 14, 34, 90, 10),
       label("&Number of Rings:", 120, 32, 70, kRingsLabel), combo(kRings, 196, 32, 50),
       c(K::kGroupBox, -1, "Receive Conditions", 6, 54, 328, 80), label("When Computer is &Off:", 14, 66, 96, 3019),
       combo(kPcOff, 120, 66, 180), label("When &Computer is On:", 14, 82, 96, 3018), combo(kPcOn, 120, 82, 180),
       label("&When Out of Paper:", 14, 98, 96, 3023), combo(kOutOfPaper, 120, 98, 180),
       label("&Reduce to Fit Paper:", 14, 114, 96, 3003), combo(kReduce, 120, 114, 180),
       c(K::kGroupBox, -1, "Report", 6, 138, 328, 30), label("Prin&t:", 14, 150, 34, 3045),
       combo(kRecvReport, 50, 150, 120), c(K::kButton, kRecvAdvanced, "&Advanced...", 270, 180, 64, 14)}};
  // kKB2 shows this setting on the Preferences page, under the same control id. The two conditions
  // are exact opposites, so one of the two pages has the combo for any family; change them
  // together. The row ends at 200 and stays clear of the Advanced button, which starts at 270.
  if (f != Family::kKB2) {
    t.controls.push_back(label("&Paper Size:", 14, 182, 60, 2017));
    t.controls.push_back(combo(kPaperSize, 80, 182, 120));
  }
  return t;
}

// Sets the address book entries on the left against the speed dials on the right, with the buttons
// between them. Add, Remove and Group Dial start greyed, so the page has to enable them itself;
// Print List is usable from the start.
DialogTemplate speedDial() {
  return {"Speed Dial",
          kPageWidth,
          kPageHeight,
          "MS Sans Serif",
          8,
          {label("Address &Book", 6, 2, 100, 3184), c(K::kComboBox, kContainers, "", 6, 14, 120, 80),
           c(K::kListView, kRecipients, "", 6, 32, 120, 168),
           c(K::kButton, kAdd, "A&dd >>", 132, 50, 50, 14, cf::kDisabled),
           c(K::kButton, kRemove, "<< &Remove", 132, 70, 50, 14, cf::kDisabled),
           c(K::kButton, kGroupDial, "&Group Dial", 132, 100, 50, 14, cf::kDisabled),
           c(K::kButton, kPrintList, "&Print List", 132, 130, 50, 14), label("&Speed Dial", 188, 2, 100, 3173),
           c(K::kListView, kSpeedDials, "", 188, 14, 146, 186)}};
}

// Builds one dialog in two sizes. The PBX form adds the R-Key and Phone Lock boxes and is 76 units
// taller, 226 against 150, and the buttons move down by the same 76. Code serving both forms must
// not touch the added controls in the short one; CAdvSendDlg::OnInitDialog returns early for that
// reason.
DialogTemplate advSend(bool pbx) {
  DialogTemplate t{
      "Advanced: Send Fax",
      300,
      pbx ? 226 : 150,
      "MS Sans Serif",
      8,
      {label("S&peed:", 10, 10, 60, 3036), combo(kSendSpeed, 80, 10, 70), label("bps", 156, 10, 20),
       label("Pause &Duration:", 10, 26, 60, 3126), combo(kPause, 80, 26, 70), label("second(s)", 156, 26, 40),
       c(K::kCheckBox, kSendEcm, "&Error Correction (ECM)", 10, 44, 130, 10),
       c(K::kCheckBox, kAutoStart, "Auto &Start Send", 150, 44, 130, 10),
       c(K::kCheckBox, kOffHookAlarm, "Off Hook Alar&m", 10, 58, 130, 10),
       c(K::kCheckBox, kColourDirect, "Co&lour Direct Send", 150, 58, 130, 10),
       c(K::kGroupBox, -1, "Heading", 6, 72, 288, 46), label("Posi&tion:", 14, 84, 70, 3044),
       combo(kHeadingPos, 100, 84, 120), label("Ma&rk Faxes With:", 14, 100, 80, kHeadingMarkLabel),
       combo(kHeadingMark, 100, 100, 120)}};
  auto& v = t.controls;
  if (pbx) {
    // The elements of a braced list are const, so each one is copied into the vector. The second
    // kGroup, on Lock, separates Lock and Unlock from the PSTN and PBX pair; without it the four
    // buttons would form one group and choosing Lock would clear the line choice.
    for (auto&& x : {c(K::kGroupBox, -1, "R-Key", 6, 122, 288, 46), label("Connect to:", 14, 134, 50),
                     c(K::kRadioButton, kPstn, "PST&N", 70, 136, 50, 10, cf::kGroup),
                     c(K::kRadioButton, kPbx, "P&BX", 130, 136, 50, 10), label("PB&X:", 14, 150, 30, kPbxTypeLabel),
                     combo(kPbxType, 50, 150, 80), label("Pre&fix:", 140, 150, 30, kPrefixLabel),
                     c(K::kEdit, kPrefix, "", 176, 150, 100, 12), c(K::kGroupBox, -1, "Phone Lock", 6, 172, 288, 28),
                     c(K::kRadioButton, kLock, "Loc&k", 14, 184, 50, 10, cf::kGroup),
                     c(K::kRadioButton, kUnlock, "&Unlock", 70, 184, 50, 10),
                     c(K::kButton, kChangePassword, "Change Pass&word", 150, 182, 80, 14)})
      v.push_back(x);
  }
  // Keeps a margin of 6 below the 14-unit buttons in both forms: 206 + 14 = 220 of 226, and 130 +
  // 14 = 144 of 150. A change of height has to be matched here.
  const int y = pbx ? 206 : 130;
  v.push_back(c(K::kButton, plat::ui::kIdOk, "OK", 130, y, 50, 14, cf::kDefault));
  v.push_back(c(K::kButton, plat::ui::kIdCancel, "Cancel", 186, y, 50, 14));
  // Help has a different number in each dialog that offers it: 3155 here, 3156 in the receive
  // options and 1015 in Group Dial. A handler must therefore test for the number of its own
  // dialog.
  v.push_back(c(K::kButton, 3155, "&Help", 242, y, 50, 14));
  return t;
}

// Builds the receive options in two heights, 236 with the ring pattern box and 206 without. The
// difference of 30 is the height of that box, and the button row shifts by the same amount.
DialogTemplate advRecv(bool usa) {
  // The two radio pairs, Receive with Disconnect and Manual with Automatic, each begin with
  // kGroup, so a choice in one pair leaves the other alone.
  DialogTemplate t{"Advanced: Receive Fax",
                   300,
                   usa ? 236 : 206,
                   "MS Sans Serif",
                   8,
                   {label("&Speed:", 10, 10, 40, 3059),
                    combo(kRecvSpeed, 60, 10, 70),
                    label("bps", 136, 10, 20),
                    c(K::kCheckBox, kRecvEcm, "&Error Correction (ECM)", 160, 12, 130, 10),
                    c(K::kCheckBox, kTonerSaver, "In&k/Toner Saver", 160, 26, 130, 10),
                    c(K::kGroupBox, 3065, "Fax/Telephone Switching Options", 6, 40, 288, 62),
                    label("Listen time:", 14, 52, 60, 3132),
                    combo(kListenTime, 80, 52, 50),
                    label("second(s)", 136, 52, 40, 3140),
                    label("Ring Ti&me:", 14, 68, 60, 3068),
                    combo(kFtRingTime, 80, 68, 50),
                    label("second(s)", 136, 68, 40, 3141),
                    label("Ring &Tone:", 176, 52, 40, 3133),
                    combo(kRingTone, 220, 52, 66),
                    label("If not answered:", 14, 86, 60, 3134),
                    c(K::kRadioButton, kFtReceive, "Recei&ve", 80, 86, 50, 10, cf::kGroup),
                    c(K::kRadioButton, kFtDisconnect, "&Disconnect", 136, 86, 60, 10),
                    c(K::kGroupBox, 3078, "Manual/Auto Switch", 6, 106, 288, 30),
                    label("Mode:", 14, 118, 30, 1156),
                    c(K::kRadioButton, kManual, "Ma&nual", 50, 120, 50, 10, cf::kGroup),
                    c(K::kRadioButton, kAutomatic, "A&utomatic", 104, 120, 50, 10),
                    label("&Ring Time:", 160, 118, 40, kAutoRingTimeLabel),
                    combo(kAutoRingTime, 204, 118, 40),
                    label("second(s)", 248, 118, 40, kAutoRingTimeUnit),
                    c(K::kGroupBox, -1, "Remote", 6, 140, 288, 30),
                    c(K::kCheckBox, kRemote, "Re&ceive", 14, 154, 60, 10),
                    label("&Identification Number:", 90, 152, 90, kIdNumberLabel),
                    c(K::kEdit, kIdNumber, "", 184, 152, 30, 12)}};
  auto& v = t.controls;
  // The box covers 174 to 204, the space where the shorter form has its buttons at 184. It can
  // only be added together with the lower button row chosen below.
  if (usa) {
    v.push_back(c(K::kGroupBox, 3087, "DRPD Switch Option", 6, 174, 288, 30));
    v.push_back(label("Dedicated to &Fax Receive when Ringing Pattern is:", 14, 186, 180, 3070));
    v.push_back(combo(kDrpd, 200, 186, 86));
  }
  const int y = usa ? 214 : 184;
  v.push_back(c(K::kButton, plat::ui::kIdOk, "OK", 130, y, 50, 14, cf::kDefault));
  v.push_back(c(K::kButton, plat::ui::kIdCancel, "Cancel", 186, y, 50, 14));
  v.push_back(c(K::kButton, 3156, "&Help", 242, y, 50, 14));
  return t;
}

}  // namespace

// Builds the string table and the dialogs once and hands them to the platform layer under the
// library's name. Later calls do nothing, and callers on other threads wait until the first has
// finished. If building throws, the flag stays unset and the next call tries again. The family is
// read inside the call, so the layouts stay as they were built for that family. Run it before
// text() is used or a dialog is opened.
void registerResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Family f = libraryFamily();
    plat::ui::ResourceTable t;
    const bool kb2 = f == Family::kKB2;
    // Some words are stored under several ids: "Fax Number" serves a speed dial column, a
    // recipient column and a print heading. Changing one entry leaves the others as they are.
    t.strings = {
        {str::kTitle, "Device Setup - "},
        {str::kErrorCaption, "Device Setup - Error"},
        {str::kWarningCaption, "Device Setup - Warning"},
        {str::kAdvSendCaption, "Advanced: Send Fax"},
        {str::kAdvRecvCaption, "Advanced: Receive Fax"},
        {str::kChangePasswordCaption, "Change Phone Password"},
        {str::kGroupDialCaption, "Group Dial"},
        {str::kEnterPasswordCaption, "Enter Phone Password"},
        {str::kColumnNo, "No."},
        {str::kColumnName, "Name"},
        {str::kColumnNumber, "Fax Number"},
        {str::kColumnRecipName, "Name"},
        {str::kColumnRecipNumber, "Fax Number"},
        {str::kBusiness, "(Business)"},
        {str::kHome, "(Home)"},
        {str::kGroup, "[GROUP]"},
        {1101, "30"},
        {1102, "77"},
        {1103, "77"},
        {1104, "79"},
        {1105, "158"},
        {2001, "Send Fax"},
        {2002, "Receive Fax"},
        {str::kPrintTitle, "Speed Dial"},
        {str::kPrintHeadSlot, "Speed Dial"},
        {str::kPrintHeadNumber, "Fax Number"},
        {str::kPrintHeadName, "Recipient Name"},
        {msg::kInitFailed, "Failed to init device session."},
        {msg::kNoDevice,
         kb2 ? "Unable to communicate with the device. \nThe device may be turned off, or a cable may be "
               "disconnected.\nPlease make sure that the device is turned on, connected and functioning properly. "
             : "Unable to communicate with the device.\nThe device  may be turned off, or a cable may be "
               "disconnected.\nPlease make sure that the device is turned on, connected and functioning properly."},
        {msg::kUploadFailed, "Failed to upload device data.\nPlease check device connection."},
        {msg::kDownloadFailed, "Failed to download device data.\nPlease check device connection."},
        {msg::kReadFailed, "Failed to read device data.\nPlease check device connection."},
        {msg::kWriteFailed, "Failed to write device data.\nPlease check device connection."},
        {msg::kCloseFailed, "Failed to close device session."},
        {msg::kShutdownFailed, "Failed to shutdown device session."},
        {msg::kNoAddressLibrary, "Failed to load UAB library."},
        {msg::kNoAddressBook, "Failed to open address book.\nPlease register address book profile."},
        {msg::kNoSpeedDialInstance, "Failed to create UAB interface instance for Speed Dial."},
        {msg::kDeviceBusy, "Device is busy.\nPlease check the device status, and then retry."},
        {msg::kMemoryWarning,
         "Some speed dials may not be registered, because the total fax numbers that you want to download may "
         "exceed the memory in the device.\n\nClick OK to continue downloading.\nClick Cancel to return to the "
         "Device Setup dialog."},
        {msg::kOutOfMemory, "Out of memory."},
        {msg::kInvalidFilename, "Invalid filename."},
        {msg::kInternalError, "Internal application error."},
    };
    t.dialogs[kPrefsDialog] = preferences(f);
    t.dialogs[kSendFaxDialog] = sendFax();
    t.dialogs[kRecvFaxDialog] = recvFax(f);
    t.dialogs[kSpeedDialDialog] = speedDial();
    // Both forms of each advanced dialog are registered whatever the country. The choice is made
    // when the dialog opens, as in CSendFax::advancedButton, so the table does not depend on the
    // current device.
    t.dialogs[kAdvSendDialog] = advSend(false);
    t.dialogs[kAdvSendPbxDialog] = advSend(true);
    t.dialogs[kAdvRecvDialog] = advRecv(false);
    t.dialogs[kAdvRecvUsaDialog] = advRecv(true);
    // advSend spells the label the British way, and the families other than kKB2 get the American
    // spelling. This has to come after both forms are stored, since it edits them in place. The
    // mnemonic stays on the l in both spellings.
    if (!kb2) {
      for (int id : {kAdvSendDialog, kAdvSendPbxDialog})
        for (auto& ctl : t.dialogs[id].controls)
          if (ctl.id == kColourDirect)
            ctl.text = "Co&lor Direct Send";
    }
    // The labels have ids because CChangePasswordDlg greys each one along with its edit.
    t.dialogs[kChangePasswordDialog] = {
        "Change Phone Password",
        200,
        86,
        "MS Sans Serif",
        8,
        {label("Enter O&ld Password:", 10, 10, 90, kOldLabel), c(K::kEdit, kOldPassword, "", 110, 10, 40, 12),
         label("Enter &New Password:", 10, 28, 90, kNewLabel), c(K::kEdit, kNewPassword, "", 110, 28, 40, 12),
         label("&Confirm Password:", 10, 46, 90, kConfirmLabel), c(K::kEdit, kConfirmPassword, "", 110, 46, 40, 12),
         c(K::kButton, plat::ui::kIdOk, "OK", 86, 66, 50, 14, cf::kDefault),
         c(K::kButton, plat::ui::kIdCancel, "Cancel", 142, 66, 50, 14)}};
    // OK is listed as the default button, but CEnterPasswordDlg disables it until the right
    // password has been typed.
    t.dialogs[kEnterPasswordDialog] = {
        "Enter Phone Password",
        180,
        50,
        "MS Sans Serif",
        8,
        {label("&Password:", 10, 10, 50, 3159), c(K::kEdit, kPassword, "", 70, 10, 40, 12),
         c(K::kButton, plat::ui::kIdOk, "OK", 66, 30, 50, 14, cf::kDefault),
         c(K::kButton, plat::ui::kIdCancel, "Cancel", 122, 30, 50, 14)}};
    // kSpeedDials, kAdd and kRemove are also the ids used on the Speed Dial page. Control ids need
    // to be unique only within one dialog, so a lookup has to go through the right dialog.
    t.dialogs[kGroupDialDialog] = {
        "Group Dial",
        340,
        210,
        "MS Sans Serif",
        8,
        {label("&Group Name:", 6, 6, 50, 1016), c(K::kEdit, kGroupName, "", 60, 6, 100, 12),
         label("&Speed Dial", 6, 24, 100, 3173), c(K::kListView, kSpeedDials, "", 6, 36, 140, 150),
         c(K::kButton, kAdd, "A&dd >>", 152, 70, 40, 14, cf::kDisabled),
         c(K::kButton, kRemove, "<< &Remove", 152, 90, 40, 14, cf::kDisabled), label("&Member(s)", 198, 24, 100, 3176),
         c(K::kListView, kMembers, "", 198, 36, 136, 150),
         c(K::kButton, plat::ui::kIdOk, "OK", 172, 190, 50, 14, cf::kDefault),
         c(K::kButton, plat::ui::kIdCancel, "Cancel", 228, 190, 50, 14),
         c(K::kButton, 1015, "&Help", 284, 190, 50, 14)}};
    // The table is moved out, so t must not be used after this. The name has to be the one text()
    // passes, or its lookups will not find these strings.
    plat::ui::registerResources(libraryName(), std::move(t));
  });
}

// A missing id gives an empty string instead of an error, so a forgotten entry shows up as a blank
// caption or message.
std::string text(int id) { return plat::ui::loadString(libraryName(), id).value_or(""); }

}  // namespace devsetup
