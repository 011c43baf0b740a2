// The WIA properties the device classes publish: the root and image item tables of the eight
// models with their private properties, and the resolution lists the device really scans at.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plat/wia.h"

namespace qxkawud {

// The device classes by the properties they publish.
enum class WiaModel : uint8_t { Q320, Q310, QXKA, QXKC, QXKC2, QXKB, QXKB2, QXKD };

// The private properties of the tables.
namespace wiaprop {
inline constexpr uint32_t kDeviceKey = 116743;
inline constexpr uint32_t kVerticalFilmAdapterSize = 116744;
inline constexpr uint32_t kHorizontalFilmAdapterSize = 116745;
inline constexpr uint32_t kPixelType = 116746;
inline constexpr uint32_t kImageClass = 116747;
inline constexpr uint32_t kLightPath = 116752;
inline constexpr uint32_t kHalftone = 117002;
inline constexpr uint32_t kFilmMode = 117007;
inline constexpr uint32_t kFilmType = 117008;
inline constexpr uint32_t kBitDepthReduction = 117009;
inline constexpr uint32_t kActualXResolution = 117010;
inline constexpr uint32_t kActualYResolution = 117011;
}  // namespace wiaprop

// Whether the model has a document feeder and its document-handling properties.
constexpr bool hasDocumentHandling(WiaModel m) {
  return m == WiaModel::QXKB || m == WiaModel::QXKB2 || m == WiaModel::QXKD;
}

// The root item's table, in publishing order. The firmware version is an empty text and the
// document-handling values 0 until the device fills them in.
std::vector<plat::wia::PropEntry> rootPropertyTable(WiaModel model);
// The image item's table, in publishing order.
std::vector<plat::wia::PropEntry> imagePropertyTable(WiaModel model);

// The resolutions the model scans at; the y list of QX-KB and QX-KB2 ends at 600 with the feeder.
std::span<const int32_t> xResolutionList(WiaModel model);
std::span<const int32_t> yResolutionList(WiaModel model, bool feeder);
// The first entry not below the request, the last one above them all.
int32_t actualResolution(std::span<const int32_t> list, int32_t requested);

}  // namespace qxkawud
