// The device server end to end: the request server with the object manager over the simulated
// device on LPT1, and a client speaking the request protocol over the session layer's TCP
// transport. Every object type opens, and a job of each kind runs through the wire: a print job
// into the print sink, a flatbed scan, a two-page fax sent, a received fax uploaded, the settings
// uploaded, the fax log read.
#include <cstring>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "sim/store.h"
#include "svrequests.h"
#include "svs_protocol.h"
#include "svtest/device_events.h"
#include "svtest/job_objects_fixture.h"
#include "svtest/objects_fixture.h"
#include "svtest/raw_client.h"
#include "svtest/wait.h"

namespace {

using svtest::RawClient;

// A server object on the far side of the wire: each operation is one request and its reply.
class WireObject {
 public:
  explicit WireObject(RawClient& client) : m_client(client) {}
  uint16_t OpenObject(uint16_t type, const char* name, uint16_t* deviceType) {
    std::vector<uint8_t> body;
    // The name goes without its terminating zero, its end being the end of the request: for "LPT1"
    // the body is 2 + 4 = 6 bytes.
    plat::ByteWriter(body).le16(type);
    body.insert(body.end(), name, name + std::strlen(name));
    auto reply = call(svs::SVREQ_OPEN_OBJECT, body);
    // 0xFFFF stands for "no reply at all" throughout this class; other results are the status the
    // server sent.
    if (!reply)
      return 0xFFFF;
    // The handle and the device type are taken only from a successful reply of full length. After
    // a refusal m_handle stays 0 and *deviceType keeps the caller's value.
    if (RawClient::status(*reply) == 0 && reply->size() >= svs::kOpenReplyLength) {
      m_handle = plat::readField(*reply, svs::open_reply::kHandle);
      *deviceType = static_cast<uint16_t>(plat::readField(*reply, svs::open_reply::kDeviceType));
    }
    return RawClient::status(*reply);
  }
  // The argument is not sent; the server knows the object by the handle alone.
  uint16_t CloseObject(uint16_t) { return simple(svs::SVREQ_CLOSE_OBJECT, handleBody()); }
  uint16_t WriteAttribute(uint16_t count, uint8_t* list) { return attributes(svs::SVREQ_WRITE_ATTRIBUTE, count, list); }
  uint16_t ReadAttribute(uint16_t count, uint8_t* list) { return attributes(svs::SVREQ_READ_ATTRIBUTE, count, list); }
  uint16_t QueryStatus(uint16_t* jobStatus, uint16_t* jobError) {
    auto reply = call(svs::SVREQ_QUERY_STATUS, handleBody());
    if (!reply)
      return 0xFFFF;
    // A short reply leaves both values as the caller set them, so callers initialize them first.
    if (reply->size() >= svs::kQueryStatusReplyLength) {
      *jobStatus = static_cast<uint16_t>(plat::readField(*reply, svs::query_status_reply::kJobStatus));
      *jobError = static_cast<uint16_t>(plat::readField(*reply, svs::query_status_reply::kJobError));
    }
    return RawClient::status(*reply);
  }
  uint16_t WriteData(uint16_t length, const uint8_t* data, uint16_t* result, uint32_t flag) {
    // The body is handle (4 bytes), length (2), flag (4) and then the data, so a piece of 30000
    // bytes makes 30010. *result is the number of bytes the server took, which may be less than
    // length; it is 0 when the reply is too short to tell.
    std::vector<uint8_t> body = handleBody();
    plat::ByteWriter(body).le16(length).le32(flag);
    body.insert(body.end(), data, data + length);
    auto reply = call(svs::SVREQ_WRITE_DATA, body);
    if (!reply)
      return 0xFFFF;
    *result = reply->size() >= svs::kWriteDataReplyLength
                  ? static_cast<uint16_t>(plat::readField(*reply, svs::write_data_reply::kTaken))
                  : 0;
    return RawClient::status(*reply);
  }
  // The buffer must hold maximum bytes. Length and flags are filled in from any reply long enough
  // to carry them, even one with an error status; the buffer is written on success only.
  uint16_t ReadData(uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags) {
    std::vector<uint8_t> body = handleBody();
    plat::ByteWriter(body).le16(maximum);
    auto reply = call(svs::SVREQ_READ_DATA, body);
    if (!reply || reply->size() < svs::kReadDataReplyLength)
      return 0xFFFF;
    *flags = static_cast<uint16_t>(plat::readField(*reply, svs::read_data_reply::kFlags));
    *length = static_cast<uint16_t>(plat::readField(*reply, svs::read_data_reply::kLength));

    // A successful reply carries just the bytes read, while one with an error status is still
    // sized for the maximum asked for.
    EXPECT_EQ(reply->size(), svs::kReadDataReplyLength + (RawClient::status(*reply) == 0 ? *length : maximum));
    if (RawClient::status(*reply) == 0)
      std::memcpy(buffer, reply->data() + svs::kReadDataReplyLength, std::min<size_t>(*length, maximum));
    return RawClient::status(*reply);
  }
  uint16_t AbortData() { return simple(svs::SVREQ_ABORT_DATA, handleBody()); }

