// The profile store in the registry (layout in profilestore.h).
#include "profilestore.h"

#include "plat/ascii.h"
#include "props.h"

namespace svab {
namespace {

using plat::HKEY;
using plat::RegKey;

constexpr plat::LSTATUS kOk = 0;

// Profile names go into the path unchecked, and because the path always starts at the root, the
// result fits calls made on HKEY_CURRENT_USER but not on an already opened root key.
std::string profilePath(const std::string& profile) { return std::string(kProfilesRoot) + "\\" + profile; }

// The names of a key's subkeys; E_FAIL for an enumeration that ends other than normally.
HRESULT subKeys(HKEY key, std::vector<std::string>& names) {
  // The index only advances, so the set of subkeys must not change during the loop. Callers that
  // delete keys therefore collect the names first and delete afterwards.
  names.clear();
  for (uint32_t i = 0;; ++i) {
    char name[kNameBufferSize];
    // The size goes in as the buffer's capacity with the terminator and comes back as the length
    // without it, so it is set anew for each subkey. 65 bytes leave room for 64 characters.
    uint32_t size = sizeof name;
    plat::LSTATUS s = plat::RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (s == plat::err::kNoMoreItems)
      return S_OK;
    if (s != kOk)
      return E_FAIL;
    names.emplace_back(name, size);
  }
}

}  // namespace

// Gives two lowercase digits per byte, high half first: a byte 0x3A becomes "3a", and 16 bytes
// become 32 characters. The empty result for a wrong size or a null pointer is what the writers
// test to refuse a row.
std::string uidKeyName(const SBinary& uid) {
  if (uid.cb != 16 || !uid.lpb)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (uint32_t i = 0; i < uid.cb; ++i) {
    name += kHex[uid.lpb[i] >> 4];
    name += kHex[uid.lpb[i] & 15];
  }
  return name;
}

// Collects the records in a local store and moves them to the caller's only after the last value
// was decoded, so a half-read key never shows up as a complete one.
HRESULT readKeyValues(HKEY key, PropertyStore& store) {
  PropertyStore read;
  for (uint32_t i = 0;; ++i) {
    char name[kNameBufferSize];
    uint32_t nameSize = sizeof name;
    uint32_t size = 0;
    // The first call passes no data buffer and only learns the size; the second one fetches name,
    // type and bytes. A value without data is refused, since a stored record cannot be empty.
    plat::LSTATUS s = plat::RegEnumValue(key, i, name, &nameSize, nullptr, nullptr, nullptr, &size);
    if (s == plat::err::kNoMoreItems)
      break;
    if (s != kOk || size == 0)
      return E_FAIL;
    std::vector<uint8_t> data(size);
    // The first call replaced the capacity with the name's length, so it has to be put back before
    // the buffer is used again.
    nameSize = sizeof name;
    uint32_t type = 0;
    s = plat::RegEnumValue(key, i, name, &nameSize, nullptr, &type, data.data(), &size);
    if (s != kOk)
      return E_FAIL;
    data.resize(size);
    SPropValue* value = nullptr;
    if (failed(decodeRecord(data, &value)))
      return E_FAIL;
    // The flags are 0 because what was just read equals what is stored; a later write with
    // changedOnly skips it.
    read.adopt(Buffer<SPropValue>(value), 0);
  }
  store = std::move(read);
  return S_OK;
}

// Writes one value per record and removes none: a value whose tag is no longer in the store stays
// in the key. The first failure ends the loop with the earlier records already written.
HRESULT writeKeyValues(HKEY key, PropertyStore& store, bool changedOnly) {
  for (size_t i = 0; i < store.size(); ++i) {
    auto& record = store.at(i);
    if (changedOnly && !(record.flags & kRecordChanged))
      continue;
    std::vector<uint8_t> bytes;
    if (HRESULT h = encodeRecord(*record.value, bytes); failed(h))
      return h;
    // The value name is the whole tag in decimal, type included: 0x3001001E is stored as
    // "805371934". The same identifier with another type therefore gets a second value.
    const std::string name = std::to_string(record.value->ulPropTag);
    if (plat::RegSetValueEx(key, name.c_str(), 0, plat::reg::kBinary, bytes.data(),
                            static_cast<uint32_t>(bytes.size())) != kOk)
      return E_FAIL;
    // Cleared only once the value is stored, so after a failure the records not yet written keep
    // their mark and a repeated changedOnly call picks them up.
    record.flags &= ~kRecordChanged;
  }
  return S_OK;
}

// Works depth first, because RegDeleteKey does not delete a key that still has subkeys. The key's
// own values stay. A failure stops at once and leaves the subkeys handled so far deleted.
HRESULT deleteSubKeys(HKEY key) {
  std::vector<std::string> names;
  if (HRESULT h = subKeys(key, names); failed(h))
    return h;
  for (const auto& name : names) {
    RegKey child;
    if (child.open(key, name, plat::access::kKeyAllAccess) != kOk)
      return E_FAIL;
    if (HRESULT h = deleteSubKeys(child.get()); failed(h))
      return h;
    // The handle is closed before the key is deleted, so that no deleted key is left open.
    child.close();
    if (plat::RegDeleteKey(key, name.c_str()) != kOk)
      return E_FAIL;
  }
  return S_OK;
}

namespace {

// Opens or creates the key and leaves it without subkeys. Values of an existing key are kept,
// which is how a profile's own settings survive writeProfile.
HRESULT createFresh(HKEY parent, const std::string& path, RegKey& key) {
  HKEY made = nullptr;
  uint32_t disposition = 0;
  if (plat::RegCreateKeyEx(parent, path.c_str(), 0, nullptr, plat::reg::kOptionNonVolatile, plat::access::kKeyAllAccess,
                           nullptr, &made, &disposition) != kOk)
    return E_FAIL;
  // Ownership passes to the caller's RegKey before the subkeys are deleted, so the handle is
  // closed even when that fails.
  key = RegKey(made);
  if (disposition == plat::reg::kOpenedExistingKey)
    return deleteSubKeys(made);
  return S_OK;
}

}  // namespace

// Creates the service key if needed and writes every record of the row, changed or not. Without a
// usable PR_SERVICE_UID there is no key name, and nothing is touched.
HRESULT writeServiceRow(const std::string& profile, PropertyStore& row) {
  const SPropValue* uid = row.value(PR_SERVICE_UID);
  const std::string name = uid && propType(uid->ulPropTag) == PT_BINARY ? uidKeyName(uid->Value.bin) : "";
  if (name.empty())
    return MAPI_E_MISSING_REQUIRED_COLUMN;
  RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, profilePath(profile) + "\\" + name) != kOk)
    return E_FAIL;
  return writeKeyValues(key.get(), row, false);
}

