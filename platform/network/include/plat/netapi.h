// The network-management (NETAPI32.DLL) and network-provider (MPR.DLL) calls that the network
// directory makes, as our stand-ins export them: the logged-on user, connected network drives,
// user privileges and shares of the machine. Records are in-process structures; texts of the
// management calls are UTF-16 (char16_t), of the provider calls ANSI.
#pragma once

#include <cstdint>

#include "plat/window.h"

namespace plat::netapi {

inline constexpr uint32_t kNerrSuccess = 0;
inline constexpr uint32_t kNerrUserNotFound = 2221;
inline constexpr uint32_t kNerrGroupNotFound = 2220;
inline constexpr uint32_t kNerrDcNotFound = 2453;
inline constexpr uint32_t kNerrDuplicateShare = 2118;
inline constexpr uint32_t kNerrNetNameNotFound = 2310;
inline constexpr uint32_t kUserPrivAdmin = 2;
inline constexpr uint32_t kUserPrivUser = 1;

struct WkstaUserInfo1 {
  char16_t* userName;
  char16_t* logonDomain;
  char16_t* otherDomains;
  char16_t* logonServer;
};
struct UserInfo1 {
  char16_t* name;
  char16_t* password;
  uint32_t passwordAge;
  uint32_t privilege;
  char16_t* homeDir;
  char16_t* comment;
  uint32_t flags;
  char16_t* scriptPath;
};
struct ShareInfo2 {
  char16_t* netName;
  uint32_t type;
  char16_t* remark;
  uint32_t permissions;
  uint32_t maxUses;
  uint32_t currentUses;
  char16_t* path;
  char16_t* password;
};

using NetApiBufferFreeFn = uint32_t (*)(void* buffer);
using NetUserGetInfoFn = uint32_t (*)(const char16_t* server, const char16_t* user, uint32_t level, uint8_t** out);
using NetGetDcNameFn = uint32_t (*)(const char16_t* server, const char16_t* domain, uint8_t** out);
using NetUserEnumFn = uint32_t (*)(const char16_t* server, uint32_t level, uint32_t filter, uint8_t** out,
                                   uint32_t maxLength, uint32_t* read, uint32_t* total, uint32_t* resume);
using NetShareAddFn = uint32_t (*)(const char16_t* server, uint32_t level, const uint8_t* info, uint32_t* parmError);
using NetShareDelFn = uint32_t (*)(const char16_t* server, const char16_t* name, uint32_t reserved);
using NetWkstaUserGetInfoFn = uint32_t (*)(const char16_t* reserved, uint32_t level, uint8_t** out);
using NetServerEnumFn = uint32_t (*)(const char16_t* server, uint32_t level, uint8_t** out, uint32_t maxLength,
                                     uint32_t* read, uint32_t* total, uint32_t type, const char16_t* domain,
                                     uint32_t* resume);
using NetLocalGroupGetMembersFn = uint32_t (*)(const char16_t* server, const char16_t* group, uint32_t level,
                                               uint8_t** out, uint32_t maxLength, uint32_t* read, uint32_t* total,
                                               uintptr_t* resume);
using NetUserGetLocalGroupsFn = uint32_t (*)(const char16_t* server, const char16_t* user, uint32_t level,
                                             uint32_t flags, uint8_t** out, uint32_t maxLength, uint32_t* read,
                                             uint32_t* total);

}  // namespace plat::netapi

namespace plat::mpr {

inline constexpr uint32_t kResourceConnected = 1;
inline constexpr uint32_t kResourceTypeDisk = 1;
inline constexpr uint32_t kResourceUsageConnectable = 1;
inline constexpr uint32_t kResourceUsageContainer = 2;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kMoreData = 234;

struct NetResource {
  uint32_t scope;
  uint32_t type;
  uint32_t displayType;
  uint32_t usage;
  char* localName;
  char* remoteName;
  char* comment;
  char* provider;
};

using WNetOpenEnumFn = uint32_t (*)(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                                    void** handle);
// Fills the buffer with NetResource records followed by their texts.
using WNetEnumResourceFn = uint32_t (*)(void* handle, uint32_t* count, void* buffer, uint32_t* bufferSize);
using WNetCloseEnumFn = uint32_t (*)(void* handle);
using WNetGetUserFn = uint32_t (*)(const char* name, char* user, uint32_t* length);
using WNetConnectionDialogFn = uint32_t (*)(HWND owner, uint32_t type);

}  // namespace plat::mpr
