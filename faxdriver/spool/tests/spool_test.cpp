// The spooler component against a recording page-job library: page forms, rows as they go to
// svpages (whole lines, 512 KiB pieces, colour landscape bands turned), failures in the event
// log, refused records, and the document packet the hand-off builds.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../spool_internal.h"
#include "fax_packet.h"
#include "faxdrvspool.h"
#include "plat/eventlog.h"
#include "plat/files.h"
#include "plat/module_testing.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svpages.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace faxdrv;

// What the recording svpages was asked.
struct Write {
  int32_t page;
  // Copied, because a buffer such as a turned band is freed after the call.
  std::vector<uint8_t> data;
  // Copied as well: the component passes a pointer to its one form, which the next page
  // overwrites.
  IMPAGEFORMAT form;
};
struct Recorded {
  std::vector<std::string> created;
  std::vector<int32_t> opened, closed;
  std::vector<Write> writes;
  int jobsClosed = 0;
  // Counts down to the write that is refused: 2 lets one write through and refuses the second. At
  // 0 nothing is refused, so later writes succeed again.
  uint32_t failWrites = 0;
};
// Global, because the svpages functions have no argument that could carry a context.
Recorded g_rec;
// Any non-null value will do: the component tests it for null and passes it back without reading
// through it.
IMJob* const kJob = reinterpret_cast<IMJob*>(0x1000);

uint32_t createJob(const char* path) {
  g_rec.created.push_back(path);
  return 0;
}
uint32_t deleteJob(const char*) { return 0; }
HIMJOB openJob(const char*, const void*, uint32_t, uint32_t*) { return kJob; }
void closeJob(HIMJOB) { ++g_rec.jobsClosed; }
// Fills the entries the component looks up but does not call in these tests, so its signature need
// not match theirs.
uint32_t notImplemented() { return 120; }
uint32_t openPage(HIMJOB, int32_t page) {
  g_rec.opened.push_back(page);
  return 0;
}
void closePage(HIMJOB, int32_t page) { g_rec.closed.push_back(page); }
uint32_t writePage(HIMJOB, int32_t page, const void* data, uint32_t size, const IMPAGEFORMAT* form) {
  if (g_rec.failWrites != 0 && --g_rec.failWrites == 0)
    return 5;
  const auto* b = static_cast<const uint8_t*>(data);
  g_rec.writes.push_back({page, std::vector<uint8_t>(b, b + size), *form});
  return 0;
}

// All twelve names must be here, since bind gives up a library that lacks one and DrvSplStartDoc
// then returns null.
const plat::OrdinalEntry kSvpages[] = {
    {0, "CreateIMJob", reinterpret_cast<void*>(&createJob)},
    {0, "DeleteIMJob", reinterpret_cast<void*>(&deleteJob)},
    {0, "OpenIMJob", reinterpret_cast<void*>(&openJob)},
    {0, "CloseIMJob", reinterpret_cast<void*>(&closeJob)},
    {0, "WriteIMJobInfo", reinterpret_cast<void*>(&notImplemented)},
    {0, "ReadIMJobInfo", reinterpret_cast<void*>(&notImplemented)},
    {0, "OpenIMPage", reinterpret_cast<void*>(&openPage)},
    {0, "CloseIMPage", reinterpret_cast<void*>(&closePage)},
    {0, "WriteIMPage", reinterpret_cast<void*>(&writePage)},
    {0, "ReadIMPage", reinterpret_cast<void*>(&notImplemented)},
    {0, "WriteIMPageInfo", reinterpret_cast<void*>(&notImplemented)},
    {0, "ReadIMPageInfo", reinterpret_cast<void*>(&notImplemented)},
};

// Registers the recording svpages before each test, so the component binds to it and its calls
// land in g_rec. start leaves page 1 open; the test then ends the document with DrvSplEndDoc and
// DrvSplClose, which releases the record.
class FaxSpool : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    g_rec = {};
    plat::registerTestModule("svpages.dll", {std::begin(kSvpages), std::end(kSvpages)});
  }
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  // A document started with the header's first write.
  void* start(const ShuntData& h) {
    void* r = DrvSplStartDoc(nullptr, 0);
    EXPECT_NE(r, nullptr) << plat::lastError();
    const auto bytes = encodeShunt(h);
    uint32_t written = 0;
    EXPECT_EQ(DrvSplWritePrinter(r, bytes.data(), uint32_t(bytes.size()), &written), 1);
    EXPECT_EQ(written, kShuntSize);
    return r;
  }
  // Returns the count the component reports, which is the size sent in; g_rec.writes shows what
  // reached svpages.
  static uint32_t writeRows(void* r, const std::vector<uint8_t>& rows) {
    uint32_t written = 0;
    EXPECT_EQ(DrvSplWritePrinter(r, rows.data(), uint32_t(rows.size()), &written), 1);
    return written;
  }
};

