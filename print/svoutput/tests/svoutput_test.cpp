// The print API against a scripted svclient: the device lookup and its open, the writes in
// pieces, the checks of paper, cover, ink and the device job, the questions to the user with
// the status thread that closes them, and the messages of a process nobody sees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "device.h"
#include "fake_svclient.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/module_testing.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svoutput.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"

namespace {

namespace ui = plat::ui;

constexpr const char* kPrinter = "Sorvana Printer";
constexpr const char* kFailedPrefix = "The print job failed to complete. \nReason: \n";
constexpr const char* kNoContact =
    "Unable to communicate with the device. \nThe device may be turned off, or a cable may be disconnected.\nPlease "
    "make sure that the device is turned on, connected and functioning properly. \n";

class SvOutputTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    installPrograms();  // the terminal-services library
    fakeclient::reset();
    ui::resetModel();
    plat::resetMessageBoxes();
    plat::resetModuleSeams();
    plat::Clock::instance().setReal(500.0);  // a second of the device's waits is 2 ms
    ASSERT_TRUE(plat::AddPrinter({kPrinter, "SVPORT1:", "Sorvana Driver", 0, {}}));
    addDeviceKey("Other", "Other Driver", "Other Device");
    addDeviceKey("Sorvana1", "Sorvana Driver", "Sorvana Device");
    m_liveness = plat::createMailslot("\\\\.\\mailslot\\Sorvana\\Service", 0, 0);
    ASSERT_TRUE(m_liveness);
  }
  void TearDown() override {
    plat::setCurrentSession(0);
    plat::resetModuleSeams();
    svtest::MachineFixture::TearDown();
  }

  static void addDeviceKey(const char* key, const char* driver, const char* mdl) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\") + key), 0u);
    ASSERT_EQ(k.writeString("PrinterDriver", driver), 0u);
    ASSERT_EQ(k.writeString("MDL", mdl), 0u);
  }

  // An object of the printer with a job started.
  SVOUTPUT_DEVICE startedDevice(const char* printer = kPrinter) {
    uint32_t error = 0xDEADBEEF;
    SVOUTPUT_DEVICE d = SvOutputOpenDevice("SVPORT1:", printer, &error);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(SvOutputStartJob(d, &error), 1u);
    return d;
  }

  struct Write {
    uint32_t result;
    uint32_t written;
    uint32_t error;
  };
  static Write write(SVOUTPUT_DEVICE d, const std::vector<uint8_t>& data) {
    Write w{0, 0xDEADBEEF, 0xDEADBEEF};
    w.result = SvOutputDataWrite(d, data.data(), static_cast<uint32_t>(data.size()), &w.written, &w.error);
    return w;
  }
  struct Status {
    uint32_t result;
    uint32_t status;
    uint32_t error;
  };
  static Status jobStatus(SVOUTPUT_DEVICE d) {
    Status s{0, 0xDEADBEEF, 0xDEADBEEF};
    s.result = SvOutputJobStatus(d, &s.status, &s.error);
    return s;
  }
  static std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
  }
  static std::vector<std::string> failedTexts() {
    std::vector<std::string> out;
    for (const auto& b : plat::messageBoxLog())
      if (b.caption == "Print Job Failed")
        out.push_back(b.text);
    return out;
  }

  plat::Handle m_liveness;
};

