// The fax printer's document settings, SvFaxDm: the wide-character DEVMODE (220 bytes) and the
// driver's 240-byte private part behind it, 460 bytes little-endian in all. Applications hold it,
// the spooler stores it and the user interface writes it to printer data and to the registry, so
// it is read and written field by field at the offsets below. The graphics driver and the user
// interface both link these operations.
//
// Private part, offsets from its start (220):
// | offset | width | field |
// |---|---|---|
// | 0 | 4 | signature "DLPM" |
// | 4 | 4 | flags: 0x1000 monochrome chosen, 0x2000 colour chosen, 0x4000 8-bit pages |
// | 8 | 4 | metric flag |
// | 12, 16 | 4, 4 | left and top margin of the chosen paper (hundredths of mm) |
// | 28 | 2 | 1 |
// | 30, 32 | 2, 2 | printable length (low 16 bits) and width of the paper (hundredths of mm) |
// | 190, 216 | 2, 2 | kept for the user interface |
// | 192 | 24 | colour adjustment |
// | 220, 224 | 4, 2 | 1, 1 |
// | 226 | 2 | fax line width in pixels (1728 or 3456) |
// | 228 | 2 | landscape line mode: 0 as rendered, 1 every other line dropped, 2 every line twice |
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plat/devmode.h"
#include "plat/printer_driver_ui.h"
#include "plat/spooler.h"

namespace faxdrv {

inline constexpr size_t kPublicSize = 220;
inline constexpr size_t kPrivateSize = 240;
inline constexpr size_t kDevModeSize = kPublicSize + kPrivateSize;
inline constexpr char kDefaultDeviceName[] = "Tarvex Sorvana Fax";

// Public fields (offsets in the record).
namespace dm {
inline constexpr size_t kDeviceName = 0;  // 32 UTF-16 characters
inline constexpr size_t kSpecVersion = 64;
inline constexpr size_t kDriverVersion = 66;
inline constexpr size_t kSize = 68;
inline constexpr size_t kDriverExtra = 70;
inline constexpr size_t kFields = 72;
inline constexpr size_t kOrientation = 76;
inline constexpr size_t kPaperSize = 78;
inline constexpr size_t kPaperLength = 80;
inline constexpr size_t kPaperWidth = 82;
inline constexpr size_t kScale = 84;
inline constexpr size_t kCopies = 86;
inline constexpr size_t kDefaultSource = 88;
inline constexpr size_t kPrintQuality = 90;
inline constexpr size_t kColor = 92;
inline constexpr size_t kDuplex = 94;
inline constexpr size_t kYResolution = 96;
inline constexpr size_t kTTOption = 98;
inline constexpr size_t kCollate = 100;
inline constexpr size_t kFormName = 102;  // 32 UTF-16 characters
inline constexpr size_t kPelsWidth = 172;
inline constexpr size_t kPelsHeight = 176;
inline constexpr size_t kNameChars = 32;
}  // namespace dm

// Private fields (offsets from the private part's start).
namespace priv {
inline constexpr size_t kSignature = 0;
inline constexpr uint32_t kSignatureValue = 0x4D504C44;  // "DLPM"
inline constexpr size_t kFlags = 4;
inline constexpr uint32_t kFlagMonochrome = 0x1000, kFlagColour = 0x2000, kFlag8Bit = 0x4000;
inline constexpr size_t kMetric = 8;
inline constexpr size_t kLeftMargin = 12;
inline constexpr size_t kTopMargin = 16;
inline constexpr size_t kOne28 = 28;
inline constexpr size_t kPrintableLength = 30;
inline constexpr size_t kPrintableWidth = 32;
inline constexpr size_t kKept190 = 190;
inline constexpr size_t kColorAdjustment = 192;  // 24 bytes
inline constexpr size_t kKept216 = 216;
inline constexpr size_t kOne220 = 220;
inline constexpr size_t kOne224 = 224;
inline constexpr size_t kLineWidth = 226;
inline constexpr size_t kLineMode = 228;
}  // namespace priv

inline constexpr uint16_t kPaperLetter = 1, kPaperLegal = 5, kPaperA4 = 9;
inline constexpr int16_t kMonochrome = 1, kColour = 2;

// A fax DEVMODE of its full size.
using SvFaxDm = std::array<uint8_t, kDevModeSize>;

// Clears the record and fills the defaults: the device name (null: the driver's own), A4 when
// `metric`, else Letter.
void SetDefaultDevMode(std::span<uint8_t, kDevModeSize> record, const char16_t* deviceName, bool metric);

// The version a record counts as by its dmSize (188: 0x0320, 212: 0x0400, 220: 0x0401, else its
// own dmSpecVersion); 0 for a record too short to say or of version 0 (unusable).
uint16_t CheckDevmodeVersion(std::span<const uint8_t> record);
// Copies the public part for the smaller dmSize and the private part for the smaller
// dmDriverExtra; the target keeps its own version, driver version and sizes. The bytes copied, or
// -1 when either record is unusable or its sizes pass its end.
int ConvertDevmode(std::span<const uint8_t> source, std::span<uint8_t> target);
// Brings the record's print quality to 200 or 400 and its y-resolution to 100, 200 or 400, and
// the line width of a private part that is present along with them.
void ValidateResolutions(std::span<uint8_t> record);
// Merges an incoming DEVMODE into a target holding defaults; false (the target unchanged) when
// the incoming record cannot be converted. An empty incoming record is success.
bool ValidateSetDevMode(std::span<uint8_t, kDevModeSize> target, std::span<const uint8_t> incoming);

// The paper of the record's dmPaperSize: its name, its size in hundredths of a millimetre, and
// its dmPaperWidth / dmPaperLength (tenths of a millimetre); margins are zero.
struct FormInfo {
  std::u16string name;
  uint32_t width = 0, length = 0;            // hundredths of mm
  uint16_t paperWidth = 0, paperLength = 0;  // tenths of mm
};
FormInfo GetCurrentFormInfo(std::span<const uint8_t> record);
// (tenths of mm x dpi x 10) / 254: ten times the pixels.
int32_t MmToPixel(int32_t tenthsOfMm, int32_t dpi);
// The paper's width and length in pixels at the record's print quality and y-resolution (swapped
// for a landscape record); they also become the record's dmPelsWidth and dmPelsHeight.
struct PixelSize {
  int32_t width = 0, height = 0;
};
PixelSize ConvertFormInfo2Pixels(std::span<uint8_t> record);

// The spooler's forms of the printer (empty when it has none or cannot be asked).
std::vector<plat::FormInfo1> GetDatabaseForms(plat::HPRINTER printer);
// Matches the record's paper against the spooler's forms, taking the form's size, index and name
// on a match; a custom size of no form is described and leaves the record as it is. False when
// there are no forms or nothing matches.
bool ValidateDevModeForm(plat::HPRINTER printer, std::span<uint8_t> record, plat::FormInfo1* form);
bool ValidateDevModeForm(const std::vector<plat::FormInfo1>& forms, std::span<uint8_t> record, plat::FormInfo1* form);

// Whether the user's locale measures in metric units.
bool IsMetricCountry();

}  // namespace faxdrv
