// The property tables of the eight models: the root item's device properties and the image
// item's scan properties with their valid values, and the models' resolution lists.
#include "wia_properties.h"

#include <initializer_list>
#include <string>

namespace qxkawud {

using namespace plat::wia;
namespace p = plat::wia::prop;

namespace {

PropAttributes readOnly() { return PropAttributes{}; }

PropAttributes range(int32_t min, int32_t nominal, int32_t max, int32_t step = 1) {
  PropAttributes a;
  a.access = WIA_PROP_RW;
  a.kind = WIA_PROP_RANGE;
  a.min = min;
  a.nominal = nominal;
  a.max = max;
  a.step = step;
  return a;
}

PropAttributes list(int32_t nominal, std::initializer_list<int32_t> values) {
  PropAttributes a;
  a.access = WIA_PROP_RW;
  a.kind = WIA_PROP_LIST;
  a.values.assign(values.begin(), values.end());
  a.nominalValue = nominal;
  return a;
}

PropAttributes list(int32_t nominal, std::span<const int32_t> values) {
  PropAttributes a = list(nominal, {});
  a.values.assign(values.begin(), values.end());
  return a;
}

PropAttributes flag(uint32_t access, int32_t nominal, int32_t validBits) {
  PropAttributes a;
  a.access = access;
  a.kind = WIA_PROP_FLAG;
  a.values = {validBits};
  a.nominalValue = nominal;
  return a;
}

PropAttributes readWrite() {
  PropAttributes a;
  a.access = WIA_PROP_RW;
  return a;
}

constexpr int32_t kFamilyX[] = {50, 75, 100, 150, 200, 300, 600};
constexpr int32_t kFamilyY[] = {50, 75, 100, 150, 200, 300, 600, 1200};
constexpr int32_t kQ320X[] = {100, 200, 300, 600, 1200};
constexpr int32_t kQ320Y[] = {100, 200, 300, 600, 1200, 2400};
constexpr int32_t kQ310X[] = {75, 150, 300, 600};
constexpr int32_t kQ310Y[] = {75, 150, 300, 600, 1200};

// What the image tables of the models differ in.
struct ImageGeometry {
  int32_t maxResolution, maxX, maxY, maxWidth, maxHeight, width, height;
  std::span<const int32_t> depths;
};

constexpr int32_t kDepths[] = {1, 8, 24};
constexpr int32_t kQ320Depths[] = {1, 8, 16, 24, 48};

ImageGeometry geometryOf(WiaModel m) {
  switch (m) {
    case WiaModel::QXKC:
    case WiaModel::QXKC2:
      return {1200, 2534, 4124, 2550, 4140, 850, 1380, kDepths};
    case WiaModel::Q320:
      return {2400, 2534, 3485, 2550, 3501, 850, 1167, kQ320Depths};
    case WiaModel::Q310:
      return {1200, 2534, 3485, 2550, 3501, 637, 875, kDepths};
    case WiaModel::QXKA:
    case WiaModel::QXKB:
    case WiaModel::QXKB2:
    case WiaModel::QXKD:
      break;
  }
  return {1200, 2534, 3494, 2550, 3510, 850, 1170, kDepths};
}

int32_t verticalBedSize(WiaModel m) {
  switch (m) {
    case WiaModel::Q320:
    case WiaModel::Q310:
      return 11670;
    case WiaModel::QXKC:
    case WiaModel::QXKC2:
      return 13800;
    case WiaModel::QXKD:
      return 39370;
    case WiaModel::QXKA:
    case WiaModel::QXKB:
    case WiaModel::QXKB2:
      break;
  }
  return 11700;
}

}  // namespace

std::span<const int32_t> xResolutionList(WiaModel m) {
  if (m == WiaModel::Q320)
    return kQ320X;
  if (m == WiaModel::Q310)
    return kQ310X;
  return kFamilyX;
}

std::span<const int32_t> yResolutionList(WiaModel m, bool feeder) {
  if (m == WiaModel::Q320)
    return kQ320Y;
  if (m == WiaModel::Q310)
    return kQ310Y;
  if (feeder && (m == WiaModel::QXKB || m == WiaModel::QXKB2))
    return kFamilyX;  // the feeder list ends at 600, as the x list does
  return kFamilyY;
}

int32_t actualResolution(std::span<const int32_t> values, int32_t requested) {
  for (int32_t v : values)
    if (v >= requested)
      return v;
  return values.empty() ? requested : values.back();
}

std::vector<PropEntry> rootPropertyTable(WiaModel m) {
  const bool feeder = hasDocumentHandling(m);
  const bool kd = m == WiaModel::QXKD;
  const bool q310 = m == WiaModel::Q310;
  std::vector<PropEntry> t;
  t.push_back({p::WIA_DPA_FIRMWARE_VERSION, "Firmware Version", std::string(), readOnly()});
  t.push_back({p::WIA_IPA_ACCESS_RIGHTS, "Access Rights", 3, readOnly()});
  t.push_back({p::WIA_DPS_OPTICAL_XRES, "Horizontal Optical Resolution", m == WiaModel::Q320 ? 1200 : 600, readOnly()});
  t.push_back({p::WIA_DPS_OPTICAL_YRES, "Vertical Optical Resolution",
               m == WiaModel::Q320 ? 2400
               : q310              ? 600
                                   : 1200,
               readOnly()});
  t.push_back({p::WIA_DPS_HORIZONTAL_BED_SIZE, "Horizontal Bed Size", 8500, readOnly()});
  t.push_back({p::WIA_DPS_VERTICAL_BED_SIZE, "Vertical Bed Size", verticalBedSize(m), readOnly()});
  if (feeder) {
    t.push_back({p::WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE, "Horizontal Sheet Feed Size", 8500, readOnly()});
    t.push_back({p::WIA_DPS_VERTICAL_SHEET_FEED_SIZE, "Vertical Sheet Feed Size", 39370, readOnly()});
    t.push_back({p::WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, "Document Handling Capabilities", 0,
                 kd ? readOnly() : flag(WIA_PROP_RW, 0, 35)});
    t.push_back({p::WIA_DPS_DOCUMENT_HANDLING_STATUS, "Document Handling Status", 0,
                 kd ? readOnly() : flag(WIA_PROP_RW, 0, 35)});
    t.push_back(
        {p::WIA_DPS_DOCUMENT_HANDLING_SELECT, "Document Handling Select", 0, flag(WIA_PROP_RW, 0, kd ? 1 : 515)});
    t.push_back({p::WIA_DPS_SHEET_FEED_REGISTRATION, "Sheet Feeder Registration", 0, kd ? readOnly() : readWrite()});
  }
  if (m == WiaModel::QXKB2 || kd)
    t.push_back({p::WIA_DPS_PAGES, "Pages", 1, range(1, 1, 100)});
  t.push_back({p::WIA_DPS_MAX_SCAN_TIME, "Max Scan Time", 210000, readOnly()});
  t.push_back({wiaprop::kImageClass, "Image Class", 2, q310 ? list(2, {0, 1, 2, 3}) : list(2, {0, 1, 2, 3, 4, 5})});
  t.push_back({wiaprop::kPixelType, "Pixel Type", 2, list(2, {0, 1, 2})});
  if (!q310) {
    t.push_back({wiaprop::kVerticalFilmAdapterSize, "Vertical Film Adapter Size", 8000, readOnly()});
    t.push_back({wiaprop::kHorizontalFilmAdapterSize, "Horizontal Film Adapter Size", 10786, readOnly()});
    t.push_back({wiaprop::kLightPath, "Light Path", 0, list(0, {0, 1})});
  }
  // The device key is a text that drvInitItemProperties writes; it starts empty.
  t.push_back({wiaprop::kDeviceKey, "DeviceKey", std::string(), readOnly()});
  return t;
}

std::vector<PropEntry> imagePropertyTable(WiaModel m) {
  const ImageGeometry g = geometryOf(m);
  PropAttributes resolution = range(50, 300, g.maxResolution);
  PropAttributes formats;
  formats.access = WIA_PROP_RW;
  formats.kind = WIA_PROP_LIST;
  formats.values = {WiaImgFmt_MEMORYBMP};
  formats.nominalValue = WiaImgFmt_MEMORYBMP;
  std::vector<PropEntry> t = {
      {p::WIA_IPS_XRES, "Horizontal Resolution", 300, resolution},
      {p::WIA_IPS_YRES, "Vertical Resolution", 300, resolution},
      {p::WIA_IPS_XPOS, "Horizontal Start Position", 0, range(0, 0, g.maxX)},
      {p::WIA_IPS_YPOS, "Vertical Start Position", 0, range(0, 0, g.maxY)},
      {p::WIA_IPS_XEXTENT, "Horizontal Extent", g.width, range(16, g.maxWidth, g.maxWidth)},
      {p::WIA_IPS_YEXTENT, "Vertical Extent", g.height, range(16, g.maxHeight, g.maxHeight)},
      {p::WIA_IPS_BRIGHTNESS, "Brightness", 0, range(-127, 0, 128)},
      {p::WIA_IPS_CONTRAST, "Contrast", 0, range(-127, 0, 128)},
      {p::WIA_IPS_THRESHOLD, "Threshold", 128, range(0, 128, 255)},
      {p::WIA_IPA_DATATYPE, "Data Type", 0, list(0, {0, 2, 3})},
      {p::WIA_IPA_DEPTH, "Bits Per Pixel", 1, list(1, g.depths)},
      {p::WIA_IPA_CHANNELS_PER_PIXEL, "Channels Per Pixel", 1, readOnly()},
      {p::WIA_IPA_BITS_PER_CHANNEL, "Bits Per Channel", 1, readOnly()},
      {p::WIA_IPA_FORMAT, "Format", WiaImgFmt_MEMORYBMP, formats},
      {p::WIA_IPA_TYMED, "Media Type", TYMED_CALLBACK, list(TYMED_CALLBACK, {TYMED_FILE, TYMED_CALLBACK})},
      {p::WIA_IPS_MIRROR, "Mirror", 0, list(0, {0, 1})},
      {p::WIA_IPS_PHOTOMETRIC_INTERP, "Photometric Interpretation", 0, flag(WIA_PROP_RW, 1, 1)},
      {p::WIA_IPS_CUR_INTENT, "Current Intent", 0, flag(WIA_PROP_RW, 0, 196615)},
      {p::WIA_IPA_PIXELS_PER_LINE, "Pixels Per Line", g.width, readOnly()},
      {p::WIA_IPA_BYTES_PER_LINE, "Bytes Per Line", 0, readOnly()},
      {p::WIA_IPA_NUMBER_OF_LINES, "Number of Lines", g.height, readOnly()},
      {p::WIA_IPA_ITEM_SIZE, "Item Size", 0, readOnly()},
      {p::WIA_IPA_MIN_BUFFER_SIZE, "Buffer Size", 65535, readOnly()},
      {p::WIA_IPA_PREFERRED_FORMAT, "Preferred Format", WiaImgFmt_MEMORYBMP, readOnly()},
      {p::WIA_IPA_ACCESS_RIGHTS, "Access Rights", 3, readOnly()},
      {p::WIA_IPA_PLANAR, "Planar", 0, readOnly()},
      {p::WIA_IPA_COMPRESSION, "Compression", 0, readOnly()},
      {wiaprop::kBitDepthReduction, "Bit Depth Reduction", 0, list(0, {0, 1})},
      {wiaprop::kHalftone, "Halftone", 0, list(0, {0, 1, 2, 3, 4, 5, 6, 7, 8})},
  };
  if (m != WiaModel::Q310) {
    t.push_back({wiaprop::kFilmMode, "Film Mode", 0, list(0, {0, 1, 2, 3})});
    t.push_back({wiaprop::kFilmType, "Film Type", 0, list(0, {0, 1, 2, 3})});
  }
  t.push_back({wiaprop::kActualXResolution, "Actual X Resolution", 300, list(300, xResolutionList(m))});
  t.push_back({wiaprop::kActualYResolution, "Actual Y Resolution", 300, list(300, yResolutionList(m, false))});
  return t;
}

}  // namespace qxkawud