TEST_F(SvOutputTest, WritesGoInPiecesOfAtMost32768BytesFromTheOffsetTaken) {
  struct Case {
    size_t length;
    std::vector<fakeclient::WriteAnswer> answers;
    std::vector<std::string> writes;
    uint32_t written;
  } cases[] = {
      {70000, {}, {"write 32768 0", "write 32768 0", "write 4464 0"}, 70000},
      {32768, {}, {"write 32768 0"}, 32768},
      {65536, {}, {"write 32768 0", "write 32768 0"}, 65536},
      {1, {}, {"write 1 0"}, 1},
      // The device takes less: the next piece starts where it stopped, the caller offers the rest.
      {70000, {{0, 1000}}, {"write 32768 0", "write 32768 0", "write 4464 0"}, 1000 + 32768 + 4464},
  };
  for (const auto& c : cases) {
    fakeclient::reset();
    fakeclient::scriptWrites(c.answers);
    SVOUTPUT_DEVICE d = startedDevice("SORVANA printer");  // the printer's name in any case
    const auto data = bytes(c.length);
    const Write w = write(d, data);
    EXPECT_EQ(w.result, 1u) << c.length;
    EXPECT_EQ(w.error, 0u);
    EXPECT_EQ(w.written, c.written);
    EXPECT_EQ(fakeclient::callsOf("write"), c.writes) << c.length;
    EXPECT_EQ(fakeclient::taken(), std::vector<uint8_t>(data.begin(), data.begin() + c.written));
    uint32_t error = 0;
    EXPECT_EQ(SvOutputCloseDevice(d, &error), 1u);
  }
  // The first write opened the printer's device and read its model and type.
  const auto calls = fakeclient::calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"open 2 Sorvana Device", "get 600", "get 601"}));
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(SvOutputTest, TheStateIsCheckedAtTheFirstAndEveryEighteenthWrite) {
  SVOUTPUT_DEVICE d = startedDevice();
  const auto data = bytes(10);
  std::vector<size_t> checkedAt;
  for (size_t i = 0; i < 40; ++i) {
    const size_t before = fakeclient::callsOf("status").size();
    EXPECT_EQ(write(d, data).result, 1u);
    if (fakeclient::callsOf("status").size() > before)
      checkedAt.push_back(i);
  }
  EXPECT_EQ(checkedAt, (std::vector<size_t>{0, 18, 36}));
  // A failed write looks at the job at once, and reports what was taken before it.
  fakeclient::scriptWrites({{0, fakeclient::kAll}, {1121, 100}});
  const size_t before = fakeclient::callsOf("status").size();
  const Write w = write(d, bytes(40000));
  EXPECT_EQ(w.result, 0u);
  EXPECT_EQ(w.written, 32768u + 100u);
  EXPECT_EQ(w.error, static_cast<uint32_t>(SVOUTPUT_ERROR_BUSY));
  EXPECT_EQ(fakeclient::callsOf("status").size(), before + 1);
  EXPECT_EQ(write(d, {}).result, 1u);  // nothing to write
}

// When the device cannot be reached or is no device, the user is told and nothing is written;
// the job's status then ends the monitor's wait.
TEST_F(SvOutputTest, AnUnreachableDeviceIsReportedAtTheFirstWrite) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    uint32_t error;
    std::vector<std::string> calls;
    bool deviceOpen = false;
  } cases[] = {
      {"no device key for the printer's driver",
       [] {
         plat::RegKey k;
         (void)k.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\Sorvana1",
                      plat::access::kKeyAllAccess);
         (void)k.writeString("PrinterDriver", "Sorvana Driver 2");
       },
       0,
       {"open 2 "}},
      {"the server does not run", [this] { m_liveness = {}; }, 0, {}},
      {"the model cannot be read",
       [] { fakeclient::failAttribute(600, 55); },
       0,
       {"open 2 Sorvana Device", "get 600", "close"}},
      {"no device",
       [] { fakeclient::scriptAttribute(601, {0}); },
       SVOUTPUT_ERROR_NO_DEVICE,
       {"open 2 Sorvana Device", "get 600", "get 601"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeclient::reset();
    plat::resetMessageBoxes();
    addDeviceKey("Sorvana1", "Sorvana Driver", "Sorvana Device");
    m_liveness = {};
    m_liveness = plat::createMailslot("\\\\.\\mailslot\\Sorvana\\Service", 0, 0);
    c.setUp();
    SVOUTPUT_DEVICE d = startedDevice();
    const Write w = write(d, bytes(100));
    EXPECT_EQ(w.result, 0u);
    EXPECT_EQ(w.written, 0u);
    EXPECT_EQ(w.error, c.error);
    EXPECT_EQ(fakeclient::calls(), c.calls);
    EXPECT_EQ(failedTexts(), std::vector<std::string>{std::string(kFailedPrefix) + kNoContact});
    // Without a print object the job counts as aborted; a device's object answers for itself.
    if (!c.deviceOpen) {
      const Status s = jobStatus(d);
      EXPECT_EQ(s.status, static_cast<uint32_t>(SVOUTPUT_JOB_ABORTED));
      EXPECT_EQ(s.error, static_cast<uint32_t>(SVOUTPUT_ERROR_ABORTED));
      EXPECT_EQ(s.result, 0u);
    }
    uint32_t error = 0;
    EXPECT_EQ(SvOutputCloseDevice(d, &error), 1u);
  }
  // The server was looked for eleven times, a second apart.
  const uint64_t start = plat::Clock::instance().nowMs();
  m_liveness = {};
  SVOUTPUT_DEVICE d = startedDevice();
  EXPECT_EQ(write(d, bytes(1)).result, 0u);
  EXPECT_GE(plat::Clock::instance().nowMs() - start, 10000u);
  SvOutputCloseDevice(d, nullptr);
}

