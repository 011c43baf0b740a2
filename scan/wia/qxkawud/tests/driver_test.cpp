// The driver's entry and device objects over a transport of the test's own: the class factory
// and its aggregation rules, Initialize's registry paths, the lock between two holders, the
// scan-button thread, and the command set's checks and arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "qxkawud.h"
#include "svtest/machine_fixture.h"
#include "svtest/q320_page.h"
#include "svtest/scan_settings.h"
#include "svtest/sti_control.h"
#include "svtest/wait.h"

namespace {

using namespace qxkawud;
using namespace plat::com;
namespace op = devintf::op;
namespace win = devintf::window;

// A transport that answers INQUIRY like a flatbed of 600 dpi (5100 x 7020 units, a feeder of
// 5100 x 23622), logs every command with its data, and lets a test answer the rest.
class FakeTransport final : public devintf::DeviceInterface {
 public:
  // One command as it stood when it was issued. The data is a copy, because the caller's buffer
  // may be reused or gone by the time a test looks at it, and it is filled only for transfers
  // towards the device.
  struct Sent {
    std::array<uint8_t, 16> cdb;
    std::vector<uint8_t> data;
  };
  using Answer = std::function<uint32_t(devintf::ScsiCommandBlock&, uint32_t*)>;

  uint32_t Open(const char*) override { return 0; }
  uint32_t Close() override { return 0; }
  // Logs first, then asks the test's answer, then falls back to the INQUIRY data, so a command
  // that the answer fails is still counted by sent(). The lock is released before the answer runs,
  // so an answer may itself call sent() or clear() without deadlock.
  uint32_t IoControl(devintf::ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    {
      std::lock_guard g(m_lock);
      Sent s{c->cdb, {}};
      if (c->data && c->direction == devintf::Direction::ToDevice)
        s.data.assign(c->data, c->data + c->transferLength);
      m_sent.push_back(std::move(s));
    }
    if (answer)
      if (const uint32_t rc = answer(*c, transferred); rc != kDefault)
        return rc;
    if (c->cdb[0] == op::kInquiry && c->cdb[2] == devintf::ability::kPageCode) {
      std::memset(c->data, 0, devintf::ability::kSize);
      plat::storeBe16(c->data + 5, 600);
      plat::storeBe16(c->data + 7, 600);
      plat::storeBe32(c->data + 20, 5100);
      plat::storeBe32(c->data + 24, 7020);
      plat::storeBe32(c->data + 30, 5100);
      plat::storeBe32(c->data + 34, 23622);
    } else if (c->cdb[0] == op::kInquiry) {
      // Fills the standard INQUIRY fields from byte 8 on: 8 characters of vendor, 16 of product
      // and 4 of revision, 28 in all. The blanks are part of the fixed widths, so shortening the
      // string would shift the fields.
      std::memcpy(c->data + 8, "TARVEX  QX-KB           1.00", 28);
    }
    return 0;
  }
  std::vector<Sent> sent(uint8_t opcode) {
    std::lock_guard g(m_lock);
    std::vector<Sent> out;
    for (const Sent& s : m_sent)
      if (s.cdb[0] == opcode)
        out.push_back(s);
    return out;
  }
  void clear() {
    std::lock_guard g(m_lock);
    m_sent.clear();
  }

  // The value by which an answer says that it has nothing to say about a command. It is compared
  // before the result is passed on, so a test can't use this number as a device error.
  static constexpr uint32_t kDefault = 0x12345678;
  Answer answer;

