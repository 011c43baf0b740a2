// What the engine calls and the print processor share: the surfaces the engine made, the spool
// file of a metafile job and the loading of graphics drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plat/gdi.h"
#include "plat/handle_table.h"
#include "plat/module.h"
#include "plat/printer_driver.h"
#include "plat/printer_driver_ui.h"
#include "plat/result.h"

namespace plat::spool {

struct EngineSurface {
  gdi::Bitmap bitmap;
  uint32_t format = 0;
  ddi::HDEV device = nullptr;
  uint32_t hooks = 0;
  bool banding = false;
  ddi::SurfObj object{};
};

HandleTable<std::shared_ptr<EngineSurface>, ddi::HSURF>& surfaces();
// The surface behind a handle; null for one the engine did not make.
std::shared_ptr<EngineSurface> surfaceOf(ddi::HSURF surface);

struct EnginePalette {
  uint32_t mode = 0;
  std::vector<gdi::RgbQuad> colors;  // an indexed palette's entries
};
// The palette behind a handle; null for one the engine did not make.
std::shared_ptr<EnginePalette> paletteOf(ddi::HPALETTE palette);
std::optional<uint32_t> bitsOfFormat(uint32_t format);

// ---- The spool file of a metafile job ----
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | "SVSJ" |
// | 4 | 2 | version: 1 |
// | 6 | 2 | header size: 16 (a reader skips to it) |
// | 8 | 4 | DEVMODE size n (at most kMaxDevModeSize; 0: the printer's default) |
// | 12 | 4 | zero |
// | 16 | n | the DEVMODE the job was drawn for |
// | | | the pages, each a u32 size m (at least 48) and m bytes of a metafile (platform/gdi) |
//
// Before a page may stand a DEVMODE record, the page's own DEVMODE (the device is reset for it):
// a u32 size m (4 + the DEVMODE's size, at most 4 + kMaxDevModeSize), "SVDM" and the DEVMODE.
// The file ends after its last page; a page whose size passes the end, a DEVMODE record that is
// not followed by a page or whose DEVMODE does not read, or a metafile that does not read, makes
// the job fail with ERROR_INVALID_DATA.
inline constexpr uint32_t kSpoolHeaderSize = 16;
inline constexpr uint32_t kMaxDevModeSize = 0x10000;
std::vector<uint8_t> spoolFileHeader(std::span<const uint8_t> devMode);
// The record of a page's own DEVMODE.
std::vector<uint8_t> spoolDevModeRecord(std::span<const uint8_t> devMode);

struct SpooledJob {
  std::vector<uint8_t> devMode;
  std::vector<std::span<const uint8_t>> pages;  // into the file's bytes
  // Per page, the DEVMODE it resets the device to (empty: the device stays as it is).
  std::vector<std::vector<uint8_t>> pageDevModes;
};
Result<SpooledJob> readSpoolFile(std::span<const uint8_t> file);

// ---- Graphics drivers ----

// A library of the machine's driver folder, loaded for as long as the object lives.
// ERROR_INVALID_PARAMETER for a name that is not a plain file name of at most 259 characters;
// ERROR_MOD_NOT_FOUND when the driver folder does not hold it.
class DriverModule {
 public:
  static Result<DriverModule> load(std::string_view library);
  DriverModule() = default;
  DriverModule(DriverModule&& other) noexcept : m_module(std::exchange(other.m_module, nullptr)) {}
  DriverModule& operator=(DriverModule&& other) noexcept {
    std::swap(m_module, other.m_module);
    return *this;
  }
  ~DriverModule();
  template <class Fn>
  Fn entry(const char* name) const {
    return procAddress<Fn>(m_module, name);
  }
  HMODULE handle() const { return m_module; }

 private:
  HMODULE m_module = nullptr;
};

// A graphics driver library loaded from the machine's driver folder, with its table.
class GraphicsDriver {
 public:
  // ERROR_INVALID_PARAMETER for a library name that is not a plain file name of at most 259
  // characters; ERROR_MOD_NOT_FOUND when the driver folder does not hold it;
  // ERROR_PROC_NOT_FOUND without DrvEnableDriver; the driver's error when it refuses.
  static Result<std::unique_ptr<GraphicsDriver>> load(std::string_view library);
  ~GraphicsDriver();
  GraphicsDriver(const GraphicsDriver&) = delete;
  GraphicsDriver& operator=(const GraphicsDriver&) = delete;

  // The entry of an index; null when the driver has none.
  void* entry(uint32_t index) const;
  template <class Fn>
  Fn fn(uint32_t index) const {
    return reinterpret_cast<Fn>(entry(index));
  }
  // Whether every entry the print processor calls is there.
  bool complete() const;

 private:
  GraphicsDriver() = default;
  DriverModule m_module;
  std::vector<ddi::DrvFn> m_table;
  ddi::DrvDisableDriverFn m_disable = nullptr;
};

// What the printer's driver answers for a device of the DEVMODE (empty: the printer's default).
Result<ddi::GdiInfo> queryDevice(const std::string& printerName, std::span<const uint8_t> devMode);

}  // namespace plat::spool