// Paper runs out while printing: the question stays until the status thread sees paper again
// and closes it with OK; then the job goes on. Also on a system that shows it without the
// terminal services.
TEST_F(SvOutputTest, APaperQuestionIsClosedWhenPaperIsBack) {
  for (const char* release : {"XP", "2000"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    fakeclient::reset();
    ui::resetModel();
    fakeclient::scriptAttribute(602, {1, 2, 2, 2, 1});
    ui::scriptDialog("Add Paper", [](ui::Dialog& d) { d.waitForClose(600000); });
    SVOUTPUT_DEVICE d = startedDevice();
    const auto data = bytes(5);
    EXPECT_EQ(write(d, data).written, 5u);  // paper at the first look
    for (int i = 0; i < 17; ++i)
      write(d, data);
    const Write w = write(d, data);  // the 18th write after the first looks again
    EXPECT_EQ(w.result, 1u);
    EXPECT_EQ(w.written, 5u);
    EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{"Add Paper", ui::kIdOk, true}}));
    EXPECT_EQ(fakeclient::callsOf("get 602").size(), 6u);  // 2 looks, 3 polls, the look after OK
    EXPECT_TRUE(fakeclient::callsOf("abort").empty());
    EXPECT_TRUE(plat::messageBoxLog().empty());
    SvOutputCloseDevice(d, nullptr);
  }
}

// Each question watches its own condition: the cover question also a missing cartridge.
TEST_F(SvOutputTest, EachQuestionEndsWhenItsConditionEnds) {
  struct Case {
    uint16_t attribute;
    std::vector<uint32_t> values;  // the first read asks, the reads of the status thread follow
    const char* caption;
  } cases[] = {
      {602, {2, 2, 1}, "Add Paper"},
      {603, {2, 2, 0}, "Check cover/cartridge"},
      {5, {0, 0, 2}, "Check cover/cartridge"},
      {5, {1, 1, 2}, "Replace Ink Tank(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " " + c.caption);
    fakeclient::reset();
    ui::resetModel();
    fakeclient::scriptAttribute(c.attribute, c.values);
    ui::scriptDialog(c.caption, [](ui::Dialog& d) { d.waitForClose(600000); });
    SVOUTPUT_DEVICE d = startedDevice();
    const Write w = write(d, bytes(3));
    EXPECT_EQ(w.written, 3u);
    EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{c.caption, ui::kIdOk, true}}));
    EXPECT_TRUE(fakeclient::callsOf("abort").empty());
    SvOutputCloseDevice(d, nullptr);
  }
}

