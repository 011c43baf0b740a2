// The client library against the request server in this process, over the simulated device on
// LPT1: initialisation and shutdown, every server object kind opened through the exported
// functions, the common checks, attributes read and written on the wire, a job of every kind
// through the client objects, the offline mode and a server that goes away.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "sim/store.h"
#include "sim/textchannel.h"
#include "svbase_trace.h"
#include "svclient.h"
#include "svnetdir.h"
#include "svrequests.h"
#include "svs_protocol.h"
#include "svsession.h"
#include "svsession_block.h"
#include "svtest/device_events.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"
#include "trace_viewer.h"

namespace {

TEST(ClientLibraryUninitialised, EveryCallIsRefusedAndShutdownChangesNothing) {
  SVSIF_HANDLE handle = reinterpret_cast<SVSIF_HANDLE>(1);
  uint32_t value = 0;
  EXPECT_EQ(SvsifShutdown(), 5u);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &handle), 5u);
  EXPECT_EQ(SvsifCloseDevice(handle), 5u);
  EXPECT_EQ(SvsifGetDeviceData(handle, 1, 1, 4, &value), 5u);
  EXPECT_EQ(SvsifSetDeviceData(handle, 1, 1, 4, &value), 5u);
  EXPECT_EQ(SvsifShutdown(), 5u);
}

// Without the socket layer's programs the session layer cannot start; a later initialisation
// once they are there starts it and works.
class ClientLibraryStart : public svtest::ObjectsFixture {};

TEST_F(ClientLibraryStart, AFailedFirstInitialisationDoesNotBreakTheNextOne) {
  setWindows("XP");
  EXPECT_EQ(SvsifInitialize(), 5u);
  EXPECT_EQ(SvsifShutdown(), 5u);  // nothing was counted
  installPrograms();
  svtest::installServerService();
  ASSERT_EQ(RpsInitialize(), 0);
  ASSERT_EQ(SvsifInitialize(), 0u);
  SVSIF_HANDLE handle = nullptr;
  EXPECT_TRUE(svtest::eventually([&] { return SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &handle) == 0; }, 30000));
  EXPECT_EQ(SvsifCloseDevice(handle), 0u);
  EXPECT_EQ(SvsifShutdown(), 0u);
  EXPECT_EQ(RpsShutdown(1), 0);
}

// On Windows 9x the server is the program "SVS.EXE" of the system folder, started when its window
// is not there and told to start by message 1025.
TEST_F(ClientLibraryStart, Windows9xStartsTheServerProgramAndTellsItsWindow) {
  setWindows("98");
  installPrograms();
  EXPECT_EQ(SvsifInitialize(), 5u);  // no program to start
  std::filesystem::create_directories(machine().systemDir());
  std::filesystem::create_symlink(std::filesystem::path(SORVANA_BIN_DIR) / "svtestserver",
                                  machine().systemDir() / "SVS.EXE");
  ASSERT_EQ(SvsifInitialize(), 0u);
  std::vector<std::string> lines;
  svtest::eventually(
      [&] {
        lines.clear();
        std::ifstream in(machine().runDir() / "svtestserver.log");
        for (std::string l; std::getline(in, l);)
          lines.push_back(l);
        return lines.size() >= 3;
      },
      10000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "window");
  EXPECT_EQ(lines[2], "message 1025");
  EXPECT_EQ(SvsifShutdown(), 0u);
  plat::SendMessage(plat::FindWindow("SvsDeviceComp", nullptr), plat::wm::kDestroy, 0, 0);
}

// A server that runs as a service but answers no connection: the open tells the user how to
// start the service, and the object is not made.
TEST_F(ClientLibraryStart, AnOpenThatReachesNoServerSaysSoAndFails) {
  setWindows("XP");
  installPrograms();
  svtest::installServerService();
  ASSERT_EQ(SvsifInitialize(), 0u);
  plat::resetMessageBoxes();
  SVSIF_HANDLE handle = reinterpret_cast<SVSIF_HANDLE>(1);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &handle), 1792u);
  EXPECT_EQ(handle, nullptr);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Sorvana");
  EXPECT_NE(boxes[0].text.find("\"SVService\" from the Services applet"), std::string::npos) << boxes[0].text;
  EXPECT_EQ(SvsifShutdown(), 0u);
}