 private:
  std::mutex m_lock;
  std::vector<Sent> m_sent;
};

// Holds one reference to a device object and gives it back at the end of the scope. A test that
// creates an object itself writes straight into unknown and thereby hands over its reference.
struct DeviceRef {
  IUnknown* unknown = nullptr;
  ~DeviceRef() {
    if (unknown)
      unknown->Release();
  }
  FamilyDevice* operator->() const { return device(); }
  FamilyDevice* device() const {
    void* usd = nullptr;
    if (failed(unknown->QueryInterface(plat::sti::IID_IStiUSD, &usd)))
      return nullptr;
    // The void pointer was produced from an IStiUSD pointer, so it must first become that type
    // again. Casting it directly to the derived class could give a wrong address, since a base
    // need not lie at the start of the object.
    auto* d = static_cast<FamilyDevice*>(static_cast<WiaScannerDevice*>(static_cast<plat::sti::IStiUSD*>(usd)));
    // The reference taken by QueryInterface is returned at once. The plain pointer stays good
    // because unknown still holds the object, and so must not be kept longer than this DeviceRef.
    d->Release();
    return d;
  }
};

// Hands the caller a reference that it has to release, or null when the module refuses the class.
IClassFactory* factoryOf(const CLSID& clsid) {
  void* f = nullptr;
  return succeeded(DllGetClassObject(clsid, IID_IClassFactory, &f)) ? static_cast<IClassFactory*>(f) : nullptr;
}

class Driver : public svtest::MachineFixture {
 protected:
  // A family object over a fake transport.
  FakeTransport* make(DeviceRef& ref, const CLSID& clsid = CLSID_QXKD) {
    IClassFactory* f = factoryOf(clsid);
    EXPECT_NE(f, nullptr);
    void* out = nullptr;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
    f->Release();
    ref.unknown = static_cast<IUnknown*>(out);
    auto t = std::make_unique<FakeTransport>();
    // The plain pointer is taken before the move, since the device owns the transport afterwards.
    // Tests may use it only while their DeviceRef lives and keeps this transport.
    FakeTransport* raw = t.get();
    ref->useTransport(std::move(t));
    return raw;
  }
};

TEST(DriverEntry, TheClassFactoryFollowsTheComRulesAndHoldsTheModule) {
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(DllGetClassObject(CLSID_QXKD, IID_IClassFactory, nullptr), E_FAIL);
  EXPECT_EQ(DllGetClassObject(CLSID_QXKD, plat::sti::IID_IStiUSD, &out), E_NOINTERFACE);
  // A refused request leaves the caller's pointer as it was, which is why out was given a
  // recognisable value beforehand.
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(DllGetClassObject(IID_IClassFactory, IID_IClassFactory, &out), E_FAIL);
  IClassFactory* f = factoryOf(CLSID_QXKB);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // An aggregating caller may ask only for the object's own unknown.
  struct Outer : IUnknown {
    // The outer object refuses every interface, so the inner object's views can only be reached
    // through its own unknown. Its count starts at 1 and lives on the stack, so reaching zero
    // deletes nothing.
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 1;
  } outer;
  // Two refusals with different codes: with an outer object the requested interface has to be
  // IUnknown, and without one the interface has to be one the object knows.
  EXPECT_EQ(f->CreateInstance(&outer, plat::sti::IID_IStiUSD, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  IUnknown* inner = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // The views of an aggregated object count on the outer object.
  void* usd = nullptr;
  ASSERT_EQ(inner->QueryInterface(plat::sti::IID_IStiUSD, &usd), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  static_cast<plat::sti::IStiUSD*>(usd)->Release();
  EXPECT_EQ(outer.refs, 1u);
  // The view was released above, but that reference was counted on the outer object. The inner
  // unknown still keeps the device alive, so the pointer can be used here.
  plat::sti::STI_USD_CAPS caps{};
  EXPECT_EQ(static_cast<plat::sti::IStiUSD*>(usd)->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps.dwGenericCaps, plat::sti::STI_GENCAP_NOTIFICATIONS);
  EXPECT_EQ(f->LockServer(true), S_OK);
  // The factory came with one reference, so one AddRef and two Releases bring it to zero. What
  // still holds the module after that is the server lock alone.
  f->AddRef();
  f->Release();
  f->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the server lock
  void* again = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_QXKB, IID_IUnknown, &again), S_OK);
  // The lock belongs to the module and not to a factory: it was taken through the first factory,
  // now released, and is given back through a second one.
  EXPECT_EQ(static_cast<IClassFactory*>(again)->LockServer(false), S_OK);
  static_cast<IClassFactory*>(again)->Release();
  // The factory is gone; the device object lives on without holding the module.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // A result of 0 shows that the inner count was not disturbed by the view, whose AddRef and
  // Release went to the outer object.
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(Driver, InitializeReadsTheDeviceDataKeyAndTheStillImageSimulation) {
  svtest::StiControl control{u"USB001"};  // outlives the device, which releases it
  DeviceRef ref;
  make(ref);
  plat::RegKey params;
  ASSERT_EQ(params.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Image\\0000"), 0u);
  // The control is checked before anything else can succeed. With a control given, the next call
  // gets as far as the registry and fails there, because the DeviceData subkey doesn't exist yet.
  EXPECT_EQ(ref->Initialize(nullptr, 2, params.get()), E_INVALIDARG);
  EXPECT_EQ(ref->Initialize(&control, 2, params.get()), hr(0x80070002));
  uint32_t last = 0;
  // GetLastError hands out the plain Win32 code: the 2 here is the low part of the 0x80070002 that
  // Initialize returned.
  EXPECT_EQ(ref->GetLastError(&last), S_OK);
  EXPECT_EQ(last, 2u);
  plat::RegKey data;
  ASSERT_EQ(data.create(params.get(), "DeviceData"), 0u);
  ASSERT_EQ(data.writeString("DeviceKey", "D1"), 0u);
  ASSERT_EQ(data.writeDword("SimulationMode", 1), 0u);
  // The still-image simulation needs its product; without one no transport is made.
  DeviceRef fresh;
  IClassFactory* f = factoryOf(CLSID_QXKD);
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&fresh.unknown)), S_OK);
  f->Release();
  // DeviceData now exists and asks for the simulation but names no product. The refusal has to
  // leave the object without a transport, so that nothing can be sent through a half-opened
  // device.
  EXPECT_EQ(fresh->Initialize(&control, 2, params.get()), kNoProductId);
  EXPECT_EQ(fresh->transport(), nullptr);
  EXPECT_EQ(fresh->lastError(), 0xC300F206u);
  // The WIA simulation option chooses the device-less emulation, which scans nothing but answers.
  ASSERT_EQ(data.deleteValue("SimulationMode"), 0u);
  plat::RegKey option;
  ASSERT_EQ(option.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\"), 0u);
  ASSERT_EQ(option.writeDword("SimulationMode", 1), 0u);
  plat::Clock::instance().setReal(50);
  DeviceRef emulated;
  f = factoryOf(CLSID_QXKC);
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&emulated.unknown)), S_OK);
  f->Release();
  // The type is already known before Initialize, because the option is read no later than the
  // creation of the object. The option must therefore be written before CreateInstance.
  EXPECT_EQ(emulated->transportType(), "SORVAD");
  EXPECT_EQ(emulated->Initialize(&control, 2, params.get()), S_OK);
  char product[17] = {};
  // A product name is 16 characters padded with blanks, and the terminator makes 17. A buffer of
  // 16 is refused instead of receiving a cut or unterminated name.
  EXPECT_EQ(emulated->GetProductId(product, 17), 1);
  EXPECT_STREQ(product, "QX-KB           ");
  EXPECT_EQ(emulated->GetProductId(product, 16), 0);
  EXPECT_EQ(emulated->lastError(), code::kBufferTooSmall);
}

