// The forwarding settings' dialogs and their controls.
#pragma once

namespace svforward {

// The name under which the dialogs and strings are registered and later looked up.
inline constexpr char kComponent[] = "svforward";
// Control ids are unique within one dialog only: 1003 is kFaxNumber in dialog 102 but kTemplate in
// 301, so use them with their own dialog.
inline constexpr int kMainDialog = 102, kCoverDialog = 301, kNoticeDialog = 1000;
// Dialog 102.
inline constexpr int kEnable = 1000, kDevice = 1008, kFaxNumber = 1003, kAddCover = 1005, kConfigure = 3,
                     kLimitPages = 1006, kPageLimit = 1007;
// Dialog 301.
inline constexpr int kTemplate = 1003, kSenderName = 1006, kSenderFax = 1008, kSenderPhone = 1023,
                     kSenderCompany = 1007, kRecipientName = 1009, kRecipientFax = 1020, kRecipientPhone = 1025,
                     kRecipientCompany = 1011, kNotes = 1022, kThumbnail = 1001;
// Dialog 1000.
inline constexpr int kDontShowAgain = 1010;

}  // namespace svforward
