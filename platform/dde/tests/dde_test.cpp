// Conversations between processes of the machine: connects by service and topic, execute and
// request, what a client gets from a server that refuses, times out or goes away, and the
// instance calls within one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/dde.h"
#include "plat/machine.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using namespace plat::dde;

uint32_t g_inst = 0;
std::string g_last;  // the last command the server executed
HSZ g_system = 0, g_lastItem = 0;

std::string textOf(HDDEDATA data) {
  std::string text(DdeGetData(data, nullptr, 0, 0), '\0');
  DdeGetData(data, reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 0);
  return text.c_str();  // up to the terminating zero
}

// The server of the child: takes topic "System" only; executes "[open(...)]" (answers DDE_FACK),
// "[wait()]" (holds the server until the file "go" appears in the run folder), "[quit()]";
// answers a request of item "last" with the last command executed.
HDDEDATA serverCallback(uint32_t type, uint32_t, HCONV, HSZ hsz1, HSZ hsz2, HDDEDATA data, uintptr_t, uintptr_t) {
  switch (type) {
    case XTYP_CONNECT:
      return DdeCmpStringHandles(hsz1, g_system) == 0 ? 1 : 0;
    case XTYP_EXECUTE: {
      g_last = textOf(data);
      if (g_last == "[wait()]")
        (void)svtest::eventually([] { return std::filesystem::exists(Machine::current().runDir() / "go"); });
      if (g_last == "[quit()]")
        PostQuitMessage(0);
      return g_last.starts_with("[open(") || g_last == "[wait()]" || g_last == "[quit()]" ? DDE_FACK : 0;
    }
    case XTYP_REQUEST:
      if (DdeCmpStringHandles(hsz2, g_lastItem) != 0)
        return 0;
      return DdeCreateDataHandle(g_inst, reinterpret_cast<const uint8_t*>(g_last.c_str()),
                                 static_cast<uint32_t>(g_last.size() + 1), 0, hsz2, CF_TEXT, 0);
    default:
      return 0;
  }
}

SV_CHILD(dde_server) {
  if (DdeInitialize(&g_inst, serverCallback, APPCLASS_STANDARD, 0) != DMLERR_NO_ERROR)
    return 2;
  HSZ service = DdeCreateStringHandle(g_inst, "picdesk", CP_WINANSI);
  g_system = DdeCreateStringHandle(g_inst, "System", CP_WINANSI);
  g_lastItem = DdeCreateStringHandle(g_inst, "last", CP_WINANSI);
  if (!DdeNameService(g_inst, service, 0, DNS_REGISTER))
    return 3;
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  DdeFreeStringHandle(g_inst, service);
  DdeUninitialize(g_inst);
  return 0;
}

HDDEDATA quietCallback(uint32_t, uint32_t, HCONV, HSZ, HSZ, HDDEDATA, uintptr_t, uintptr_t) { return 0; }

class DdeTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    g_inst = 0;
    ASSERT_EQ(DdeInitialize(&m_inst, quietCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
  }
  void TearDown() override {
    DdeUninitialize(m_inst);
    svtest::MachineFixture::TearDown();
  }
  HSZ name(const char* text) { return DdeCreateStringHandle(m_inst, text, CP_WINANSI); }
  // Connects to the child's service, waiting for it to be registered.
  HCONV connect(const char* service, const char* topic) {
    HCONV conv = 0;
    (void)svtest::eventually([&] { return (conv = DdeConnect(m_inst, name(service), name(topic), nullptr)) != 0; });
    return conv;
  }
  HDDEDATA execute(HCONV conv, const std::string& command, uint32_t* result, uint32_t timeoutMs = 20000) {
    return DdeClientTransaction(reinterpret_cast<const uint8_t*>(command.c_str()),
                                static_cast<uint32_t>(command.size() + 1), conv, 0, 0, XTYP_EXECUTE, timeoutMs, result);
  }
  std::string requestLast(HCONV conv) {
    HDDEDATA data = DdeClientTransaction(nullptr, 0, conv, name("last"), CF_TEXT, XTYP_REQUEST, 20000, nullptr);
    std::string text = data ? textOf(data) : "<none>";
    DdeFreeDataHandle(data);
    return text;
  }
  uint32_t m_inst = 0;
};

