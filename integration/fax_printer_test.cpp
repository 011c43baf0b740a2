// Printing to the fax printer of a laid-out machine: the test application prints a portrait
// text page, a landscape page and a colour page; the fax printer's spooler component writes a
// page-job file of each, checked page by page against the drawing layer's own pixels, and hands
// each to the fax redirector's mailslot as a document packet, read back field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../faxdriver/gfx/testapp/fax_test_document.h"
#include "fax_packet.h"
#include "machine_run.h"
#include "plat/gdi.h"
#include "plat/network.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svfaxmsg.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/page_job_pages.h"
#include "svtest/redirector_stand_in.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;

// The fax redirector as senders look for it in the machine's process list.
SV_CHILD(fax_printer_redirector) {
  (void)args;
  return svtest::runRedirectorStandIn();
}

// Every page of a page-job file as a bitmap; a step of the reading that fails fails the test.
std::vector<gdi::Bitmap> pagesOf(const std::string& path) {
  svtest::PageJobPages job = svtest::readPageJobPages(path);
  EXPECT_EQ(job.failure, "");
  return std::move(job.pages);
}

gdi::Bitmap drawn(int32_t width, int32_t height, uint32_t bits, bool colours) {
  gdi::Bitmap b = *gdi::Bitmap::create(width, height, bits);
  b.fill(gdi::rgb(255, 255, 255));
  b.setDpi(200, 200);
  auto dc = gdi::Dc::onBitmap(b);
  svfaxprintapp::drawPage(*dc, width, height, colours);
  return b;
}

using svtest::differences;

class FaxPrinter : public svtest::MachineRunFixture {
 protected:
  void TearDown() override {
    FxDsShut(m_server);
    if (m_redirector) {
      EXPECT_EQ(FxDsDoCleanup(), 1);
    }
    MachineRunFixture::TearDown();
  }
  IPC_OBJ* m_server = nullptr;
  bool m_redirector = false;
};

TEST_F(FaxPrinter, AProgramPrintsThreePagesToTheFaxPrinterOfALaidOutMachine) {
  layOut();
  ASSERT_NE(output().find("fax printer: \"Tarvex Sorvana Fax\" on FILE:"), std::string::npos) << output();
  // The device key as the run completes it: its fax printer driver is the fax printer's.
  RegKey device;
  ASSERT_EQ(device.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(device.writeString("FaxDriver", "Tarvex Sorvana Fax"), 0u);

  const std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(),
                                         "--sv-child=fax_printer_redirector"};
  ASSERT_TRUE(registerProgramDouble("svfaxroute.EXE", argv));
  ASSERT_EQ(FxDsDoSetup(), 1);
  m_redirector = true;
  m_server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  IPC_OBJ* server = m_server;
  ASSERT_NE(server, nullptr);

  auto app = svtest::ChildProcess::spawn({(machine().programDir() / "svfaxprintapp").string()});
  ASSERT_EQ(app.wait(120000), 0);

  std::vector<svfaxmsg::FaxDocumentPacket> packets;
  ASSERT_TRUE(svtest::eventually([&] {
    while (FxDsRead(server) != 0 && server->lpData != nullptr) {
      Result<svfaxmsg::FaxDocumentPacket> p = svfaxmsg::decodePacket({server->lpData, server->dwDataSize});
      EXPECT_TRUE(p);
      if (p)
        packets.push_back(*p);
    }
    return packets.size() >= 3;
  }));
  ASSERT_EQ(packets.size(), 3u);
  const std::string origin = "\\\\" + net::computerName();
  for (size_t i = 0; i < 3; ++i) {
    const svfaxmsg::FaxDocumentPacket& p = packets[i];
    EXPECT_EQ(p.dwSizeXfrHdr, 752u);
    EXPECT_EQ(p.dwReplyId, 0u);
    EXPECT_EQ(p.dwActionVerb, 1u);
    EXPECT_EQ(p.dwIsColor, i == 2 ? 1u : 0u);
    EXPECT_EQ(p.dwSubFunction, 1u);
    EXPECT_EQ(p.dwResolution, 1u);
    EXPECT_EQ(p.dwImageWidth, 1728u);
    EXPECT_EQ(p.dwImageLines, 2200u);  // Letter: the laid-out machine's locale measures in inches
    EXPECT_EQ(fs::path(p.szImageFileName).extension(), ".PGJ");
    EXPECT_EQ(p.szAuxText, "");
    EXPECT_EQ(p.docName, svfaxprintapp::kDocuments[i].name);
    EXPECT_EQ(p.docComment, "");
    EXPECT_EQ(p.docOrigin, origin);
    EXPECT_EQ(p.szDeviceCode, "T1");
  }

  // Portrait: the page as drawn.
  std::vector<gdi::Bitmap> pages = pagesOf(packets[0].szImageFileName);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].width(), 1728);
  ASSERT_EQ(pages[0].height(), 2200);
  EXPECT_EQ(pages[0].bits(), 1u);
  const gdi::Bitmap portrait = drawn(1728, 2200, 1, false);
  EXPECT_EQ(differences(
                pages[0], [&](int32_t x, int32_t y) { return portrait.colorAt(x, y); }, 0),
            0u);
  // Landscape: turned clockwise into upright fax lines.
  pages = pagesOf(packets[1].szImageFileName);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].width(), 1728);
  ASSERT_EQ(pages[0].height(), 2200);
  const gdi::Bitmap landscape = drawn(2200, 1728, 1, false);
  EXPECT_EQ(differences(
                pages[0], [&](int32_t x, int32_t y) { return landscape.colorAt(y, 1727 - x); }, 0),
            0u);
  // Colour: eight bands, kept as JPEG by the page-job library.
  pages = pagesOf(packets[2].szImageFileName);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].width(), 1728);
  ASSERT_EQ(pages[0].height(), 8 * (2200 / 8));
  EXPECT_EQ(pages[0].bits(), 24u);
  const gdi::Bitmap colour = drawn(1728, 2200, 24, true);
  EXPECT_EQ(differences(
                pages[0], [&](int32_t x, int32_t y) { return colour.colorAt(x, y); }, 64),
            0u);
}

}  // namespace