// At 1 bit per pixel, 1728 pixels take 1728 / 8 = 216 bytes per line; 2200 lines at 200 per inch
// make 11 inches.
ShuntData letterPortrait() {
  return {.width = 1728,
          .height = 2200,
          .bytesPerLine = 216,
          .xDpi = 200,
          .yDpi = 200,
          .portrait = 1,
          .format = kFormatMonochrome,
          .documentName = "Letter",
          .surfaceWidth = 1728,
          .surfaceHeight = 2200,
          .pageWidth = 1728,
          .pageLength = 2200};
}

TEST_F(FaxSpool, APortraitPageGoesOutWholeWithItsFormAndTheFileIsATemporaryPgj) {
  void* r = start(letterPortrait());
  ASSERT_EQ(g_rec.created.size(), 1u);
  const std::filesystem::path file(g_rec.created[0]);
  EXPECT_EQ(file.extension(), ".PGJ");
  EXPECT_EQ(file.filename().string().substr(0, 3), "FAX");
  EXPECT_EQ(file.parent_path(), *plat::files::tempFolder());
  // 475200 bytes are less than one piece of 524288, so the page must arrive in a single write.
  EXPECT_EQ(writeRows(r, std::vector<uint8_t>(2200 * 216, 0xF0)), 2200u * 216);
  ASSERT_EQ(g_rec.writes.size(), 1u);
  EXPECT_EQ(g_rec.writes[0].data.size(), 2200u * 216);
  const IMPAGEFORMAT form = g_rec.writes[0].form;
  EXPECT_EQ(
      (std::vector<uint32_t>{form.kind, form.variant, form.width, form.height, form.bits, form.flags, form.rowOrder}),
      (std::vector<uint32_t>{9, 0, 1728, 2200, 1, 0, 0}));
  EXPECT_EQ(DrvSplEndPage(r), 1);
  EXPECT_EQ(DrvSplStartPage(r), 1);
  EXPECT_EQ(DrvSplEndPage(r), 1);
  // The header write opened page 1 and DrvSplStartPage opened page 2.
  EXPECT_EQ(g_rec.opened, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(g_rec.closed, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(DrvSplEndDoc(r), 1);
  EXPECT_EQ(g_rec.jobsClosed, 1);
  EXPECT_EQ(DrvSplClose(r), 1);  // no redirector: the document is not sent, the record goes
}

TEST_F(FaxSpool, RowsGoOutAsWholeLinesInPiecesOfHalfAMegabyte) {
  struct Case {
    uint32_t bytes, bytesPerLine;
    std::vector<size_t> pieces;
  };
  // 1200000 bytes are 6000 lines of 200: two full pieces take 1048576 and leave 151424. 276 bytes
  // hold one line of 216 and 60 bytes over; 100 bytes hold no whole line.
  for (const Case& c : {Case{1'200'000, 200, {524'288, 524'288, 151'424}},
                        Case{276, 216, {216}},  // a turned line in its padded row keeps its line
                        Case{100, 216, {}}}) {
    // Each case is a document of its own, so earlier writes must not be counted.
    g_rec = {};
    ShuntData h = letterPortrait();
    h.bytesPerLine = uint16_t(c.bytesPerLine);
    void* r = start(h);
    EXPECT_EQ(writeRows(r, std::vector<uint8_t>(c.bytes, 1)), c.bytes);
    std::vector<size_t> pieces;
    for (const Write& w : g_rec.writes)
      pieces.push_back(w.data.size());
    EXPECT_EQ(pieces, c.pieces) << c.bytes;
    DrvSplEndDoc(r);
    DrvSplClose(r);
  }
}

TEST_F(FaxSpool, AColourLandscapeBandIsTurnedUprightAtItsStride) {
  // A Legal band of 350 columns and 4 rows (a short line for the test), rows of 1052 bytes.
  const uint32_t columns = 350, rows = 4, stride = 1052;
  // bytesPerLine is that of the turned line, 4 * 3 = 12. For colour landscape it only has to be
  // non-zero, since the stride comes from the band's size.
  ShuntData h{.width = 2800,
              .height = rows * 8,
              .bytesPerLine = uint16_t(rows * 3),
              .xDpi = 200,
              .yDpi = 200,
              .portrait = 0,
              .format = kFormatColour,
              .documentName = "",
              .surfaceWidth = columns,
              .surfaceHeight = rows,
              .pageWidth = rows,
              .pageLength = 2800};
  void* r = start(h);
  std::vector<uint8_t> band(size_t(stride) * rows, 0xEE);  // the padding must never be read
  // The value depends on column, row and colour byte, so a wrong turn or swapped bytes show. Row 3
  // of column 0 starts with 3 * 3 = 9.
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x)
      for (uint32_t k = 0; k < 3; ++k)
        band[size_t(y) * stride + x * 3 + k] = uint8_t(x * 7 + y * 3 + k);
  writeRows(r, band);
  ASSERT_EQ(g_rec.writes.size(), 1u);
  const std::vector<uint8_t>& out = g_rec.writes[0].data;
  ASSERT_EQ(out.size(), size_t(columns) * rows * 3);
  for (uint32_t i = 0; i < columns; ++i)
    for (uint32_t j = 0; j < rows; ++j)  // line i, pixel j: band pixel (i, rows - 1 - j)
      for (uint32_t k = 0; k < 3; ++k)
        ASSERT_EQ(out[(size_t(i) * rows + j) * 3 + k], uint8_t(i * 7 + (rows - 1 - j) * 3 + k)) << i << "," << j;
  const IMPAGEFORMAT form = g_rec.writes[0].form;
  EXPECT_EQ((std::vector<uint32_t>{form.kind, form.variant, form.width, form.height, form.bits}),
            (std::vector<uint32_t>{9, 3, rows, 8 * columns, 24}));
  DrvSplEndDoc(r);
  DrvSplClose(r);
}

TEST_F(FaxSpool, WithoutSvpagesTheDocumentFailsAndTheEventLogSaysWhy) {
  // SetUp registered the recording library, so it has to be taken away before svpages can be
  // missing.
  plat::unregisterTestModule("svpages.dll");
  plat::hideModule("svpages.dll");
  plat::setLastError(0);
  EXPECT_EQ(DrvSplStartDoc(nullptr, 0), nullptr);
  EXPECT_EQ(plat::lastError(), plat::spool::kErrorInvalidPrinterCommand);
  const auto events = plat::eventlog::read();
  ASSERT_TRUE(events);
  // One event only: bind just traces the missing library, and the report comes from the file step
  // that needed it.
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].source, "FaxLogMsg");
  EXPECT_EQ((*events)[0].type, plat::kEventlogWarningType);
  EXPECT_EQ((*events)[0].id, 8738u);
  ASSERT_EQ((*events)[0].strings.size(), 2u);
  EXPECT_EQ((*events)[0].strings[0].rfind("Fax40UM error: ", 0), 0u);
  // 1114 is kNotBound, which createJob answers when CreateIMJob has no address.
  EXPECT_EQ((*events)[0].strings[1], "Drvx_CreateImageFile fails 1114");
  // The key exists although the document failed, because the event source is registered before the
  // file is made.
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\FaxLogMsg"),
            0);
  EXPECT_EQ(key.readDword("TypesSupported"), 7u);
}

