// The fax notices of svfaxalert (`svfaxalert_notices`, the program's body as a static library, so
// that the tests and the display tests reach it): their resources and the one action per
// command line.
#pragma once

#include <string>

namespace svfaxalert {

inline constexpr char kComponent[] = "svfaxalert";
inline constexpr int kNotSentDialog = 103;
inline constexpr int kDeviceDialog = 104;
inline constexpr int kUploadDialog = 105;
inline constexpr int kText = 1001;
inline constexpr int kDontShow = 1000;
inline constexpr char kDeviceCaption[] = "Fax Job Failed";  // string 2

void registerResources();
// Acts on one command line ("/1:name number", "/2:+", "/2:-", "/3:text"); returns when the
// notice (if any) has ended.
void run(const std::string& commandLine);

}  // namespace svfaxalert