TEST_F(Driver, ASecondHolderWaitsTwoSecondsForTheLockAndIsRefused) {
  plat::Clock::instance().setReal(20);
  DeviceRef a, b;
  make(a);
  make(b);
  std::promise<void> held, done;
  // The lock is held by another thread for as long as the main thread wants. One promise reports
  // that the lock is taken and the other lets it go. Two locks need two unlocks, and the third
  // unlock is refused with 158, since nothing is held any more.
  std::thread holder([&] {
    EXPECT_EQ(a->LockDevice(), S_OK);
    EXPECT_EQ(a->LockDevice(), S_OK);  // nested
    held.set_value();
    done.get_future().wait();
    EXPECT_EQ(a->UnLockDevice(), S_OK);
    EXPECT_EQ(a->UnLockDevice(), S_OK);
    EXPECT_EQ(a->UnLockDevice(), hr(0x8007009E));
    EXPECT_EQ(a->lastError(), 158u);
  });
  // Without this wait the main thread could reach the lock first, and the time-out measured below
  // would not happen.
  held.get_future().wait();
  const uint64_t start = plat::Clock::instance().nowMs();
  // The checks up to the join are non-fatal on purpose of the thread: an ASSERT that failed here
  // would leave the function with holder still joinable, and destroying a joinable thread
  // terminates the whole test program.
  EXPECT_EQ(b->LockDevice(), kLockTimedOut);
  EXPECT_GE(plat::Clock::instance().nowMs() - start, 2000u);
  // Another family's mutex is another name.
  DeviceRef other;
  make(other, CLSID_QXKC);
  EXPECT_EQ(other->LockDevice(), S_OK);
  EXPECT_EQ(other->UnLockDevice(), S_OK);
  done.set_value();
  // The join guarantees that both unlocks have happened, so the lock taken next by the second
  // device can't run into the two-second wait.
  holder.join();
  EXPECT_EQ(b->LockDevice(), S_OK);
  EXPECT_EQ(b->UnLockDevice(), S_OK);
}

TEST_F(Driver, TheButtonThreadRaisesTheScanImageEventOnce) {
  DeviceRef ref;
  FakeTransport* t = make(ref);
  std::mutex lock;
  uint8_t* record = nullptr;
  t->answer = [&](devintf::ScsiCommandBlock& c, uint32_t*) {
    if (c.cdb[0] == op::kButtonWait) {
      std::lock_guard g(lock);
      // Keeps the address of the buffer that came with the wait command, not a copy. The test
      // writes into it later, as the device side would, so the object has to keep that buffer
      // after the command returned. The mutex is needed because the command comes from the button
      // thread.
      record = c.data;
    }
    return FakeTransport::kDefault;
  };
  const plat::Handle notify = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  const plat::RawHandle raw = plat::makeRaw(notify);
  ASSERT_EQ(ref->SetNotificationHandle(raw), S_OK);
  plat::sti::STI_DEVICE_STATUS status{};
  status.StatusMask = plat::sti::STI_DEVSTATUS_EVENTS_STATE;
  EXPECT_EQ(ref->GetStatus(&status), S_OK);
  EXPECT_EQ(status.dwEventHandlingState, plat::sti::STI_EVENTHANDLING_ENABLED);
  ASSERT_TRUE(svtest::eventually([&] {
    std::lock_guard g(lock);
    return record != nullptr;
  }));
  {
    // What the transport's window does for the button message.
    std::lock_guard g(lock);
    // The flag goes in before the event is set. The button thread may run as soon as the event
    // fires, and would otherwise find a record without a press in it.
    record[devintf::kButtonRecordFlag] = 1;
    // The device put its event handle into the record as 32 bits, little-endian. It is read back
    // from there, so the test signals the very event the button thread waits on.
    const plat::Handle button = plat::fromRaw(
        reinterpret_cast<plat::RawHandle>(uintptr_t(plat::loadLe32(record + devintf::kButtonRecordEvent))));
    ASSERT_TRUE(plat::setEvent(button));
  }
  ASSERT_EQ(plat::waitForSingleObject(notify, 20000), plat::wait::kObject0);
  EXPECT_EQ(t->sent(op::kButtonRead).size(), 1u);
  EXPECT_EQ(ref->GetStatus(&status), S_OK);
  // The pending bit appears beside the enabled bit once the press was handled, and the event stays
  // queued until GetNotificationData takes it. One press gives one event, so the second request
  // finds none.
  EXPECT_EQ(status.dwEventHandlingState, plat::sti::STI_EVENTHANDLING_ENABLED | plat::sti::STI_EVENTHANDLING_PENDING);
  plat::sti::STINOTIFY n{};
  EXPECT_EQ(ref->GetNotificationData(&n), S_OK);
  // The size is that of the whole STINOTIFY structure: 4 bytes of length, a 16-byte GUID and 64
  // bytes of data.
  EXPECT_EQ(n.dwSize, 84u);
  EXPECT_TRUE(n.guidNotificationCode == kScanImageEvent);
  EXPECT_EQ(ref->GetNotificationData(&n), plat::sti::STIERR_NOEVENTS);
  // Notification is switched off while the raw handle, the mutex and record still exist. The
  // answer refers to these locals, and they are destroyed before ref, which was declared earlier.
  EXPECT_EQ(ref->SetNotificationHandle(nullptr), S_OK);
  (void)plat::closeRaw(raw);
}