TEST_F(FaxSpool, RecordsNotHandedOutOrHandedOffAreRefusedUntouched) {
  void* r = start(letterPortrait());
  DrvSplEndDoc(r);
  ASSERT_EQ(DrvSplClose(r), 1);
  // Starts with the live signature, so only the set of handed-out records can refuse it.
  uint32_t foreign[16] = {kRecordLive};
  // r is already released here: its address may be compared, but nothing may be read through it.
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(foreign), r}) {
    uint32_t written = 0xDEADBEEF;
    const uint8_t data[4] = {};
    plat::setLastError(0);
    EXPECT_EQ(DrvSplWritePrinter(bad, data, 4, &written), 0);
    EXPECT_EQ(written, 0xDEADBEEFu);
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidParameter);
    EXPECT_EQ(DrvSplStartPage(bad), 0);
    EXPECT_EQ(DrvSplEndPage(bad), 0);
    EXPECT_EQ(DrvSplEndDoc(bad), 0);
    EXPECT_EQ(DrvSplAbort(bad), 0);
    EXPECT_EQ(DrvSplClose(bad), 0);
  }
  EXPECT_EQ(foreign[0], kRecordLive);
}

TEST_F(FaxSpool, AFailedPieceIsKeptInTheRecordAndTheCallStillSucceeds) {
  void* r = start(letterPortrait());
  // 3 * 524288 = 1572864 bytes hold 7281 whole lines of 216, still three pieces. Only the second
  // is refused, so if the write went on, the third would be recorded and the count would be 2.
  g_rec.failWrites = 2;  // the second piece
  EXPECT_EQ(writeRows(r, std::vector<uint8_t>(3 * kWritePiece, 0)), 3 * kWritePiece);
  EXPECT_EQ(g_rec.writes.size(), 1u);  // the first refused piece ends the write
  DrvSplEndDoc(r);
  DrvSplClose(r);
}

}  // namespace

