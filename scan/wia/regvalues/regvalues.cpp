// The registry value list: items, comparisons, loads and saves of one key.
#include "regvalues.h"

#include <cstring>

namespace regvalues {

RegistryValue::RegistryValue(std::string_view name, const char* text, uint32_t type) : m_name(name) {
  (void)SetText(text, type);
}

RegistryValue::RegistryValue(std::string_view name, const uint8_t* bytes, int32_t length, uint32_t type)
    : m_name(name) {
  (void)SetData(bytes, length, type);
}

// The text's bytes with the terminator SetData adds after them.
uint32_t RegistryValue::SetText(const char* text, uint32_t type) {
  return SetData(reinterpret_cast<const uint8_t*>(text), text ? int32_t(std::strlen(text)) : 0, type);
}

// Replaces type, length and data together; the type is set even when `bytes` is null. `bytes` must
// not point into this value's own data, which is cleared before the copy.
uint32_t RegistryValue::SetData(const uint8_t* bytes, int32_t length, uint32_t type) {
  m_type = type;
  m_data.clear();
  m_hasData = false;
  m_length = 0;
  if (!bytes)
    return 0;
  m_length = length < 0 ? 0 : uint32_t(length);
  // The extra zero is not counted in the length: "abc" has length 3 and occupies four bytes. The
  // text comparisons rely on it to find the end.
  m_data.assign(m_length + 1, 0);
  std::memcpy(m_data.data(), bytes, m_length);
  m_hasData = true;
  return m_length;
}

bool RegistryValue::isEmpty() const {
  return m_type == kTypeText && m_hasData && std::strcmp(reinterpret_cast<const char*>(m_data.data()), kEmpty) == 0;
}

uint32_t RegistryValue::dword(uint32_t fallback) const {
  // The type is not checked: any value of four or more bytes gives its first four, except the text
  // "empty". Shorter data gives the fallback.
  if (isEmpty() || !m_hasData || m_length < 4)
    return fallback;
  uint32_t v = 0;
  std::memcpy(&v, m_data.data(), 4);
  return v;
}

namespace {

int32_t sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A missing text sorts before any present one, and two missing ones are equal.
int32_t compareTexts(const uint8_t* a, const uint8_t* b) {
  if (!a || !b)
    return a == b ? 0 : a ? 1 : -1;
  return sign(std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)));
}

int16_t load16(const uint8_t* p) {
  int16_t v = 0;
  if (p)
    std::memcpy(&v, p, 2);
  return v;
}

