// The scan request kept in the image item's driver context (ScanRequest, 356 bytes): the device
// id, the resolutions the device scans at, the requested window, and the scan settings block the
// scan set-up sends. The context is read and written field by field through the table below.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device.h"
#include "plat/bytes.h"

namespace qxkawud {

namespace request {
using plat::Field;
namespace f = plat::field;
// The offsets below are the stored layout, so moving or resizing a field changes how a context
// that is already written will be read.
inline constexpr uint32_t kSize = 356;
// encode writes kSize here; decode does not look at it.
inline constexpr Field kRecordSize = f::le32(0);
inline constexpr Field kDeviceId = f::text(4, 260);
// Kept apart from the block's own resolutions at bytes 288 and 290: decode and encode carry each
// pair separately, and neither is derived from the other.
inline constexpr Field kScanXResolution = f::le32(264);
inline constexpr Field kScanYResolution = f::le32(268);
// The four window fields from here to kHeight are output only. encode fills them from the block,
// while decode takes the window from the block's 16-bit fields, so a change made only here is lost
// on the next decode and encode.
inline constexpr Field kXOffset = f::le32(272);
inline constexpr Field kYOffset = f::le32(276);
inline constexpr Field kWidth = f::le32(280);
inline constexpr Field kHeight = f::le32(284);
// The 68-byte scan settings block.
inline constexpr uint32_t kBlock = 288;
inline constexpr uint32_t kBlockSize = 68;
inline constexpr Field kResolutionX = f::le16(kBlock + 0);
inline constexpr Field kResolutionY = f::le16(kBlock + 2);
inline constexpr Field kOffsetX = f::le16(kBlock + 4);
inline constexpr Field kOffsetY = f::le16(kBlock + 6);
inline constexpr Field kBlockWidth = f::le16(kBlock + 8);
inline constexpr Field kBlockHeight = f::le16(kBlock + 10);
// The fields from here to kSecondFlag take one byte each, context bytes 300 to 309. The family
// set-up raises brightness and contrast by one, capped at 255, before it creates the tone tables.
inline constexpr Field kBrightness = f::u8(kBlock + 12);
inline constexpr Field kThreshold = f::u8(kBlock + 13);
inline constexpr Field kContrast = f::u8(kBlock + 14);
inline constexpr Field kHalftone = f::u8(kBlock + 15);
inline constexpr Field kDataType = f::u8(kBlock + 16);
inline constexpr Field kDepth = f::u8(kBlock + 17);
inline constexpr Field kPhotometric = f::u8(kBlock + 18);
inline constexpr Field kFirstFlag = f::u8(kBlock + 19);
inline constexpr Field kMirror = f::u8(kBlock + 20);
inline constexpr Field kSecondFlag = f::u8(kBlock + 21);
// Two bytes of alignment, then the words.
inline constexpr Field kLightPath = f::le32(kBlock + 24);
inline constexpr Field kFilmMode = f::le32(kBlock + 28);
inline constexpr Field kFilmType = f::le32(kBlock + 32);
// Set-up stores the result of IsAdfReady here, or 0 when it finds no usable feeder; the field
// after it becomes 1 only when that result is exactly 1.
inline constexpr Field kFeederInUse = f::le32(kBlock + 36);
inline constexpr Field kFeederReady = f::le32(kBlock + 40);
inline constexpr Field kPagesFlag = f::le32(kBlock + 44);
inline constexpr Field kSource = f::le32(kBlock + 48);
inline constexpr Field kSpare1 = f::le32(kBlock + 52);
// In the block sent to the device, the base set-up replaces this with the client's answer, while
// the family set-up keeps the value from the request.
inline constexpr Field kHighDefinition = f::le32(kBlock + 56);
inline constexpr Field kSpare2 = f::le32(kBlock + 60);
inline constexpr Field kReadDelay = f::le32(kBlock + 64);
// Stops the build if the last field no longer ends at byte 356; it does not notice earlier fields
// that were swapped or made to overlap.
static_assert(kReadDelay.end() == kSize);
}  // namespace request

// The family set-up compares the block's source with this value and passes 3 to SetAdfMode on a
// match, 0 otherwise.
inline constexpr uint32_t kSourceFlatbed = 3;

// The request as the driver works with it.
struct ScanRequest {
  std::string deviceId;
  uint32_t scanXResolution = 150, scanYResolution = 150;
  // Holds what was asked for. Set-up fills a copy with the geometry really scanned and writes only
  // the two feeder fields back here.
  ScanSettings block;