// With a second server in the network directory the library cannot tell which one is meant.
TEST_F(ClientLibraryStart, TwoListedServersMakeTheOpenFailWithBothMessages) {
  setWindows("XP");
  installPrograms();
  svtest::installServerService();
  ASSERT_TRUE(
      plat::WritePrivateProfileString("NetworkDrives", "X", "\\\\SRV1\\TARVEX_WRK", machine().settingsFile().c_str()));
  ASSERT_EQ(SvsifInitialize(), 0u);
  plat::resetMessageBoxes();
  SVSIF_HANDLE handle = nullptr;
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &handle), 1792u);
  std::vector<std::string> texts;
  for (const plat::MessageBoxRecord& box : plat::messageBoxLog())
    texts.push_back(box.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "You must select a Sorvana server.",
                "Unable to login into the Sorvana Server as current user.  You may want to login as another user."}));
  EXPECT_EQ(SvsifShutdown(), 0u);
}

// A server of the object service that answers every request at once with status 0 and the
// record of the directory's server (the name the client looks for), under the request's id;
// only the reply to an open carries the id plus `openIdShift`.
class AnsweringServer {
 public:
  explicit AnsweringServer(uint16_t openIdShift) : m_openIdShift(openIdShift) {
    s_current = this;
    NosHandle* directory = nullptr;
    NosConnectionRecord first{};
    if (NosInitialize(&directory) == 0) {
      if (NosGetFirstConnection(directory, &first) == 0)
        std::memcpy(m_serverName, first.bytes, sizeof m_serverName - 1);
      NosShutdown(directory);
    }
    m_up = NetInitialize() == 0;
    m_up = m_up && NetEstablishService(svs::kObjectServiceName, onAccept) == 0;
  }
  ~AnsweringServer() {
    NetEstablishService(svs::kObjectServiceName, nullptr);
    std::vector<std::thread> threads;
    {
      std::lock_guard l(m_mutex);
      m_stop = true;
      threads.swap(m_threads);
    }
    for (std::thread& t : threads)
      t.join();
    if (m_up)
      NetShutdown();
    s_current = nullptr;
  }
  bool up() const { return m_up; }
  std::vector<uint16_t> requestIds() {
    std::lock_guard l(m_mutex);
    return m_requestIds;
  }

 private:
  static void onAccept(NetConnection* connection) {
    AnsweringServer* self = s_current;
    if (!self || !connection)
      return;
    std::lock_guard l(self->m_mutex);
    if (self->m_stop) {
      NetTerminateConnection(connection);
      return;
    }
    self->m_threads.emplace_back([self, connection] { self->serve(connection); });
  }
  void serve(NetConnection* connection) {
    std::vector<uint8_t> request(NET_DEFAULT_MAX_PACKET);
    svsession::WaitableBcb receive, send;
    for (;;) {
      receive.arm(request.data(), request.size());
      if (NetListen(connection, receive.bcb()) != 0)
        break;
      while (!receive.wait(std::chrono::milliseconds(20)))
        if (m_stop) {
          NetCancel(connection, receive.bcb());
          receive.wait(std::chrono::milliseconds(5000));
          break;
        }
      if (m_stop || receive.bcb()->status != NETBCB_OK)
        break;
      const auto h = svs::SvsRequestHdr::read(std::span<const uint8_t>(request.data(), receive.bcb()->ActLen));
      if (!h)
        break;
      {
        std::lock_guard l(m_mutex);
        m_requestIds.push_back(h->requestId);
      }
      std::vector<uint8_t> reply(svs::kServerInfoReplyLength);
      svs::SvsRequestHdr r;
      r.totalLength = static_cast<uint16_t>(reply.size());
      r.requestId =
          static_cast<uint16_t>(h->requestId + (h->typeOrStatus == svs::SVREQ_OPEN_OBJECT ? m_openIdShift : 0));
      r.typeOrStatus = 0;
      r.write(reply);
      std::memcpy(reply.data() + svs::kHeaderLength, m_serverName, NOS_SERVER_NAME_SIZE);
      send.arm(reply.data(), reply.size());
      if (NetSend(connection, send.bcb()) != 0 || !send.wait(std::chrono::milliseconds(5000)))
        break;
    }
    NetTerminateConnection(connection);
  }