// Cancel in any question aborts the device job: nothing more is written and the job's status
// says aborted.
TEST_F(SvOutputTest, CancelInAQuestionAbortsTheJob) {
  struct Case {
    uint16_t attribute;
    uint32_t value;
    const char* caption;
    uint32_t ready;
  } cases[] = {
      {602, 2, "Add Paper", 1},
      {603, 2, "Check cover/cartridge", 0},
      {5, 1, "Replace Ink Tank(s)", 2},
      {5, 0, "Check cover/cartridge", 2},  // no cartridge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    fakeclient::reset();
    ui::resetModel();
    fakeclient::scriptAttribute(c.attribute, {c.value});
    ui::scriptDialog(c.caption, [](ui::Dialog& d) { d.click(ui::kIdCancel); });
    SVOUTPUT_DEVICE d = startedDevice();
    const Write w = write(d, bytes(10));
    EXPECT_EQ(w.result, 0u);
    EXPECT_EQ(w.written, 0u);
    EXPECT_EQ(w.error, static_cast<uint32_t>(SVOUTPUT_ERROR_ABORTED));
    EXPECT_EQ(fakeclient::callsOf("abort").size(), 1u);
    EXPECT_TRUE(fakeclient::callsOf("write").empty());
    EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{c.caption, ui::kIdCancel, true}}));
    const Status s = jobStatus(d);
    EXPECT_EQ(s.status, static_cast<uint32_t>(SVOUTPUT_JOB_ABORTED));
    EXPECT_EQ(s.error, static_cast<uint32_t>(SVOUTPUT_ERROR_ABORTED));
    EXPECT_EQ(write(d, bytes(10)).written, 0u);
    // The next job starts afresh on the open device.
    uint32_t error = 0;
    EXPECT_EQ(SvOutputStartJob(d, &error), 1u);
    fakeclient::scriptAttribute(c.attribute, {c.ready});
    EXPECT_EQ(write(d, bytes(10)).written, 10u);
    EXPECT_EQ(fakeclient::callsOf("open").size(), 1u);
    SvOutputCloseDevice(d, nullptr);
  }
}

// What the device's job states become, and which failures the user is told of.
TEST_F(SvOutputTest, DeviceJobStatesBecomeJobStatusesAndMessages) {
  struct Case {
    SvsifJobStatus job;
    uint32_t status;
    uint32_t error;
    const char* reason;  // null: no message, no abort
  } cases[] = {
      {{1, 0}, SVOUTPUT_JOB_PRINTING, 0, nullptr},
      {{2, 0}, SVOUTPUT_JOB_COMPLETE, 0, nullptr},
      {{3, 28}, SVOUTPUT_JOB_STOPPED, 0, "General fault"},  // warming up
      {{3, 32},
       SVOUTPUT_JOB_PAPER_JAM,
       SVOUTPUT_ERROR_ABORTED,
       "A paper jam occurred. \n\nPlease clear the paper jam by removing all paper from the device, click OK and "
       "press the <Resume> button on the device."},
      {{3, 10}, SVOUTPUT_JOB_ABORTED, SVOUTPUT_ERROR_ABORTED, "Job aborted"},
      {{3, 35},
       SVOUTPUT_JOB_STOPPED,
       SVOUTPUT_ERROR_ABORTED,
       "There was an error writing to the device. \nPlease make sure that the device is functioning properly and "
       "that there are no paper jams etc. \nTo clear a paper jam, remove all paper from the device, click OK and "
       "press the <Resume> button on the device."},
      {{3, 3}, SVOUTPUT_JOB_PRINTING, 0, kNoContact},
      {{3, 29}, SVOUTPUT_JOB_PRINTING, 0, nullptr},  // the device's own cover state
      {{3, 99}, SVOUTPUT_JOB_PRINTING, 0, "General fault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.job.status) + "/" + std::to_string(c.job.error));
    fakeclient::reset();
    plat::resetMessageBoxes();
    SVOUTPUT_DEVICE d = startedDevice();
    ASSERT_EQ(write(d, bytes(10)).written, 10u);
    fakeclient::scriptJobStatus({c.job});
    const Status s = jobStatus(d);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.result, c.error == 0 ? 1u : 0u);
    EXPECT_EQ(failedTexts(),
              c.reason ? std::vector<std::string>{std::string(kFailedPrefix) + c.reason} : std::vector<std::string>{});
    EXPECT_EQ(fakeclient::callsOf("abort").size(), c.reason ? 1u : 0u);
    if (c.reason) {
      const Status after = jobStatus(d);
      EXPECT_EQ(after.status, static_cast<uint32_t>(SVOUTPUT_JOB_ABORTED));
      EXPECT_EQ(after.error, static_cast<uint32_t>(SVOUTPUT_ERROR_ABORTED));
    }
    SvOutputCloseDevice(d, nullptr);
  }
}

