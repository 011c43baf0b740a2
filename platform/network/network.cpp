// The machine's computer name, its own loopback address, its hosts table and network drives,
// read from machine.ini.
#include "plat/network.h"

#include <unistd.h>

#include <cstdio>
#include <functional>

#include "plat/ascii.h"
#include "plat/ini.h"
#include "plat/machine.h"

namespace plat::net {
namespace {

// Answers name and address questions from the settings file, with fallbacks where a setting is
// absent. Settings are read anew on each call and nothing is cached, so a changed file shows at
// the next call. A missing key reads as an empty string, which the callers take as not set.
std::string setting(const char* section, const char* key) {
  char buffer[512] = {};
  const std::string file = Machine::current().settingsFile().string();
  GetPrivateProfileString(section, key, "", buffer, sizeof buffer, file.c_str());
  return buffer;
}

std::optional<Ipv4> parseDotted(std::string_view text) {
  Ipv4 out{};
  size_t part = 0;
  uint32_t value = 0;
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 255)
        return std::nullopt;
      digits = true;
    } else if (c == '.' && digits && part < 3) {
      out[part++] = static_cast<uint8_t>(value);
      value = 0;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || part != 3)
    return std::nullopt;
  out[3] = static_cast<uint8_t>(value);
  return out;
}

}  // namespace

std::string computerName() {
  std::string name = setting("Network", "ComputerName");
  if (!name.empty())
    return name;
  char host[256] = {};
  // The last byte is held back and stays zero, so a cut host name is still terminated.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0])
    return {};
  return host;
}

Ipv4 machineAddress() {
  if (auto set = parseDotted(setting("Network", "Address")))
    return *set;
  // 127.1.0.1 to 127.254.255.254 from the folder, so that parallel machines do not meet.
  const size_t h = std::hash<std::string>{}(Machine::current().root().string());
  // For a hash of 0x030201 this gives 127.18.2.4. The same folder gives the same address again as
  // long as std::hash does.
  return Ipv4{127, static_cast<uint8_t>(1 + h % 254), static_cast<uint8_t>((h >> 8) & 0xFF),
              static_cast<uint8_t>(1 + (h >> 16) % 254)};
}

std::optional<Ipv4> resolveHost(std::string_view name) {
  if (name.empty())
    return std::nullopt;
  // Tested before the hosts table, so an entry there cannot redirect the machine's own name or
  // "localhost".
  if (equalNoCase(name, computerName()) || equalNoCase(name, "localhost"))
    return machineAddress();
  if (auto dotted = parseDotted(name))
    return dotted;
  return parseDotted(setting("Hosts", std::string(name).c_str()));
}

std::vector<std::pair<std::string, std::string>> networkDrives() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char key[2] = {letter, 0};
    std::string remote = setting("NetworkDrives", key);
    if (!remote.empty())
      out.emplace_back(std::string{letter, ':'}, remote);
  }
  return out;
}

}  // namespace plat::net
