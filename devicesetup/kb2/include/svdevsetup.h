// The device setup library of a device family (KB2.dll, kb.dll and kd.dll are builds of one
// source): SvDevCfgDlg uploads the device's settings through the device server, shows the
// property sheet "Device Setup - <device name>" with the pages Preferences, Send Fax, Receive Fax
// and Speed Dial, and downloads the settings into the device after OK. Its combo boxes are filled
// from the country settings file beside the library (KB2.INI, kb.INI, kd.INI).
//
// The ids below are those of the library's dialogs and strings, for callers that drive the
// sheet by control id (tests, the display front end's user).
#pragma once

#include <cstdint>

namespace devsetup {

// Dialogs.
inline constexpr int kPrefsDialog = 1000, kSendFaxDialog = 1001, kRecvFaxDialog = 1002, kSpeedDialDialog = 1020;
inline constexpr int kAdvSendDialog = 1003, kAdvSendPbxDialog = 1005;  // countries 0 and 1 / all others
inline constexpr int kAdvRecvDialog = 1004, kAdvRecvUsaDialog = 1029;
inline constexpr int kChangePasswordDialog = 139, kEnterPasswordDialog = 1034, kGroupDialDialog = 117;

// Preferences.
inline constexpr int kDateFormat = 2002, kDisplayLanguage = 2003, kDisplayLanguageLabel = 2001;
inline constexpr int kRingVolume = 2014, kKeypadVolume = 2012, kAlarmVolume = 2013, kSpeakerVolume = 2015;
inline constexpr int kPaperSize = 2005, kPaperType = 3197, kExtension = 3199, kBottomMargin = 2007, kContrast = 3043;
inline constexpr int kQuietPrint = 2020, kActivityReport = 2018;

// Send Fax and Advanced Send.
inline constexpr int kFaxNumber = 3017, kUnitName = 3016, kLineType = 3019, kPulse10 = 3021, kPulse20 = 3022;
inline constexpr int kRetries = 1195, kInterval = 3040, kIntervalLabel = 3039, kIntervalUnit = 3041;
inline constexpr int kSendReport = 3029, kIncludeImage = 3031, kSendAdvanced = 3034;
inline constexpr int kSendSpeed = 3037, kPause = 3127, kSendEcm = 3047, kAutoStart = 3048, kOffHookAlarm = 3049,
                     kColourDirect = 3050, kHeadingPos = 3045, kHeadingMark = 3051, kHeadingMarkLabel = 3052;
inline constexpr int kPstn = 3115, kPbx = 3116, kPbxType = 3062, kPbxTypeLabel = 3061, kPrefix = 3136,
                     kPrefixLabel = 3135;
inline constexpr int kLock = 3118, kUnlock = 3119, kChangePassword = 3065;

// Receive Fax and Advanced Receive.
inline constexpr int kRecvMode = 3010, kSilentReceive = 3011, kRings = 3064, kRingsLabel = 3063;
inline constexpr int kPcOff = 3020, kPcOn = 3021, kOutOfPaper = 3022, kReduce = 3004, kRecvReport = 3046,
                     kRecvAdvanced = 3035;
inline constexpr int kRecvSpeed = 3060, kRecvEcm = 3062, kTonerSaver = 3137, kListenTime = 3131, kFtRingTime = 3069,
                     kRingTone = 3129, kFtReceive = 3191, kFtDisconnect = 3192, kManual = 3082, kAutomatic = 3083,
                     kAutoRingTime = 3118, kAutoRingTimeLabel = 3071, kAutoRingTimeUnit = 3142, kRemote = 3114,
                     kIdNumber = 3084, kIdNumberLabel = 3085, kDrpd = 3072;

// Speed Dial and Group Dial.
inline constexpr int kContainers = 3185, kRecipients = 3175, kSpeedDials = 3174, kAdd = 3180, kRemove = 3181,
                     kGroupDial = 3169, kPrintList = 3170;
inline constexpr int kGroupName = 1006, kMembers = 3175;

// Phone passwords.
inline constexpr int kOldPassword = 1007, kNewPassword = 1005, kConfirmPassword = 1006, kOldLabel = 3159,
                     kNewLabel = 3157, kConfirmLabel = 3158;
inline constexpr int kPassword = 1007;

// Strings: the sheet title's start and the message captions.
inline constexpr int kTitleString = 1, kErrorCaption = 2, kWarningCaption = 3;

}  // namespace devsetup

extern "C" {
// Shows the device setup sheet for the device (the name the device server knows it by) and the
// device key under Devices\; startPage 0 Preferences, 1 Send Fax, 2 Receive Fax, 3 Speed Dial.
// 0 when the user cancelled, after OK and a successful download, or when the device's sheet
// was already open (it is brought forward); 87 for bad arguments, 2 without the country
// settings file, 5 while another transfer runs, else the failing step's code.
uint32_t SvDevCfgDlg(const char* deviceName, const char* deviceKey, int32_t startPage);
}