TEST_F(Driver, AButtonWaitThatKeepsFailingEndsTheThreadAfterTenRetries) {
  DeviceRef ref;
  FakeTransport* t = make(ref);
  t->answer = [](devintf::ScsiCommandBlock& c, uint32_t*) {
    return c.cdb[0] == op::kButtonWait ? 31u : FakeTransport::kDefault;
  };
  const plat::Handle notify = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  const plat::RawHandle raw = plat::makeRaw(notify);
  ASSERT_EQ(ref->SetNotificationHandle(raw), S_OK);
  // The first attempt and ten retries make 11 commands. Each failed one is in the log, because the
  // transport records a command before it answers.
  EXPECT_TRUE(svtest::eventually([&] { return t->sent(op::kButtonWait).size() == 11; }));
  EXPECT_EQ(ref->SetNotificationHandle(nullptr), S_OK);
  // Counted again after the switch-off: eventually() is content with the moment the count is 11,
  // so only this line would show a twelfth command.
  EXPECT_EQ(t->sent(op::kButtonWait).size(), 11u);
  (void)plat::closeRaw(raw);
}

TEST_F(Driver, TheOnlineStateMapsTheTestUnitReadyAnswer) {
  DeviceRef ref;
  FakeTransport* t = make(ref);
  const struct { uint32_t answer, state; } cases[] = {{0, 1}, {20, 0x40}, {170, 0x100}, {1460, 0x40}, {31, 4}};
  for (const auto& c : cases) {
    // The function refers to this turn's case by reference, so it must not stay installed after
    // the loop. It is replaced before StartScan below.
    t->answer = [&](devintf::ScsiCommandBlock& cmd, uint32_t*) {
      return cmd.cdb[0] == op::kTestUnitReady ? c.answer : FakeTransport::kDefault;
    };
    plat::sti::STI_DEVICE_STATUS s{};
    s.StatusMask = plat::sti::STI_DEVSTATUS_ONLINE_STATE | plat::sti::STI_DEVSTATUS_EVENTS_STATE;
    // A marker that GetStatus would overwrite if it filled the event state too, although the mask
    // asks for both.
    s.dwEventHandlingState = 0xDEADBEEF;
    EXPECT_EQ(ref->GetStatus(&s), S_OK);
    EXPECT_EQ(s.dwOnlineState, c.state) << c.answer;
    EXPECT_EQ(s.dwEventHandlingState, 0xDEADBEEFu);  // only the online state is filled
  }
  // During a scan nothing is sent.
  t->answer = nullptr;
  ASSERT_EQ(ref->StartScan(), 1);
  // StartScan sends commands of its own. Emptying the log here leaves only what the status query
  // adds, which has to be no TEST UNIT READY at all.
  t->clear();
  plat::sti::STI_DEVICE_STATUS s{};
  EXPECT_EQ(ref->QueryOnlineState(&s), S_OK);
  EXPECT_EQ(s.dwOnlineState, 0x200u);
  EXPECT_TRUE(t->sent(op::kTestUnitReady).empty());
}

TEST_F(Driver, ADiagnosticThatNeverPassesGivesUpAfterTwoMinutes) {
  plat::Clock::instance().setReal(2000);
  DeviceRef ref;
  FakeTransport* t = make(ref);
  t->answer = [](devintf::ScsiCommandBlock& c, uint32_t*) {
    return c.cdb[0] == op::kSendDiagnostic ? 0xC100F01Eu : FakeTransport::kDefault;
  };
  plat::sti::STI_DIAG diag{};
  diag.sErrorInfo.dwGenericError = 0xDEADBEEF;
  const uint64_t start = plat::Clock::instance().nowMs();
  // The limit is one of time and not of attempts, so it is checked against the clock. The last
  // device code ends up as the vendor error, while the generic error becomes 31 and replaces the
  // marker.
  EXPECT_EQ(ref->Diagnostic(&diag), E_FAIL);
  EXPECT_GT(plat::Clock::instance().nowMs() - start, 120000u);
  EXPECT_EQ(diag.sErrorInfo.dwGenericError, 31u);
  EXPECT_EQ(diag.sErrorInfo.dwVendorError, 0xC100F01Eu);
  const auto sent = t->sent(op::kSendDiagnostic);
  ASSERT_FALSE(sent.empty());
  // Bit 2 of byte 1 is the self-test bit of the SCSI SEND DIAGNOSTIC command.
  EXPECT_EQ(sent[0].cdb[1], 0x04);
}