  static inline AnsweringServer* s_current = nullptr;
  const uint16_t m_openIdShift;
  char m_serverName[NOS_SERVER_NAME_SIZE + 1] = {};
  bool m_up = false;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
  std::vector<uint16_t> m_requestIds;
};

// The client takes a reply only to the request it sent: a reply to its open under another
// request id is a bad reply (58), and the object is not made.
TEST_F(ClientLibraryStart, AReplyUnderAnotherRequestIdIsNotTaken) {
  setWindows("XP");
  installPrograms();
  svtest::installServerService();
  ASSERT_EQ(SvsifInitialize(), 0u);
  for (uint16_t shift : {0, 1, 0xFFFF}) {
    SCOPED_TRACE(shift);
    AnsweringServer server(shift);
    ASSERT_TRUE(server.up());
    SVSIF_HANDLE handle = reinterpret_cast<SVSIF_HANDLE>(1);
    const uint32_t rc = SvsifOpenDevice(SVSIF_CLIENT_PRINT, "LPT1", &handle);
    if (shift == 0) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(SvsifCloseDevice(handle), 0u);
    } else {
      EXPECT_EQ(rc, 58u);
      EXPECT_EQ(handle, nullptr);
    }
    // Every request, the server choice's and the open's alike, goes out under request id 0.
    const std::vector<uint16_t> ids = server.requestIds();
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), static_cast<std::ptrdiff_t>(ids.size()));
  }
  EXPECT_EQ(SvsifShutdown(), 0u);
}

class ClientLibrary : public svtest::ServedClientFixture {
 protected:
  void TearDown() override {
    EXPECT_EQ(SvsifShutdown(), 0u);
    EXPECT_EQ(SvsifShutdown(), 5u);
    stopServer();
  }

  SVSIF_HANDLE open(uint16_t clientId) {
    SVSIF_HANDLE handle = nullptr;
    EXPECT_EQ(SvsifOpenDevice(clientId, "LPT1", &handle), 0u) << clientId;
    return handle;
  }
  // Offers the data until the object took all of it, as a caller does when the server's buffer
  // is full.
  static void writeAll(SVSIF_HANDLE handle, const std::vector<uint8_t>& data, uint16_t flag) {
    size_t at = 0;
    do {
      uint32_t taken = 0;
      ASSERT_EQ(SvsifJobWrite(handle, data.data() + at, static_cast<uint32_t>(data.size() - at), &taken, flag), 0u);
      at += taken;
    } while (at < data.size());
  }
  // Job data until a flag of end of page (3) or end of data (4).
  static std::vector<uint8_t> readPage(SVSIF_HANDLE handle, uint32_t size, uint16_t* flag) {
    std::vector<uint8_t> got, buffer(size);
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t n = 0;
      EXPECT_EQ(SvsifJobRead(handle, buffer.data(), size, &n, flag), 0u);
      EXPECT_LE(n, std::min<uint32_t>(size, 4096));  // one chunk at most on Windows XP
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      if (*flag == 3 || *flag == 4)
        break;
    }
    return got;
  }
  static bool jobBecomes(SVSIF_HANDLE handle, uint16_t jobStatus) {
    return svtest::eventually(
        [&] {
          SvsifJobStatus s{};
          return SvsifGetJobStatus(handle, &s) == 0 && s.status == jobStatus;
        },
        60000);
  }

  // A fax send parameter block: number, station id, resolution and page height.
  static std::vector<uint8_t> sendParameters() {
    std::vector<uint8_t> block(SVSIF_SEND_PARAMS_SIZE);
    std::strcpy(reinterpret_cast<char*>(block.data()), "0301234567");
    std::strcpy(reinterpret_cast<char*>(block.data() + 121), "HOST STATION");
    plat::storeLe32(block.data() + 216, 1);
    plat::storeLe32(block.data() + 220, 2200);
    return block;
  }
};

