// Accounts of processes and the access-list check.
#include "plat/security.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/machine.h"

namespace plat {

namespace {

// Decides which account a process acts as and whether an access list gives that account the rights
// it asks for. The account name comes from an environment variable, with the machine's console
// user as fallback. In a check, accountMatches picks the entries that apply, grantedTo joins their
// rights, and check compares these with the request. Generic bits stay in the stored masks and are
// mapped on both sides at that moment. Names set or read from text may not contain control
// characters, among them the tab and line feed that separate fields in the stored form.
bool validName(std::string_view name) {
  if (name.empty())
    return false;
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and names in
  // UTF-8 would be refused.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  return true;
}

}  // namespace

std::string currentAccount() {
  const char* name = std::getenv(kAccountVariable);
  // An empty variable counts as unset.
  return name && *name ? std::string(name) : Machine::current().consoleUser();
}

std::optional<std::string> processAccount(pid_t pid) {
  if (pid <= 0)
    return std::nullopt;
  // While a process replaces its program image its environment reads as empty for a moment;
  // an empty environment says nothing about the account, so it is read again, and a process
  // that never shows one is unknown (callers refuse it) rather than taken for the machine's owner.
  std::string env;
  // Only an empty read is repeated, at most 50 times with a short sleep after each; a file that
  // cannot be opened or read ends the search at once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in)
      return std::nullopt;
    env.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
      return std::nullopt;
    if (!env.empty())
      break;
    Clock::instance().sleep(1);
  }
  if (env.empty())
    return std::nullopt;
  // The equals sign is part of the prefix, so a variable whose name merely starts the same way
  // does not match.
  const std::string prefix = std::string(kAccountVariable) + "=";
  size_t pos = 0;
  while (pos < env.size()) {
    size_t end = env.find('\0', pos);
    // Entries end with a zero byte; a last one without it runs to the end of the text.
    if (end == std::string::npos)
      end = env.size();
    std::string_view entry(env.data() + pos, end - pos);
    if (entry.substr(0, prefix.size()) == prefix) {
      std::string_view name = entry.substr(prefix.size());
      if (!name.empty())
        return std::string(name);
      // An empty value leads to the console user, the same answer currentAccount gives.
      break;
    }
    pos = end + 1;
  }
  return Machine::current().consoleUser();
}

bool setCurrentAccount(std::string_view name) {
  if (!validName(name))
    return false;
  // The copy supplies the terminating zero that a string_view does not promise.
  return setenv(kAccountVariable, std::string(name).c_str(), 1) == 0;
}

AccountKind accountKind(std::string_view account) {
  if (equalNoCase(account, kAccountSystem))
    return AccountKind::System;
  if (equalNoCase(account, kAccountAdministrator))
    return AccountKind::Administrator;
  return AccountKind::User;
}

bool isAdministrator(std::string_view account) { return accountKind(account) != AccountKind::User; }

bool accountMatches(std::string_view account, std::string_view trustee) {
  if (equalNoCase(account, trustee) || equalNoCase(trustee, kTrusteeEveryone) ||
      equalNoCase(trustee, kTrusteeAuthenticatedUsers) || equalNoCase(trustee, kTrusteeLocal))
    return true;
  switch (accountKind(account)) {
    case AccountKind::System:
      return equalNoCase(trustee, kTrusteeSystem) || equalNoCase(trustee, kTrusteeAdministrators);
    case AccountKind::Administrator:
      return equalNoCase(trustee, kTrusteeAdministrators) || equalNoCase(trustee, kTrusteeUsers) ||
             equalNoCase(trustee, kTrusteeInteractive);
    case AccountKind::User:
      return equalNoCase(trustee, kTrusteeUsers) || equalNoCase(trustee, kTrusteeInteractive);
  }
  return false;  // unreachable: every kind is handled above
}

uint32_t mapGenericAccess(uint32_t mask, const GenericMapping& mapping) {
  // Bits that are not generic pass through unchanged, including the maximum-allowed bit that check
  // looks for after mapping.
  uint32_t out = mask & ~(access::kGenericRead | access::kGenericWrite | access::kGenericExecute | access::kGenericAll);
  if (mask & access::kGenericRead)
    out |= mapping.read;
  if (mask & access::kGenericWrite)
    out |= mapping.write;
  if (mask & access::kGenericExecute)
    out |= mapping.execute;
  if (mask & access::kGenericAll)
    out |= mapping.all;
  return out;
}

AccessList::AccessList(std::initializer_list<AccessEntry> entries) {
  // Going through allow merges repeated trustees, so a list never starts with two entries for one
  // name.
  for (const auto& e : entries)
    allow(e.trustee, e.mask);
}

void AccessList::allow(std::string_view trustee, uint32_t mask) {
  for (auto& e : m_entries) {
    if (equalNoCase(e.trustee, trustee)) {
      // The entry keeps its place and the spelling it was first given.
      e.mask |= mask;
      return;
    }
  }
  m_entries.push_back({std::string(trustee), mask});
}

uint32_t AccessList::grantedTo(std::string_view account, const GenericMapping& mapping) const {
  uint32_t granted = 0;
  for (const auto& e : m_entries)
    if (accountMatches(account, e.trustee))
      granted |= mapGenericAccess(e.mask, mapping);
  // Maximum-allowed is a way of asking, not a right; left in, an entry holding only that bit would
  // look like a grant.
  return granted & ~access::kMaximumAllowed;
}

bool AccessList::check(std::string_view account, uint32_t requested, const GenericMapping& mapping) const {
  uint32_t granted = grantedTo(account, mapping);
  uint32_t wanted = mapGenericAccess(requested, mapping);
  if (wanted & access::kMaximumAllowed) {
    // With the bit removed, any other rights in the request must still be granted; if it stood
    // alone, having some right at all is enough.
    wanted &= ~access::kMaximumAllowed;
    if (granted == 0)
      return false;
  }
  // Finds wanted bits that are not granted: wanted 0110 with granted 0010 leaves 0100, so the
  // check fails.
  return (wanted & ~granted) == 0;
}

std::string AccessList::toText() const {
  std::string out;
  char hex[16];
  for (const auto& e : m_entries) {
    std::snprintf(hex, sizeof hex, "%08X", e.mask);
    out += e.trustee;
    out += '\t';
    out += hex;
    out += '\n';
  }
  return out;
}

// An empty text gives an empty list, which grants nothing, while one malformed line rejects the
// whole text.
std::optional<AccessList> AccessList::fromText(std::string_view text) {
  AccessList list;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos)
      return std::nullopt;  // every entry ends with a line feed
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !validName(line.substr(0, tab)))
      return std::nullopt;
    std::string_view hex = line.substr(tab + 1);
    // Eight digits of four bits fill the 32-bit mask exactly, so the shift below cannot push any
    // out.
    if (hex.empty() || hex.size() > 8)
      return std::nullopt;
    uint32_t mask = 0;
    for (char c : hex) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
      if (digit < 0)
        return std::nullopt;
      // For "1F" the mask goes from 0 to 1 and then to 1 * 16 + 15 = 31.
      mask = mask << 4 | static_cast<uint32_t>(digit);
    }
    // Lines that repeat a trustee are merged and not refused.
    list.allow(line.substr(0, tab), mask);
  }
  return list;
}

}  // namespace plat