TEST_F(Driver, TheReadLoopCountsWhatCameAndEndsOnFailureOrTheEndMark) {
  DeviceRef ref;
  FakeTransport* t = make(ref);
  std::vector<uint32_t> pieces;
  uint32_t failWith = 0;
  t->answer = [&](devintf::ScsiCommandBlock& c, uint32_t* n) {
    if (c.cdb[0] != op::kRead)
      return FakeTransport::kDefault;
    // The transfer length is the three bytes 6 to 8 of the command. Loading four bytes from 5 and
    // masking the top one gives it without a 24-bit helper.
    EXPECT_EQ(plat::loadBe32(c.cdb.data() + 5) & 0xFFFFFF, 100u);  // always the whole length
    // With the pieces used up the answer is failWith, which is 0 in the first case. That case must
    // therefore end through its end mark, before the list runs out.
    if (pieces.empty())
      return failWith;
    const uint32_t k = pieces.front();
    pieces.erase(pieces.begin());
    // The copy is limited to the room the command offers, while the reported count below is not.
    // This lets a piece claim too much without the fake itself writing past the buffer.
    if (k != devintf::err::kEndOfData)
      std::memset(c.data, 0x11, std::min(k, c.transferLength));
    *n = k;
    return 0u;
  };
  std::vector<uint8_t> buf(100);
  uint32_t count = 0;
  // Pieces of 40, nothing, then the end mark: the rest reads FFh and counts.
  pieces = {40, 0, devintf::err::kEndOfData};
  EXPECT_EQ(ref->ReadData(buf.data(), 100, &count), 1);
  // The count is 40 bytes received plus 60 filled in, so the caller sees a complete buffer and the
  // break lies between bytes 39 and 40.
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(buf[39], 0x11);
  EXPECT_EQ(buf[40], 0xFF);
  // A failure ends the loop with the count of what came.
  pieces = {30};
  failWith = 0xC100F002;
  EXPECT_EQ(ref->ReadData(buf.data(), 100, &count), 0);
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(ref->lastError(), 0xC100F002u);
  // A transport that claims more than the room it had is refused, not believed.
  pieces = {60, 50};
  EXPECT_EQ(ref->ReadData(buf.data(), 100, &count), 0);
  // The second piece claims 50 bytes where only 40 are left. It is dropped as a whole, so the
  // count stays at the 60 that were accepted.
  EXPECT_EQ(count, 60u);
}

// A window from the bed's top edge.
ScanSettings settings(uint8_t type, uint8_t depth, uint16_t dpi, uint16_t x, uint16_t w, uint16_t h) {
  return svtest::scanSettings(type, depth, dpi, x, 0, w, h);
}

TEST_F(Driver, BuildWindowFitsTheBedAndSaysWhichEdgeIsOut) {
  DeviceRef ref;
  make(ref);
  std::array<uint8_t, 72> d{};
  // A binary window 3 units past the bed's right edge: 1 from the offset, 2 from the width.
  ScanSettings s = settings(kBinary, 8, 600, 100, 5003, 600);
  // The qualified name calls the base class's version and goes round the family's override, which
  // the other calls in this test use.
  ASSERT_EQ(ref->WiaScannerDevice::BuildWindow(&s, d.data()), 1);
  EXPECT_EQ(plat::loadBe32(d.data() + win::kLeft), 99u);
  EXPECT_EQ(plat::loadBe32(d.data() + win::kWidth), 5001u);
  // Wider than the bed: the width is cut and the height is not checked.
  s = settings(kGrey, 8, 600, 0, 6000, 4);
  ASSERT_EQ(ref->BuildWindow(&s, d.data()), 1);
  EXPECT_EQ(plat::loadBe32(d.data() + win::kWidth), 5100u);
  EXPECT_EQ(plat::loadBe32(d.data() + win::kLength), 4u);
  struct {
    ScanSettings s;
    uint32_t code;
  } refused[] = {
      {settings(kGrey, 8, 600, 0, 1000, 7), code::kWindowVertical},
      {settings(kGrey, 8, 600, 5000, 1000, 600), code::kWindowHorizontal},
      {settings(kGrey, 8, 600, 0, 1000, 7000), code::kWindowVertical},  // with the top edge below
  };
  // settings() places the window at the top edge, so the offset is added here. The height of 7,000
  // would fit the 7,020 units by itself, but 100 + 7,000 does not.
  refused[2].s.offsetY = 100;
  for (const auto& c : refused) {
    EXPECT_EQ(ref->BuildWindow(&c.s, d.data()), 0);
    EXPECT_EQ(ref->lastError(), c.code);
  }
  // Line art with brightness 0 and the second threshold curve.
  s = settings(kBinary, 1, 300, 0, 2400, 600);
  s.brightness = 0;
  s.threshold = 0x80;
  ASSERT_EQ(ref->BuildWindow(&s, d.data()), 1);
  EXPECT_EQ(d[win::kThreshold], 254);
  EXPECT_EQ(d[win::kComposition], win::kLineArt);
  EXPECT_EQ(ref->pixelDepth(), 1);
  // Colour of 48 bits goes out as 14 bits a sample.
  s = settings(kColour, 48, 300, 0, 2400, 600);
  ASSERT_EQ(ref->BuildWindow(&s, d.data()), 1);
  EXPECT_EQ(d[win::kBitsPerPixel], 14);
  // Three samples of 14 bits make 42, so from here on the device's pixel depth differs from the 48
  // that was asked for.
  EXPECT_EQ(ref->pixelDepth(), 42);
  EXPECT_EQ(d[50] & 0x08, 0x08);
  EXPECT_EQ(d[37] & 0x03, 0x03);
  EXPECT_EQ(ref->BuildWindow(nullptr, d.data()), 0);
  EXPECT_EQ(ref->lastError(), code::kBadArgument);
}

