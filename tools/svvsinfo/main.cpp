// sv_vsinfo: writes the version note of one built library or program, as the build does for each
// of them after it is linked: "sv_vsinfo <file> <a.b.c.d> app|dll". The note carries the file
// and product version, the file type, the link date (the file's last write, as a FILETIME) and
// the version strings, in the US-English Unicode string table (040904B0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/version.h"

namespace fs = std::filesystem;

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeAtUnixEpoch = 116444736000000000ull;

bool parseVersion(const std::string& text, uint16_t part[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = text.find('.', at);
    const std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char* stop = nullptr;
    const unsigned long v = std::strtoul(piece.c_str(), &stop, 10);
    if (piece.empty() || *stop || v > 0xFFFF)
      return false;
    part[i] = static_cast<uint16_t>(v);
    if (end == std::string::npos)
      return i == 3;
    at = end + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t v[4] = {};
  const std::string kind = argc == 4 ? argv[3] : "";
  if (argc != 4 || !parseVersion(argv[2], v) || (kind != "app" && kind != "dll")) {
    std::fprintf(stderr, "usage: sv_vsinfo <file> <a.b.c.d> app|dll\n");
    return 2;
  }
  const fs::path file = argv[1];
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) {
    std::fprintf(stderr, "sv_vsinfo: %s: %s\n", file.c_str(), ec.message().c_str());
    return 1;
  }
  const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(sinceEpoch);
  const uint64_t fileTime = kFileTimeAtUnixEpoch + static_cast<uint64_t>(ticks.count());

  plat::VersionResource r;
  plat::setFileVersion(&r.fixed, v[0], v[1], v[2], v[3]);
  r.fixed.fileType = kind == "dll" ? 2 : 1;
  r.fixed.fileDateMS = static_cast<uint32_t>(fileTime >> 32);
  r.fixed.fileDateLS = static_cast<uint32_t>(fileTime);
  r.codePage = 1200;
  const std::string version = std::string(argv[2]);
  r.strings = {{"CompanyName", "Tarvex"},
               {"FileVersion", version},
               {"OriginalFilename", file.filename().string()},
               {"ProductName", "Sorvana"},
               {"ProductVersion", version}};
  if (!plat::writeVersionNote(file, r)) {
    std::fprintf(stderr, "sv_vsinfo: cannot write the note of %s\n", file.c_str());
    return 1;
  }
  return 0;
}
