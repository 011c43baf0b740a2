// Accounts of the machine (who a process runs as) and access lists checked against them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/win32.h"

namespace plat {

// Well-known accounts. Any other account name is an ordinary interactive user.
inline constexpr char kAccountSystem[] = "SYSTEM";                // the service account
inline constexpr char kAccountAdministrator[] = "Administrator";  // the machine's owner

// Group trustees an access list may name besides single accounts.
inline constexpr char kTrusteeSystem[] = "SYSTEM";
inline constexpr char kTrusteeAdministrators[] = "Administrators";
inline constexpr char kTrusteeUsers[] = "Users";
inline constexpr char kTrusteeAuthenticatedUsers[] = "Authenticated Users";
inline constexpr char kTrusteeEveryone[] = "Everyone";
inline constexpr char kTrusteeInteractive[] = "INTERACTIVE";  // every account that logs on: all but SYSTEM
inline constexpr char kTrusteeLocal[] = "LOCAL";              // every account of a logon at this machine: all of them

// The environment variable that names the account of a process; children inherit it.
inline constexpr char kAccountVariable[] = "SORVANA_USER";

enum class AccountKind { System, Administrator, User };

// The account this process runs as: $SORVANA_USER, else the machine's console user (an
// ordinary account, plat::Machine::consoleUser), never an administrator by default.
std::string currentAccount();
// The account of another process of this host, read from the environment it was started with
// (a later setCurrentAccount in that process is not seen). nullopt when the process does not
// exist or its environment cannot be read.
std::optional<std::string> processAccount(pid_t pid);
// Makes this process (and the children it starts afterwards) run as `name`. Meant for tests
// and for the machine set-up. Returns false and changes nothing for an empty name or one with
// control characters.
bool setCurrentAccount(std::string_view name);

// "SYSTEM" and "Administrator" (case-insensitive) are the well-known accounts.
AccountKind accountKind(std::string_view account);
// True for the accounts that belong to the administrators (SYSTEM and Administrator).
bool isAdministrator(std::string_view account);
// Whether `trustee` names `account` itself or a group it belongs to, ignoring case: SYSTEM is
// in SYSTEM, Administrators, Authenticated Users, LOCAL and Everyone; Administrator in
// Administrators, Users, INTERACTIVE, Authenticated Users, LOCAL and Everyone; any other account
// in Users, INTERACTIVE, Authenticated Users, LOCAL and Everyone (no account of a machine logs on
// from elsewhere).
bool accountMatches(std::string_view account, std::string_view trustee);

// How the four generic rights translate into the rights of one kind of object.
struct GenericMapping {
  uint32_t read;
  uint32_t write;
  uint32_t execute;
  uint32_t all;
};
// The mapping of registry keys.
inline constexpr GenericMapping kKeyGenericMapping{access::kKeyRead, access::kKeyWrite, access::kKeyRead,
                                                   access::kKeyAllAccess};
// The mapping of mutexes.
inline constexpr GenericMapping kMutexGenericMapping{access::kReadControl | access::kMutexQueryState,
                                                     access::kReadControl, access::kReadControl | access::kSynchronize,
                                                     access::kMutexAllAccess};
// Replaces the generic bits of `mask` by the specific rights they stand for.
uint32_t mapGenericAccess(uint32_t mask, const GenericMapping& mapping);

struct AccessEntry {
  std::string trustee;  // an account name or one of the group trustees above
  uint32_t mask;        // the rights allowed; generic bits are mapped when checked
  bool operator==(const AccessEntry&) const = default;
};

// A list of allowed rights per trustee. Rights not allowed by any matching entry are denied,
// so an empty list denies everything.
class AccessList {
 public:
  AccessList() = default;
  AccessList(std::initializer_list<AccessEntry> entries);

  // Adds rights for a trustee (merged into its entry when it has one already).
  void allow(std::string_view trustee, uint32_t mask);
  const std::vector<AccessEntry>& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }

  // The union of the rights of every entry that matches the account, generic bits mapped.
  uint32_t grantedTo(std::string_view account, const GenericMapping& mapping) const;
  // True when every requested right is granted. The maximum-allowed bit asks for whatever is
  // granted and succeeds when that is not nothing.
  bool check(std::string_view account, uint32_t requested, const GenericMapping& mapping) const;

  // A stored form, one "trustee<TAB>hex mask" line per entry, and its reader. fromText gives
  // nullopt for a malformed text.
  std::string toText() const;
  static std::optional<AccessList> fromText(std::string_view text);

  bool operator==(const AccessList&) const = default;

 private:
  std::vector<AccessEntry> m_entries;
};

// What an object is made with (the platform's SECURITY_ATTRIBUTES): its access list (null: the
// object's default, as each kind of object says) and whether its handle is inheritable.
struct SecurityAttributes {
  const AccessList* accessList = nullptr;
  bool inheritHandle = false;
};

}  // namespace plat
