// The scheduler's resources: its strings and the colour-refusal dialog.
#pragma once

namespace sched {

inline constexpr char kComponent[] = "sched";
inline constexpr int kSentNameString = 1;     // "Sent%05d.PGJ"
inline constexpr int kColourTextString = 11;  // the question, with the name and number
inline constexpr int kColourDialog = 104;
inline constexpr int kColourHeading = 1002;
inline constexpr int kColourText = 1001;

// Registers the table once per process.
void registerSchedResources();

}  // namespace sched
