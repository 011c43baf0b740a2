// The registry of the machine: hives in SQLite files, Win32-shaped calls and a small RAII key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/security.h"
#include "plat/win32.h"

namespace plat {

struct RegistryKeyHandle;
// A key handle: one of the predefined roots below or a handle returned by the open and create
// calls. Handles are process-wide and stay valid until RegCloseKey.
using HKEY = RegistryKeyHandle*;
// An error number of plat::err (unsigned, so that results compare with those numbers directly).
using LSTATUS = uint32_t;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

// RegCreateKeyEx takes plat::SecurityAttributes (plat/security.h): the access list of a key it
// creates (null: inherit the parent's list); keys have no handle inheritance.

// Every call returns an error number of plat::err (0 for success); none sets the last error.
// Hives: HKEY_LOCAL_MACHINE is the machine's hive; HKEY_CURRENT_USER the hive of the calling
// process's account (plat::currentAccount()); HKEY_CLASSES_ROOT is HKLM\Software\Classes.
// HKEY_USERS holds ".DEFAULT", the default user's hive (always there, neither loaded nor
// unloaded; administrators write it, every account reads it), and the hives loaded by
// RegLoadKey, one subkey per load name: RegOpenKeyEx and RegCreateKeyEx reach into them by
// "name\\path", RegEnumKeyEx lists ".DEFAULT" and then the loaded names; no key is made
// directly below it, and every other call on HKEY_USERS itself gives ERROR_NOT_SUPPORTED. The
// loaded hives are the calling process's own and stay loaded until RegUnLoadKey or its end.
// Names are case-insensitive (ASCII letters) and keep the case they were created with; a
// path's parts are separated by backslashes; a key name holds at most 255 characters and a
// value name at most 16383.
// Access: opening or creating a key checks the requested rights (generic rights mapped by
// kKeyGenericMapping, MAXIMUM_ALLOWED granting what the list allows) against the key's access
// list for the account of the process, failing with ERROR_ACCESS_DENIED; each call then needs
// its right on the handle (query/enumerate/set/create-subkey/delete). A new key takes the
// access list of its parent. On a machine of the Windows 9x family keys carry no security:
// nothing is checked.

// Opens subKey (null or empty: the key itself, as a new handle) below key. ERROR_FILE_NOT_FOUND
// when a part of the path is missing; ERROR_BAD_PATHNAME for an empty part or a leading
// backslash; ERROR_INVALID_PARAMETER for a null result pointer.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, uint32_t options, uint32_t samDesired, HKEY* result);

// Opens or creates subKey and any missing keys on its path. options: reg::kOptionVolatile makes
// the new keys volatile (gone when the machine restarts); a non-volatile key cannot be made
// below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE). A new key needs KEY_CREATE_SUB_KEY on
// its parent, and the rights asked for are checked against the list it takes (its parent's, or
// security->accessList), as for an existing key; when they are refused nothing is made.
// *disposition, when given, becomes reg::kCreatedNewKey or reg::kOpenedExistingKey.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, uint32_t reserved, const char* keyClass, uint32_t options,
                       uint32_t samDesired, const SecurityAttributes* security, HKEY* result, uint32_t* disposition);

// Reads a value (null or empty name: the default value). type and data may be null. With data
// null and cbData given, *cbData becomes the size. A buffer too small gives ERROR_MORE_DATA
// with *cbData the size needed and the buffer untouched. Data come back exactly as stored: no
// type check and no terminator added. data without cbData: ERROR_INVALID_PARAMETER.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                        uint32_t* cbData);

// Stores cbData bytes of data under the value name (null or empty: the default value) with the
// given type, as given (a string's terminator is what the caller counts in cbData). A changed
// value keeps its place in the enumeration order; a new one goes last. Null data with a
// non-zero size: ERROR_NOACCESS.
LSTATUS RegSetValueEx(HKEY key, const char* valueName, uint32_t reserved, uint32_t type, const uint8_t* data,
                      uint32_t cbData);

// Subkey number index in case-insensitive name order. *cchName is the buffer size in characters
// with the terminator and becomes the name's length without it; a short buffer gives
// ERROR_MORE_DATA with *cchName the length needed without the terminator. Past the end:
// ERROR_NO_MORE_ITEMS. keyClass/cchClass as for the name; lastWriteTime (100 ns units since
// 1601) may be null.
LSTATUS RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* cchName, uint32_t* reserved, char* keyClass,
                     uint32_t* cchClass, uint64_t* lastWriteTime);