// Read as signed, so 0xFFFFFFFF counts as -1 and sorts below 0; a null pointer counts as 0.
int32_t load32(const uint8_t* p) {
  int32_t v = 0;
  if (p)
    std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// `raw` must fit this value's type: two bytes for kTypeNone, four for kTypeDword, a
// zero-terminated text for kTypeText. Binary values give 0 whatever they hold. The kTypeNone
// result is the difference itself, the others are -1, 0 or 1.
int32_t RegistryValue::CompareValue(bool descending, const void* raw) const {
  const auto* r = static_cast<const uint8_t*>(raw);
  int32_t result = 0;
  switch (m_type) {
    case kTypeNone:
      result = int32_t(load16(r)) - int32_t(load16(GetData()));
      break;
    case kTypeDword:
      result = sign(load32(r) < load32(GetData()) ? -1 : load32(r) > load32(GetData()) ? 1 : 0);
      break;
    case kTypeText:
      result = compareTexts(r, GetData());
      break;
    default:
      return 0;
  }
  return descending ? -result : result;
}

// For equal types the result is positive when this value is the greater, the opposite direction to
// CompareValue, where the raw value comes first.
int32_t RegistryValue::Compare(bool descending, const RegistryValue& other) const {
  if (m_type != other.m_type)
    return descending ? int32_t(m_type) - int32_t(other.m_type) : int32_t(other.m_type) - int32_t(m_type);
  int32_t result = 0;
  switch (m_type) {
    case kTypeNone:
      result = int32_t(load16(GetData())) - int32_t(load16(other.GetData()));
      break;
    case kTypeDword: {
      const int32_t a = load32(GetData()), b = load32(other.GetData());
      // Compared rather than subtracted, since the difference of two 32-bit values may overflow.
      result = a < b ? -1 : a > b ? 1 : 0;
      break;
    }
    case kTypeText:
      result = compareTexts(GetData(), other.GetData());
      break;
    default:
      // Binary values are ordered by length alone, so two of equal length compare as equal even
      // when their bytes differ.
      result = int32_t(m_length) - int32_t(other.m_length);
      break;
  }
  return descending ? -result : result;
}

RegistryValueList::RegistryValueList() { m_items.reserve(m_capacity); }

void RegistryValueList::append(std::unique_ptr<RegistryValue> item) {
  m_items.push_back(std::move(item));
  // m_capacity is a figure kept beside the vector and reserves nothing itself. It grows as soon as
  // the list is full, so the 64th item already raises it to 128.
  if (m_items.size() == m_capacity)
    m_capacity += 64;
}

// The first match wins. The pointer stays good while other items are added, because each item has
// its own allocation; it ends when the item is removed or the list is cleared or loaded.
RegistryValue* RegistryValueList::Find(std::string_view name) {
  for (auto& item : m_items)
    if (item->GetName() == name)
      return item.get();
  return nullptr;
}

RegistryValue* RegistryValueList::Get(std::string_view name) {
  if (RegistryValue* found = Find(name))
    return found;
  // A miss changes the list: the new "empty" item is counted, and a later save writes it to the
  // key like the others.
  append(std::make_unique<RegistryValue>(name, kEmpty, kTypeText));
  return m_items.back().get();
}

RegistryValue* RegistryValueList::At(size_t index) { return index < m_items.size() ? m_items[index].get() : nullptr; }

int32_t RegistryValueList::GetAt(size_t index, std::string* name, std::vector<uint8_t>* data, uint32_t* length,
                                 uint32_t* type) const {
  if (index >= m_items.size())
    return -1;
  const RegistryValue& v = *m_items[index];
  if (name)
    *name = v.GetName();
  // The copy leaves out the extra zero byte; a value without data empties the vector. Each of the
  // four outputs may be null when it is not wanted.
  if (data)
    data->assign(v.GetData(), v.GetData() ? v.GetData() + v.GetLength() : nullptr);
  if (length)
    *length = v.GetLength();
  if (type)
    *type = v.GetType();
  return 0;
}

int32_t RegistryValueList::SetData(std::string_view name, const uint8_t* bytes, int32_t length, uint32_t type) {
  // An existing item keeps its place and its address and takes the new data and type.
  if (RegistryValue* v = Find(name))
    (void)v->SetData(bytes, length, type);
  else
    append(std::make_unique<RegistryValue>(name, bytes, length, type));
  return 0;
}

int32_t RegistryValueList::SetText(std::string_view name, const char* text, uint32_t type) {
  if (RegistryValue* v = Find(name))
    (void)v->SetText(text, type);
  else
    append(std::make_unique<RegistryValue>(name, text, type));
  return 0;
}

// Null means either no such item or one without data; GetLengthOf tells them apart with -1 and 0.
// The pointer is valid until the value is set again or removed.
const uint8_t* RegistryValueList::GetDataOf(std::string_view name) {
  const RegistryValue* v = Find(name);
  return v ? v->GetData() : nullptr;
}

int32_t RegistryValueList::GetLengthOf(std::string_view name) {
  const RegistryValue* v = Find(name);
  return v ? int32_t(v->GetLength()) : -1;
}

std::unique_ptr<RegistryValue> RegistryValueList::RemoveAt(size_t index) {
  if (index >= m_items.size())
    return nullptr;
  // Moved out before the erase, which would otherwise destroy the item; the caller owns it from
  // here on.
  std::unique_ptr<RegistryValue> item = std::move(m_items[index]);
  m_items.erase(m_items.begin() + std::ptrdiff_t(index));
  return item;
}

int32_t RegistryValueList::Remove(std::string_view name) {
  for (size_t i = 0; i < m_items.size(); ++i) {
    // The item RemoveAt hands back is dropped at once, so this destroys it and any pointer to it
    // becomes invalid.
    if (m_items[i]->GetName() == name) {
      (void)RemoveAt(i);
      return int32_t(i);
    }
  }
  return -1;
}

void RegistryValueList::Clear() { m_items.clear(); }

namespace {

constexpr uint32_t kRead = plat::access::kKeyRead;
// Saving needs read access too, because it lists the old values in order to delete them.
constexpr uint32_t kWrite = plat::access::kKeyRead | plat::access::kKeyCreateSubKey | plat::access::kKeySetValue;

uint32_t typeOfRegistry(uint32_t regType) {
  switch (regType) {
    case plat::reg::kNone:
      return kTypeNone;
    case plat::reg::kSz:
      return kTypeText;
    case plat::reg::kDword:
    case plat::reg::kDwordBigEndian:
      return kTypeDword;
    // Registry types without a case of their own become binary, and registryOfType writes them
    // back as binary, so loading and saving does not keep their original type.
    default:
      return kTypeBinary;
  }
}

uint32_t registryOfType(uint32_t type) {
  switch (type) {
    case kTypeNone:
      return plat::reg::kNone;
    case kTypeDword:
      return plat::reg::kDword;
    case kTypeText:
      return plat::reg::kSz;
    default:
      return plat::reg::kBinary;
  }
}

// One code per level, with "Software" first; each table must be as long as the level list it is
// used with.
constexpr int32_t kLoad3Codes[] = {-6, -5, -4, -3};
constexpr int32_t kLoad5Codes[] = {-2, -3, -4, -5, -6, -7};
constexpr int32_t kSave3Codes[] = {-4, -3, -2, -1};

}  // namespace

int32_t RegistryValueList::load(std::span<const char* const> levels, std::span<const int32_t> codes, plat::HKEY root) {
  // Cleared before the first key is opened, so a failed load leaves an empty list, not the former
  // values.
  Clear();
  plat::RegKey key;
  for (size_t i = 0; i < levels.size(); ++i) {
    plat::RegKey next;
    // Each level is opened relative to the one before, so `key` must hold the parent until the
    // open is done and is replaced only afterwards.
    m_lastError = next.open(i == 0 ? root : key.get(), levels[i] ? levels[i] : "", kRead);
    if (m_lastError != 0)
      return codes[i];
    key = std::move(next);
  }
  // The loop ends on the first error, normally the one for no more values, and m_lastError keeps
  // it. After a load the return value, not lastRegistryError, tells whether it succeeded.
  for (uint32_t index = 0;; ++index) {
    char name[261] = {};
    // Set anew on each turn, because the call replaces it with the length of the name found.
    uint32_t nameLength = sizeof name;
    uint32_t type = 0, size = 0;
    m_lastError = plat::RegEnumValue(key.get(), index, name, &nameLength, nullptr, &type, nullptr, &size);
    if (m_lastError != 0)
      break;
    if (type > 8)
      continue;
    // The enumeration gives only the size; the data is fetched by a second call into a buffer of
    // that size. A value that cannot be read is skipped and the load goes on.
    std::vector<uint8_t> data(size);
    if (plat::RegQueryValueEx(key.get(), name, nullptr, &type, data.data(), &size) != 0)
      continue;
    (void)SetData(name, data.data(), int32_t(size), typeOfRegistry(type));
  }
  return 0;
}

int32_t RegistryValueList::save(std::span<const char* const> levels, std::span<const int32_t> codes, plat::HKEY root,
                                bool flush) {
  const bool user = root == plat::HKEY_CURRENT_USER;
  if (user) {
    // The levels between "Software" and the last are made first, where missing.
    std::string path = "Software";
    // Results are not checked here: a level that could not be made fails to open in the loop below
    // and returns its code there.
    for (size_t i = 1; i + 1 < levels.size(); ++i) {
      path += std::string("\\") + levels[i];
      plat::HKEY made = nullptr;
      if (plat::RegCreateKeyEx(root, path.c_str(), 0, "option", plat::reg::kOptionNonVolatile,
                               plat::access::kKeyAllAccess, nullptr, &made, nullptr) == 0)
        (void)plat::RegCloseKey(made);
    }
  }
  plat::RegKey key;
  std::string full;
  for (size_t i = 0; i < levels.size(); ++i) {
    const bool last = i + 1 == levels.size();
    if (i != 0)
      full += '\\';
    full += levels[i] ? levels[i] : "";
    plat::RegKey next;
    // Only the last level is asked for write access; the ones above are just passed through.
    m_lastError = next.open(i == 0 ? root : key.get(), levels[i] ? levels[i] : "", last ? kWrite : kRead);
    // The last key is made only under HKEY_CURRENT_USER; under another root a missing one ends the
    // save with its code. The creation starts from the root, hence the full path gathered in
    // `full`.
    if (m_lastError != 0 && last && user) {
      plat::HKEY made = nullptr;
      m_lastError = plat::RegCreateKeyEx(root, full.c_str(), 0, "option", plat::reg::kOptionNonVolatile, kWrite,
                                         nullptr, &made, nullptr);
      next = plat::RegKey(made);
    }
    if (m_lastError != 0)
      return codes[i];
    key = std::move(next);
  }
  for (;;) {
    char name[261] = {};
    uint32_t nameLength = sizeof name;
    // Always index 0, since the remaining values move up after each deletion. A failed deletion
    // must end the loop, or the same value would come up forever. Afterwards the key holds only
    // what the list writes, so items removed from the list vanish from the registry too.
    if (plat::RegEnumValue(key.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != 0)
      break;
    if (plat::RegDeleteValue(key.get(), name) != 0)
      break;
  }
  (void)flush;  // the registry of this machine writes through; there is nothing to flush
  // Each write replaces m_lastError, so it ends with the result of the last item; the 0 returned
  // says that the key was opened.
  for (const auto& item : m_items)
    m_lastError = plat::RegSetValueEx(key.get(), item->GetName().c_str(), 0, registryOfType(item->GetType()),
                                      item->GetData(), item->GetLength());
  return 0;
}

int32_t RegistryValueList::Load3(const char* k1, const char* k2, const char* k3, plat::HKEY root) {
  const char* const levels[] = {"Software", k1, k2, k3};
  return load(levels, kLoad3Codes, root);
}

int32_t RegistryValueList::Load5(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5,
                                 plat::HKEY root) {
  const char* const levels[] = {"Software", k1, k2, k3, k4, k5};
  return load(levels, kLoad5Codes, root);
}

int32_t RegistryValueList::Save3(const char* k1, const char* k2, const char* k3, plat::HKEY root) {
  const char* const levels[] = {"Software", k1, k2, k3};
  return save(levels, kSave3Codes, root, true);
}

int32_t RegistryValueList::Save5(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5,
                                 plat::HKEY root) {
  const char* const levels[] = {"Software", k1, k2, k3, k4, k5};
  // Shares the load codes, so a failing level has the same number in both directions.
  return save(levels, kLoad5Codes, root, false);
}

int32_t RegistryValueList::LoadDevice(const char* deviceKey, plat::HKEY root) {
  // The first name covers two key levels at once, so either one missing gives -3; a missing device
  // key gives -7.
  return Load5("Tarvex\\Sorvana4", "WIA", "1.0", "Devices", deviceKey, root);
}

int32_t RegistryValueList::SaveDevice(const char* deviceKey, plat::HKEY root) {
  return Save5("Tarvex\\Sorvana4", "WIA", "1.0", "Devices", deviceKey, root);
}

std::string deviceOptionPath(std::string_view deviceKey) {
  // Must name the same key as the levels in LoadDevice and SaveDevice, or readDeviceOption would
  // look elsewhere than the list saves.
  return "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\" + std::string(deviceKey);
}

uint32_t readDeviceOption(std::string_view deviceKey, const char* name, uint32_t fallback) {
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, deviceOptionPath(deviceKey)) != 0)
    return fallback;
  uint32_t v = 0, type = 0, size = 4;
  // Reads the registry directly, not a loaded list. Longer data does not fit the four bytes and
  // fails, shorter data leaves another size; both give the fallback. The registry type is not
  // looked at.
  if (plat::RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<uint8_t*>(&v), &size) != 0 || size != 4)
    return fallback;
  return v;
}

}  // namespace regvalues