// The Q320 with the still-image simulation on: it opens the simulated product, initialises and
// scans pages of every kind from the simulator's pattern.
TEST_F(Driver, TheQ320ScansFromTheSimulator) {
  plat::RegKey params, data;
  ASSERT_EQ(params.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Image\\0002"), 0u);
  ASSERT_EQ(data.create(params.get(), "DeviceData"), 0u);
  ASSERT_EQ(data.writeString("DeviceKey", "Q1"), 0u);
  ASSERT_EQ(data.writeDword("SimulationMode", 1), 0u);
  ASSERT_EQ(data.writeString("ProductId", "QJ-57245C"), 0u);
  plat::Clock::instance().setReal(50);
  svtest::StiControl control{u"USB001"};  // outlives the device, which releases it
  DeviceRef ref;
  IClassFactory* f = factoryOf(CLSID_Q320);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&ref.unknown)), S_OK);
  f->Release();
  ASSERT_EQ(ref->Initialize(&control, 2, params.get()), S_OK) << std::hex << ref->lastError();
  EXPECT_EQ(ref->transportType(), "SIM");
  char product[17] = {};
  ASSERT_EQ(ref->GetProductId(product, 17), 1);
  EXPECT_STREQ(product, "QJ-57245C       ");

  struct {
    uint8_t type, depth;
    uint16_t left, top;
    uint8_t first[3];  // the first pixel's samples (high bytes for 16 bits)
  } cases[] = {
      {kColour, 24, 0, 0, {192, 96, 0}},
      {kColour, 24, 0, 300, {96, 0, 192}},  // one inch lower
      {kColour, 24, 300, 300, {0, 192, 96}},
      {kColour, 48, 0, 0, {192, 96, 0}},
      {kGrey, 8, 0, 0, {64}},
      {kGrey, 16, 150, 300, {255}},
      {kBinary, 1, 0, 0, {0}},
  };
  constexpr uint16_t kDpi = 300, kWidth = 600, kHeight = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.depth) << " at " << c.left << "," << c.top);
    ScanSettings s = settings(c.type, c.depth, kDpi, c.left, kWidth, kHeight);
    // The helper starts at the top edge, so the case's own top is set before the window goes out.
    // At 300 dpi a top of 300 is one inch.
    s.offsetY = c.top;
    ASSERT_EQ(ref->SetWindow(&s, sizeof s), 1) << std::hex << ref->lastError();
    uint8_t status[devintf::kBufferStatusSize] = {};
    ASSERT_EQ(ref->GetBufferStatus(status, sizeof status), 1);
    // The page is sized from what the device reports for the accepted window, both values
    // big-endian, and not from the requested width. Lines padded to a certain length are thus read
    // whole.
    const uint32_t bytesPerLine = plat::loadBe32(status + 12), lines = plat::loadBe32(status + 16);
    ASSERT_EQ(lines, kHeight);
    ASSERT_EQ(ref->StartScan(), 1);
    std::vector<uint8_t> page(size_t(bytesPerLine) * lines);
    for (size_t at = 0; at < page.size();) {
      uint32_t count = 0;
      // Reads 16 lines at a time, and 400 lines make 25 reads. Because each request is a whole
      // number of lines, no 16-bit sample is split between two reads, which the byte swap relies
      // on.
      const uint32_t n = uint32_t(std::min<size_t>(bytesPerLine * 16, page.size() - at));
      ASSERT_EQ(ref->ReadImageData(page.data() + at, n, &count), 1) << at;
      ASSERT_EQ(count, n);
      at += count;
    }
    const auto expected = svtest::q320Page(c.type, c.depth, kDpi, c.left, c.top, kWidth, kHeight, bytesPerLine);
    ASSERT_EQ(page.size(), expected.size());
    EXPECT_TRUE(page == expected);
    const size_t step = (c.depth == 16 || c.depth == 48) ? 2 : 1;
    // Samples of 16 bits arrive low byte first, so the high byte to compare is the second one:
    // offsets 1, 3 and 5 for colour. With 8 bits the step is 1 and the offsets are 0, 1 and 2.
    for (size_t ch = 0; ch < (c.type == kColour ? 3u : 1u); ++ch)
      EXPECT_EQ(page[ch * step + step - 1], c.first[ch]) << ch;
  }
}

// With the film unit in the light path the window must lie inside the film adapter's size as
// the model publishes it (10,786 x 8,000 units), whose high byte the base descriptor carries (the
// families clear it).
TEST_F(Driver, AFilmWindowLiesInsideTheFilmAdapter) {
  DeviceRef ref;
  make(ref);
  struct {
    uint16_t x, y, w, h;
    uint32_t code;  // 0: accepted
  } cases[] = {
      {0, 0, 10786, 8000, 0},
      {100, 200, 1000, 1000, 0},
      {0, 0, 10787, 8000, code::kWindowHorizontal},
      {1, 0, 10786, 8000, code::kWindowHorizontal},
      {0, 0, 10786, 8001, code::kWindowVertical},
      {0, 1, 10786, 8000, code::kWindowVertical},
      {0, 0, 0, 8000, code::kWindowHorizontal},
      {0, 0, 1000, 7, code::kWindowVertical},
  };
  for (const auto& c : cases) {
    ScanSettings s = settings(kGrey, 8, 600, c.x, c.w, c.h);
    s.offsetY = c.y;
    // The light path selects the film limits in place of the bed's. The first case shows it, since
    // 10,786 units would not fit a bed of 5,100. Here a window one unit too wide is refused, not
    // trimmed as the binary one on the bed was.
    s.lightPath = 1;
    std::array<uint8_t, 72> d{};
    EXPECT_EQ(ref->WiaScannerDevice::BuildWindow(&s, d.data()), c.code == 0 ? 1 : 0)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    if (c.code != 0) {
      EXPECT_EQ(ref->lastError(), c.code);
      continue;
    }
    EXPECT_EQ(plat::loadBe32(d.data() + win::kWidth), c.w);
    EXPECT_EQ(plat::loadBe32(d.data() + win::kLength), c.h);
    EXPECT_EQ(d[35], 10786 >> 8);
  }
}

