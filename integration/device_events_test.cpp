// The device API over the transport and the simulated device on a laid-out machine: a device on
// LPT1 (the event thread polls) and one on the USB-interface port (the port's event wakes it),
// every change the device can report arriving as event records in the device's mailslots and as
// status attributes, and both devices going offline on unplug and online again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_layout.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "sim/usb_function.h"
#include "svdevapi.h"
#include "svtest/device_events.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using svtest::EventRec;
namespace kernel = plat::kernel;

// One attached device as the test drives it.
struct Port {
  // Takes just the names; SetUp fills in device, usb and slots, and connect() fills in job. The
  // model string must match the Model entry of the hardware ini, hyphen or space included, as it
  // also names the event slots.
  Port(const char* portName, const char* modelName) : name(portName), model(modelName) {}
  const char* name;
  const char* model;
  // Not owned: it points into the fixture's m_parallel or m_usb, which must outlive this struct's
  // use.
  sim::Device* device = nullptr;
  sim::UsbDeviceFunction* usb = nullptr;  // set for the USB-interface port
  std::unique_ptr<svtest::EventSlots> slots;
  // The open connect job, or null. TearDown closes whatever is non-null, so code that closes it
  // must reset it to null at once.
  MfdDevice* job = nullptr;

  // Makes a change on the device and, on the USB port, signals its event.
  void act(const std::function<sim::RaisedBit(sim::Device&)>& change) {
    // Nothing is signalled here, because the polling event thread finds the change by itself.
    if (!usb) {
      change(*device);
      return;
    }
    {
      // The host reads the USB record from the event alone: it starts clean for each change.
      std::lock_guard g(device->mutex());
      // The lock ends with this block, before the change runs, since changes such as the fax phase
      // ones below take the same mutex themselves.
      device->events().set({});
    }
    const sim::RaisedBit b = change(*device);
    // The change names the record byte and mask it touched, and the port's event is raised with
    // exactly that bit.
    usb->raiseEvent(b.byte, b.mask);
  }
};

// Holds one simulated machine with both devices attached to an in-process kernel, and the helpers
// the test uses on either port. The devices stay unconnected until the test calls connect().
class DeviceEvents : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Both models are given device type 25, the value the test later expects in the online, push
    // button, probe, offline and shutdown records.
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5100\n[USB1]\nModel=SV 5200\nDeviceType=25\n";
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\nPort2=USB\n[Supported Devices]\nDeviceNum=2\nDevice1=SV-5100\n"
           "Device2=SV 5200\n[SV-5100]\nDeviceType=25\nModelKey=T1\n[SV 5200]\nDeviceType=25\nModelKey=T2\n";
    ASSERT_TRUE(svtest::layOutWithDevices(machine()));
    // T1 and T2 are the ModelKey names from SvDiscover.ini above; the two must be kept in step.
    for (const char* key : {"T1", "T2"}) {
      plat::RegKey k;
      ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\") + key), 0u);
    }
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(common.writeDword("PoolTimer", 50), 0u);

    // The order matters: the parallel hardware is attached before qrvpar is loaded, and the
    // finished kernel is made current before MfdInitialize, so that the device API starts with
    // both ports in place.
    m_kernel = std::make_shared<kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*m_kernel), 0u);
    m_usb = sim::attachUsbHardware(*m_kernel, machine().hardwareIni());
    // m_usb[0] is used unchecked below, so set-up stops here unless the one USB section of the ini
    // gave exactly one entry.
    ASSERT_EQ(m_usb.size(), 1u);
    kernel::useInProcessKernel(m_kernel);
    m_ports[0].device = m_parallel->device(0);
    m_ports[1].device = &m_usb[0].function->device();
    m_ports[1].usb = m_usb[0].function.get();
    for (Port& p : m_ports) {
      sim::readyToPrint(*p.device);
      // The slots exist before any connect, so that records sent while a device comes online are
      // not missed.
      p.slots = std::make_unique<svtest::EventSlots>(p.model);
    }
    ASSERT_EQ(MfdInitialize(), 0);
  }
  void TearDown() override {
    // Covers a test that stopped halfway: jobs still open are closed before MfdShutdown, and the
    // kernel is taken away after it.
    for (Port& p : m_ports)
      if (p.job)
        MfdCloseDev(p.job, 0);
    MfdShutdown();
    kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  // Returns the status of the open alone. Coming online is reported later by a Monitor record, so
  // callers wait for that as well.
  uint16_t connect(Port& p) {
    char model[128] = {};
    std::strcpy(model, p.model);
    uint16_t type = 0;
    // Cleared first, so that a failed open cannot leave an old job for TearDown to close a second
    // time.
    p.job = nullptr;
    return MfdOpenDev(p.name, MFD_JOB_DEVICE_CONNECT, &p.job, &type, model, 0);
  }
  // Reads an attribute through a monitor job of the port.
  uint32_t attribute(Port& p, uint16_t id) {
    MfdDevice* mon = nullptr;
    char model[128] = {};
    uint16_t type = 0;
    uint32_t aux = 0;
    EXPECT_EQ(MfdOpenDev(p.name, MFD_JOB_MONITOR, &mon, &type, model, reinterpret_cast<uintptr_t>(&aux)), 0);
    if (!mon)
      return 0;
    uint8_t b[4] = {};
    uint16_t n = 0;
    EXPECT_EQ(MfdQueryDevCap(mon, id, b, 4, &n), 0);
    MfdCloseDev(mon, 0);
    // The bytes are little-endian and start as zero, so 19 00 00 00 in hex gives 25, and a shorter
    // answer is widened with zeros.
    return plat::loadLe32(b);
  }
  // Waits for a Monitor record of `type` (the records before it are skipped).
  bool monitorSays(Port& p, uint32_t type, uint32_t* value = nullptr) {
    // The records read end with the one waited for, which is why its value is taken from the back.
    // On a timeout the caller's value is left as it was.
    auto seen = p.slots->monitor.until(type);
    if (!seen)
      return false;
    if (value)
      *value = seen->back().value;
    return true;
  }

  std::shared_ptr<kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
  std::vector<sim::UsbHardware> m_usb;
  // Index 0 is the parallel port and index 1 the USB port; SetUp and the offlineType table below
  // rely on this order.
  Port m_ports[2] = {Port("LPT1", "SV-5100"), Port("USB001", "SV 5200")};
};

