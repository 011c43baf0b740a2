// svinfo: the suite's about box, with the product's version line and the list of the installed
// modules with their file version, image version and link date. The desktop manager loads the
// library by name ("svinfo.dll") and calls DoSvInfo.
//
// The modules listed and the column widths come from "svinfo.ini" beside the library (sections
// "Version", "Columns", "Application", "System" and "Driver"). One about box is open on the
// machine at a time: a second call, from any process, brings the open one to the front.
#pragma once

#include <cstdint>

// Ids of the about box (dialog 2000) and of its strings.
namespace svinfo {
inline constexpr int kDialogId = 2000;
inline constexpr int kVersionLine = 2002;  // static: the version line
inline constexpr int kFirstNotice = 2003;  // statics 2003 to 2005: the notices
inline constexpr int kModuleList = 2000;   // list view: module, version, image version, link date
inline constexpr int kCopyInfo = 2001;     // push button, hidden
inline constexpr int kCaptionString = 1;   // "About Sorvana"
inline constexpr int kVersionFormat = 2;   // the version line with four "%s"
inline constexpr int kFirstColumnString = 50;
}  // namespace svinfo

extern "C" {
// Shows the about box modally, or brings the open one to the front. 1 always.
int DoSvInfo();
}