  // From a context of at least 356 bytes.
  static ScanRequest decode(std::span<const uint8_t> context) {
    namespace r = request;
    ScanRequest q;
    // Copied into a string of its own, so the request does not depend on the context's bytes
    // afterwards.
    q.deviceId = std::string(plat::readFieldText(context, r::kDeviceId));
    q.scanXResolution = plat::readField(context, r::kScanXResolution);
    q.scanYResolution = plat::readField(context, r::kScanYResolution);
    // A new block field needs an entry in the table, a read here and a write in encode; without
    // the write its value would not survive the round trip.
    ScanSettings& b = q.block;
    // The casts lose nothing, as each field is read at the width it is narrowed to.
    b.resolutionX = uint16_t(plat::readField(context, r::kResolutionX));
    b.resolutionY = uint16_t(plat::readField(context, r::kResolutionY));
    b.offsetX = uint16_t(plat::readField(context, r::kOffsetX));
    b.offsetY = uint16_t(plat::readField(context, r::kOffsetY));
    b.width = uint16_t(plat::readField(context, r::kBlockWidth));
    b.height = uint16_t(plat::readField(context, r::kBlockHeight));
    b.brightness = uint8_t(plat::readField(context, r::kBrightness));
    b.threshold = uint8_t(plat::readField(context, r::kThreshold));
    b.contrast = uint8_t(plat::readField(context, r::kContrast));
    b.halftone = uint8_t(plat::readField(context, r::kHalftone));
    b.dataType = uint8_t(plat::readField(context, r::kDataType));
    b.depth = uint8_t(plat::readField(context, r::kDepth));
    b.photometric = uint8_t(plat::readField(context, r::kPhotometric));
    b.firstFlag = uint8_t(plat::readField(context, r::kFirstFlag));
    b.mirror = uint8_t(plat::readField(context, r::kMirror));
    b.secondFlag = uint8_t(plat::readField(context, r::kSecondFlag));
    b.lightPath = plat::readField(context, r::kLightPath);
    b.filmMode = plat::readField(context, r::kFilmMode);
    b.filmType = plat::readField(context, r::kFilmType);
    b.feederInUse = plat::readField(context, r::kFeederInUse);
    b.feederReady = plat::readField(context, r::kFeederReady);
    b.pagesFlag = plat::readField(context, r::kPagesFlag);
    b.source = plat::readField(context, r::kSource);
    b.spare1 = plat::readField(context, r::kSpare1);
    b.highDefinition = plat::readField(context, r::kHighDefinition);
    b.spare2 = plat::readField(context, r::kSpare2);
    b.readDelay = plat::readField(context, r::kReadDelay);
    return q;
  }

  // Into a context of at least 356 bytes; the copies of the window go with it.
  void encode(std::span<uint8_t> context) const {
    namespace r = request;
    const ScanSettings& b = block;
    plat::writeField(context, r::kRecordSize, r::kSize);
    plat::writeFieldText(context, r::kDeviceId, deviceId);
    plat::writeField(context, r::kScanXResolution, scanXResolution);
    plat::writeField(context, r::kScanYResolution, scanYResolution);
    // The window is written twice from the same source: a width of 1,700 lands as A4 06 00 00 at
    // byte 280 and as A4 06 at byte 296.
    plat::writeField(context, r::kXOffset, b.offsetX);
    plat::writeField(context, r::kYOffset, b.offsetY);
    plat::writeField(context, r::kWidth, b.width);
    plat::writeField(context, r::kHeight, b.height);
    plat::writeField(context, r::kResolutionX, b.resolutionX);
    plat::writeField(context, r::kResolutionY, b.resolutionY);
    plat::writeField(context, r::kOffsetX, b.offsetX);
    plat::writeField(context, r::kOffsetY, b.offsetY);
    plat::writeField(context, r::kBlockWidth, b.width);
    plat::writeField(context, r::kBlockHeight, b.height);
    plat::writeField(context, r::kBrightness, b.brightness);
    plat::writeField(context, r::kThreshold, b.threshold);
    plat::writeField(context, r::kContrast, b.contrast);
    plat::writeField(context, r::kHalftone, b.halftone);
    plat::writeField(context, r::kDataType, b.dataType);
    plat::writeField(context, r::kDepth, b.depth);
    plat::writeField(context, r::kPhotometric, b.photometric);
    plat::writeField(context, r::kFirstFlag, b.firstFlag);
    plat::writeField(context, r::kMirror, b.mirror);
    plat::writeField(context, r::kSecondFlag, b.secondFlag);
    // Bytes 310 and 311 lie just before this field and are not written, so they keep whatever the
    // context held.
    plat::writeField(context, r::kLightPath, b.lightPath);
    plat::writeField(context, r::kFilmMode, b.filmMode);
    plat::writeField(context, r::kFilmType, b.filmType);
    plat::writeField(context, r::kFeederInUse, b.feederInUse);
    plat::writeField(context, r::kFeederReady, b.feederReady);
    plat::writeField(context, r::kPagesFlag, b.pagesFlag);
    plat::writeField(context, r::kSource, b.source);
    plat::writeField(context, r::kSpare1, b.spare1);
    plat::writeField(context, r::kHighDefinition, b.highDefinition);
    plat::writeField(context, r::kSpare2, b.spare2);
    plat::writeField(context, r::kReadDelay, b.readDelay);
  }
};

}  // namespace qxkawud