// Clears the old service keys first and then writes row by row. A failure, including a row without
// a UID, can thus leave the profile with only some services; ProfileUndo exists to put such a
// state back.
HRESULT writeProfile(const std::string& profile, TableObject& table) {
  RegKey key;
  if (HRESULT h = createFresh(plat::HKEY_CURRENT_USER, profilePath(profile), key); failed(h))
    return h;
  for (size_t i = 0; i < table.rowCount(); ++i) {
    PropertyStore& row = table.row(i);
    const SPropValue* uid = row.value(PR_SERVICE_UID);
    const std::string name = uid && propType(uid->ulPropTag) == PT_BINARY ? uidKeyName(uid->Value.bin) : "";
    if (name.empty())
      return MAPI_E_MISSING_REQUIRED_COLUMN;
    RegKey service;
    if (HRESULT h = createFresh(key.get(), name, service); failed(h))
      return h;
    // All records are marked first and writeKeyValues unmarks each as it is stored, so after a
    // failure the marks show what is still missing from the registry.
    row.markAll(kRecordChanged, true);
    if (HRESULT h = writeKeyValues(service.get(), row, false); failed(h))
      return h;
  }
  return S_OK;
}

HRESULT readProfileServices(const std::string& profile, TableObject& table) {
  RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, profilePath(profile)) != kOk)
    return E_FAIL;
  std::vector<std::string> names;
  if (HRESULT h = subKeys(key.get(), names); failed(h))
    return E_FAIL;
  // The rows are gathered here and added only when all services were read, so a failure leaves the
  // table as it was.
  std::vector<PropertyStore> rows;
  for (const auto& name : names) {
    RegKey service;
    if (service.open(key.get(), name) != kOk)
      return E_FAIL;
    PropertyStore row;
    if (failed(readKeyValues(service.get(), row)))
      return E_FAIL;
    rows.push_back(std::move(row));
  }
  for (auto& row : rows)
    table.addRow(SIZE_MAX, std::move(row));
  return S_OK;
}