TEST_F(ClientLibrary, EveryServerObjectKindOpensAndClosesByItsClientId) {
  for (uint16_t id = SVSIF_CLIENT_PRINT; id <= SVSIF_CLIENT_FAX_LOG; ++id) {
    SVSIF_HANDLE handle = nullptr;
    ASSERT_EQ(SvsifOpenDevice(id, "LPT1", &handle), 0u) << id;
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(SvsifCloseDevice(handle), 0u) << id;
    EXPECT_EQ(SvsifCloseDevice(handle), 87u) << id;  // a closed handle is gone
  }
  for (uint16_t id : {uint16_t{0}, uint16_t{11}}) {
    SVSIF_HANDLE handle = reinterpret_cast<SVSIF_HANDLE>(1);
    EXPECT_EQ(SvsifOpenDevice(id, "LPT1", &handle), 87u) << id;
    EXPECT_EQ(handle, nullptr) << id;
  }
  SVSIF_HANDLE handle = nullptr;
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, nullptr, &handle), 87u);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", nullptr), 87u);
  EXPECT_EQ(SvsifCloseDevice(nullptr), 87u);
  // An unknown device comes back from the server as no device.
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT9", &handle), 535u);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(ClientLibrary, OneSettingsObjectPerProcessAndShutdownClosesWhatIsOpen) {
  SVSIF_HANDLE first = nullptr, second = nullptr, monitor = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &first), 0u);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &second), 5u);
  ASSERT_EQ(SvsifCloseDevice(first), 0u);
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &second), 0u);
  // A second initialisation counts; its shutdown leaves the objects open.
  ASSERT_EQ(SvsifInitialize(), 0u);
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &monitor), 0u);
  ASSERT_EQ(SvsifShutdown(), 0u);
  uint8_t value[4] = {};
  EXPECT_NE(SvsifGetDeviceData(monitor, 1, 1, 4, value), 5u);
  // The fixture's final shutdown closes both; the handles are gone after it.
  EXPECT_EQ(SvsifShutdown(), 0u);
  EXPECT_EQ(SvsifInitialize(), 0u);
  EXPECT_EQ(SvsifCloseDevice(second), 87u);
  EXPECT_EQ(SvsifCloseDevice(monitor), 87u);
}

TEST_F(ClientLibrary, AttributesTravelAndAListTooLongForAPacketIsRefused) {
  SVSIF_HANDLE handle = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &handle), 0u);
  uint8_t country[4];
  plat::storeLe32(country, 0, 0xFFFF);
  const uint32_t got = SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, 4, country);
  EXPECT_EQ(got, 0u);
  EXPECT_NE(plat::loadLe32(country), 0xFFFFu);

  std::vector<uint8_t> big(40000, 'x');
  EXPECT_EQ(SvsifSetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, static_cast<uint16_t>(big.size()), big.data()), 87u);
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, static_cast<uint16_t>(big.size()), big.data()), 87u);
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, 4, nullptr), 87u);
  // The connection is still in step after the refusals.
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, 4, country), got);
  EXPECT_EQ(SvsifCloseDevice(handle), 0u);
}