// The reason shown for each job error, at the ends of every range, and the text of each reason
// (its first words: several reasons share the general fault).
TEST_F(SvOutputTest, EveryJobErrorHasItsReasonAndEveryReasonItsText) {
  const std::pair<uint32_t, uint32_t> reasons[] = {
      {0, 0},   {1, 0x800F},  {8, 0x800F},  {9, 0x800B},  {10, 10}, {11, 1},     {17, 1},      {18, 7},
      {19, 1},  {20, 0x8009}, {21, 1},      {24, 1},      {25, 8},  {26, 8},     {27, 0x8009}, {28, 0x8011},
      {29, 18}, {30, 0x4013}, {31, 0x4014}, {32, 0x4015}, {33, 22}, {34, 23},    {35, 0x4018}, {36, 1},
      {43, 1},  {44, 0x8011}, {45, 33},     {46, 35},     {47, 1},  {0xFFFF, 1},
  };
  for (const auto& [jobError, reason] : reasons)
    EXPECT_EQ(svoutput::reasonOf(jobError), reason) << "job error " << jobError;

  const std::pair<uint32_t, const char*> texts[] = {
      {5, "The request contained an invalid parameter"},
      {6, "An invalid function was requested"},
      {7, "An invalid function was requested"},
      {8, "The system has detected conflicting print settings."},
      {10, "Job aborted"},
      {18, "The cover is open or there is no cartridge."},
      {22, "Paper size does not match. "},
      {23, "Cassette error"},
      {33, "There is not enough free memory in the device to print this document. "},
      {35, "The output tray is full."},
      {0x4013, "No paper available"},
      {0x4014, "The device has one or more empty ink tank(s)."},
      {0x4015, "A paper jam occurred. "},
      {0x4018, "There was an error writing to the device. "},
      {0x8002, "No more memory available"},
      {0x8003, "No more resources available"},
      {0x8009, "This document cannot be printed at this time"},
      {0x800B, "A device error occurred. "},
      {0x800F, "Unable to communicate with the device. "},
      {0, "General fault"},
      {1, "General fault"},
      {0x8011, "General fault"},
      {9, "General fault"},
  };
  for (const auto& [reason, start] : texts) {
    const std::string text = svoutput::reasonText(reason);
    EXPECT_EQ(text.substr(0, std::strlen(start)), start) << "reason " << reason;
  }
}

TEST_F(SvOutputTest, PaperThatFailedOrIsMissingAbortsWithoutAQuestion) {
  struct Case {
    uint32_t paper;
    size_t messages;
  } cases[] = {{3, 1}, {0, 0}};
  for (const auto& c : cases) {
    fakeclient::reset();
    plat::resetMessageBoxes();
    fakeclient::scriptAttribute(602, {c.paper});
    SVOUTPUT_DEVICE d = startedDevice();
    const Write w = write(d, bytes(10));
    EXPECT_EQ(w.written, 0u);
    EXPECT_EQ(w.error, static_cast<uint32_t>(SVOUTPUT_ERROR_ABORTED));
    EXPECT_EQ(failedTexts().size(), c.messages);
    EXPECT_TRUE(ui::modalLog().empty());
    SvOutputCloseDevice(d, nullptr);
  }
  // A failed read aborts as well.
  fakeclient::reset();
  fakeclient::failAttribute(603, 1121);
  SVOUTPUT_DEVICE d = startedDevice();
  EXPECT_EQ(write(d, bytes(10)).error, static_cast<uint32_t>(SVOUTPUT_ERROR_ABORTED));
  EXPECT_EQ(fakeclient::callsOf("abort").size(), 1u);
  SvOutputCloseDevice(d, nullptr);
}