 private:
  // The requests on an open object all begin with its handle as four little-endian bytes; the
  // callers append their own fields.
  std::vector<uint8_t> handleBody() const {
    std::vector<uint8_t> body;
    plat::ByteWriter(body).le32(m_handle);
    return body;
  }
  // A missing reply is recorded as a test failure here, so callers only have to turn it into
  // 0xFFFF.
  std::optional<std::vector<uint8_t>> call(uint16_t type, const std::vector<uint8_t>& body) {
    auto reply = m_client.call(RawClient::request(type, body));
    EXPECT_TRUE(reply) << "no reply to request " << type;
    return reply;
  }
  uint16_t simple(uint16_t type, const std::vector<uint8_t>& body) {
    auto reply = call(type, body);
    return reply ? RawClient::status(*reply) : 0xFFFF;
  }
  // The list goes out after the header fields; a read's reply brings it back filled in.
  uint16_t attributes(uint16_t type, uint16_t count, uint8_t* list) {
    // The caller passes no byte length, so it is measured by walking count records; the list must
    // really hold that many. A list that cannot be measured goes out empty.
    const size_t length = svs::attrListExtent(std::span<const uint8_t>(list, 65535), count).value_or(0);
    std::vector<uint8_t> body = handleBody();
    plat::ByteWriter(body).le16(count).le16(0).le16(static_cast<uint16_t>(length));
    body.insert(body.end(), list, list + length);
    auto reply = call(type, body);
    if (!reply)
      return 0xFFFF;
    // Only a successful read changes the caller's list, and in place: the reply has the length of
    // the list sent, so each value lands where its placeholder was.
    if (type == svs::SVREQ_READ_ATTRIBUTE && RawClient::status(*reply) == 0) {
      EXPECT_EQ(reply->size(), svs::kReadAttrReplyLength + length);
      std::memcpy(list, reply->data() + svs::kReadAttrReplyLength, std::min(length, reply->size() - 20));
    }
    return RawClient::status(*reply);
  }

  // Borrowed, so the client has to outlive the object; TearDown resets them in that order.
  RawClient& m_client;
  uint32_t m_handle = 0;
};

class ServerJobs : public svtest::ObjectsFixture {
 protected:
  void SetUp() {
    ObjectsFixture::SetUp();
    setWindows("XP");
    installPrograms();
    // The server has to be up before the client connects. The probe below then polls with a fresh
    // object on the same connection: a refused open is tried again, but a request without any
    // reply fails the test at once.
    ASSERT_EQ(RpsInitialize(), 0);
    client = std::make_unique<RawClient>();
    ASSERT_TRUE(client->connect());
    // The device manager's first pass has connected the device once a monitor opens.
    ASSERT_TRUE(svtest::eventually(
        [&] {
          WireObject probe(*client);
          uint16_t type = 0;
          if (probe.OpenObject(SVS_OBJ_MONITOR, "LPT1", &type) != 0)
            return false;
          probe.CloseObject(0);
          return true;
        },
        30000));
  }
  void TearDown() {
    // The result is ignored, because the test may have closed the object already or its open may
    // have been refused. The close needs the connection and the server, so both go afterwards.
    if (object)
      object->CloseObject(0);
    object.reset();
    client.reset();
    EXPECT_EQ(RpsShutdown(1), 0);
    ObjectsFixture::TearDown();
  }
  uint16_t open(uint16_t type) {
    // Replacing the object sends no close for the previous one, so a test closes it first. After a
    // refused open the new object stays, with handle 0.
    object = std::make_unique<WireObject>(*client);
    uint16_t deviceType = 0;
    const uint16_t rc = object->OpenObject(type, "LPT1", &deviceType);
    if (rc == 0) {
      EXPECT_EQ(deviceType, svtest::kObjectsDeviceType) << type;
    }
    return rc;
  }
  uint16_t writeAttrs(std::initializer_list<std::vector<uint8_t>> records) {
    std::vector<uint8_t> list;
    for (const auto& r : records)
      list.insert(list.end(), r.begin(), r.end());
    // The records are joined without gaps, and their number is the count that attributes() walks
    // by.
    return object->WriteAttribute(static_cast<uint16_t>(records.size()), list.data());
  }
  std::pair<uint16_t, uint16_t> status() {
    uint16_t s = 0, e = 0;
    EXPECT_EQ(object->QueryStatus(&s, &e), 0);
    return {s, e};
  }
  bool statusBecomes(uint16_t jobStatus, uint16_t jobError = 0) {
    // Status and error must match together, polled for up to 60000 ms; with the default, a job
    // that reaches the status with an error does not count.
    return svtest::eventually([&] { return status() == std::make_pair(jobStatus, jobError); }, 60000);
  }
  std::vector<uint8_t> readPage(uint16_t maximum, uint16_t* flags) {
    // WireObject's ReadData() serves the shared page reader; flags comes back for the caller to
    // tell how the page ended.
    return svtest::readWholePage(*object, maximum, flags);
  }