TEST_F(Driver, ColourLinesArriveInPlanesAndLeaveInterleaved) {
  DeviceRef ref;
  FakeTransport* t = make(ref);
  t->answer = [](devintf::ScsiCommandBlock& c, uint32_t* n) {
    if (c.cdb[0] != op::kRead)
      return FakeTransport::kDefault;
    for (uint32_t i = 0; i < c.transferLength; ++i)
      c.data[i] = uint8_t((i % 1500) / 500 * 100 + i % 500 % 100);
    *n = c.transferLength;
    return 0u;
  };
  ScanSettings s = settings(kColour, 24, 300, 0, 500, 600);
  std::array<uint8_t, 72> d{};
  ASSERT_EQ(ref->BuildWindow(&s, d.data()), 1);
  // The planes can only be told apart when the line length is known: 1,500 bytes are three planes
  // of 500. The read of 3,000 bytes below then covers two lines.
  ref->setScanBytesPerLine(1500);
  std::vector<uint8_t> out(3000);
  uint32_t count = 0;
  ASSERT_EQ(ref->ReadImageData(out.data(), 3000, &count), 1);
  EXPECT_EQ(count, 3000u);
  for (size_t line = 0; line < 2; ++line)
    for (size_t p = 0; p < 500; ++p)
      for (size_t k = 0; k < 3; ++k)
        ASSERT_EQ(out[line * 1500 + 3 * p + k], uint8_t(k * 100 + p % 100)) << line << " " << p << " " << k;
  // An 8-bit read that fails leaves the work buffer alone and reports the failure.
  t->answer = [](devintf::ScsiCommandBlock& c, uint32_t*) {
    return c.cdb[0] == op::kRead ? 31u : FakeTransport::kDefault;
  };
  s = settings(kGrey, 8, 300, 0, 500, 600);
  ASSERT_EQ(ref->BuildWindow(&s, d.data()), 1);
  EXPECT_EQ(ref->ReadImageData(out.data(), 100, &count), 0);
}

TEST_F(Driver, CommandsCheckTheirBuffersAndSendTheirBytes) {
  DeviceRef ref;
  FakeTransport* t = make(ref);
  // The length passed to SendToneTable counts entries of two bytes, so the 65,536 accepted below
  // stands for 131,072 bytes of memory. Entry i holds i, which makes it visible which entries were
  // picked.
  std::vector<uint8_t> table(2 * 65536);
  for (uint32_t i = 0; i < 65536; ++i)
    plat::storeLe16(table.data() + 2 * i, uint16_t(i));
  EXPECT_EQ(ref->SendToneTable(1, table.data(), 65535), 0);
  EXPECT_EQ(ref->lastError(), code::kBadArgument);
  EXPECT_TRUE(t->sent(op::kSend).empty());
  ASSERT_EQ(ref->SendToneTable(1, table.data(), 65536), 1);
  const auto tone = t->sent(op::kSend);
  ASSERT_EQ(tone.size(), 1u);
  // Every fourth of 65,536 entries leaves 16,384, or 32,768 bytes. That is 0x008000 as a
  // three-byte length, whose middle byte is the 0x80 checked below.
  EXPECT_EQ(tone[0].data.size(), 32768u);
  EXPECT_EQ(plat::loadLe16(tone[0].data.data() + 2), 4u);  // every fourth entry
  EXPECT_EQ(tone[0].cdb[7], 0x80);
  uint8_t identity[43];
  EXPECT_EQ(ref->GetIdentity(identity, 42), 0);
  EXPECT_EQ(ref->lastError(), code::kBufferTooSmall);
  ASSERT_EQ(ref->GetIdentity(identity, 43), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(identity + 1), "TARVEX  ");
  // The resolution text comes from the 600 that the fake transport put into its INQUIRY page.
  EXPECT_STREQ(reinterpret_cast<char*>(identity + 32), "600");
  // The feeder modes: 2 is refused, bit 2 rides along.
  EXPECT_EQ(ref->SetAdfMode(2), 0);
  EXPECT_EQ(ref->lastError(), code::kBadArgument);
  // The value 7 is mode 3 with bit 2 added, and it reaches the device unchanged.
  ASSERT_EQ(ref->SetAdfMode(7), 1);
  EXPECT_EQ(t->sent(op::kSetFeederMode).back().data, std::vector<uint8_t>{0x07});
}