// A process that nobody sees (a service, a session not at the console) never shows a dialog:
// the question goes to the active user's session, and with nobody to ask it is cancelled.
TEST_F(SvOutputTest, AQuestionOfAProcessWithoutADesktopGoesToTheUsersSession) {
  constexpr uint32_t kQuestionStyle = plat::mb::kOkCancel | plat::mb::kIconAsterisk | plat::mb::kDefButton2 |
                                      plat::mb::kTopmost | plat::mb::kSetForeground;
  const char* const kPaperText =
      "The printer is out of paper. \nPlease add paper, press the <Resume> button on the device and click OK to "
      "continue.\nClick Cancel if you want to abort this print job. ";
  struct Case {
    const char* name;
    const char* release;
    std::function<void()> setUp;
    bool boxInConsole;  // the question went to session 0
    bool printed;
  } cases[] = {
      {"the user answers OK", "XP", [] { plat::scriptMessageBoxAnswers({plat::idc::kOk}); }, true, true},
      {"nobody answers", "XP", [] {}, true, false},
      {"on Windows 2000", "2000", [] { plat::scriptMessageBoxAnswers({plat::idc::kOk}); }, true, true},
      {"no active session", "XP", [] { plat::sessionDisconnect(0); }, false, false},
      {"no terminal services", "XP", [] { plat::hideModule("Wtsapi32.dll"); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setWindows(c.release);
    fakeclient::reset();
    ui::resetModel();
    plat::resetMessageBoxes();
    plat::resetModuleSeams();
    plat::setCurrentSession(0);
    plat::sessionConnectConsole(0);
    plat::setCurrentSession(plat::sessionCreate());
    ASSERT_FALSE(plat::hasVisibleDesktop());
    fakeclient::scriptAttribute(602, {2, 1});
    c.setUp();
    SVOUTPUT_DEVICE d = startedDevice();
    const Write w = write(d, bytes(10));
    EXPECT_EQ(w.written, c.printed ? 10u : 0u);
    EXPECT_TRUE(ui::modalLog().empty());
    const auto boxes = plat::messageBoxLog();
    if (c.boxInConsole) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].session, 0u);
      EXPECT_EQ(boxes[0].caption, "Add Paper");
      EXPECT_EQ(boxes[0].text, kPaperText);
      EXPECT_EQ(boxes[0].style, kQuestionStyle);
      SV_KNOWN_DIVERGENCE((boxes[0].style & plat::mb::kDefButton2) != 0,
                          "a question sent to a session has Cancel as its default button, so that an unanswered "
                          "one never counts as the device being ready");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    SvOutputCloseDevice(d, nullptr);
  }
}