  std::unique_ptr<RawClient> client;
  std::unique_ptr<WireObject> object;
};

TEST_F(ServerJobs, EveryObjectTypeOpensAndTheInternalOnesAreRefused) {
  for (uint16_t type :
       {SVS_OBJ_PRINT, SVS_OBJ_SCAN, SVS_OBJ_FAX_TX, SVS_OBJ_FAX_RX, SVS_OBJ_MNGMT, SVS_OBJ_MONITOR, SVS_OBJ_FAX_LOG}) {
    EXPECT_EQ(open(type), 0) << type;
    EXPECT_EQ(object->CloseObject(0), 0) << type;
    // Closed and dropped before the next type opens, so that TearDown has nothing left to close.
    object.reset();
  }
  for (uint16_t type : {uint16_t{0}, SVS_OBJ_SPECIAL, uint16_t{10}})
    EXPECT_EQ(open(type), MFDERR_INVALID_PARAMETER) << type;
  EXPECT_EQ(open(SVS_OBJ_PRINT_1), MFDERR_INVALID_PARAMETER);  // the device API prints with type 2 only
  object.reset();
}

TEST_F(ServerJobs, APrintJobReachesThePrintSinkByteForByte) {
  readyToPrint();
  const std::vector<uint8_t> data = printData(300000);
  ASSERT_EQ(open(SVS_OBJ_PRINT), 0);
  for (size_t at = 0; at < data.size();) {
    // 30000 fits the 16-bit length field. The position moves on by what the server took, not by
    // what was offered: 300000 bytes need ten writes if each is taken whole, and more if some are
    // taken in part.
    const auto n = static_cast<uint16_t>(std::min<size_t>(30000, data.size() - at));
    uint16_t accepted = 0;
    ASSERT_EQ(object->WriteData(n, data.data() + at, &accepted, 0), 0);
    at += accepted;
  }
  // The end attribute closes the print data; the job is then waited for, since the printing goes
  // on after the reply.
  ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  // The device works on its own threads, so its state is read under its mutex. Comparing with ==
  // inside EXPECT_TRUE prints only the size on failure, not 300000 bytes.
  std::lock_guard g(device().mutex());
  EXPECT_TRUE(device().printer().printed == data) << device().printer().printed.size();
}

TEST_F(ServerJobs, AFlatbedScanComesBackWhole) {
  ASSERT_EQ(open(SVS_OBJ_SCAN), 0);
  // The page's values are set before the job starts.
  ASSERT_EQ(writeAttrs({svtest::attrU32(SVARMID_DEVSCAN_PAGE_RESOLUTION_H, 100),
                        svtest::attrU32(SVARMID_DEVSCAN_PAGE_RESOLUTION_V, 100),
                        svtest::attrU32(SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, 200), svtest::attrU32(408, 200)}),
            0);
  ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}), 0);
  uint16_t flags = 0;
  const std::vector<uint8_t> got = readPage(16384, &flags);
  // 4 marks the last page; in the fax upload below, 3 means that another follows.
  EXPECT_EQ(flags, 4);
  const std::vector<uint8_t> expected = scannedPage(0);
  // The sizes are asserted first, so the loop stays within both buffers; it stops at the first
  // differing byte and names its index.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}), 0);
}

