// The bridge's window driven as the 16-bit driver drives it: the records and their answers, the
// page-job calls through svpages, the send thread and the packet the redirector's mailslot gets.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "fax9x_bridge.h"
#include "fax_packet.h"
#include "plat/bytes.h"
#include "plat/html_help.h"
#include "plat/module_testing.h"
#include "plat/network.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svfaxmsg.h"
#include "svpages.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace fax9x;

class Bridge : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    m_window = createBridgeWindow("SVMF.DRV job 7");
    ASSERT_NE(m_window, 0u);
  }
  void TearDown() override {
    plat::DestroyWindow(m_window);
    resetBridge();
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  plat::LRESULT copy(uintptr_t type, const void* data, uint32_t size) {
    CopyData cd{type, size, data};
    return plat::SendMessage(m_window, plat::wm::kCopyData, 0, reinterpret_cast<plat::LPARAM>(&cd));
  }
  plat::LRESULT send(plat::UINT msg, plat::WPARAM w = 0) { return plat::SendMessage(m_window, msg, w, 0); }
  static std::vector<uint8_t> header(const std::string& path, const std::string& origin) {
    std::vector<uint8_t> h(kJobHeaderSize, 0);
    std::memcpy(h.data(), path.data(), path.size());
    std::memcpy(h.data() + 260, "Quarterly report", 16);
    std::memcpy(h.data() + 324, "SV Fax Driver", 13);
    std::memcpy(h.data() + 388, origin.data(), origin.size());
    plat::storeLe32(h.data() + 460, 0);
    plat::storeLe32(h.data() + 468, 1);
    plat::storeLe32(h.data() + 472, 1728);
    plat::storeLe32(h.data() + 476, 16);
    return h;
  }
  plat::HWND m_window = 0;
};

TEST_F(Bridge, TheDriverWritesAPageJobThroughTheBridge) {
  EXPECT_EQ(plat::GetWindowText(m_window), "SVMF.DRV job 7");
  EXPECT_EQ(send(kCreateJob), 3);  // svpages not bound yet
  EXPECT_EQ(send(kLoadPages), 1);
  ASSERT_EQ(send(kCreateJob), 1);  // no path: a new temporary name
  ASSERT_NE(send(kOpenJob), 0);
  ASSERT_EQ(send(kOpenPage, 1), 1);
  EXPECT_EQ(send(kWritePage, 1), 3);  // no page data yet
  std::vector<uint8_t> info(kPageInfoSize, 0);
  const std::vector<uint8_t> rows(216 * 16, 0x0F);
  plat::storeLe32(info.data() + 8, static_cast<uint32_t>(rows.size()));
  plat::storeLe32(info.data() + 12, IMKIND_ROWS);
  plat::storeLe32(info.data() + 20, 1728);
  plat::storeLe32(info.data() + 24, 16);
  plat::storeLe32(info.data() + 28, 1);
  EXPECT_EQ(copy(2, info.data(), kPageInfoSize), 1);
  EXPECT_EQ(copy(3, rows.data(), static_cast<uint32_t>(rows.size())), 1);
  EXPECT_EQ(send(kWritePage, 1), 1);
  EXPECT_EQ(send(kWritePage, 1), 3);  // the data went with the write
  EXPECT_EQ(send(kClosePage, 1), 1);
  EXPECT_EQ(send(kCloseJob), 1);
  EXPECT_EQ(send(kUnloadPages), 1);
  EXPECT_EQ(send(kOpenJob), 0);  // unbound again
}

// The driver's help request opens the system folder's fax help, owned by the window it names;
// with 0 it does nothing.
TEST_F(Bridge, TheHelpRequestOpensTheFaxHelpOfTheSystemFolder) {
  std::filesystem::create_directories(machine().systemDir());
  std::ofstream(machine().systemDir() / "SvFax.chm") << "help";
  plat::ui::resetHtmlHelp();
  EXPECT_EQ(plat::SendMessage(m_window, kHelp, 0, static_cast<plat::LPARAM>(m_window)), 0);
  EXPECT_TRUE(plat::ui::htmlHelpLog().empty());
  EXPECT_EQ(plat::SendMessage(m_window, kHelp, 1, static_cast<plat::LPARAM>(m_window)), 0);
  const auto log = plat::ui::htmlHelpLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].owner, m_window);
  EXPECT_EQ(log[0].file, (machine().systemDir() / "SvFax.chm").string());
  ASSERT_NE(log[0].window, 0u);
  EXPECT_EQ(plat::GetWindowText(log[0].window), "SvFax");
  EXPECT_EQ(plat::HtmlHelp(0, nullptr, plat::hh::kCloseAll, 0), 0u);
}

// The header comes last; after it no record is taken, and the packet goes to the redirector.
TEST_F(Bridge, TheJobHeaderIsSentToTheRedirectorAsADocumentPacket) {
  plat::RegKey device;
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(device.writeString("FaxDriver", "SV Fax Driver"), 0u);
  // The redirector: a process of its name for the senders to find, and its mailslot.
  ASSERT_TRUE(plat::registerProgramDouble("svfaxroute.EXE", {"/bin/sleep", "600"}));
  plat::ProcessInformation redirector;
  ASSERT_TRUE(plat::CreateProcess(nullptr, "svfaxroute.EXE", 0, nullptr, &redirector));
  IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(server, nullptr);

  EXPECT_EQ(send(kSendState), 5);  // no send thread
  EXPECT_EQ(copy(0, header("C:\\fax\\job.PGJ", "").data(), kJobHeaderSize - 1), 3);
  EXPECT_EQ(copy(0, header("C:\\fax\\job.PGJ", "").data(), kJobHeaderSize), 1);
  EXPECT_EQ(copy(1, "C:\\other.PGJ", 13), 5);  // nothing more after the header
  EXPECT_EQ(send(kSend), 1);
  EXPECT_EQ(send(kSend), 5);
  ASSERT_TRUE(svtest::eventually([&] { return send(kSendState) == 1; }, 30000));
  EXPECT_EQ(send(kSendState), 5);

  ASSERT_TRUE(svtest::eventually([&] { return FxIsDataToBeRead(server) > 0; }, 30000));
  ASSERT_EQ(FxDsRead(server), 1);
  ASSERT_NE(server->lpData, nullptr);
  auto packet = svfaxmsg::decodePacket(std::span<const uint8_t>(server->lpData, server->dwDataSize));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->dwActionVerb, 1u);
  EXPECT_EQ(packet->dwSubFunction, 1u);
  EXPECT_EQ(packet->szImageFileName, "C:\\fax\\job.PGJ");
  EXPECT_EQ(packet->docName, "Quarterly report");
  EXPECT_EQ(packet->docOrigin, "\\\\" + plat::net::computerName());
  EXPECT_EQ(packet->szDeviceCode, "T1");
  EXPECT_EQ(packet->dwImageWidth, 1728u);
  FxDsShut(server);
  (void)plat::TerminateProcess(redirector.process, 0);
  plat::registerProgramDouble("svfaxroute.EXE", {});
  EXPECT_EQ(send(plat::wm::kUser), 0);
  EXPECT_FALSE(plat::IsWindow(m_window));
}

}  // namespace
