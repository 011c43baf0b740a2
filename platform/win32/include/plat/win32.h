// The numbers of the platform that the suite relies on (error numbers, wait results, registry
// value types, access bits), in our own words, and the per-thread last error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// Error numbers as the platform reports them from GetLastError and the registry calls.
namespace err {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidData = 13;
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kNoMoreFiles = 18;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kReadFault = 30;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kBadNetPath = 53;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kBufferOverflow = 111;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kNegativeSeek = 131;
inline constexpr uint32_t kNotLocked = 158;
inline constexpr uint32_t kBadPathname = 161;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kBadExeFormat = 193;
inline constexpr uint32_t kMoreData = 234;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kNotOwner = 288;
inline constexpr uint32_t kPartialCopy = 299;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoIncomplete = 996;
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kNoaccess = 998;
inline constexpr uint32_t kCantOpenAnonymous = 1347;
inline constexpr uint32_t kKeyDeleted = 1018;
inline constexpr uint32_t kServiceRequestTimeout = 1053;
inline constexpr uint32_t kServiceNoThread = 1054;
inline constexpr uint32_t kServiceDatabaseLocked = 1055;
inline constexpr uint32_t kServiceAlreadyRunning = 1056;
inline constexpr uint32_t kServiceDisabled = 1058;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kServiceNotActive = 1062;
inline constexpr uint32_t kFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kServiceSpecificError = 1066;
inline constexpr uint32_t kProcessAborted = 1067;
inline constexpr uint32_t kServiceExists = 1073;
inline constexpr uint32_t kNoAssociation = 1155;
inline constexpr uint32_t kDdeFail = 1156;
inline constexpr uint32_t kNotFound = 1168;
inline constexpr uint32_t kNoMatch = 1169;
inline constexpr uint32_t kFileCorrupt = 1392;
inline constexpr uint32_t kDeviceNotConnected = 1167;
inline constexpr uint32_t kInvalidWindowHandle = 1400;
inline constexpr uint32_t kClassAlreadyExists = 1410;
inline constexpr uint32_t kClassDoesNotExist = 1411;
inline constexpr uint32_t kClipboardNotOpen = 1418;
inline constexpr uint32_t kInvalidHookHandle = 1404;
inline constexpr uint32_t kNoSystemResources = 1450;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kCallNotImplemented = 120;
inline constexpr uint32_t kInvalidFlags = 1004;
inline constexpr uint32_t kRegistryIoFailed = 1016;
inline constexpr uint32_t kChildMustBeVolatile = 1021;
inline constexpr uint32_t kNoUnicodeTranslation = 1113;
inline constexpr uint32_t kSemTimeout = 121;
inline constexpr uint32_t kTooManyPosts = 298;
inline constexpr uint32_t kClassHasWindows = 1412;
inline constexpr uint32_t kControlIdNotFound = 1421;
inline constexpr uint32_t kInvalidThreadId = 1444;
inline constexpr uint32_t kInvalidServiceControl = 1052;
inline constexpr uint32_t kServiceMarkedForDelete = 1072;
inline constexpr uint32_t kInvalidServiceLock = 1071;
inline constexpr uint32_t kDuplicateServiceName = 1078;
inline constexpr uint32_t kShutdownInProgress = 1115;
inline constexpr uint32_t kInvalidServiceAccount = 1057;
inline constexpr uint32_t kInvalidLevel = 124;
inline constexpr uint32_t kDirectory = 267;
inline constexpr uint32_t kCannotMake = 82;
inline constexpr uint32_t kOpenFailed = 110;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInvalidAccess = 12;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kRpcServerUnavailable = 1722;
}  // namespace err

// Results of the wait functions.
namespace wait {
inline constexpr uint32_t kObject0 = 0x00000000;
inline constexpr uint32_t kAbandoned0 = 0x00000080;
inline constexpr uint32_t kTimeout = 258;
inline constexpr uint32_t kFailed = 0xFFFFFFFF;
inline constexpr uint32_t kMaximumObjects = 64;
}  // namespace wait

// Registry value types.
namespace reg {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kDwordBigEndian = 5;
inline constexpr uint32_t kLink = 6;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;
inline constexpr uint32_t kOptionNonVolatile = 0;
inline constexpr uint32_t kOptionVolatile = 1;
inline constexpr uint32_t kCreatedNewKey = 1;
inline constexpr uint32_t kOpenedExistingKey = 2;
}  // namespace reg

// Access rights.
namespace access {
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kReadControl = 0x00020000;
inline constexpr uint32_t kWriteDac = 0x00040000;
inline constexpr uint32_t kSynchronize = 0x00100000;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kMutexModifyState = 0x0001;
inline constexpr uint32_t kMutexQueryState = 0x0001;
inline constexpr uint32_t kMutexAllAccess = 0x001F0001;
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyNotify = 0x0010;
inline constexpr uint32_t kKeyCreateLink = 0x0020;
inline constexpr uint32_t kKeyRead = 0x00020019;
inline constexpr uint32_t kKeyWrite = 0x00020006;
inline constexpr uint32_t kKeyAllAccess = 0x000F003F;
inline constexpr uint32_t kMaximumAllowed = 0x02000000;
inline constexpr uint32_t kKeyExecute = 0x00020019;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kScManagerLock = 0x0008;
inline constexpr uint32_t kScManagerQueryLockStatus = 0x0010;
inline constexpr uint32_t kScManagerModifyBootConfig = 0x0020;
inline constexpr uint32_t kScManagerAllAccess = 0x000F003F;
inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServicePauseContinue = 0x0040;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr uint32_t kServiceAllAccess = 0x000F01FF;
}  // namespace access

// The calling thread's last error, as GetLastError and SetLastError keep it.
uint32_t lastError();
void setLastError(uint32_t error);

// The system's message text for an error number, as FormatMessage gives it from the system
// (one sentence and a line break, "\r\n"), in this layer's own words; nullopt for a number that
// has none here (FormatMessage fails then). Held for the errors that programs show their users:
// those of finding, opening and loading files, programs and libraries, and of bad arguments.
std::optional<std::string> systemMessageText(uint32_t error);

}  // namespace plat