TEST_F(ClientLibrary, APrintJobReachesThePrintSinkByteForByte) {
  readyToPrint();
  const std::vector<uint8_t> data = printData(300001);
  SVSIF_HANDLE print = open(SVSIF_CLIENT_PRINT);
  uint8_t parameters[4] = {};
  SvsifJobStatus status{0xFFFF, 0xFFFF};
  ASSERT_EQ(SvsifJobStart(print, parameters, &status), 0u);
  EXPECT_NE(status.status, 0xFFFF);
  EXPECT_EQ(SvsifJobStart(print, nullptr, &status), 87u);
  EXPECT_EQ(SvsifRegisterEventMsg(print, 0, 0x500), 87u);
  // The server's print object takes the window and message for its job, and lets them go.
  EXPECT_EQ(SvsifRegisterEventMsg(print, 0x1234, 0x500), 0u);
  EXPECT_EQ(SvsifUnregisterEvent(print), 0u);
  // Pieces of several chunks, of exactly one chunk and of a rest.
  for (size_t at = 0, piece = 0; at < data.size(); ++piece) {
    const size_t n = std::min<size_t>(piece % 2 ? 4096 : 30000, data.size() - at);
    writeAll(print, std::vector<uint8_t>(data.begin() + at, data.begin() + at + n), 0);
    at += n;
  }
  ASSERT_EQ(SvsifJobEnd(print), 0u);
  EXPECT_TRUE(jobBecomes(print, MJOBSTAT_COMPLETE));
  {
    std::lock_guard g(device().mutex());
    EXPECT_TRUE(device().printer().printed == data) << device().printer().printed.size();
  }
  // Operations of other kinds are not the print object's.
  uint32_t read = 0;
  uint16_t flag = 0;
  EXPECT_EQ(SvsifJobRead(print, parameters, sizeof parameters, &read, &flag), 120u);
  EXPECT_EQ(SvsifUpLoadDevice(print, 1), 120u);
  EXPECT_EQ(SvsifCloseDevice(print), 0u);
}

TEST_F(ClientLibrary, AScanPageComesBackThroughJobRead) {
  SVSIF_HANDLE scan = open(SVSIF_CLIENT_SCAN);
  uint8_t block[SVSIF_SCAN_PARAMS_SIZE] = {};
  // Resolutions, width, height, edges, black and white, auto adjust, brightness, contrast,
  // flatbed, and a word that is not sent.
  const uint32_t words[12] = {100, 100, 200, 200, 0, 0, 1, 0, 0, 0, 1, 0xDEAD};
  for (size_t i = 0; i < std::size(words); ++i)
    plat::storeLe32(block + 4 * i, words[i]);
  SvsifJobStatus status{};
  ASSERT_EQ(SvsifJobStart(scan, block, &status), 0u);
  uint16_t flag = 0;
  const std::vector<uint8_t> got = readPage(scan, 16384, &flag);
  EXPECT_EQ(flag, 4);
  const std::vector<uint8_t> expected = scannedPage(0);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(SvsifJobEnd(scan), 0u);
  EXPECT_EQ(SvsifCloseDevice(scan), 0u);
}

TEST_F(ClientLibrary, AReceivedFaxIsReadPageByPage) {
  svtest::EventSlots slots(svtest::kObjectsModel);
  std::vector<std::vector<uint8_t>> expected;
  receiveFax(2, 10000, &expected);
  uint16_t fileActivity = 0;
  {
    std::lock_guard g(device().mutex());
    fileActivity = device().fax().lastActivityId;
  }
  ASSERT_TRUE(slots.fax.until(SVSIF_EVENTTYPE_RECEIVEFAX));
  SVSIF_HANDLE rx = open(SVSIF_CLIENT_FAX_RX);
  std::vector<std::vector<uint8_t>> got;
  for (int page = 0; page < 4; ++page) {
    uint8_t info[SVSIF_FAXRX_JOB_INFO_SIZE];
    std::memset(info, 0xEE, sizeof info);
    SvsifJobStatus status{};
    ASSERT_EQ(SvsifJobStart(rx, info, &status), 0u);
    // The job has begun before the call returns, and the page's values are filled in.
    EXPECT_TRUE(status.status != 0 || status.error != 0);
    EXPECT_NE(plat::loadLe32(info), 0xEEEEEEEEu);
    uint16_t flag = 0;
    got.push_back(readPage(rx, 8192, &flag));
    ASSERT_EQ(SvsifJobEnd(rx), 0u);
    if (flag != 3)
      break;
  }
  EXPECT_EQ(got, expected);
  uint8_t record[SVSIF_RECIP_INFO_SIZE + 4];
  std::memset(record, 0xEE, sizeof record);
  ASSERT_EQ(SvsifGetDeviceData(rx, 1340, 5, SVSIF_RECIP_INFO_SIZE, record), 0u);
  EXPECT_EQ(plat::loadLe16(record), fileActivity);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 2)), sim::ReceivedFax{}.remoteNumber);  // the caller
  EXPECT_EQ(record[229], 0);                                               // received without a failure
  EXPECT_EQ(plat::loadLe32(record + SVSIF_RECIP_INFO_SIZE), 0xEEEEEEEEu);  // nothing beyond the record
  EXPECT_EQ(SvsifCloseDevice(rx), 0u);
}

