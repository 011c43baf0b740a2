// The colour engine over LittleCMS: the engine's profiles are made from lcms2's built-in sRGB
// and a matrix-shaper profile of the flatbed sensor, and searched with the files of a folder.
#include "colour_engine.h"

#include <lcms2.h>

#include <algorithm>
#include <filesystem>

#include "plat/files.h"

namespace enhance::colour {

namespace {

struct ProfileCloser {
  void operator()(void* p) const {
    if (p)
      cmsCloseProfile(p);
  }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The engine's own profiles, in search order.
struct OwnProfile {
  uint32_t deviceClass, manufacturer, id;
  const char* description;
};
constexpr OwnProfile kOwn[] = {
    {kScanner, kMaker, fourCc("S40B"), "Tarvex flatbed scanner S40B"},
    {kMonitor, kMaker, fourCc("Z004"), "Tarvex generic monitor"},
    {kMonitor, kMaker, fourCc("Z005"), "Tarvex system monitor"},
    {kMonitor, kAny, fourCc("sRGB"), "sRGB IEC61966-2.1"},
};

void setDescription(cmsHPROFILE p, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  if (!mlu)
    return;
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// The scanner's sensor: its own primaries and a 1.8 tone response, white at D50.
cmsHPROFILE makeScannerProfile() {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.6600, 0.3300, 1.0}, {0.2800, 0.6400, 1.0}, {0.1450, 0.0650, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  if (!curve)
    return nullptr;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return p;
}

Profile openOwn(const OwnProfile& own) {
  cmsHPROFILE p = own.deviceClass == kScanner ? makeScannerProfile() : cmsCreate_sRGBProfile();
  if (!p)
    return nullptr;
  cmsSetDeviceClass(p, own.deviceClass == kScanner ? cmsSigInputClass : cmsSigDisplayClass);
  cmsSetHeaderManufacturer(p, own.manufacturer == kAny ? 0 : own.manufacturer);
  cmsSetHeaderModel(p, own.id);
  setDescription(p, own.description);
  return Profile(p);
}

Profile open(const ProfileRef& r) {
  if (r.path.empty()) {
    for (const OwnProfile& own : kOwn)
      if (own.id == r.id && own.deviceClass == r.deviceClass)
        return openOwn(own);
    return nullptr;
  }
  return Profile(cmsOpenProfileFromFile(r.path.c_str(), "r"));
}

std::string descriptionText(cmsHPROFILE p) {
  char text[512] = {};
  const cmsUInt32Number n = cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
  return n ? std::string(text) : std::string();
}

bool matches(uint32_t want, uint32_t have) { return want == kAny || want == have; }

}  // namespace

std::optional<ProfileRef> findProfile(uint32_t deviceClass, uint32_t manufacturer, uint32_t id, uint32_t index,
                                      const std::string& folder) {
  uint32_t n = 0;
  for (const OwnProfile& own : kOwn)
    if (matches(deviceClass, own.deviceClass) && matches(manufacturer, own.manufacturer) && matches(id, own.id)) {
      if (n++ == index)
        return ProfileRef{own.deviceClass, own.manufacturer, own.id, own.description, {}};
    }
  if (folder.empty())
    return std::nullopt;
  std::vector<std::filesystem::path> files;
  for (const char* pattern : {"*.icc", "*.icm"})
    if (auto found = plat::files::listDirectory(folder, pattern); found.ok())
      for (const plat::files::DirectoryEntry& e : found.value())
        files.push_back(std::filesystem::path(folder) / e.name);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Profile p(cmsOpenProfileFromFile(f.string().c_str(), "r"));
    if (!p)
      continue;
    const uint32_t cls = uint32_t(cmsGetDeviceClass(p.get()));
    const uint32_t maker = cmsGetHeaderManufacturer(p.get()), model = cmsGetHeaderModel(p.get());
    if (matches(deviceClass, cls) && matches(manufacturer, maker) && matches(id, model) && n++ == index)
      return ProfileRef{cls, maker, model, descriptionText(p.get()), f.string()};
  }
  return std::nullopt;
}

std::vector<uint8_t> profileBytes(const ProfileRef& r) {
  Profile p = open(r);
  cmsUInt32Number size = 0;
  if (!p || !cmsSaveProfileToMem(p.get(), nullptr, &size) || size == 0)
    return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(p.get(), bytes.data(), &size))
    return {};
  return bytes;
}

std::optional<std::string> descriptionOf(const ProfileRef& r) {
  Profile p = open(r);
  if (!p)
    return std::nullopt;
  return descriptionText(p.get());
}

std::unique_ptr<Transform> Transform::create(const ProfileRef& input, const ProfileRef& output, uint32_t intent) {
  Profile in = open(input), out = open(output);
  if (!in || !out)
    return nullptr;
  const cmsUInt32Number lcmsIntent = intent == 1 ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL;
  cmsHTRANSFORM t = cmsCreateTransform(in.get(), TYPE_RGB_8, out.get(), TYPE_RGB_8, lcmsIntent, 0);
  if (!t)
    return nullptr;
  return std::unique_ptr<Transform>(new Transform(t));
}

Transform::~Transform() { cmsDeleteTransform(m_handle); }

void Transform::match(uint8_t* rgb, uint32_t pixels) const { cmsDoTransform(m_handle, rgb, rgb, pixels); }

}  // namespace enhance::colour