// The stages build on each other: online, changes, attribute reads, unplug, plug, shutdown. Each
// leaves the devices in the state the next one expects.
TEST_F(DeviceEvents, BothPortsComeOnlineReportEveryEventAndGoOfflineOnUnplug) {
  // Created before the unplugging, so that it is there to receive the device-gone messages.
  svtest::SpecialWindow window;
  for (Port& p : m_ports) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(connect(p), 0);
    uint32_t type = 0;
    ASSERT_TRUE(monitorSays(p, SVSIF_EVENTTYPE_ONLINE, &type));
    EXPECT_EQ(type, 25u);
    // The fax log list was built at once.
    ASSERT_TRUE(p.slots->fax.until(SVSIF_EVENTTYPE_FAXLOG));
    // Bit 0 of the device flags is clear while online; the USB unplug check below expects it set.
    EXPECT_EQ(attribute(p, SVAID_DEVICE_FLAGS) & 1, 0u);
    EXPECT_EQ(attribute(p, SVAID_DEVICE_ERROR_FLAGS), 0u);
  }

  struct Change {
    const char* what;
    std::function<sim::RaisedBit(sim::Device&)> act;
    uint32_t monitorType;
    uint16_t id;
    uint32_t value;
    uint32_t flag;  // the device-error flag it sets, 0 for none
  };
  // Each fault is followed by the row that clears it, because the error flags are compared as a
  // whole value. Paper out must give PRINTER_PAPEROUT alone and paper in must give 0; a fault left
  // standing would fail the rows after it.
  const Change changes[] = {
      {"paper out", [](sim::Device& d) { return sim::setPaperOut(d, true); }, SVSIF_EVENTTYPE_PRINTSTATUS,
       SVAID_SHEET_FEEDER_STATUS, 2, PRINTER_PAPEROUT},
      {"paper in", [](sim::Device& d) { return sim::setPaperOut(d, false); }, SVSIF_EVENTTYPE_PRINTSTATUS,
       SVAID_SHEET_FEEDER_STATUS, 1, 0},
      {"ink out", [](sim::Device& d) { return sim::setInkOut(d, true); }, SVSIF_EVENTTYPE_PRINTSTATUS,
       SVAID_INK_CARTRIDGE_TYPE, 1, PRINTER_INKOUT},
      {"ink back", [](sim::Device& d) { return sim::setInkOut(d, false); }, SVSIF_EVENTTYPE_PRINTSTATUS,
       SVAID_INK_CARTRIDGE_TYPE, 2, 0},
      {"jam", [](sim::Device& d) { return sim::setPrinterJam(d, true); }, SVSIF_EVENTTYPE_MONITOR, SVAID_PRINTER_JAM, 2,
       PRINTER_PAPERJAM},
      {"jam cleared", [](sim::Device& d) { return sim::setPrinterJam(d, false); }, SVSIF_EVENTTYPE_MONITOR,
       SVAID_PRINTER_JAM, 1, 0},
      {"cover open", [](sim::Device& d) { return sim::setCoverOpen(d, true); }, SVSIF_EVENTTYPE_MONITOR,
       SVAID_PRINTER_COVER, 2, PRINTER_COVEROPEN},
      {"cover closed", [](sim::Device& d) { return sim::setCoverOpen(d, false); }, SVSIF_EVENTTYPE_MONITOR,
       SVAID_PRINTER_COVER, 1, 0},
      {"feeder jam", [](sim::Device& d) { return sim::setAdfStatus(d, 0x02); }, SVSIF_EVENTTYPE_SCANNERSTATUS,
       SVAID_ADF_STATUS, 4, SCANNER_PAPERJAM},
      {"feeder ready", [](sim::Device& d) { return sim::setAdfStatus(d, 0x00); }, SVSIF_EVENTTYPE_SCANNERSTATUS,
       SVAID_ADF_STATUS, 2, 0},
  };
  for (Port& p : m_ports) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(p.name) + " " + c.what);
      p.act(c.act);
      // The record is awaited before the attributes are read, since the host handles the change on
      // its own thread and an earlier read could still give the old value.
      ASSERT_TRUE(monitorSays(p, c.monitorType));
      EXPECT_EQ(attribute(p, c.id), c.value);
      EXPECT_EQ(attribute(p, SVAID_DEVICE_ERROR_FLAGS), c.flag);
    }

    SCOPED_TRACE(std::string(p.name) + " scan button");
    p.act(sim::pressScanButton);
    uint32_t value = 0;
    ASSERT_TRUE(monitorSays(p, SVSIF_EVENTTYPE_PUSHBUTTON, &value));
    EXPECT_EQ(value, 25u);
    // Uses next() and not until(), so this must be the first scanner record since the connect:
    // none of the changes above may have written to that mailslot.
    EXPECT_EQ(p.slots->scanner.next(), (EventRec{SVSIF_EVENTTYPE_PUSHBUTTON, 25}));  // the machine is XP
    // The press gives a second record: the wait for the push button consumed everything up to it,
    // so this one came after.
    ASSERT_TRUE(monitorSays(p, SVSIF_EVENTTYPE_MONITOR));

    SCOPED_TRACE(std::string(p.name) + " received fax");
    uint16_t fileId = 0;
    // The simulator chooses the file id, so it is captured here for the comparison with
    // SVAID_RCV_FILEID; the raised bit is built by hand because the call returns the id instead.
    p.act([&](sim::Device& d) {
      fileId = sim::simulateReceivedFax(d, {});
      return sim::RaisedBit{sim::EventRecord::kFaxReceivedByte, sim::EventRecord::kFaxReceived};
    });
    ASSERT_TRUE(monitorSays(p, SVSIF_EVENTTYPE_RECEIVEFAX));
    auto fax = p.slots->fax.until(SVSIF_EVENTTYPE_RECEIVEFAX);
    ASSERT_TRUE(fax);
    // The fax slot was last read up to the log list record, so the front is the first record since
    // then: the probe must precede the received fax.
    EXPECT_EQ(fax->front(), (EventRec{SVSIF_EVENTTYPE_PROBE, 25}));
    EXPECT_EQ(attribute(p, SVAID_FAXUPLOAD_STATUS), 1u);
    // Just the low 16 bits hold the file id to compare.
    EXPECT_EQ(attribute(p, SVAID_RCV_FILEID) & 0xFFFF, fileId);

    SCOPED_TRACE(std::string(p.name) + " fax activity ends");
    p.act([](sim::Device& d) {
      std::lock_guard g(d.mutex());
      d.textChannel().postMessage("InfFaxPhase=1,receive,0,,SENDER          ;");
      return sim::RaisedBit{sim::EventRecord::kStatusByte, sim::EventRecord::kStatusChanged};
    });
    // Waiting between the two messages lets the host handle the receive phase before idle is
    // posted; the log list is then expected after the phase ends.
    ASSERT_TRUE(monitorSays(p, SVSIF_EVENTTYPE_MONITOR));
    p.act([](sim::Device& d) {
      std::lock_guard g(d.mutex());
      d.textChannel().postMessage("InfFaxPhase=1,idle;");
      return sim::RaisedBit{sim::EventRecord::kStatusByte, sim::EventRecord::kStatusChanged};
    });
    EXPECT_TRUE(p.slots->fax.until(SVSIF_EVENTTYPE_FAXLOG));
  }

  // Every status attribute reads through a monitor job.
  const uint16_t ids[] = {1033,  1036,  1045,  1047,  1325,  1326,  1327,  1328,  1331,  1409,  1500,  1501,
                          1800,  1801,  1802,  1811,  6501,  6502,  6503,  10000, 10002, 10003, 10006, 10008,
                          10009, 10010, 10013, 10015, 10016, 10027, 11015, 11046, 11152, 11153, 11154};
  for (Port& p : m_ports) {
    MfdDevice* mon = nullptr;
    char model[128] = {};
    uint16_t type = 0;
    ASSERT_EQ(MfdOpenDev(p.name, MFD_JOB_MONITOR, &mon, &type, model, 0), 0);
    std::vector<uint8_t> buffer(6000);
    // Checks that each id is answered with some data, not what the data is.
    for (uint16_t id : ids) {
      uint16_t n = 0;
      EXPECT_EQ(MfdQueryDevCap(mon, id, buffer.data(), static_cast<uint16_t>(buffer.size()), &n), 0) << id;
      EXPECT_GT(n, 0) << id;
    }
    MfdCloseDev(mon, 0);
  }

  // Unplugged: offline (9 on the parallel port, 7 on the USB port) and the server window told;
  // plugged in again, svobjects' reopening brings each online.
  const uint32_t offlineType[] = {SVSIF_EVENTTYPE_DISCONNECT, SVSIF_EVENTTYPE_OFFLINE};
  for (size_t i = 0; i < 2; ++i) {
    Port& p = m_ports[i];
    SCOPED_TRACE(std::string(p.name) + " unplug");
    if (p.usb)
      p.usb->unplug();
    else
      p.device->faults().unplug();
    uint32_t value = 0;
    ASSERT_TRUE(monitorSays(p, offlineType[i], &value));
    EXPECT_EQ(value, 25u);
    // Declared outside the lambda so that the result of the last poll is still there for the check
    // below.
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> gone;
    ASSERT_TRUE(svtest::eventually([&] {
      gone = window.deviceGone();
      return !gone.empty();
    }));
    // The message carries the connect job's pointer. Unplugging does not close that job; it stays
    // open until the plug stage closes it.
    EXPECT_EQ(gone[0].second, reinterpret_cast<plat::LPARAM>(p.job));
    if (p.usb) {
      EXPECT_EQ(attribute(p, SVAID_DEVICE_FLAGS) & 1, 1u);  // a USB port's monitor opens offline
    } else {
      MfdDevice* mon = nullptr;
      char model[128] = {};
      uint16_t type = 0;
      // The parallel port refuses the open itself, so attribute(), which expects the open to
      // succeed, cannot be used here.
      EXPECT_EQ(MfdOpenDev(p.name, MFD_JOB_MONITOR, &mon, &type, model, 0), MFDERR_NO_DEVICE);
    }
  }
  for (Port& p : m_ports) {
    SCOPED_TRACE(std::string(p.name) + " plug");
    // The old job is closed and forgotten before the device is plugged in and a new connect job
    // opened in its place.
    EXPECT_EQ(MfdCloseDev(p.job, 0), 0);
    p.job = nullptr;
    if (p.usb)
      p.usb->plug();
    else
      p.device->faults().plug();
    ASSERT_EQ(connect(p), 0);
    ASSERT_TRUE(monitorSays(p, SVSIF_EVENTTYPE_ONLINE));
  }
  // The end of the connection is announced on both mailslots.
  for (Port& p : m_ports) {
    // Both slots are emptied first, so that what is read after the close comes from the close.
    p.slots->monitor.drain();
    p.slots->fax.drain();
    EXPECT_EQ(MfdCloseDev(p.job, 1), 0);
    p.job = nullptr;
    // On the monitor slot the shutdown must be the first record and be there without waiting; on
    // the fax slot it must be the last, and others may come before it.
    EXPECT_EQ(p.slots->monitor.next(0), (EventRec{SVSIF_EVENTTYPE_SHUTDOWN, 25}));
    EXPECT_EQ(p.slots->fax.drain().back(), (EventRec{SVSIF_EVENTTYPE_SHUTDOWN, 25}));
  }
}

}  // namespace