// Value number index in creation order; name as for RegEnumKeyEx, data as for RegQueryValueEx
// (ERROR_MORE_DATA with the sizes needed when either buffer is short).
LSTATUS RegEnumValue(HKEY key, uint32_t index, char* valueName, uint32_t* cchValueName, uint32_t* reserved,
                     uint32_t* type, uint8_t* data, uint32_t* cbData);

// Deletes subKey (null or empty: the key itself) with its values. A key that has subkeys, or a
// root, is not deleted: ERROR_ACCESS_DENIED. Needs DELETE on the key. Handles still open on a
// deleted key give ERROR_KEY_DELETED.
LSTATUS RegDeleteKey(HKEY key, const char* subKey);
LSTATUS RegDeleteValue(HKEY key, const char* valueName);

// Counts and longest sizes: names in characters without terminator, data in bytes. Any pointer
// may be null. cbSecurityDescriptor is the size of the key's stored access list.
LSTATUS RegQueryInfoKey(HKEY key, char* keyClass, uint32_t* cchClass, uint32_t* reserved, uint32_t* subKeys,
                        uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values, uint32_t* maxValueNameLen,
                        uint32_t* maxValueLen, uint32_t* cbSecurityDescriptor, uint64_t* lastWriteTime);

// Closes a handle; closing a predefined root is a harmless success.
LSTATUS RegCloseKey(HKEY key);

// The key's access list. Setting needs WRITE_DAC on the handle and reading READ_CONTROL. On a
// machine of the Windows 9x family both give ERROR_CALL_NOT_IMPLEMENTED. Setting does not
// change existing subkeys; keys created later below inherit the new list.
LSTATUS RegSetKeyAccessList(HKEY key, const AccessList& list);
LSTATUS RegGetKeyAccessList(HKEY key, AccessList* list);

// ERROR_PRIVILEGE_NOT_HELD: the account may not load or unload hives.
inline constexpr uint32_t kRegPrivilegeNotHeld = 1314;

// Loads the hive file (a Windows path of the machine, or a host path) as HKEY_USERS\subKey. Only
// the administrators (SYSTEM and Administrator) may load on a machine with security
// (ERROR_PRIVILEGE_NOT_HELD otherwise). key other than HKEY_USERS, or a name that is empty or
// holds a backslash: ERROR_INVALID_PARAMETER; a missing file: ERROR_FILE_NOT_FOUND; a name
// already loaded: ERROR_ALREADY_EXISTS; a file that is not a hive: ERROR_REGISTRY_IO_FAILED.
LSTATUS RegLoadKey(HKEY key, const char* subKey, const char* file);
// Unloads HKEY_USERS\subKey; handles still open into it give ERROR_INVALID_HANDLE from then on.
// Same privilege rule as RegLoadKey; a name not loaded: ERROR_FILE_NOT_FOUND.
LSTATUS RegUnLoadKey(HKEY key, const char* subKey);

// For tests and the machine set-up: a restart of the machine, which drops every volatile key.
void registrySimulateRestart();

// An owned key handle for our own code.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : m_key(key) {}
  RegKey(RegKey&& other) noexcept : m_key(other.release()) {}
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { close(); }

  // Opens or creates path below parent; the key held before is closed first. Error numbers as
  // the calls above.
  LSTATUS open(HKEY parent, std::string_view path, uint32_t access = access::kKeyRead);
  LSTATUS create(HKEY parent, std::string_view path, uint32_t access = access::kKeyAllAccess,
                 uint32_t options = reg::kOptionNonVolatile);
  void close();

  HKEY get() const { return m_key; }
  HKEY release();
  explicit operator bool() const { return m_key != nullptr; }

  // Typed reads: nullopt when the value is missing, unreadable or of another type (REG_SZ and
  // REG_EXPAND_SZ both read as strings, without their terminator).
  std::optional<std::string> readString(std::string_view name) const;
  std::optional<uint32_t> readDword(std::string_view name) const;
  std::optional<std::vector<uint8_t>> readBinary(std::string_view name) const;
  std::optional<std::vector<std::string>> readMultiString(std::string_view name) const;

  // Typed writes; strings are stored with their terminator, multi-strings with the final empty one.
  LSTATUS writeString(std::string_view name, std::string_view text, uint32_t type = reg::kSz) const;
  LSTATUS writeDword(std::string_view name, uint32_t value) const;
  LSTATUS writeBinary(std::string_view name, const std::vector<uint8_t>& data) const;
  LSTATUS writeMultiString(std::string_view name, const std::vector<std::string>& texts) const;
  LSTATUS deleteValue(std::string_view name) const;

  // Subkey names in enumeration order (empty when they cannot be read).
  std::vector<std::string> subKeyNames() const;
  std::vector<std::string> valueNames() const;

 private:
  HKEY m_key = nullptr;
};

}  // namespace plat
