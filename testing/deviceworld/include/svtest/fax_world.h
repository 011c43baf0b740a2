// A machine for the fax benchmarks: the device world of the simulated SV-5100 on a Windows XP
// machine (svclient's job data in 4,096-byte pieces) with the program folder registered, and the
// client reaching the device through a monitor object that stays open. `ready()` once it does;
// `failure()` says what stopped it otherwise. The user links what DeviceWorld needs.
#pragma once

#include <string>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "svclient.h"
#include "svtest/device_world.h"

namespace svtest {

inline constexpr char kFaxModel[] = "SV-5100";

class FaxWorld {
 public:
  explicit FaxWorld(const char* tag)
      : m_world(tag, kFaxModel, "XP", [] {
          plat::RegKey k;
          (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
          (void)k.writeString("ProgramFolder", plat::Machine::current().programDir().string());
        }) {
    if (!m_world.serverUp)
      fail("the request server did not start");
    else if (!m_world.clientUp)
      fail("the client library did not start");
    else if (!m_world.ok || SvsifOpenDevice(SVSIF_CLIENT_MON, kFaxModel, &m_monitor) != 0)
      fail("the device was not reached");
    else
      m_ready = true;
  }
  ~FaxWorld() {
    plat::Clock::instance().setReal(1);
    if (m_monitor)
      (void)SvsifCloseDevice(m_monitor);
  }
  FaxWorld(const FaxWorld&) = delete;
  FaxWorld& operator=(const FaxWorld&) = delete;

  bool ready() const { return m_ready; }
  const std::string& failure() const { return m_failure; }
  // A step of the user's own set-up failed: the world is not ready, for that reason.
  void fail(std::string why) {
    m_ready = false;
    m_failure = std::move(why);
  }
  sim::Device& device() { return *m_world.parallel->device(0); }
  // The client library's monitor object on the device.
  SVSIF_HANDLE monitor() const { return m_monitor; }

 private:
  DeviceWorld m_world;
  SVSIF_HANDLE m_monitor = nullptr;
  bool m_ready = false;
  std::string m_failure;
};

}  // namespace svtest
