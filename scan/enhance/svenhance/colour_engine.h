// The colour engine behind CS_Tintora, over LittleCMS: the engine's own profiles (the scanner
// profile 'S40B' and the monitor profiles 'Z004', 'Z005' and 'sRGB'), the profile search by
// device class, manufacturer and id, and transforms of 8-bit RGB lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace enhance::colour {

// Four-character codes, first character most significant ('S40B' is 0x53343042).
constexpr uint32_t fourCc(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}
inline constexpr uint32_t kScanner = fourCc("scnr");
inline constexpr uint32_t kMonitor = fourCc("mntr");
inline constexpr uint32_t kMaker = fourCc("TARV");
inline constexpr uint32_t kAny = 0xFFFFFFFF;

// A profile the engine can open: one of its own (by id) or a file.
struct ProfileRef {
  uint32_t deviceClass = 0, manufacturer = 0, id = 0;
  std::string description;
  std::string path;  // empty for the engine's own profiles
};

// The n-th of the engine's profiles (and the .icc and .icm files of `folder`, when given) that
// match class, manufacturer and id (kAny matches every value).
std::optional<ProfileRef> findProfile(uint32_t deviceClass, uint32_t manufacturer, uint32_t id, uint32_t index,
                                      const std::string& folder);
// The ICC bytes of a profile; empty when it cannot be made or read.
std::vector<uint8_t> profileBytes(const ProfileRef& profile);
// The profile's 'desc' text, or nothing when it cannot be read.
std::optional<std::string> descriptionOf(const ProfileRef& profile);

// An 8-bit RGB transform from one profile to another.
class Transform {
 public:
  // Null when a profile cannot be read or the transform not made. Intent 1 keeps the colours
  // as measured (relative colorimetric), 2 fits them to the output (perceptual).
  static std::unique_ptr<Transform> create(const ProfileRef& input, const ProfileRef& output, uint32_t intent);
  ~Transform();
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
  // Matches `pixels` interleaved RGB pixels in place.
  void match(uint8_t* rgb, uint32_t pixels) const;

 private:
  explicit Transform(void* handle) : m_handle(handle) {}
  void* m_handle;
};

}  // namespace enhance::colour
