// The profile store in the current user's registry:
//
//   HKCU\Software\Tarvex\Sorvana4\Shared\UAB Profiles       root of all profiles
//     "DefaultProfile"                REG_SZ      name of the default profile
//     <profile name>                  key         at most 64 characters
//       <decimal tag>                 REG_BINARY  the address book's settings of the profile
//       <service UID, 32 hex digits>  key         one per message service
//         <decimal tag>               REG_BINARY  one stored property record per property
//
// Every REG_BINARY value holds one stored property record (store.h); when values are read the
// tag comes from the record, not from the name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "store.h"
#include "table.h"

namespace svab {

inline constexpr char kProfilesRoot[] = "Software\\Tarvex\\Sorvana4\\Shared\\UAB Profiles";
inline constexpr char kDefaultProfileValue[] = "DefaultProfile";
inline constexpr uint32_t kNameBufferSize = 65;

// The service key name of a 16-byte service UID; empty for a binary of another size.
std::string uidKeyName(const SBinary& uid);

// Every value of the key as a stored record into `store` (not marked changed); E_FAIL, with
// the store emptied, for any value that cannot be read or is damaged.
HRESULT readKeyValues(plat::HKEY key, PropertyStore& store);
// The store's records (only the changed ones with `changedOnly`) as values of the key.
HRESULT writeKeyValues(plat::HKEY key, PropertyStore& store, bool changedOnly);
// Deletes every subkey of the key, recursively.
HRESULT deleteSubKeys(plat::HKEY key);

// The table's rows become the profile's service keys (the profile key's own values stay).
HRESULT writeProfile(const std::string& profile, TableObject& table);
// One row per service key of the profile, in enumeration order, appended to the table.
HRESULT readProfileServices(const std::string& profile, TableObject& table);
// Writes one service row into its service key.
HRESULT writeServiceRow(const std::string& profile, PropertyStore& row);

// An image of some profile keys and of "DefaultProfile", taken before a profile operation and
// written back when the operation fails half-way, so that the registry is left as it was.
class ProfileUndo {
 public:
  HRESULT capture(const std::vector<std::string>& profiles);
  // Puts every captured key and the default back as they were; E_FAIL when that fails too.
  HRESULT restore() const;

 private:
  struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<Key> children;
  };
  struct Profile {
    std::string name;        // as asked for
    std::optional<Key> key;  // as it was, when it existed
  };
  static HRESULT captureKey(plat::HKEY key, Key& image);
  static HRESULT writeKey(plat::HKEY parent, const Key& image);

  std::vector<Profile> m_profiles;
  std::optional<std::string> m_default;
  bool m_rootExisted = false;
};

}  // namespace svab
