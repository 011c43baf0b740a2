// A machine for the family KB scanning benchmarks: the device world of the simulated SV-5100 on a
// Windows 2000 machine (svclient's job reads of 32 KB), with KBUSD's driver id on the device key
// and the family KB TWAIN source in the machine's TWAIN folder. The user links what DeviceWorld
// needs and the platform's TWAIN library.
#pragma once

#include <filesystem>
#include <system_error>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/twain.h"
#include "svtest/device_world.h"

namespace svtest {

inline constexpr char kKbScanModel[] = "SV-5100";
// The family KB TWAIN source of that device: its model's TWAIN source name.
inline constexpr char kKbScanSource[] = "SV-5100-Twain";

struct KbScanWorld : DeviceWorld {
  explicit KbScanWorld(const char* tag) : DeviceWorld(tag, kKbScanModel, "2000") {
    const plat::Machine& m = plat::Machine::current();
    plat::RegKey k;
    (void)k.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1", plat::access::kKeyAllAccess);
    (void)k.writeString("RVID", m.programDir().filename().string());
    std::error_code ec;
    std::filesystem::create_directories(plat::twain::sourceFolder(), ec);
    std::filesystem::create_symlink(std::filesystem::path(SORVANA_LIB_DIR) / "svtwainkb.ds",
                                    std::filesystem::path(plat::twain::sourceFolder()) / "svtwainkb.ds", ec);
  }
};

}  // namespace svtest
