// The models' property tables against the published tables: every root and image entry of every
// model in order with its name, initial value, access and valid values.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "wia_properties.h"

namespace {

using namespace qxkawud;
using namespace plat::wia;
namespace p = plat::wia::prop;

constexpr int32_t kAbsent = INT32_MIN;
constexpr int32_t kRunTime = INT32_MIN + 1;
constexpr std::array kModels = {WiaModel::Q320,  WiaModel::Q310, WiaModel::QXKA,  WiaModel::QXKC,
                                WiaModel::QXKC2, WiaModel::QXKB, WiaModel::QXKB2, WiaModel::QXKD};

// The root table's columns: Q320, Q310, KA, KC and KC2, KB, KB2, KD.
struct RootRow {
  uint32_t id;
  const char* name;
  std::array<int32_t, 7> value;
};
constexpr RootRow kRoot[] = {
    {p::WIA_DPA_FIRMWARE_VERSION,
     "Firmware Version",
     {kRunTime, kRunTime, kRunTime, kRunTime, kRunTime, kRunTime, kRunTime}},
    {p::WIA_IPA_ACCESS_RIGHTS, "Access Rights", {3, 3, 3, 3, 3, 3, 3}},
    {p::WIA_DPS_OPTICAL_XRES, "Horizontal Optical Resolution", {1200, 600, 600, 600, 600, 600, 600}},
    {p::WIA_DPS_OPTICAL_YRES, "Vertical Optical Resolution", {2400, 600, 1200, 1200, 1200, 1200, 1200}},
    {p::WIA_DPS_HORIZONTAL_BED_SIZE, "Horizontal Bed Size", {8500, 8500, 8500, 8500, 8500, 8500, 8500}},
    {p::WIA_DPS_VERTICAL_BED_SIZE, "Vertical Bed Size", {11670, 11670, 11700, 13800, 11700, 11700, 39370}},
    {p::WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE,
     "Horizontal Sheet Feed Size",
     {kAbsent, kAbsent, kAbsent, kAbsent, 8500, 8500, 8500}},
    {p::WIA_DPS_VERTICAL_SHEET_FEED_SIZE,
     "Vertical Sheet Feed Size",
     {kAbsent, kAbsent, kAbsent, kAbsent, 39370, 39370, 39370}},
    {p::WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES,
     "Document Handling Capabilities",
     {kAbsent, kAbsent, kAbsent, kAbsent, kRunTime, kRunTime, kRunTime}},
    {p::WIA_DPS_DOCUMENT_HANDLING_STATUS,
     "Document Handling Status",
     {kAbsent, kAbsent, kAbsent, kAbsent, kRunTime, kRunTime, kRunTime}},
    {p::WIA_DPS_DOCUMENT_HANDLING_SELECT,
     "Document Handling Select",
     {kAbsent, kAbsent, kAbsent, kAbsent, kRunTime, kRunTime, kRunTime}},
    {p::WIA_DPS_SHEET_FEED_REGISTRATION, "Sheet Feeder Registration", {kAbsent, kAbsent, kAbsent, kAbsent, 0, 0, 0}},
    {p::WIA_DPS_PAGES, "Pages", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, 1, 1}},
    {p::WIA_DPS_MAX_SCAN_TIME, "Max Scan Time", {210000, 210000, 210000, 210000, 210000, 210000, 210000}},
    {wiaprop::kImageClass, "Image Class", {2, 2, 2, 2, 2, 2, 2}},
    {wiaprop::kPixelType, "Pixel Type", {2, 2, 2, 2, 2, 2, 2}},
    {wiaprop::kVerticalFilmAdapterSize, "Vertical Film Adapter Size", {8000, kAbsent, 8000, 8000, 8000, 8000, 8000}},
    {wiaprop::kHorizontalFilmAdapterSize,
     "Horizontal Film Adapter Size",
     {10786, kAbsent, 10786, 10786, 10786, 10786, 10786}},
    {wiaprop::kLightPath, "Light Path", {0, kAbsent, 0, 0, 0, 0, 0}},
    {wiaprop::kDeviceKey, "DeviceKey", {kRunTime, kRunTime, kRunTime, kRunTime, kRunTime, kRunTime, kRunTime}},
};