TEST_F(Driver, LampSettingsOfTheUserWinOverTheMachine) {
  const struct {
    std::optional<uint32_t> machineMode, userMode, time;
    std::vector<uint8_t> sent;  // empty: no lamp command
  } cases[] = {
      {1, 0, std::nullopt, {}},
      {std::nullopt, 1, std::nullopt, {0x01, 0x00, 0x00, 0x00}},
      {1, std::nullopt, 15, {0x20, 0x00, 0x80, 0x0F}},
  };
  for (const auto& c : cases) {
    // Both keys are removed before each case, because a value left by the case before would count
    // as set. An absent value and a 0 are different things here: the user's 0 in the first case
    // silences the machine's 1.
    for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER})
      (void)plat::RegDeleteKey(root, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\");
    plat::RegKey m, u;
    ASSERT_EQ(m.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\"), 0u);
    ASSERT_EQ(u.create(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\"), 0u);
    if (c.machineMode) {
      ASSERT_EQ(m.writeDword("LampOffMode", *c.machineMode), 0u);
    }
    if (c.userMode) {
      ASSERT_EQ(u.writeDword("LampOffMode", *c.userMode), 0u);
    }
    if (c.time) {
      ASSERT_EQ(m.writeDword("LampOffTime", *c.time), 0u);
    }
    DeviceRef ref;
    FakeTransport* t = make(ref);
    EXPECT_EQ(ref->ApplyLampSettings(), 0u);
    const auto lamp = t->sent(op::kLamp);
    if (c.sent.empty()) {
      EXPECT_TRUE(lamp.empty());
    } else {
      ASSERT_EQ(lamp.size(), 1u);
      // The 15 of LampOffTime is the last byte, 0x0F. Without a time the command carries a
      // different first byte and zeros after it.
      EXPECT_EQ(lamp[0].data, c.sent);
    }
  }
}

TEST_F(Driver, TheQ320CalibratesWithTheWorkedNumbersAndSendsItsOffsetsAndGains) {
  DeviceRef ref;
  FakeTransport* t = make(ref, CLSID_Q320);
  auto* q320 = static_cast<Q320Device*>(static_cast<WiaScannerDevice*>(ref.device()));
  EXPECT_EQ(q320->transportType(), "USB");
  uint32_t n = 0;
  std::vector<uint32_t> asked;
  t->answer = [&](devintf::ScsiCommandBlock& c, uint32_t*) {
    if (c.cdb[0] != op::kReadCalibration)
      return FakeTransport::kDefault;
    asked.push_back(c.transferLength);
    // A line is three planes of n samples of two bytes. The test has to set n to the geometry it
    // expects before it calibrates, since the division depends on it.
    const uint32_t lines = c.transferLength / (6 * n);
    for (uint32_t l = 0; l < lines; ++l)
      for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t i = 0; i < n; ++i) {
          // White: pixel 0 of the first plane reads 100 to 119 down the lines, the rest 16,000.
          const uint16_t v = c.cdb[2] == 1 ? (p == 0 && i == 0 ? uint16_t(100 + l) : uint16_t(16000)) : 0;
          // The shift puts the value into the upper 14 bits, the reverse of what the calibration
          // does when it reads the samples.
          plat::storeBe16(c.data + 2 * ((size_t(l) * 3 + p) * n + i), uint16_t(v << 2));
        }
    return 0u;
  };
  std::array<uint8_t, 72> d{};
  ScanSettings s = settings(kBinary, 1, 300, 0, 2400, 600);
  ASSERT_EQ(q320->BuildWindow(&s, d.data()), 1);
  n = Q320Device::kStandardPixels;
  ASSERT_EQ(q320->CalibrateShading(0x10003), 1);
  // 20 white lines of 5,275 pixels at 6 bytes are 633,000 bytes, and 30 black lines are 949,500.
  // White is asked for first.
  EXPECT_EQ(asked, (std::vector<uint32_t>{633000, 949500}));
  EXPECT_FLOAT_EQ(q320->white(0, 0), 111.5f);  // the mean of 104-119
  EXPECT_FLOAT_EQ(q320->white(1, 0), 16000.0f);
  EXPECT_EQ(q320->gain(1, 0), 16776);  // 268,419,072 / 16,000
  const auto sent = t->sent(op::kWriteCalibration);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t>& block = sent[0].data;
  ASSERT_EQ(block.size(), 63548u);
  EXPECT_EQ(plat::loadLe16(block.data() + 2), uint16_t(2407345 & 0xFFFF));  // 268,419,072 / 111.5, low 16 bits
  // A pixel's record is an offset and a gain for each plane in turn, so the gain of plane 1 lies
  // at 4 + 2. Black reads 0 here, which makes the range equal to the white.
  EXPECT_EQ(plat::loadLe16(block.data() + 6), 16776);
  // Visits the last 4 bytes of each full block, which carry no pixel. The short block at the end
  // has no such bytes, and the loop stops before it.
  for (size_t b = 1020; b < block.size(); b += 1024)
    EXPECT_EQ(plat::loadLe32(block.data() + b), 0u) << b;
  EXPECT_EQ(plat::loadLe16(block.data() + 1024 + 2), 16776);  // pixel 85 opens the second block
  // Colour at 300 dpi calibrates over the high-resolution geometry, with the short black.
  s = settings(kColour, 24, 300, 0, 2400, 600);
  ASSERT_EQ(q320->BuildWindow(&s, d.data()), 1);
  n = Q320Device::kHighPixels;
  asked.clear();
  ASSERT_EQ(q320->CalibrateShading(0x1003), 1);
  // Flag 0x1000 shortens black to 10 lines: 10 x 6 x 10,550 is 633,000, and the 20 white lines are
  // 1,266,000. The flags lack 0x10000, so this run measures without sending a block.
  EXPECT_EQ(asked, (std::vector<uint32_t>{1266000, 633000}));
}

TEST_F(Driver, TheQ320Delivers16BitSamplesInTheHostsByteOrder) {
  DeviceRef ref;
  FakeTransport* t = make(ref, CLSID_Q320);
  t->answer = [](devintf::ScsiCommandBlock& c, uint32_t* n) {
    if (c.cdb[0] != op::kRead)
      return FakeTransport::kDefault;
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(c.data, bytes, 4);
    *n = 4;
    return 0u;
  };
  std::array<uint8_t, 72> d{};
  ScanSettings s = settings(kGrey, 16, 300, 0, 2400, 600);
  // The window sets the pixel depth, and ReadImageData goes by it: at 1, 8 or 24 bits the bytes
  // would be passed on unswapped.
  ASSERT_EQ(ref->BuildWindow(&s, d.data()), 1);
  uint8_t out[4] = {};
  uint32_t count = 0;
  ASSERT_EQ(ref->ReadImageData(out, 4, &count), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}));
  // The Q320 has no feeder to ask.
  t->clear();
  // The answer must come without a command, so the log was emptied first and has to stay free of
  // feeder requests.
  EXPECT_EQ(ref->IsAdfPresent(), 0);
  EXPECT_TRUE(t->sent(op::kGetFeederMode).empty());
}

}  // namespace