namespace {

using faxdrv::spool::buildPacket;
using faxdrv::spool::JobRecord;

// Calls buildPacket on a record made by hand, so no svpages, job or hand-off is needed. The
// document and driver names come from the process's state, where a value stays until it is set
// again.
class FaxSpoolPacket : public svtest::MachineFixture {
 protected:
  // A failed ASSERT_EQ leaves only this helper; the calling test goes on.
  static void device(const std::string& key, const std::string& driver) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\" + key), 0u);
    ASSERT_EQ(k.writeString("FaxDriver", driver), 0u);
  }
  static svfaxmsg::FaxDocumentPacket packet(const ShuntData& h) {
    JobRecord r;
    r.header = encodeShunt(h);
    r.fileName = "/machine/temp/FAX0001.PGJ";
    const std::vector<uint8_t> bytes = buildPacket(r);
    EXPECT_EQ(bytes.size(), 752u);
    auto decoded = svfaxmsg::decodePacket(bytes);
    EXPECT_TRUE(decoded);
    // A packet that does not decode has already failed the test; the empty one lets the caller's
    // checks run without reading a missing value.
    return decoded ? *decoded : svfaxmsg::FaxDocumentPacket{};
  }
};

TEST_F(FaxSpoolPacket, ResolutionColourAndSizesComeFromTheHeader) {
  struct Case {
    uint16_t x, y;
    uint32_t format, code, colour;
  };
  // 200 x 200 is code 1, 400 x 200 is 2 and 400 x 400 is 3; the other two pairs tried give 0. The
  // 8-bit format does not count as colour.
  for (const Case& c : {Case{200, 200, kFormatMonochrome, 1, 0}, Case{400, 200, kFormatMonochrome, 2, 0},
                        Case{400, 400, kFormatColour, 3, 1}, Case{200, 100, kFormatMonochrome, 0, 0},
                        Case{200, 400, kFormat8Bit, 0, 0}}) {
    ShuntData h = letterPortrait();
    h.xDpi = c.x;
    h.yDpi = c.y;
    h.format = c.format;
    // Differs from the surface's 1728 x 2200, so the packet's sizes are seen to come from the page
    // fields.
    h.pageWidth = 3456;
    h.pageLength = 4400;
    const svfaxmsg::FaxDocumentPacket p = packet(h);
    EXPECT_EQ(p.dwResolution, c.code) << c.x << "x" << c.y;
    EXPECT_EQ(p.dwIsColor, c.colour);
    EXPECT_EQ(p.dwActionVerb, 1u);
    EXPECT_EQ(p.dwSubFunction, 1u);
    EXPECT_EQ(p.dwImageWidth, 3456u);
    EXPECT_EQ(p.dwImageLines, 4400u);
    EXPECT_EQ(p.szImageFileName, "/machine/temp/FAX0001.PGJ");
  }
}

TEST_F(FaxSpoolPacket, TheDeviceCodeIsTheKeyWhoseFaxDriverIsTheDriversNameCutToSeven) {
  device("R0", "tarvex sorvana fax");  // case matters
  device("R1", "Tarvex Sorvana Fax");
  // R0 holds the same name in lower case, so a match that ignored case could answer R0.
  SetSplDriverName("Tarvex Sorvana Fax");
  EXPECT_EQ(packet(letterPortrait()).szDeviceCode, "R1");
  device("LONGKEY123", "Other Fax");
  SetSplDriverName("Other Fax");
  EXPECT_EQ(packet(letterPortrait()).szDeviceCode, "LONGKEY");
  SetSplDriverName("No Such Driver");
  // No key matches, so the code is empty, but the packet is still built.
  EXPECT_EQ(packet(letterPortrait()).szDeviceCode, "");
}

TEST_F(FaxSpoolPacket, NamesAreKeptTerminatedWithinTheirFields) {
  // A 70-character name keeps its first 63: the redirector refuses an unterminated field.
  SetSplDocName(std::string(70, 'N').c_str());
  // 70 characters are within the 259 that SetSplDocName keeps, so the cut to 63 happens while the
  // packet is built.
  const svfaxmsg::FaxDocumentPacket p = packet(letterPortrait());
  EXPECT_EQ(p.docName, std::string(63, 'N'));
  EXPECT_EQ(p.docOrigin, "\\\\" + plat::net::computerName());
  EXPECT_EQ(p.docComment, "");
  // Without this the long name would stay for the process's later documents.
  SetSplDocName(nullptr);
  EXPECT_EQ(packet(letterPortrait()).docName, "");
}

}  // namespace
