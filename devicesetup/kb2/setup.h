// What the pieces of the device setup library share: the device family of this build, the
// current device record, the paths, the settings transfer flag and the message texts.
#pragma once

#include <cstdint>
#include <string>

#include "country.h"
#include "plat/window.h"

namespace devsetup {

// The families built from this source; each library names its own (family_*.cpp).
enum class Family : uint8_t { kKB2, kKB, kKD };
Family libraryFamily();
// The library's Windows name without extension ("KB2", "kb", "kd"): its resources' component
// and the file the country settings file sits beside.
const char* libraryName();

// The current device record and the paths, process-wide, overwritten by the next sheet.
struct Current {
  std::string deviceName;  // at most 63 characters
  std::string deviceKey;   // at most 7 characters
  int32_t country = 0;
  std::string section;
  std::string iniPath, helpPath;
  CountryFile file() const { return CountryFile(iniPath, section); }
};
Current& current();

// Message and string ids.
namespace msg {
inline constexpr int kInitFailed = 60001, kNoDevice = 60002, kUploadFailed = 60003, kDownloadFailed = 60004,
                     kReadFailed = 60005, kWriteFailed = 60006, kCloseFailed = 60007, kShutdownFailed = 60008,
                     kNoAddressLibrary = 60009, kNoAddressBook = 60010, kNoSpeedDialInstance = 60011,
                     kDeviceBusy = 60012, kMemoryWarning = 61001, kOutOfMemory = 61475, kInvalidFilename = 61696,
                     kInternalError = 61704;
}
namespace str {
inline constexpr int kTitle = 1, kErrorCaption = 2, kWarningCaption = 3, kAdvSendCaption = 101, kAdvRecvCaption = 102,
                     kChangePasswordCaption = 103, kGroupDialCaption = 104, kEnterPasswordCaption = 105;
inline constexpr int kColumnNo = 1001, kColumnName = 1002, kColumnNumber = 1003, kColumnRecipName = 1004,
                     kColumnRecipNumber = 1005, kBusiness = 1006, kHome = 1007, kGroup = 1008;
inline constexpr int kPrintHeadSlot = 3001, kPrintHeadNumber = 3002, kPrintHeadName = 3003, kPrintTitle = 2003;
}  // namespace str

// A string of this library's table; empty when it has none.
std::string text(int id);
// The resources of this library, registered once.
void registerResources();

// The subsystem's message routine for boxes no page owns: an open box with the caption is
// brought forward instead of a second one.
void showSetupMessage(int textId, int captionId);
// A warning box owned by the sheet or a page; the button pressed.
int showOwnedMessage(plat::HWND owner, int textId, int captionId, uint32_t buttons = 0);

// The settings transfer flag: machine-wide per library file, test and set in one step.
bool takeTransferFlag();
void releaseTransferFlag();

// The download's answer for a device that is busy.
inline constexpr uint32_t kBusyCode = 148;

}  // namespace devsetup
