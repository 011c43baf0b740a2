// The library's resources: its strings by number.
#pragma once

#include <string>

namespace svfaxout {

inline constexpr char kComponent[] = "svfaxout";
inline constexpr int kStringSendFax = 40001;
inline constexpr int kStringCaption = 40011;
inline constexpr int kStringProcessingError = 41009;
inline constexpr int kStringDeliveryError = 41010;
inline constexpr int kStringNoMail = 41100;

// The text of a string of the library.
std::string loadText(int id);

}  // namespace svfaxout
