// The DEVMODE: a document's settings as applications, the spooler and printer drivers exchange
// them, the wide-character public part followed by the driver's private part of dmDriverExtra
// bytes. Read and written field by field; a record whose sizes do not hold is refused.
//
// Public part, little-endian (the part's size dmSize gives its version: 188 bytes 0x0320, 212
// 0x0400, 220 0x0401; a shorter version ends after the field at its size):
// | offset | size | field |           | offset | size | field |
// |---|---|---|                       |---|---|---|
// | 0 | 64 | dmDeviceName (UTF-16, 32) | 100 | 2 | dmCollate |
// | 64 | 2 | dmSpecVersion |          | 102 | 64 | dmFormName (UTF-16, 32) |
// | 66 | 2 | dmDriverVersion |        | 166 | 2 | dmLogPixels |
// | 68 | 2 | dmSize |                 | 168 | 4 | dmBitsPerPel |
// | 70 | 2 | dmDriverExtra |          | 172 | 4 | dmPelsWidth |
// | 72 | 4 | dmFields |               | 176 | 4 | dmPelsHeight |
// | 76 | 2 | dmOrientation |          | 180 | 4 | dmDisplayFlags |
// | 78 | 2 | dmPaperSize |            | 184 | 4 | dmDisplayFrequency |
// | 80 | 2 | dmPaperLength |          | 188 | 4 | dmICMMethod |
// | 82 | 2 | dmPaperWidth |           | 192 | 4 | dmICMIntent |
// | 84 | 2 | dmScale |                | 196 | 4 | dmMediaType |
// | 86 | 2 | dmCopies |               | 200 | 4 | dmDitherType |
// | 88 | 2 | dmDefaultSource |        | 204 | 8 | reserved |
// | 90 | 2 | dmPrintQuality |         | 212 | 4 | dmPanningWidth |
// | 92 | 2 | dmColor |                | 216 | 4 | dmPanningHeight |
// | 94 | 2 | dmDuplex |
// | 96 | 2 | dmYResolution |
// | 98 | 2 | dmTTOption |
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plat/result.h"

namespace plat::devmode {

inline constexpr uint16_t kSize320 = 188;
inline constexpr uint16_t kSize400 = 212;
inline constexpr uint16_t kSize401 = 220;
inline constexpr uint16_t kSpecVersion = 0x0401;
inline constexpr size_t kNameChars = 32;  // with the terminator

// dmFields bits.
inline constexpr uint32_t kDmOrientation = 0x1;
inline constexpr uint32_t kDmPaperSize = 0x2;
inline constexpr uint32_t kDmPaperLength = 0x4;
inline constexpr uint32_t kDmPaperWidth = 0x8;
inline constexpr uint32_t kDmScale = 0x10;
inline constexpr uint32_t kDmCopies = 0x100;
inline constexpr uint32_t kDmDefaultSource = 0x200;
inline constexpr uint32_t kDmPrintQuality = 0x400;
inline constexpr uint32_t kDmColor = 0x800;
inline constexpr uint32_t kDmDuplex = 0x1000;
inline constexpr uint32_t kDmYResolution = 0x2000;
inline constexpr uint32_t kDmTTOption = 0x4000;
inline constexpr uint32_t kDmCollate = 0x8000;
inline constexpr uint32_t kDmFormName = 0x10000;

inline constexpr int16_t kOrientPortrait = 1;
inline constexpr int16_t kOrientLandscape = 2;

struct DevMode {
  std::u16string deviceName;  // at most 31 characters
  uint16_t specVersion = kSpecVersion;
  uint16_t driverVersion = 0;
  uint16_t size = kSize401;
  uint32_t fields = 0;
  int16_t orientation = 0, paperSize = 0, paperLength = 0, paperWidth = 0, scale = 0, copies = 0, defaultSource = 0,
          printQuality = 0, color = 0, duplex = 0, yResolution = 0, ttOption = 0, collate = 0;
  std::u16string formName;  // at most 31 characters
  uint16_t logPixels = 0;
  uint32_t bitsPerPel = 0, pelsWidth = 0, pelsHeight = 0, displayFlags = 0, displayFrequency = 0, icmMethod = 0,
           icmIntent = 0, mediaType = 0, ditherType = 0, panningWidth = 0, panningHeight = 0;
  std::vector<uint8_t> driverExtra;  // the driver's private part
};

// Reads a record: ERROR_INVALID_PARAMETER when dmSize is not one of the three sizes or dmSize +
// dmDriverExtra passes the end of the bytes. Bytes after the private part are ignored.
Result<DevMode> read(std::span<const uint8_t> bytes);
// The record's bytes: the public part of its size and the private part.
std::vector<uint8_t> write(const DevMode& devMode);
// Whether the bytes hold a record read() takes.
bool valid(std::span<const uint8_t> bytes);

}  // namespace plat::devmode
