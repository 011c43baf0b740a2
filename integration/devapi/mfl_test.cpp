// The text-command channel's messages and their effect on the attribute record and the device
// status records. The channel here belongs to a port without a connection: its own commands
// fail at once and only the parsing is seen.
#include <cstring>

#include "devapi_fixture.h"
#include "mfl.h"

namespace {

class TextChannel : public svtest::DeviceApiFixture {
 protected:
  void SetUp() override {
    DeviceApiFixture::SetUp();
    ASSERT_EQ(mfd::exportStatus(m_job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  }
  void TearDown() override {
    (void)m_job.close(0);  // a test job's close cannot fail
    DeviceApiFixture::TearDown();
  }
  uint32_t attr(uint16_t id) { return m_job.readAttrU32(id); }
  void feed(std::string_view text) { m_channel.consume({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); }
  struct Status {
    uint32_t function, status, page;
    std::string first, second;
  };
  Status status(uint16_t id) {
    std::array<uint8_t, kMfdDeviceStatusSize> r{};
    EXPECT_EQ(mfd::exportStatus(m_job.readAttr(id, r)), 0);
    return {plat::loadLe32(r, 0), plat::loadLe32(r, 4), plat::loadLe32(r, 8),
            std::string(reinterpret_cast<const char*>(r.data() + 12)),
            std::string(reinterpret_cast<const char*>(r.data() + 44))};
  }

  svtest::TestJob m_job{"LPT9"};
  mfd::MflChannel m_channel{m_job};
};

TEST_F(TextChannel, OperatorMessagesSetTheirAttributes) {
  struct Case {
    const char* message;
    uint16_t id;
    uint32_t value;
  };
  const Case cases[] = {
      {"OprCassette=1,A4,NoPaper;", SVAID_PAPER_PRESENCE, 1},
      {"OprCassette=1,Letter,NoCassette;", SVAID_PAPER_PRESENCE, 3},
      {"OprCassette=1,Legal,Full;", SVAID_CASSETTE_PAPER_SIZE, 3},
      {"OprAdf=B4;", SVAID_ADF_PAPER_SIZE, 7},
      {"OprAdf=Letter;", SVAID_ADF_PAPER_SIZE, 13},
      {"OprCover=Printer,Open;", SVAID_PRINTER_COVER, 2},
      {"OprCover=Scanner,Close;", SVAID_PRINTER_COVER, 2},  // only the printer's cover counts
      {"OprCover=Printer,Close;", SVAID_PRINTER_COVER, 1},
      {"OprCartridge=None,x;", SVAID_CARTRIDGE, 2},
      {"OprCartridge=Color,BC-20;", SVAID_CARTRIDGE, 1},
      {"OprInkStatus=BC-20,NoInk,?;", SVAID_INK_STATUS, 2},
      {"OprInkStatus=BC-20,Full,?;", SVAID_INK_STATUS, 1},
      {"OprPrinterOnline=Offline;", SVAID_PRINTER_ONLINE, 2},
      {"oprPrinterOnline=Offline;", SVAID_PRINTER_ONLINE, 2},  // "Opr" must match exactly: ignored
      {"OprPRINTERONLINE=online;", SVAID_PRINTER_ONLINE, 1},
      {"OprPrtCassette=2,Error;", SVAID_CASSETTE_ERROR, 2},
      {"OprPrtCassette=2,Ok;", SVAID_CASSETTE_ERROR, 0},
      {"DispLanguage=German;", SVAID_DISPLAY_LANGUAGE, 4},
      {"DispLanguage=Klingon;", SVAID_DISPLAY_LANGUAGE, 16},
      {"Destination=Norway;", SVAID_RSC_COUNTRY_ID, 9},
      {"Destination=Atlantis;", SVAID_RSC_COUNTRY_ID, 0},
      {"Destination=slovenia;", SVAID_RSC_COUNTRY_ID, 29},
  };
  for (const Case& c : cases) {
    feed(c.message);
    EXPECT_EQ(attr(c.id), c.value) << c.message;
  }
}

// The cassette count only grows; an unknown paper state counts as paper present (the message
// table), although the table's own example reads it as no paper.
TEST_F(TextChannel, CassetteMessageFollowsItsTable) {
  feed("OprCassette=3,A4,Full;");
  feed("OprCassette=2,B5H,Whatever;");
  EXPECT_EQ(attr(SVAID_CASSETTE_COUNT), 3u);
  EXPECT_EQ(attr(SVAID_CASSETTE_PAPER_SIZE), 9u);
  EXPECT_EQ(attr(SVAID_PAPER_PRESENCE), 2u);
  feed("OprCassette=7,A3,Full;");  // not a cassette number
  EXPECT_EQ(attr(SVAID_CASSETTE_COUNT), 3u);
}

TEST_F(TextChannel, TwoMessagesInOneReadEachTakeEffect) {
  feed("OprPrinterOnline=Offline;OprPrinterJam=Jam;");
  // A value that begins like a keyword stays inside its message.
  feed("OprPrtCassette=3,Error;");
  EXPECT_EQ(attr(SVAID_CASSETTE_ERROR), 3u);
  EXPECT_EQ(attr(SVAID_PRINTER_ONLINE), 2u);
  EXPECT_EQ(attr(SVAID_PRINTER_JAM), 2u);
  EXPECT_TRUE(attr(SVAID_DEVICE_ERROR_FLAGS) & PRINTER_PAPERJAM);
  // NUL-separated messages as well, and a jam cleared again.
  feed(std::string_view("OprPrinterJam=NoJam;\0LocRequest=Scan,1;", 40));
  EXPECT_EQ(attr(SVAID_PRINTER_JAM), 1u);
  EXPECT_EQ(attr(SVAID_DEVICE_ERROR_FLAGS), SCANNER_BUTTON_PUSHED);
}

TEST_F(TextChannel, MessagesStartingPastTheScanLimitAreNotParsed) {
  std::string text(1100, ' ');
  text += "OprPrinterOnline=Offline;";
  feed(text);
  EXPECT_EQ(attr(SVAID_PRINTER_ONLINE), 0u);
  // An unfinished message at the end of a full read neither.
  std::string full = "OprAdf=A4;OprCover=Printer,Open;";
  full.resize(2048, 'x');
  feed(full);
  EXPECT_EQ(attr(SVAID_ADF_PAPER_SIZE), 2u);
  EXPECT_EQ(attr(SVAID_PRINTER_COVER), 0u);
}

TEST_F(TextChannel, MemoryAndBlockMessages) {
  feed(std::string_view("MemBlockSize=512;\0MemBlockCount=10;", 35));
  EXPECT_EQ(attr(SVAID_PRINT_MEMORY), 5120u);
  feed("MemBlockCount;");
  EXPECT_EQ(attr(SVAID_PRINT_MEMORY), 2048u);
}

TEST_F(TextChannel, LocalFaxSendThroughItsPhases) {
  feed("InfFaxPhase=1,dialing,0,0123456,REMOTE          ;");
  Status s = status(SVAID_RSC_DEV_STATUS_0);
  EXPECT_EQ(s.function, DEV_FUNC_LOCAL_SEND_FAX);
  EXPECT_EQ(s.status, STATUS_STARTING);
  EXPECT_EQ(s.first, "0123456");
  EXPECT_EQ(s.second, "REMOTE");
  feed("InfFaxPhase=1,transmit,0,0123456,REMOTE          ,3;");
  s = status(SVAID_RSC_DEV_STATUS_0);
  EXPECT_EQ(s.status, STATUS_IN_PROGRESS);
  EXPECT_EQ(s.page, 3u);
  feed("InfFaxPhase=1,termination,0,0123456,REMOTE          ,3;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_0).status, STATUS_SUCCESS);
  feed("InfFaxPhase=1,idle;");
  s = status(SVAID_RSC_DEV_STATUS_0);
  EXPECT_EQ(s.function, 0u);
  EXPECT_EQ(s.status, 0u);
  EXPECT_EQ(m_channel.faxFunction(), 0u);
}

TEST_F(TextChannel, HostSendTerminationLeavesTheRecordToTheJob) {
  m_job.attr()->setU32(SVAID_DEVICE_ACTIVITY, 0x4);
  feed("InfFaxPhase=1,dialing,0,555,ID              ;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_0).function, DEV_FUNC_SEND_FAX);
  feed("InfFaxPhase=1,termination,0,555,ID              ,1;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_0).status, STATUS_STARTING);
}

TEST_F(TextChannel, ReceptionSucceedsOnceTheFaxWasPrinted) {
  feed("InfFaxPhase=1,receive,0,,SENDER          ;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_0).function, DEV_FUNC_RECV_FAX);
  feed("InfFaxPhase=1,negotiation,0,,SENDER          ,2;");
  feed("InfPrintPhase=Rx;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_1).function, DEV_FUNC_LOCAL_PRINT);
  feed("InfFaxPhase=1,termination,0,,SENDER          ,2;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_0).status, STATUS_SUCCESS);
}

TEST_F(TextChannel, PrintAndCopyPhases) {
  feed("InfPrintPhase=cartridge;");
  EXPECT_TRUE(attr(SVAID_DEVICE_ERROR_FLAGS) & PRINTER_COVEROPEN);
  feed("InfPrintPhase=printer,0;");
  Status s = status(SVAID_RSC_DEV_STATUS_1);
  EXPECT_EQ(s.function, DEV_FUNC_LOCAL_PRINT);
  EXPECT_EQ(s.status, STATUS_STARTING);
  EXPECT_EQ(s.second, "printer");
  EXPECT_FALSE(attr(SVAID_DEVICE_ERROR_FLAGS) & PRINTER_COVEROPEN);
  feed("InfPrintPhase=printer,2;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_1).page, 2u);
  feed("InfPrintPhase=printer,0;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_1).status, STATUS_SUCCESS);
  feed("InfCopyPage=4,0,0;");
  s = status(SVAID_RSC_DEV_STATUS_1);
  EXPECT_EQ(s.function, DEV_FUNC_COPY);
  EXPECT_EQ(s.page, 4u);
  feed("InfCopyPage=0,x,0;");
  EXPECT_EQ(status(SVAID_RSC_DEV_STATUS_1).function, 0u);
}

}  // namespace