TEST_F(DdeTest, AnExecuteAndARequestReachAServerInAnotherProcess) {
  auto child = svtest::ChildProcess::start("dde_server");
  HCONV conv = connect("PICDESK", "system");  // names compare without regard to case
  ASSERT_NE(conv, 0u);

  uint32_t result = 0xDEADBEEF;
  EXPECT_EQ(execute(conv, "[open(\"C:\\a.jpg\")]", &result), 1u);
  EXPECT_EQ(result, DDE_FACK);
  EXPECT_EQ(requestLast(conv), "[open(\"C:\\a.jpg\")]");

  // A command the server does not process, and an item it does not have.
  result = 0xDEADBEEF;
  EXPECT_EQ(execute(conv, "[edit(x)]", &result), 0u);
  EXPECT_EQ(result, DDE_FNOTPROCESSED);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_NOTPROCESSED);
  EXPECT_EQ(DdeClientTransaction(nullptr, 0, conv, name("other"), CF_TEXT, XTYP_REQUEST, 20000, nullptr), 0u);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_NOTPROCESSED);
  EXPECT_EQ(requestLast(conv), "[edit(x)]");

  // A command the client hands over as a data handle of its own.
  const char text[] = "[open(\"b\")]";
  HDDEDATA held = DdeCreateDataHandle(m_inst, reinterpret_cast<const uint8_t*>(text), sizeof text, 0, 0, CF_TEXT, 0);
  EXPECT_EQ(DdeClientTransaction(reinterpret_cast<const uint8_t*>(held), kDataIsHandle, conv, 0, 0, XTYP_EXECUTE, 20000,
                                 nullptr),
            1u);
  EXPECT_EQ(DdeFreeDataHandle(held), 0);  // the transaction freed it
  EXPECT_EQ(requestLast(conv), "[open(\"b\")]");

  EXPECT_EQ(DdeDisconnect(conv), 1);
  EXPECT_EQ(execute(conv, "[open(\"c\")]", nullptr), 0u);
  EXPECT_EQ(DdeDisconnect(conv), 0);

  // Bad transactions leave the server alone.
  conv = connect("picdesk", "System");
  ASSERT_NE(conv, 0u);
  const struct {
    uint32_t cb, type, timeout;
  } bad[] = {{kMaxTransactionBytes + 1, XTYP_EXECUTE, 1000}, {1, XTYP_EXECUTE, TIMEOUT_ASYNC}, {1, 0x4090, 1000}};
  for (const auto& b : bad) {
    static const uint8_t byte = 0;
    EXPECT_EQ(DdeClientTransaction(&byte, b.cb, conv, 0, 0, b.type, b.timeout, nullptr), 0u);
    EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_INVALIDPARAMETER);
  }

  // The server ends: the conversation's transactions fail, and no new one is made.
  EXPECT_EQ(execute(conv, "[quit()]", nullptr), 1u);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(execute(conv, "[open(\"d\")]", nullptr), 0u);
  const uint32_t gone = DdeGetLastError(m_inst);
  EXPECT_TRUE(gone == DMLERR_SERVER_DIED || gone == DMLERR_NO_CONV_ESTABLISHED) << gone;
  EXPECT_EQ(DdeConnect(m_inst, name("picdesk"), name("System"), nullptr), 0u);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_NO_CONV_ESTABLISHED);
}