// Copies the values as raw bytes with their registry type, without decoding them. Damaged records,
// empty values and types other than REG_BINARY can therefore be put back too.
HRESULT ProfileUndo::captureKey(HKEY key, Key& image) {
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t nameSize = sizeof name;
    uint32_t size = 0;
    plat::LSTATUS s = plat::RegEnumValue(key, i, name, &nameSize, nullptr, nullptr, nullptr, &size);
    if (s == plat::err::kNoMoreItems)
      break;
    if (s != kOk)
      return E_FAIL;
    Value v{std::string(name, nameSize), 0, std::vector<uint8_t>(size)};
    nameSize = sizeof name;
    if (plat::RegEnumValue(key, i, name, &nameSize, nullptr, &v.type, v.data.data(), &size) != kOk)
      return E_FAIL;
    v.data.resize(size);
    image.values.push_back(std::move(v));
  }
  std::vector<std::string> names;
  if (HRESULT h = subKeys(key, names); failed(h))
    return h;
  for (const auto& name : names) {
    RegKey child;
    if (child.open(key, name) != kOk)
      return E_FAIL;
    Key sub{name, {}, {}};
    if (HRESULT h = captureKey(child.get(), sub); failed(h))
      return h;
    image.children.push_back(std::move(sub));
  }
  return S_OK;
}

// Writes the key, its values and then its children, each below the handle just created. It only
// adds and overwrites, so restore() deletes the present key first.
HRESULT ProfileUndo::writeKey(HKEY parent, const Key& image) {
  RegKey key;
  if (key.create(parent, image.name) != kOk)
    return E_FAIL;
  for (const auto& v : image.values)
    if (plat::RegSetValueEx(key.get(), v.name.c_str(), 0, v.type, v.data.empty() ? nullptr : v.data.data(),
                            static_cast<uint32_t>(v.data.size())) != kOk)
      return E_FAIL;
  for (const auto& child : image.children)
    if (HRESULT h = writeKey(key.get(), child); failed(h))
      return h;
  return S_OK;
}

// Must succeed before the operation changes anything: after a failure the profiles from the
// failing one on are not recorded. A profile that does not exist is recorded without an image,
// which tells restore() to delete it.
HRESULT ProfileUndo::capture(const std::vector<std::string>& profiles) {
  m_profiles.clear();
  m_default.reset();
  m_rootExisted = false;
  RegKey root;
  if (root.open(plat::HKEY_CURRENT_USER, kProfilesRoot) != kOk) {
    for (const auto& p : profiles)
      m_profiles.push_back(Profile{p, std::nullopt});
    return S_OK;
  }
  m_rootExisted = true;
  m_default = root.readString(kDefaultProfileValue);
  std::vector<std::string> names;
  (void)subKeys(root.get(), names);  // a name the enumeration cannot give is matched below by opening
  for (const auto& p : profiles) {
    Profile profile{p, std::nullopt};
    RegKey key;
    if (key.open(root.get(), p) == kOk) {
      // Registry names ignore case, so asking for "work" also opens "Work". The image takes the
      // enumerated spelling, and restore() recreates the key as "Work".
      std::string actual = p;
      for (const auto& n : names)
        if (plat::equalNoCase(n, p))
          actual = n;
      Key image{actual, {}, {}};
      if (HRESULT h = captureKey(key.get(), image); failed(h))
        return h;
      profile.key = std::move(image);
    }
    m_profiles.push_back(std::move(profile));
  }
  return S_OK;
}

// Carries on after a failed step to put back as much as possible and reports E_FAIL at the end.
// Only a root that cannot be opened or created ends it early.
HRESULT ProfileUndo::restore() const {
  HRESULT result = S_OK;
  RegKey root;
  if (root.create(plat::HKEY_CURRENT_USER, kProfilesRoot) != kOk)
    return E_FAIL;
  for (const auto& p : m_profiles) {
    RegKey key;
    // The present key is deleted even when an image exists; otherwise values and services added by
    // the failed operation would survive beside the restored ones.
    if (key.open(root.get(), p.name, plat::access::kKeyAllAccess) == kOk) {
      if (failed(deleteSubKeys(key.get())))
        result = E_FAIL;
      key.close();
      if (plat::RegDeleteKey(root.get(), p.name.c_str()) != kOk)
        result = E_FAIL;
    }
    if (p.key && failed(writeKey(root.get(), *p.key)))
      result = E_FAIL;
  }
  const auto now = root.readString(kDefaultProfileValue);
  // Without a captured default the value is deleted rather than written empty, so "none" and an
  // empty name stay distinct.
  if (now != m_default) {
    plat::LSTATUS s =
        m_default ? root.writeString(kDefaultProfileValue, *m_default) : root.deleteValue(kDefaultProfileValue);
    if (s != kOk)
      result = E_FAIL;
  }
  if (!m_rootExisted) {
    // There was no profile at all: the root made on the way goes again.
    if (failed(deleteSubKeys(root.get())))
      result = E_FAIL;
    root.close();
    if (plat::RegDeleteKey(plat::HKEY_CURRENT_USER, kProfilesRoot) != kOk)
      result = E_FAIL;
  }
  return result;
}

}  // namespace svab
