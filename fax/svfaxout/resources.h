// The library's resources: its strings, dialogs and control ids by number.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/gdi.h"

namespace svfaxout {

inline constexpr char kComponent[] = "svfaxout";
inline constexpr int kStringSendFax = 40001;
inline constexpr int kStringSendNow = 40002;
inline constexpr int kStringSendLater = 40003;
inline constexpr int kStringHold = 40004;
inline constexpr int kStringCancel = 40005;
inline constexpr int kStringHelp = 40006;
inline constexpr int kStringCaption = 40011;
inline constexpr int kStringProcessing = 40012;
inline constexpr int kStringEarlier = 40013;
inline constexpr int kStringNoMemory = 41003;
inline constexpr int kStringProcessingError = 41009;
inline constexpr int kStringDeliveryError = 41010;
inline constexpr int kStringCoverError = 41011;
inline constexpr int kStringCoverDiskSpace = 41015;
inline constexpr int kStringMemoTooLong = 42002;
inline constexpr int kStringRecipientLimit = 42005;
inline constexpr int kStringNoMail = 41100;

// Dialogs.
inline constexpr int kDialogWait = 130;
inline constexpr int kDialogCover = 301;
inline constexpr int kDialogRecipient = 302;
inline constexpr int kDialogSendLater = 303;

// The sheet's own buttons.
inline constexpr int kIdSendNow = 901;
inline constexpr int kIdSendLater = 902;
inline constexpr int kIdHold = 903;
inline constexpr int kIdHelp = 9;

// The recipient page.
inline constexpr int kIdList = 1017;
inline constexpr int kIdName = 1023;
inline constexpr int kIdCompany = 1024;
inline constexpr int kIdFax = 1025;
inline constexpr int kIdAsFax = 1026;
inline constexpr int kIdAsEmail = 1027;
inline constexpr int kIdAdd = 1028;
inline constexpr int kIdAddToBook = 1029;
inline constexpr int kIdSubAddress = 1030;
inline constexpr int kIdShowBook = 1031;
inline constexpr int kIdRemove = 1032;
inline constexpr int kIdEmail = 1033;

// The cover-sheet page.
inline constexpr int kIdThumbnail = 1001;
inline constexpr int kIdNoCover = 1002;
inline constexpr int kIdTemplates = 1003;
inline constexpr int kIdUseCover = 1004;
inline constexpr int kIdPreview = 1005;
inline constexpr int kIdSenderName = 1006;
inline constexpr int kIdSenderCompany = 1007;
inline constexpr int kIdSenderFax = 1008;
inline constexpr int kIdSenderPhone = 1009;
inline constexpr int kIdMemo = 1022;
inline constexpr int kIdMemoLabel = 1043;

// The recipient list's menu (1) and pictures: the e-mail and fax marks (103, 104) and the
// recipient (101), which each row shows side by side.
inline constexpr int kMenuSendAs = 1;
inline constexpr int kIdMenuFax = 11;
inline constexpr int kIdMenuEmail = 12;
inline constexpr int kBitmapRecipient = 101;
inline constexpr int kBitmapEmail = 103;
inline constexpr int kBitmapFax = 104;

// The Send Later dialog and the wait window.
inline constexpr int kIdDate = 1020;
inline constexpr int kIdTime = 1021;
inline constexpr int kIdWaitText = 1000;
inline constexpr int kIdWaitPicture = 1001;
// The wait window's turn: five pictures of 32 by 32 pixels, one after the other.
inline constexpr int kBitmapWaitFirst = 106;
inline constexpr int kWaitFrames = 5;

// The text of a string of the library (its resources registered on first use).
std::string loadText(int id);
// The recipient list's image list: a fax recipient's row picture (its mark at 2 pixels and the
// recipient at 22 from the left edge), then an e-mail recipient's.
std::vector<std::shared_ptr<const plat::gdi::Bitmap>> recipientRowPictures();
// Registers the library's resources with the window model (once).
void registerResources();

}  // namespace svfaxout