int columnOf(WiaModel m) {
  switch (m) {
    case WiaModel::Q320:
      return 0;
    case WiaModel::Q310:
      return 1;
    case WiaModel::QXKA:
      return 2;
    case WiaModel::QXKC:
    case WiaModel::QXKC2:
      return 3;
    case WiaModel::QXKB:
      return 4;
    case WiaModel::QXKB2:
      return 5;
    case WiaModel::QXKD:
      return 6;
  }
  return 0;
}

const PropEntry* find(const std::vector<PropEntry>& t, uint32_t id) {
  for (const PropEntry& e : t)
    if (e.id == id)
      return &e;
  return nullptr;
}

std::vector<int32_t> longs(const std::vector<PropValue>& values) {
  std::vector<int32_t> out;
  for (const PropValue& v : values)
    out.push_back(std::get<int32_t>(v));
  return out;
}

TEST(WiaPropertyTables, RootTablesHoldThePublishedEntriesOfEachModel) {
  for (WiaModel m : kModels) {
    SCOPED_TRACE(int(m));
    const std::vector<PropEntry> t = rootPropertyTable(m);
    std::vector<uint32_t> expectedIds;
    for (const RootRow& r : kRoot) {
      const int32_t want = r.value[size_t(columnOf(m))];
      if (want == kAbsent)
        continue;
      expectedIds.push_back(r.id);
      const PropEntry* e = find(t, r.id);
      ASSERT_NE(e, nullptr) << r.name;
      EXPECT_EQ(e->name, r.name);
      if (want != kRunTime) {
        EXPECT_EQ(std::get<int32_t>(e->value), want) << r.name;
      }
    }
    std::vector<uint32_t> ids;
    for (const PropEntry& e : t)
      ids.push_back(e.id);
    EXPECT_EQ(ids, expectedIds);
    const size_t count = m == WiaModel::Q310 ? 10 : m == WiaModel::QXKB ? 19 : hasDocumentHandling(m) ? 20 : 13;
    EXPECT_EQ(t.size(), count);
    const std::vector<int32_t> classes =
        m == WiaModel::Q310 ? std::vector<int32_t>{0, 1, 2, 3} : std::vector<int32_t>{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(longs(find(t, wiaprop::kImageClass)->attributes.values), classes);
    if (hasDocumentHandling(m)) {
      const PropAttributes& select = find(t, p::WIA_DPS_DOCUMENT_HANDLING_SELECT)->attributes;
      EXPECT_EQ(select.kind, WIA_PROP_FLAG);
      EXPECT_EQ(std::get<int32_t>(select.values.at(0)), m == WiaModel::QXKD ? 1 : 515);
      const uint32_t access = m == WiaModel::QXKD ? WIA_PROP_READ : WIA_PROP_RW;
      EXPECT_EQ(find(t, p::WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES)->attributes.access, access);
      EXPECT_EQ(find(t, p::WIA_DPS_SHEET_FEED_REGISTRATION)->attributes.access, access);
    }
    if (const PropEntry* pages = find(t, p::WIA_DPS_PAGES)) {
      EXPECT_EQ(pages->attributes.kind, WIA_PROP_RANGE);
      EXPECT_EQ(pages->attributes.min, 1);
      EXPECT_EQ(pages->attributes.max, 100);
    }
  }
}

// The image table's differences by model.
struct ImageModel {
  WiaModel model;
  int32_t maxResolution, maxX, maxY, maxWidth, maxHeight, width, height;
  std::vector<int32_t> depths, xList, yList;
};

TEST(WiaPropertyTables, ImageTablesFollowEachModelsGeometryAndLists) {
  const std::vector<int32_t> familyX = {50, 75, 100, 150, 200, 300, 600};
  const std::vector<int32_t> familyY = {50, 75, 100, 150, 200, 300, 600, 1200};
  const ImageModel models[] = {
      {WiaModel::QXKA, 1200, 2534, 3494, 2550, 3510, 850, 1170, {1, 8, 24}, familyX, familyY},
      {WiaModel::QXKB, 1200, 2534, 3494, 2550, 3510, 850, 1170, {1, 8, 24}, familyX, familyY},
      {WiaModel::QXKB2, 1200, 2534, 3494, 2550, 3510, 850, 1170, {1, 8, 24}, familyX, familyY},
      {WiaModel::QXKD, 1200, 2534, 3494, 2550, 3510, 850, 1170, {1, 8, 24}, familyX, familyY},
      {WiaModel::QXKC, 1200, 2534, 4124, 2550, 4140, 850, 1380, {1, 8, 24}, familyX, familyY},
      {WiaModel::QXKC2, 1200, 2534, 4124, 2550, 4140, 850, 1380, {1, 8, 24}, familyX, familyY},
      {WiaModel::Q320,
       2400,
       2534,
       3485,
       2550,
       3501,
       850,
       1167,
       {1, 8, 16, 24, 48},
       {100, 200, 300, 600, 1200},
       {100, 200, 300, 600, 1200, 2400}},
      {WiaModel::Q310,
       1200,
       2534,
       3485,
       2550,
       3501,
       637,
       875,
       {1, 8, 24},
       {75, 150, 300, 600},
       {75, 150, 300, 600, 1200}},
  };
  // The entries every model shares, in order: id, name, initial value, access (rw or ro).
  struct Fixed {
    uint32_t id;
    const char* name;
    std::optional<int32_t> value;
    bool rw;
  };
  for (const ImageModel& im : models) {
    SCOPED_TRACE(int(im.model));
    const Fixed fixed[] = {
        {p::WIA_IPS_XRES, "Horizontal Resolution", 300, true},
        {p::WIA_IPS_YRES, "Vertical Resolution", 300, true},
        {p::WIA_IPS_XPOS, "Horizontal Start Position", 0, true},
        {p::WIA_IPS_YPOS, "Vertical Start Position", 0, true},
        {p::WIA_IPS_XEXTENT, "Horizontal Extent", im.width, true},
        {p::WIA_IPS_YEXTENT, "Vertical Extent", im.height, true},
        {p::WIA_IPS_BRIGHTNESS, "Brightness", 0, true},
        {p::WIA_IPS_CONTRAST, "Contrast", 0, true},
        {p::WIA_IPS_THRESHOLD, "Threshold", 128, true},
        {p::WIA_IPA_DATATYPE, "Data Type", 0, true},
        {p::WIA_IPA_DEPTH, "Bits Per Pixel", 1, true},
        {p::WIA_IPA_CHANNELS_PER_PIXEL, "Channels Per Pixel", 1, false},
        {p::WIA_IPA_BITS_PER_CHANNEL, "Bits Per Channel", 1, false},
        {p::WIA_IPA_FORMAT, "Format", std::nullopt, true},
        {p::WIA_IPA_TYMED, "Media Type", 128, true},
        {p::WIA_IPS_MIRROR, "Mirror", 0, true},
        {p::WIA_IPS_PHOTOMETRIC_INTERP, "Photometric Interpretation", 0, true},
        {p::WIA_IPS_CUR_INTENT, "Current Intent", 0, true},
        {p::WIA_IPA_PIXELS_PER_LINE, "Pixels Per Line", im.width, false},
        {p::WIA_IPA_BYTES_PER_LINE, "Bytes Per Line", 0, false},
        {p::WIA_IPA_NUMBER_OF_LINES, "Number of Lines", im.height, false},
        {p::WIA_IPA_ITEM_SIZE, "Item Size", 0, false},
        {p::WIA_IPA_MIN_BUFFER_SIZE, "Buffer Size", 65535, false},
        {p::WIA_IPA_PREFERRED_FORMAT, "Preferred Format", std::nullopt, false},
        {p::WIA_IPA_ACCESS_RIGHTS, "Access Rights", 3, false},
        {p::WIA_IPA_PLANAR, "Planar", 0, false},
        {p::WIA_IPA_COMPRESSION, "Compression", 0, false},
        {wiaprop::kBitDepthReduction, "Bit Depth Reduction", 0, true},
        {wiaprop::kHalftone, "Halftone", 0, true},
        {wiaprop::kFilmMode, "Film Mode", 0, true},
        {wiaprop::kFilmType, "Film Type", 0, true},
        {wiaprop::kActualXResolution, "Actual X Resolution", 300, true},
        {wiaprop::kActualYResolution, "Actual Y Resolution", 300, true},
    };
    const std::vector<PropEntry> t = imagePropertyTable(im.model);
    size_t at = 0;
    for (const Fixed& f : fixed) {
      if (im.model == WiaModel::Q310 && (f.id == wiaprop::kFilmMode || f.id == wiaprop::kFilmType))
        continue;
      ASSERT_LT(at, t.size());
      const PropEntry& e = t[at++];
      EXPECT_EQ(e.id, f.id) << f.name;
      EXPECT_EQ(e.name, f.name);
      if (f.value) {
        EXPECT_EQ(std::get<int32_t>(e.value), *f.value) << f.name;
      } else {
        EXPECT_EQ(std::get<GUID>(e.value), WiaImgFmt_MEMORYBMP) << f.name;
      }
      EXPECT_EQ(e.attributes.access, f.rw ? WIA_PROP_RW : WIA_PROP_READ) << f.name;
    }
    EXPECT_EQ(at, t.size());
    EXPECT_EQ(t.size(), im.model == WiaModel::Q310 ? 31u : 33u);

    const PropAttributes& x = find(t, p::WIA_IPS_XRES)->attributes;
    EXPECT_EQ(x.kind, WIA_PROP_RANGE);
    EXPECT_EQ(x.min, 50);
    EXPECT_EQ(x.max, im.maxResolution);
    EXPECT_EQ(find(t, p::WIA_IPS_XPOS)->attributes.max, im.maxX);
    EXPECT_EQ(find(t, p::WIA_IPS_YPOS)->attributes.max, im.maxY);
    EXPECT_EQ(find(t, p::WIA_IPS_XEXTENT)->attributes.max, im.maxWidth);
    EXPECT_EQ(find(t, p::WIA_IPS_YEXTENT)->attributes.max, im.maxHeight);
    EXPECT_EQ(find(t, p::WIA_IPS_YEXTENT)->attributes.min, 16);
    EXPECT_EQ(find(t, p::WIA_IPS_BRIGHTNESS)->attributes.min, -127);
    EXPECT_EQ(find(t, p::WIA_IPS_BRIGHTNESS)->attributes.max, 128);
    EXPECT_EQ(longs(find(t, p::WIA_IPA_DEPTH)->attributes.values), im.depths);
    EXPECT_EQ(longs(find(t, p::WIA_IPA_DATATYPE)->attributes.values), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(longs(find(t, p::WIA_IPA_TYMED)->attributes.values), (std::vector<int32_t>{2, 128}));
    EXPECT_EQ(std::get<int32_t>(find(t, p::WIA_IPS_CUR_INTENT)->attributes.values.at(0)), 196615);
    EXPECT_EQ(longs(find(t, wiaprop::kHalftone)->attributes.values), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(longs(find(t, wiaprop::kActualXResolution)->attributes.values), im.xList);
    EXPECT_EQ(longs(find(t, wiaprop::kActualYResolution)->attributes.values), im.yList);
  }
}

TEST(WiaPropertyTables, ActualResolutionIsTheFirstListEntryNotBelowTheRequest) {
  struct Case {
    WiaModel model;
    bool y, feeder;
    int32_t requested, actual;
  } cases[] = {
      {WiaModel::QXKA, false, false, 250, 300},  {WiaModel::QXKA, false, false, 700, 600},
      {WiaModel::QXKA, true, false, 1300, 1200}, {WiaModel::Q320, true, false, 2500, 2400},
      {WiaModel::QXKB, true, true, 1000, 600},   {WiaModel::QXKB, true, false, 1000, 1200},
      {WiaModel::QXKD, true, true, 1000, 1200},  {WiaModel::Q310, false, false, 50, 75},
  };
  for (const Case& c : cases) {
    const auto values = c.y ? yResolutionList(c.model, c.feeder) : xResolutionList(c.model);
    EXPECT_EQ(actualResolution(values, c.requested), c.actual) << int(c.model) << " " << c.requested;
  }
}

}  // namespace