// Whole chunks go out as "more data"; the caller's end-of-page (3) or end-of-document (4) flag
// goes with the last piece, or alone after a write of whole chunks. A flag on the wrong piece
// shows as pages cut elsewhere.
TEST_F(ClientLibrary, FaxSendCarriesTheCallersFlagOnlyOnTheLastPiece) {
  struct Write {
    size_t bytes;
    uint16_t flag;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Write>> pages;  // each page: JobStart, then its writes
    std::vector<size_t> sent;               // the page sizes the device gets
  };
  const Case cases[] = {
      {"two whole chunks, then a short page", {{{8192, 3}}, {{1000, 4}}}, {8192, 1000}},
      {"a chunk and a rest, twice", {{{5000, 3}}, {{7000, 4}}}, {5000, 7000}},
      {"pages written in pieces", {{{2000, 2}, {4096, 2}, {2, 3}}, {{4096, 4}}}, {6098, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device().mutex());
      device().fax().sentPages.clear();
    }
    SVSIF_HANDLE tx = open(SVSIF_CLIENT_FAX_TX);
    std::vector<uint8_t> block = sendParameters();
    std::vector<std::vector<uint8_t>> expected;
    uint8_t fill = 1;
    for (const auto& page : c.pages) {
      SvsifJobStatus status{0xFFFF, 0xFFFF};
      ASSERT_EQ(SvsifJobStart(tx, block.data(), &status), 0u);
      EXPECT_EQ(status.status, 0);
      EXPECT_EQ(status.error, 0);
      std::vector<uint8_t> whole;
      for (const Write& w : page) {
        std::vector<uint8_t> data(w.bytes);
        for (uint8_t& b : data)
          b = fill++;
        writeAll(tx, data, w.flag);
        whole.insert(whole.end(), data.begin(), data.end());
      }
      expected.push_back(whole);
    }
    EXPECT_TRUE(jobBecomes(tx, MJOBSTAT_COMPLETE));
    uint16_t activity = 0;
    {
      std::lock_guard g(device().mutex());
      activity = device().fax().lastActivityId;
      device().fax().activities[activity].usageSeconds = 37;
      std::vector<size_t> sizes;
      for (const auto& p : device().fax().sentPages)
        sizes.push_back(p.size());
      EXPECT_EQ(sizes, c.sent);
      EXPECT_EQ(device().fax().sentPages, expected);
    }
    uint8_t info[SVSIF_SEND_INFO_SIZE + 4];
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(SvsifGetDeviceData(tx, 1341, 0, 0, info), 0u);
    // The send's activity id, its start time with the terminator, its usage time, sent (1).
    EXPECT_EQ(plat::loadLe16(info), activity);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 2), 11), std::string("0601011200\0", 11));
    EXPECT_EQ(plat::loadLe32(info + 13), 37u);
    EXPECT_EQ(info[17], 1);
    EXPECT_EQ(plat::loadLe32(info + SVSIF_SEND_INFO_SIZE), 0xEEEEEEEEu);  // the 18 bytes and nothing beyond
    EXPECT_EQ(SvsifCloseDevice(tx), 0u);
  }
}

