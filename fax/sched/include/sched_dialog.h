// The scheduler's resources and its colour-refusal dialog (`sched_dialog`, a static library of
// its own that sched links, so that the display tests reach the dialog directly).
#pragma once

#include <string>

namespace sched {

inline constexpr char kComponent[] = "sched";
inline constexpr int kSentNameString = 1;     // "Sent%05d.PGJ"
inline constexpr int kColourTextString = 11;  // the question, with the name and number
inline constexpr int kColourDialog = 104;
inline constexpr int kColourHeading = 1002;
inline constexpr int kColourText = 1001;
inline constexpr char kColourCaption[] = "Sorvana Fax Not Sent!";

// Registers the table once per process.
void registerSchedResources();
// Asks whether a colour fax the recipient refused is to be resent in black and white: true for
// "Resend in B/W".
bool askResendInBlackAndWhite(const std::string& name, const std::string& number);

}  // namespace sched
