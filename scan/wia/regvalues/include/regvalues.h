// The registry value list of the scanner drivers and their libraries (RegistryValueList): named,
// typed values filled from one registry key and written back to one, and the per-device option
// helpers. A text value "empty" stands for no value.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/registry.h"

namespace regvalues {

enum : uint32_t { kTypeNone = 0, kTypeDword = 1, kTypeText = 2, kTypeBinary = 3 };
inline constexpr char kEmpty[] = "empty";

// One named value (RegistryValue): its data is kept with one zero byte after it.
class RegistryValue {
 public:
  RegistryValue(std::string_view name, const char* text, uint32_t type);
  RegistryValue(std::string_view name, const uint8_t* bytes, int32_t length, uint32_t type);

  const std::string& GetName() const { return m_name; }
  void SetName(std::string_view name) { m_name = name; }
  // Null when the value holds no data.
  const uint8_t* GetData() const { return m_hasData ? m_data.data() : nullptr; }
  uint32_t GetLength() const { return m_length; }
  uint32_t GetType() const { return m_type; }
  // The length stored; a null text or pointer leaves no data and gives 0; a negative length is 0.
  uint32_t SetText(const char* text, uint32_t type);
  uint32_t SetData(const uint8_t* bytes, int32_t length, uint32_t type);
  // A raw value of this value's type against it (raw minus this), negated when descending.
  int32_t CompareValue(bool descending, const void* raw) const;
  int32_t Compare(bool descending, const RegistryValue& other) const;
  // The value's DWORD, or `fallback` when it is missing, "empty" or has no data.
  uint32_t dword(uint32_t fallback = 0) const;
  bool isEmpty() const;

 private:
  std::string m_name;
  std::vector<uint8_t> m_data;
  bool m_hasData = false;
  uint32_t m_length = 0;
  uint32_t m_type = kTypeNone;
};

class RegistryValueList {
 public:
  RegistryValueList();

  RegistryValue* Find(std::string_view name);  // exact, case-sensitive; null when none
  RegistryValue* Get(std::string_view name);   // Find, else a new "empty" text value
  RegistryValue* At(size_t index);             // null outside the list
  // Copies of the item's name (with its zero) and data; -1 outside the list.
  int32_t GetAt(size_t index, std::string* name, std::vector<uint8_t>* data, uint32_t* length, uint32_t* type) const;
  int32_t SetData(std::string_view name, const uint8_t* bytes, int32_t length, uint32_t type);
  int32_t SetText(std::string_view name, const char* text, uint32_t type);
  const uint8_t* GetDataOf(std::string_view name);
  int32_t GetLengthOf(std::string_view name);
  // The item taken out of the list (the later ones move up), or null outside it.
  std::unique_ptr<RegistryValue> RemoveAt(size_t index);
  int32_t Remove(std::string_view name);  // its former index, or -1
  void Clear();
  size_t count() const { return m_items.size(); }
  size_t capacity() const { return m_capacity; }

  // Below root\"Software": 0 when every key opened, else the level that failed (Load3: Software
  // -6, k1 -5, k2 -4, k3 -3; Load5: Software -2, k1 -3 ... k5 -7).
  int32_t Load3(const char* k1, const char* k2, const char* k3, plat::HKEY root);
  int32_t Load5(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5, plat::HKEY root);
  // Save3: Software -4, k1 -3, k2 -2, k3 -1; Save5 as Load5. Under HKEY_CURRENT_USER the path is
  // made where missing.
  int32_t Save3(const char* k1, const char* k2, const char* k3, plat::HKEY root);
  int32_t Save5(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5, plat::HKEY root);
  // The device's options: "Software\Tarvex\Sorvana4\WIA\1.0\Devices\<key>".
  int32_t LoadDevice(const char* deviceKey, plat::HKEY root);
  int32_t SaveDevice(const char* deviceKey, plat::HKEY root);
  uint32_t lastRegistryError() const { return m_lastError; }

 private:
  int32_t load(std::span<const char* const> levels, std::span<const int32_t> codes, plat::HKEY root);
  int32_t save(std::span<const char* const> levels, std::span<const int32_t> codes, plat::HKEY root, bool flush);
  void append(std::unique_ptr<RegistryValue> item);

  std::vector<std::unique_ptr<RegistryValue>> m_items;
  size_t m_capacity = 64;
  uint32_t m_lastError = 0;
};

// "Software\Tarvex\Sorvana4\WIA\1.0\Devices\<key>".
std::string deviceOptionPath(std::string_view deviceKey);
// The 4-byte option `name` of the device under HKEY_CURRENT_USER, or `fallback`.
uint32_t readDeviceOption(std::string_view deviceKey, const char* name, uint32_t fallback);

}  // namespace regvalues