TEST_F(SvOutputTest, TheJobFailedMessageGoesWhereTheUserSeesIt) {
  constexpr uint32_t kFailedStyle = plat::mb::kOk | plat::mb::kIconHand | plat::mb::kTopmost | plat::mb::kSetForeground;
  struct Case {
    const char* release;
    bool ownDesktop;
    uint32_t session;  // where the box was shown
  } cases[] = {{"2000", true, 0}, {"XP", true, 0}, {"2000", false, 0}, {"XP", false, 0}};
  for (const auto& c : cases) {
    setWindows(c.release);
    fakeclient::reset();
    plat::resetMessageBoxes();
    plat::setCurrentSession(0);
    const uint32_t own = c.ownDesktop ? 0 : plat::sessionCreate();
    plat::setCurrentSession(own);
    fakeclient::scriptAttribute(601, {0});
    SVOUTPUT_DEVICE d = startedDevice();
    EXPECT_EQ(write(d, bytes(1)).error, static_cast<uint32_t>(SVOUTPUT_ERROR_NO_DEVICE));
    const auto boxes = plat::messageBoxLog();
    ASSERT_EQ(boxes.size(), 1u) << c.release;
    EXPECT_EQ(boxes[0].caption, "Print Job Failed");
    EXPECT_EQ(boxes[0].style, kFailedStyle);
    EXPECT_EQ(boxes[0].session, c.session);
    SvOutputCloseDevice(d, nullptr);
  }
}

TEST_F(SvOutputTest, ObjectsNamesAndReadingAreChecked) {
  uint32_t error = 0xDEADBEEF;
  EXPECT_EQ(SvOutputOpenDevice(nullptr, kPrinter, &error), nullptr);
  EXPECT_EQ(error, static_cast<uint32_t>(SVOUTPUT_ERROR_NO_NAME));
  EXPECT_EQ(SvOutputOpenDevice("SVPORT1:", nullptr, &error), nullptr);
  EXPECT_EQ(error, static_cast<uint32_t>(SVOUTPUT_ERROR_NO_NAME));

  SVOUTPUT_DEVICE d = startedDevice();
  error = 0xDEADBEEF;
  EXPECT_EQ(SvOutputJobAbort(d, &error), 1u);  // no job started: nothing to abort
  EXPECT_EQ(error, 0u);
  uint8_t buffer[4];
  uint32_t read = 0xDEADBEEF;
  error = 0xDEADBEEF;
  EXPECT_EQ(SvOutputDataRead(d, buffer, sizeof buffer, &read, &error), 0u);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(error, static_cast<uint32_t>(SVOUTPUT_ERROR_NOT_AVAILABLE));
  uint32_t written = 0xDEADBEEF;
  EXPECT_EQ(SvOutputDataWrite(d, nullptr, 10, &written, &error), 0u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(error, static_cast<uint32_t>(SVOUTPUT_ERROR_PARAMETER));
  EXPECT_TRUE(fakeclient::calls().empty());
  EXPECT_EQ(SvOutputCloseDevice(d, &error), 1u);

  // No object, or one that is gone: error 13 from every call.
  int notAnObject = 0;
  for (SVOUTPUT_DEVICE bad : {SVOUTPUT_DEVICE(nullptr), d, SVOUTPUT_DEVICE(&notAnObject)}) {
    uint32_t status = 0;
    const std::vector<std::function<uint32_t(uint32_t*)>> calls = {
        [&](uint32_t* e) { return SvOutputCloseDevice(bad, e); },
        [&](uint32_t* e) { return SvOutputStartJob(bad, e); },
        [&](uint32_t* e) { return SvOutputEndJob(bad, e); },
        [&](uint32_t* e) { return SvOutputDataWrite(bad, buffer, 4, &written, e); },
        [&](uint32_t* e) { return SvOutputDataRead(bad, buffer, 4, &read, e); },
        [&](uint32_t* e) { return SvOutputJobAbort(bad, e); },
        [&](uint32_t* e) { return SvOutputJobStatus(bad, &status, e); },
    };
    for (const auto& call : calls) {
      error = 0xDEADBEEF;
      EXPECT_EQ(call(&error), 0u);
      EXPECT_EQ(error, static_cast<uint32_t>(SVOUTPUT_ERROR_NO_OBJECT));
    }
  }
  EXPECT_EQ(SvOutputInitialize(), 1u);
  EXPECT_EQ(SvOutputShutdown(), 1u);
  EXPECT_EQ(fakeclient::calls(), (std::vector<std::string>{"init", "shutdown"}));
}

}  // namespace