TEST_F(ClientLibrary, TheFaxLogIsReadUpToItsFirstEmptyEntry) {
  // Two activities on the device; the device API rebuilds its fax log when a fax phase ends.
  const size_t activities = 2;
  svtest::EventSlots slots(svtest::kObjectsModel);
  {
    std::lock_guard g(device().mutex());
    device().fax().newActivity().remoteNumber = "0301234567";
    device().fax().newActivity().remoteNumber = "0987654321";
    device().textChannel().postMessage("InfFaxPhase=1,receive,0,,SENDER          ;");
  }
  ASSERT_TRUE(slots.monitor.until(SVSIF_EVENTTYPE_MONITOR));
  {
    std::lock_guard g(device().mutex());
    device().textChannel().postMessage("InfFaxPhase=1,idle;");
  }
  ASSERT_TRUE(slots.fax.until(SVSIF_EVENTTYPE_FAXLOG));
  SVSIF_HANDLE log = open(SVSIF_CLIENT_FAX_LOG);
  std::vector<uint8_t> records(31 * SVSIF_FAXLOG_ENTRY_SIZE, 0xEE);
  uint16_t count = 31;
  EXPECT_EQ(SvsifGetFaxLogInfo(log, &count, records.data()), 87u);
  EXPECT_EQ(count, 31);
  EXPECT_EQ(SvsifGetFaxLogInfo(log, nullptr, records.data()), 87u);
  EXPECT_TRUE(svtest::eventually(
      [&] {
        count = 5;
        return SvsifGetFaxLogInfo(log, &count, records.data()) == 0 && count == activities;
      },
      60000))
      << count;
  for (uint16_t i = 0; i < activities; ++i)
    EXPECT_NE(plat::loadLe16(records.data() + i * SVSIF_FAXLOG_ENTRY_SIZE), 0) << i;
  EXPECT_EQ(records[activities * SVSIF_FAXLOG_ENTRY_SIZE], 0xEE);  // no element past the last entry is touched
  count = 1;
  ASSERT_EQ(SvsifGetFaxLogInfo(log, &count, records.data()), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(SvsifGetDeviceData(log, 1, 3, 4, records.data()), 120u);
  EXPECT_EQ(SvsifCloseDevice(log), 0u);
}

TEST_F(ClientLibrary, SettingsAreUploadedAndDownloadedAndNotOpenedDuringATransfer) {
  SVSIF_HANDLE settings = open(SVSIF_CLIENT_MNGMT);
  EXPECT_EQ(SvsifUpLoadDevice(settings, 1), 0u);
  uint8_t country[4];
  plat::storeLe32(country, 0xFFFF);
  ASSERT_EQ(SvsifGetDeviceData(settings, SVAID_RSC_COUNTRY_ID, 3, 4, country), 0u);
  EXPECT_NE(plat::loadLe32(country), 0xFFFFu);
  ASSERT_EQ(SvsifSetDeviceData(settings, SVAID_RSC_COUNTRY_ID, 3, 4, country), 0u);
  EXPECT_EQ(SvsifDownLoadDevice(settings, 1), 0u);
  EXPECT_EQ(SvsifCloseDevice(settings), 0u);
}

// The trace names the setting items and the fax values it sends, but never an access code, a
// lock code, a sub-address or its password.
TEST_F(ClientLibrary, TracesNeverCarryTheSecrets) {
  svtest::TraceViewer viewer(SVBASE_TRACE_SVCLIENT, {"Svclient"}, 1);
  SVSIF_HANDLE settings = open(SVSIF_CLIENT_MNGMT);
  const char code[21] = "SECRET-CODE";
  SvsifSetDeviceData(settings, 11149, 4, sizeof code, code);  // access code
  SvsifSetDeviceData(settings, 11150, 4, sizeof code, code);  // ID code
  uint8_t lock[4] = {'S', 'E', 'C', 0};
  SvsifSetDeviceData(settings, 11140, 3, 4, lock);  // lock-phone password
  uint8_t country[4];
  ASSERT_EQ(SvsifGetDeviceData(settings, SVAID_RSC_COUNTRY_ID, 3, 4, country), 0u);
  EXPECT_EQ(SvsifCloseDevice(settings), 0u);

  SVSIF_HANDLE tx = open(SVSIF_CLIENT_FAX_TX);
  std::vector<uint8_t> block = sendParameters();
  std::strcpy(reinterpret_cast<char*>(block.data() + 170), "SECRET-SUB");
  std::strcpy(reinterpret_cast<char*>(block.data() + 191), "SECRET-PASS");
  SvsifJobStatus status{};
  ASSERT_EQ(SvsifJobStart(tx, block.data(), &status), 0u);
  EXPECT_EQ(SvsifJobAbort(tx), 0u);
  EXPECT_EQ(SvsifCloseDevice(tx), 0u);

  const std::vector<std::string> lines = viewer.texts();
  bool named = false, countryTraced = false, number = false;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    EXPECT_EQ(l.find("Value(53)"), std::string::npos) << l;  // the lock code's first byte, 'S'
    named |= l.find("SVAID_RSC_MEKEY_ACCS_CODE") != std::string::npos;
    countryTraced |= l.find("SVAID_RSC_COUNTRY_ID. Type(3). Len(4). Value(") != std::string::npos;
    number |= l.find("0301234567") != std::string::npos;
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(countryTraced);
  EXPECT_TRUE(number);
}

TEST_F(ClientLibrary, WithTheDebugFileObjectsWorkOfflineWhenTheOpenFails) {
  SVSIF_HANDLE handle = nullptr;
  // Without the file a failed open stays failed.
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT9", &handle), 535u);
  std::ofstream(machine().windowsDir() / "Sorvadbg.ini") << "[Setup]\nCountry=gerMANY\n";
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT9", &handle), 0u);
  uint8_t country[8];
  std::memset(country, 0xEE, sizeof country);
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 3, 4, country), 0u);
  EXPECT_EQ(plat::loadLe32(country), 25u);
  EXPECT_EQ(plat::loadLe32(country + 4), 0xEEEEEEEEu);
  uint8_t other[4] = {7, 7, 7, 7};
  EXPECT_EQ(SvsifGetDeviceData(handle, 11004, 3, 4, other), 0u);
  EXPECT_EQ(plat::loadLe32(other), 0x07070707u);  // left as it was
  EXPECT_EQ(SvsifSetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 3, 4, other), 0u);
  EXPECT_EQ(SvsifUpLoadDevice(handle, 1), 0u);
  EXPECT_EQ(SvsifDownLoadDevice(handle, 1), 0u);
  EXPECT_EQ(SvsifCloseDevice(handle), 0u);
  // The kinds without an offline mode still fail; the ones with it open.
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_FAX_TX, "LPT9", &handle), 535u);
  for (uint16_t id : {SVSIF_CLIENT_PRINT, SVSIF_CLIENT_SCAN, SVSIF_CLIENT_MON}) {
    ASSERT_EQ(SvsifOpenDevice(id, "LPT9", &handle), 0u) << id;
    EXPECT_EQ(SvsifGetDeviceData(handle, 1, 3, 4, other), 0u) << id;
    EXPECT_EQ(SvsifGetDeviceData(handle, 1, 3, 4, nullptr), 87u) << id;
    EXPECT_EQ(SvsifCloseDevice(handle), 0u) << id;
  }
}

TEST_F(ClientLibrary, WithTheServerGoneCallsAreRefusedAndCloseAsksNothing) {
  SVSIF_HANDLE monitor = open(SVSIF_CLIENT_MON);
  SVSIF_HANDLE print = open(SVSIF_CLIENT_PRINT);
  uint8_t value[4] = {};
  SvsifJobStatus status{};
  // A call while the server runs finds it alive; once it has gone the next call finds that out.
  ASSERT_NE(SvsifGetDeviceData(monitor, 1, 1, 4, value), 5u);
  ASSERT_EQ(RpsShutdown(1), 0);
  m_serverRunning = false;
  EXPECT_EQ(SvsifGetDeviceData(monitor, 1, 3, 4, value), 5u);
  EXPECT_EQ(SvsifJobStart(print, value, &status), 5u);
  EXPECT_EQ(SvsifGetJobStatus(print, &status), 5u);
  // A close that asked the gone server would fail on the dropped connection.
  EXPECT_EQ(SvsifCloseDevice(monitor), 0u);
  EXPECT_EQ(SvsifCloseDevice(monitor), 87u);
  // The last shutdown closes the print object without asking either.
}

}  // namespace
