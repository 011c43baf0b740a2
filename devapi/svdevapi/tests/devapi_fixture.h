// A machine with the simulated device on LPT1, the device list and registry keys the device API
// reads, its event mailslots read as the client library reads them, and the server objects'
// "SpecialWndClass" window.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devapi.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "sim/hardware.h"
#include "svdevapi.h"
#include "svtest/machine_fixture.h"

namespace svtest {

struct EventRec {
  uint32_t type = 0;
  uint32_t value = 0;
  friend bool operator==(const EventRec&, const EventRec&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const EventRec& r) {
  return os << "{" << r.type << ", " << r.value << "}";
}

// The reading end of one event mailslot.
class EventSlot {
 public:
  EventSlot() = default;
  explicit EventSlot(const std::string& name) : m_slot(plat::createMailslot(name, 0, 0)) {}
  bool valid() const { return static_cast<bool>(m_slot); }
  // The next record within ms machine milliseconds.
  std::optional<EventRec> next(uint32_t ms = 20000) {
    (void)plat::setMailslotInfo(m_slot, ms);
    std::array<uint8_t, 64> b{};
    uint32_t n = 0;
    if (!plat::readMailslot(m_slot, b, &n) || n != 8)
      return std::nullopt;
    return EventRec{plat::loadLe32(b, 0), plat::loadLe32(b, 4)};
  }
  // Records until one of `type` (included); nullopt when none comes in time.
  std::optional<std::vector<EventRec>> until(uint32_t type, uint32_t ms = 20000) {
    std::vector<EventRec> seen;
    plat::Deadline d(ms);
    while (!d.expired()) {
      auto r = next(d.remaining());
      if (!r)
        return std::nullopt;
      seen.push_back(*r);
      if (r->type == type)
        return seen;
    }
    return std::nullopt;
  }
  // Every record that waits now.
  std::vector<EventRec> drain() {
    std::vector<EventRec> out;
    while (auto r = next(0))
      out.push_back(*r);
    return out;
  }

 private:
  plat::Handle m_slot;
};

// The three mailslots of one model.
struct EventSlots {
  explicit EventSlots(const std::string& model)
      : fax(mfd::eventMailslotName("FaxEvent", model)),
        scanner(mfd::eventMailslotName("Scanner", model)),
        monitor(mfd::eventMailslotName("Monitor", model)) {}
  EventSlot fax, scanner, monitor;
};

// A window of class "SpecialWndClass" owned by the test's thread, and the messages 1153 it got.
class SpecialWindow {
 public:
  SpecialWindow() {
    plat::WndClass wc;
    wc.className = kMfdSpecialWndClass;
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return plat::DefWindowProc(h, m, w, l); };
    plat::RegisterClass(wc);
    m_hwnd = plat::CreateWindowEx(0, kMfdSpecialWndClass, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  }
  ~SpecialWindow() {
    plat::DestroyWindow(m_hwnd);
    plat::UnregisterClass(kMfdSpecialWndClass);
  }
  // The device-gone messages waiting now: (wParam, lParam) each.
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> deviceGone() {
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> out;
    plat::MSG msg;
    while (plat::PeekMessage(&msg, m_hwnd, kMfdDeviceGoneMessage, kMfdDeviceGoneMessage, plat::kPmRemove))
      out.emplace_back(msg.wParam, msg.lParam);
    return out;
  }

 private:
  plat::HWND m_hwnd = 0;
};

inline constexpr char kModel[] = "SV-5100";
inline constexpr uint16_t kDeviceType = 25;

class DeviceApiFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n";
    writeDeviceList(kDeviceType);
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    setPollInterval(20);
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_executor = sim::attachHardware(*m_kernel, machine().hardwareIni());
    plat::kernel::useInProcessKernel(m_kernel);
    ASSERT_EQ(MfdInitialize(), 0);
  }
  void TearDown() override {
    MfdShutdown();
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  void writeDeviceList(uint16_t deviceType) {
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kModel << "\n[" << kModel
        << "]\nDeviceType=" << deviceType << "\nModelKey=T1\n";
  }
  // "PoolTimer" in milliseconds; 0 removes the value (the default of 10 s).
  void setPollInterval(uint32_t ms) {
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    if (ms)
      ASSERT_EQ(key.writeDword("PoolTimer", ms), 0u);
    else
      (void)key.deleteValue("PoolTimer");
  }
  uint32_t poolOffLine() {
    plat::RegKey key;
    EXPECT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    return key.readDword("PoolOffLine").value_or(0);
  }

  sim::Device& device() { return *m_executor->device(0); }

  // A device connect on LPT1; its code.
  uint16_t connect(MfdDevice** job, const char* port = "LPT1") {
    char model[128] = {};
    std::strcpy(model, kModel);
    uint16_t type = 0;
    return MfdOpenDev(port, MFD_JOB_DEVICE_CONNECT, job, &type, model, 0);
  }
  MfdDevice* openMonitor(uint16_t* rc = nullptr, const char* port = "LPT1") {
    MfdDevice* job = nullptr;
    char model[128] = {};
    uint16_t type = 0;
    uint32_t aux = 0xDEADBEEF;
    const uint16_t r = MfdOpenDev(port, MFD_JOB_MONITOR, &job, &type, model, reinterpret_cast<uintptr_t>(&aux));
    if (rc)
      *rc = r;
    return r == 0 ? job : nullptr;
  }
  uint32_t readU32(MfdDevice* monitor, uint16_t id) {
    uint8_t b[4] = {};
    uint16_t n = 0;
    EXPECT_EQ(MfdQueryDevCap(monitor, id, b, 4, &n), 0) << id;
    return plat::loadLe32(b);
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::PortRequestExecutor> m_executor;
};

// A job of our own on a port, to reach the device object's operations directly.
class TestJob : public mfd::MfdDevice {
 public:
  explicit TestJob(const char* port, const char* model = kModel) {
    setPortName(port);
    m_modelName = model;
  }
  ~TestJob() override { releaseWrpAndAttr(); }
  uint16_t open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override { return attachAttrAndWrp(); }
  uint16_t close(uint32_t) override {
    releaseWrpAndAttr();
    return 0;
  }
  void setDeviceType(uint16_t t) { m_deviceType = t; }
};

}  // namespace svtest
