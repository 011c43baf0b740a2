// The ids of the test provider's entry editor and the tags it writes, shared with the tests.
#pragma once

#include <cstdint>

namespace testbook {
inline constexpr const char* kEditorCaption = "Test Entry Properties";
inline constexpr int kContact = 100;
inline constexpr int kGroup = 101;
inline constexpr int kName = 110;
inline constexpr int kBusinessFax = 111;
inline constexpr int kHomeFax = 112;
inline constexpr int kEmail = 113;
inline constexpr int kMembers = 114;
inline constexpr uint32_t kBusinessFaxTag = 0x3A24001E;
inline constexpr uint32_t kHomeFaxTag = 0x3A25001E;
inline constexpr uint32_t kEmailTag = 0x3003001E;
}  // namespace testbook