TEST_F(ServerJobs, ATwoPageFaxIsSentAndAReceivedOneUploaded) {
  ASSERT_EQ(open(SVS_OBJ_FAX_TX), 0);
  // Written anew before each page's data, as the first page's values are not relied on for the
  // second.
  auto pageValues = [&] {
    return writeAttrs({svtest::attrText(SVARMID_FAX_PHONE_NO, "0301234567"),
                       svtest::attrText(SVARMID_FAX_CONN_ID, "HOST STATION"),
                       svtest::attrU32(SVARMID_PAGE_RESOLUTION, 1), svtest::attrU32(SVARMID_PAGE_HIGHT_PIXCEL, 2200)});
  };
  // The pages differ in size and pattern (a starts 1, 8; b starts 2, 7), so swapped or mixed pages
  // would show.
  std::vector<uint8_t> a(20000), b(12000);
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(i * 5 + 2);
  uint16_t accepted = 0;
  ASSERT_EQ(pageValues(), 0);
  // A whole page in one write: flag 3 says another page follows, flag 4 below ends the fax. The
  // job then completes without the end attribute that the print job needs.
  ASSERT_EQ(object->WriteData(static_cast<uint16_t>(a.size()), a.data(), &accepted, 3), 0);
  EXPECT_EQ(accepted, a.size());
  ASSERT_EQ(pageValues(), 0);
  ASSERT_EQ(object->WriteData(static_cast<uint16_t>(b.size()), b.data(), &accepted, 4), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().fax().sentPages, (std::vector<std::vector<uint8_t>>{a, b}));
  }
  EXPECT_EQ(object->CloseObject(0), 0);
  object.reset();

  // A fax of three pages arrives, is announced, and is uploaded page by page.
  svtest::EventSlots slots(svtest::kObjectsModel);
  std::vector<std::vector<uint8_t>> expected;
  // The event slots exist before the fax arrives, so its announcement cannot be missed.
  receiveFax(3, 30000, &expected);
  ASSERT_TRUE(slots.fax.until(SVSIF_EVENTTYPE_RECEIVEFAX));
  ASSERT_EQ(open(SVS_OBJ_FAX_RX), 0);
  std::vector<std::vector<uint8_t>> got;
  // Each page is a job start, a read and a job end. Three pages should end the loop by their
  // flags; the limit of 5 stops a run that never reports a last page, and surplus pages would show
  // in the comparison.
  for (int page = 0; page < 5; ++page) {
    ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}), 0);
    uint16_t flags = 0;
    got.push_back(readPage(8192, &flags));
    ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}), 0);
    if (flags != 3)
      break;
  }
  EXPECT_EQ(got, expected);
}

TEST_F(ServerJobs, SettingsAreUploadedAndTheFaxLogRead) {
  ASSERT_EQ(open(SVS_OBJ_MNGMT), 0);
  EXPECT_EQ(status(), std::make_pair(uint16_t{0}, uint16_t{0}));
  uint8_t none[1];
  uint16_t n = 9, f = 9;
  ASSERT_EQ(object->ReadData(1, none, &n, &f), 0);  // starts the upload
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  // 0xFFFF is a placeholder that the read overwrites in place; the value sits at byte 5 of the
  // record, behind its header.
  std::vector<uint8_t> country = svtest::attrU32(SVAID_RSC_COUNTRY_ID, 0xFFFF);
  ASSERT_EQ(object->ReadAttribute(1, country.data()), 0);
  EXPECT_NE(plat::loadLe32(country.data() + 5), 0xFFFFu);
  EXPECT_EQ(object->AbortData(), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(object->CloseObject(0), 0);
  object.reset();

  ASSERT_EQ(open(SVS_OBJ_FAX_LOG), 0);
  // The list must bring the room for the answer, since the reply is as long as the request's list:
  // one number, and 195 bytes for the log entry.
  std::vector<uint8_t> list = svtest::attrU32(1329, 0);
  const std::vector<uint8_t> entry = svtest::attrBytes(1330, std::vector<uint8_t>(195).data(), 195);
  list.insert(list.end(), entry.begin(), entry.end());
  EXPECT_EQ(object->ReadAttribute(2, list.data()), 0);
  uint16_t s = 0, e = 0;
  // Called directly rather than through status(), which expects success; the log object has no job
  // status to give.
  EXPECT_EQ(object->QueryStatus(&s, &e), MFDERR_PARAM_NOT_SUPPORTED);
}

}  // namespace
