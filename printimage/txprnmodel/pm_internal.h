// Internals of the printer model data library: the entry tree, its resolution and the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "txprnmodel.h"

namespace pm {

inline constexpr int32_t kOk = 0, kNotFound = 1, kMoreData = 2, kUnknownId = 3;
inline constexpr int32_t kError = -1, kNoString = -2, kNoValue = -3, kNoPrinter = -4;

struct Entry {
  uint32_t w0, w1;
  uint32_t type() const { return w0 >> 24; }
  uint32_t field() const { return w0 & 0xFFFFFF; }
  uint32_t id() const { return w1 >> 16; }
  uint32_t count() const { return w1 & 0xFFFF; }
};

struct KeyPair {
  uint16_t value;
  int32_t text;
};
struct KeySetting {
  uint32_t setting, count, start;
};
struct Composite {
  uint16_t id, count, start;
};
struct FormatKey {
  int16_t keys[6];
  uint16_t rows[4];
};

// The model's constant data.
struct Model {
  std::vector<Entry> entries;
  std::vector<std::pair<int16_t, uint32_t>> index;
  std::vector<int32_t> i32;
  std::vector<int16_t> i16;
  std::vector<uint8_t> bytes;
  std::vector<KeySetting> keys;
  std::vector<KeyPair> pairs;
  std::vector<Composite> composites;
  std::vector<uint16_t> compositeEntries;
  std::vector<FormatKey> formatKeys;
  std::vector<std::vector<uint8_t>> rowTables[4];
};
const Model& builtinModel();

// What the library asks of the platform: the local time, the user's country code and the
// printer's registry data.
struct Environment {
  struct Time {
    int year, month, day, hour, minute, second;
  };
  virtual ~Environment() = default;
  virtual Time localTime() const;
  virtual std::optional<int32_t> countryCode() const;
  // Opens a printer by name; 0 when it cannot.
  virtual uint32_t openPrinter(const char16_t* name) const;
  virtual void closePrinter(uint32_t handle) const;
  virtual std::optional<uint32_t> readPrinterValue(uint32_t handle, const std::u16string& name) const;
};
const Environment& defaultEnvironment();

struct Query {
  const Model& model;
  const Environment& env;
  uint32_t handle;
  uint32_t reserved;
  std::vector<const char*> strings;
  bool hasStrings;
  std::vector<uint32_t> values;
  bool hasValues;
};

enum class Range { Root, Drv, LM, Mnt, PA, SM };
// One export: range check, printer opening and the query.
int32_t access(const Model& model, const Environment& env, Range range, uint32_t id, const ModelPrinterRecord* printer,
               uint32_t bufferSize, void* buffer, uint32_t* size);
// The general lookup of one id; a null buffer asks for the size.
int32_t generalLookup(const Query& q, uint16_t id, uint32_t bufferSize, uint8_t* buffer, uint32_t* size);

}  // namespace pm