TEST_F(DdeTest, AConnectToAnotherTopicOrServiceIsRefused) {
  auto child = svtest::ChildProcess::start("dde_server");
  ASSERT_NE(connect("picdesk", "System"), 0u);
  EXPECT_EQ(DdeConnect(m_inst, name("picdesk"), name("Topics"), nullptr), 0u);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_NO_CONV_ESTABLISHED);
  EXPECT_EQ(DdeConnect(m_inst, name("picdes"), name("System"), nullptr), 0u);
  // Service 0 is any service that takes the topic.
  HCONV any = DdeConnect(m_inst, 0, name("System"), nullptr);
  ASSERT_NE(any, 0u);
  EXPECT_EQ(execute(any, "[quit()]", nullptr), 1u);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(DdeTest, AnExecuteThatTimesOutIsStillCarriedOut) {
  auto child = svtest::ChildProcess::start("dde_server");
  HCONV conv = connect("picdesk", "System");
  ASSERT_NE(conv, 0u);
  EXPECT_EQ(execute(conv, "[wait()]", nullptr, 100), 0u);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_EXECACKTIMEOUT);
  std::filesystem::create_directories(Machine::current().runDir());
  { std::ofstream(Machine::current().runDir() / "go").put('1'); }
  EXPECT_EQ(requestLast(conv), "[wait()]");
  EXPECT_EQ(execute(conv, "[quit()]", nullptr), 1u);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(DdeTest, InstancesAndHandlesOfOneProcess) {
  // A client-only instance registers nothing; an instance is not initialised twice.
  EXPECT_EQ(DdeNameService(m_inst, name("svc"), 0, DNS_REGISTER), 0u);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_DLL_USAGE);
  EXPECT_EQ(DdeGetLastError(m_inst), DMLERR_NO_ERROR);
  uint32_t again = m_inst;
  EXPECT_EQ(DdeInitialize(&again, quietCallback, 0, 0), DMLERR_INVALIDPARAMETER);
  EXPECT_EQ(DdeInitialize(nullptr, quietCallback, 0, 0), DMLERR_INVALIDPARAMETER);

  // One handle per name whatever its case, counted; bad names get none.
  HSZ a = name("System");
  EXPECT_EQ(name("SYSTEM"), a);
  EXPECT_EQ(DdeCmpStringHandles(a, name("system")), 0);
  EXPECT_NE(DdeCmpStringHandles(a, name("other")), 0);
  EXPECT_EQ(DdeQueryString(m_inst, a, nullptr, 0, CP_WINANSI), 6u);
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(DdeQueryString(m_inst, a, text, sizeof text, CP_WINANSI), 3u);
  EXPECT_STREQ(text, "Sys");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(DdeFreeStringHandle(m_inst, a), 1);
  EXPECT_EQ(DdeFreeStringHandle(m_inst, a), 0);
  EXPECT_EQ(DdeQueryString(m_inst, a, nullptr, 0, CP_WINANSI), 0u);
  const std::string tooLong(kMaxNameLength + 1, 'n');
  for (const char* bad : {"", tooLong.c_str(), static_cast<const char*>(nullptr)})
    EXPECT_EQ(DdeCreateStringHandle(m_inst, bad, CP_WINANSI), 0u);
  EXPECT_EQ(DdeCreateStringHandle(m_inst, "x", 1200), 0u);

  // Data handles: copies, in place, and freed once.
  const uint8_t bytes[] = {1, 2, 3, 4};
  HDDEDATA data = DdeCreateDataHandle(m_inst, bytes, 3, 1, 0, CF_TEXT, 0);
  uint32_t size = 0;
  const uint8_t* in = DdeAccessData(data, &size);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(in, bytes + 1, 3), 0);
  EXPECT_EQ(DdeUnaccessData(data), 1);
  uint8_t out[2] = {};
  EXPECT_EQ(DdeGetData(data, out, 2, 2), 1u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(DdeFreeDataHandle(data), 1);
  EXPECT_EQ(DdeFreeDataHandle(data), 0);
  EXPECT_EQ(DdeAccessData(data, &size), nullptr);
  EXPECT_EQ(DdeCreateDataHandle(m_inst, nullptr, kMaxTransactionBytes + 1, 0, 0, CF_TEXT, 0), 0u);
}

}  // namespace
