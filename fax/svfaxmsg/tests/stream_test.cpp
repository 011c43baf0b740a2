// The stream over the redirector's mailslot: client and server objects in one process and
// across processes, repeats, refusals, the idle signal and the packet readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fax_packet.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/security.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "stream_internal.h"
#include "svfaxmsg.h"
#include "svtest/child_process.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"
#include "svtest/redirector_stand_in.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace svfaxmsg;

constexpr uint32_t kOneWayClient = FXDS_ONEWAY | FXDS_CLIENT;
constexpr char kRouteSlot[] = "\\\\.\\mailslot\\svfaxroute.mso";
constexpr uint32_t kLong = 60000;  // a bound on waits for other processes, never reached

// The page-job file the packets of these tests name.
fs::path pageJobFile() { return plat::Machine::current().dataDir() / "Fax" / "SVF0001.PGJ"; }

// The folder is made first because ofstream does not create one. The temporary stream closes at
// the end of its statement, so the content is in the file on return.
void makePageJobFile() {
  fs::create_directories(pageJobFile().parent_path());
  std::ofstream(pageJobFile()) << "II*";
}

// Only the default verb names the page-job file and sets sub-function 1; packets of other verbs
// carry an empty path.
FaxDocumentPacket packet(const std::string& name, uint32_t verb = IMAGENAME_AVAILABLE) {
  FaxDocumentPacket p;
  p.dwActionVerb = verb;
  p.dwSubFunction = verb == IMAGENAME_AVAILABLE ? 1 : 0;
  p.dwResolution = 1;
  p.dwImageWidth = 1728;
  p.dwImageLines = 2200;
  if (verb == IMAGENAME_AVAILABLE)
    p.szImageFileName = pageJobFile().string();
  p.docName = name;
  p.docOrigin = "LOCAL";
  p.szDeviceCode = "DEV1";
  return p;
}

// One packet sent as the senders of the system send it; the FxDsWrite result.
int sendPacket(const std::vector<uint8_t>& bytes) {
  // A client object per packet makes the clock move on between two packets of one process, so
  // their ids differ.
  IPC_OBJ* client = FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT);
  if (!client)
    return -1;
  // 0 means a failed write, while the -1 above means that no client object could be made.
  const int written = FxDsWrite(client, static_cast<uint32_t>(bytes.size()), bytes.data());
  FxDsShut(client);
  return written;
}

// A message with the given id, written straight to the mailslot.
bool writeRaw(uint32_t id, std::span<const uint8_t> payload) {
  // Bypasses FxDsWrite and its tick, and needs no client object.
  plat::Handle w = plat::openMailslot(kRouteSlot);
  std::vector<uint8_t> message(4);
  plat::storeLe32(message, 0, id);
  message.insert(message.end(), payload.begin(), payload.end());
  return w && plat::writeMailslot(w, message);
}

// The payloads the server object hands on, until `count` arrived or the mailslot stays empty.
std::vector<std::vector<uint8_t>> readAll(IPC_OBJ* server, size_t count = SIZE_MAX, uint32_t boundMs = 2000) {
  // With the default count the goal is never reached, so the call lasts its whole bound and
  // returns what came in by then. That is how tests show that nothing more arrives.
  std::vector<std::vector<uint8_t>> out;
  (void)svtest::eventually(
      [&] {
        while (out.size() < count && FxIsDataToBeRead(server) > 0) {
          EXPECT_EQ(FxDsRead(server), 1);
          // FxDsRead also returns 1 when it dropped what was waiting; lpData is null then and
          // nothing is collected. A message with an empty payload has a non-null lpData and
          // counts.
          if (server->lpData)
            out.emplace_back(server->lpData, server->lpData + server->dwDataSize);
        }
        return out.size() >= count;
      },
      boundMs, 1);
  return out;
}

// The redirector program of these tests: a window (not the one senders notify) until it is
// closed, or with "stubborn" one that ignores the close.
SV_CHILD(redirector) { return svtest::runRedirectorStandIn(!args.empty() && args[0] == "stubborn"); }

// Makes "svfaxroute.EXE" the redirector child of this test program.
void registerRedirector(const std::vector<std::string>& args = {}) {
  // /proc/self/exe links to the running test binary, so the redirector is this same program
  // started with an option that selects the child.
  std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(), "--sv-child=redirector"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(plat::registerProgramDouble("svfaxroute.EXE", argv));
}

// Compares without regard to case, as the library does, so the lower-case name still finds the
// registered program.
size_t redirectorsRunning() {
  size_t n = 0;
  for (const auto& p : plat::machineProcesses())
    n += plat::equalNoCase(p.imageName, "svfaxroute.exe") ? 1 : 0;
  return n;
}

class FaxStream : public svtest::MachineFixture {
 protected:
  // The base class goes first because makePageJobFile asks the current machine for its data
  // folder.
  void SetUp() override {
    MachineFixture::SetUp();
    // The id memory belongs to the process and outlives a test, so without this the first message
    // of one test would be compared with the last of another.
    forgetLastMessage();
    plat::resetMessageBoxes();
    makePageJobFile();
    registerRedirector();
  }
  void TearDown() override {
    FxDsShut(m_server);
    // FxDsDoCleanup returns 0 when no redirector runs, so it is called only if a test left one.
    if (redirectorsRunning() > 0) {
      EXPECT_EQ(FxDsDoCleanup(), 1);
    }
    MachineFixture::TearDown();
  }
  // The redirector program running, as senders look for it.
  void startRedirector() { ASSERT_EQ(FxDsDoSetup(), 1); }
  // The server object, with the redirector program running.
  IPC_OBJ* server() {
    // Made on first call, so tests that need a machine without a redirector simply do not call it.
    if (!m_server) {
      startRedirector();
      m_server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
    }
    return m_server;
  }

 private:
  IPC_OBJ* m_server = nullptr;
};

// SetUp registers the redirector program but does not start it, so the process list holds none
// here.
TEST_F(FaxStream, AClientWithoutARunningRedirectorTellsTheUserAndGetsNoObject) {
  // A reader of the mailslot is not the redirector: the process list decides.
  IPC_OBJ* reader = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT), nullptr);
  FxDsShut(reader);
  const auto boxes = plat::messageBoxLog();
  // One box for the refused client; opening the server object shows none.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "The Sorvana device cannot process your document because the Sorvana Fax Redirector is not open. "
            "\n\n Please restart your PC.\n");
  EXPECT_EQ(boxes[0].style, plat::mb::kIconHand | plat::mb::kTopmost | plat::mb::kSetForeground);
  // A sender may shut the null it got from a refused FxDsEstablish.
  EXPECT_EQ(FxDsShut(nullptr), 1);
}

TEST_F(FaxStream, SetupStartsTheRedirectorOnceAndCleanupClosesIt) {
  // Nothing runs yet, so there is no window to close, and the error code tells this from a process
  // that could not be ended.
  EXPECT_EQ(FxDsDoCleanup(), 0);
  EXPECT_EQ(plat::lastError(), plat::err::kFileNotFound);
  ASSERT_EQ(FxDsDoSetup(), 1);
  ASSERT_EQ(FxDsDoSetup(), 1);  // running already: not started again
  EXPECT_EQ(redirectorsRunning(), 1u);
  IPC_OBJ* client = FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT);
  EXPECT_NE(client, nullptr);  // no reader of its mailslot needed
  FxDsShut(client);
  EXPECT_EQ(FxDsDoCleanup(), 1);
  EXPECT_EQ(redirectorsRunning(), 0u);
  // The same call succeeded above while the redirector ran, so the process list is consulted for
  // each new client.
  EXPECT_EQ(FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT), nullptr);

  // One that ignores the close is ended after 10 s.
  registerRedirector({"stubborn"});
  ASSERT_EQ(FxDsDoSetup(), 1);
  plat::Clock::instance().setReal(50);
  EXPECT_EQ(FxDsDoCleanup(), 1);
  EXPECT_EQ(redirectorsRunning(), 0u);

  ASSERT_TRUE(plat::registerProgramDouble("svfaxroute.EXE", {}));
  EXPECT_EQ(FxDsDoSetup(), 0);                  // the system folder has no such program
  EXPECT_EQ(plat::messageBoxLog().size(), 1u);  // the one refused client's
}

TEST_F(FaxStream, APacketArrivesWholeAndItsReadersAnswerFromIt) {
  IPC_OBJ* s = server();
  ASSERT_NE(s, nullptr);
  // 2 is the verb of an error reply, which stands in for a verb that is not there.
  EXPECT_EQ(FxGetActionVerb(s), 2u);  // nothing read yet
  EXPECT_EQ(FxDocGetField(s, 1, 1), nullptr);
  EXPECT_EQ(FxNumImgDocs(s), 1);
  // The call reports 1 although nothing is sent; the poll on the next line shows the mailslot
  // still empty.
  EXPECT_EQ(FxDsWrite(s, 4, "abcd"), 1);  // a server object writes nothing
  EXPECT_EQ(FxIsDataToBeRead(s), 0);

  FaxDocumentPacket p = packet("Report");
  p.dwReplyId = 0x1A2B;
  p.dwIsColor = 1;
  p.szAuxText = "aux";
  const std::vector<uint8_t> bytes = encodePacket(p);
  ASSERT_EQ(sendPacket(bytes), 1);
  ASSERT_EQ(readAll(s, 1), std::vector<std::vector<uint8_t>>{bytes});
  // 752 bytes of packet and 4 bytes of id.
  EXPECT_EQ(s->dwIncomingSize, 756u);
  EXPECT_EQ(s->lpData, s->lpIncomingData + 4);
  EXPECT_TRUE(s->dwStatus & FXDS_STATUS_DATA);

  EXPECT_EQ(FxGetActionVerb(s), 1u);
  EXPECT_TRUE(FxIsImgNameAvailable(s));
  EXPECT_EQ(FxGetSubFunction(s), 1u);
  EXPECT_EQ(FxGetIsColor(s), 1u);
  // 9 is none of the expected values, so an output left unwritten would show.
  uint32_t res = 9, width = 9, lines = 9;
  FxGetImageInfo(s, &res, &width, &lines);
  EXPECT_EQ(res, 1u);
  EXPECT_EQ(width, 1728u);
  EXPECT_EQ(lines, 2200u);
  EXPECT_STREQ(FxDocGetField(s, 1, 1), pageJobFile().c_str());
  EXPECT_STREQ(FxDocGetField(s, 1, 2), "Report");
  EXPECT_STREQ(FxDocGetField(s, 1, 3), "LOCAL");
  EXPECT_STREQ(FxDocGetField(s, 1, 4), "");
  EXPECT_STREQ(FxDocGetField(s, 1, 6), "DEV1");
  // 5 is the aux text itself; 0 and 8 name no field and fall back to it.
  for (int other : {0, 5, 8})
    EXPECT_STREQ(FxDocGetField(s, 1, other), "aux") << other;
  char* reply = FxDocGetField(s, 1, 7);
  EXPECT_STREQ(reply, "1A2B");
  FxFreeBlock(reply);

  // 80 characters meet a field 64 bytes wide, so 63 remain and the terminator is kept.
  EXPECT_EQ(FxDocSetField(s, 1, 2, std::string(80, 'z').c_str()), 1);
  EXPECT_EQ(std::string(FxDocGetField(s, 1, 2)), std::string(63, 'z'));
  // The fallback to the aux text holds for reading only. The aux text read below is unchanged, so
  // neither refused call wrote to it.
  EXPECT_EQ(FxDocSetField(s, 1, 0, "x"), 0);
  EXPECT_EQ(FxDocSetField(s, 1, 8, "x"), 0);
  EXPECT_STREQ(FxDocGetField(s, 1, 5), "aux");

  char* one = static_cast<char*>(FxDataReadGetField(s, 1, 1));
  char* size = static_cast<char*>(FxDataReadGetField(s, 1, 2));
  EXPECT_STREQ(one, "1");
  EXPECT_STREQ(size, "752");
  // Number 3 is the payload itself and not a copy, so only the other two blocks are freed.
  EXPECT_EQ(FxDataReadGetField(s, 1, 3), s->lpData);
  EXPECT_EQ(FxDataReadGetField(s, 1, 4), nullptr);
  FxFreeBlock(one);
  FxFreeBlock(size);

  // The next read finds nothing and lets the message go.
  EXPECT_EQ(FxDsRead(s), 1);
  // FxDsRead lets the old message go before it looks for a new one, so finding nothing still
  // clears it.
  EXPECT_EQ(s->lpData, nullptr);
  EXPECT_EQ(s->dwDataSize, 0u);
  EXPECT_EQ(FxGetActionVerb(s), 2u);
}

// The error packet is eight bytes long, which holds the size and the reply id. The verb would
// start at byte 8, so the 2 read here is the value for an absent field and does not come from the
// message.
TEST_F(FaxStream, TheErrorPacketReadsAsVerbTwoWithoutTexts) {
  IPC_OBJ* s = server();
  IPC_OBJ* client = FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->tszIPCReplyObjName.empty());  // one-way: no reply mailslot
  EXPECT_FALSE(client->hFile_MeAsAServer);
  FaxPacketRef ref{};
  FxSetupErrorPacket(client, &ref);
  ASSERT_EQ(ref.size, 8u);
  ASSERT_EQ(FxDsWrite(client, ref.size, ref.data), 1);
  EXPECT_EQ(FxIsDataToBeRead(client), 0);  // a one-way client has nothing to read
  FxDsShut(client);
  ASSERT_EQ(readAll(s, 1).size(), 1u);
  EXPECT_EQ(FxGetActionVerb(s), 2u);
  EXPECT_FALSE(FxIsImgNameAvailable(s));
  EXPECT_EQ(FxDocGetField(s, 1, 2), nullptr);
  // The reply id occupies bytes 4 to 7, so it can be read although the texts cannot.
  char* reply = FxDocGetField(s, 1, 7);
  EXPECT_STREQ(reply, "0");
  FxFreeBlock(reply);
}

// The path field is 260 bytes wide: of 300 characters 259 are kept.
TEST_F(FaxStream, TheRasterizePacketCarriesTheObjectsTickAndTheCutPath) {
  IPC_OBJ* s = server();
  IPC_OBJ* client = FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(client, nullptr);
  FaxPacketRef ref{};
  ASSERT_EQ(FxSetupDocToRasterize(client, std::string(300, 'p').c_str(), &ref), 1);
  ASSERT_EQ(ref.size, 752u);
  const auto back = decodePacket({static_cast<const uint8_t*>(ref.data), ref.size});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dwActionVerb, 3u);
  EXPECT_EQ(back->dwReplyId, client->dwCreateTick);
  EXPECT_EQ(back->szImageFileName, std::string(259, 'p'));
  EXPECT_EQ(FxDsWrite(client, ref.size, ref.data), 1);
  // Freed after the write, which has copied the bytes into a message of its own.
  FxFreeBlock(const_cast<void*>(ref.data));
  FxDsShut(client);
  ASSERT_EQ(readAll(s, 1).size(), 1u);
  EXPECT_EQ(FxGetActionVerb(s), 3u);
}

TEST_F(FaxStream, ANotifyingClientTellsTheRedirectorWindowAndATwoWayClientMakesItsReplySlot) {
  IPC_OBJ* s = server();
  // Filled by the window procedure below. The window belongs to this thread, so the send inside
  // FxDsWrite calls the procedure directly and the notice is here when the call returns.
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> notices;
  ASSERT_NE(plat::RegisterClass({0,
                                 [&](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
                                   if (m == FXDS_NOTIFY_MESSAGE)
                                     notices.emplace_back(w, l);
                                   return plat::DefWindowProc(h, m, w, l);
                                 },
                                 "Fax Redirector"}),
            0);
  // The client looks for the title alone; the class name, spelled without a hyphen, plays no part
  // in finding the window.
  const plat::HWND window =
      plat::CreateWindowEx(0, "Fax Redirector", FXDS_REDIRECTOR_TITLE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(window, 0u);
  IPC_OBJ* client = FxDsEstablish(FXDS_NOTIFY | FXDS_ONEWAY | FXDS_CLIENT, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->hWndRedirector, window);
  const auto bytes = encodePacket(packet("n", QUICK_FAX));
  ASSERT_EQ(FxDsWrite(client, static_cast<uint32_t>(bytes.size()), bytes.data()), 1);
  FxDsShut(client);
  EXPECT_EQ(notices, (std::vector<std::pair<plat::WPARAM, plat::LPARAM>>{{0, 756}}));  // the bytes written
  plat::DestroyWindow(window);

  IPC_OBJ* twoWay = FxDsEstablish(FXDS_CLIENT, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(twoWay, nullptr);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", twoWay->dwCreateTick);
  EXPECT_EQ(twoWay->tszIPCReplyObjName, std::string("\\\\.\\mailslot\\") + hex + ".SRV");
  EXPECT_TRUE(twoWay->hFile_MeAsAServer);
  // The packet of the first client still waits in the server's mailslot at this point, so 0 shows
  // that a two-way client polls its own reply mailslot.
  EXPECT_EQ(FxIsDataToBeRead(twoWay), 0);
  FxDsShut(twoWay);
  // The two-way client wrote nothing, so the first client's packet is the only one.
  EXPECT_EQ(readAll(s).size(), 1u);
}

// Takes the id as decimal text, as std::to_string writes it, and the document name that marks the
// packet as the child's.
SV_CHILD(raw_writer) {
  const std::vector<uint8_t> payload = encodePacket(packet(args.at(1), SEND_FAX_JOB));
  return writeRaw(static_cast<uint32_t>(std::stoul(args.at(0))), payload) ? 0 : 1;
}

TEST_F(FaxStream, ARepeatIsDroppedOnlyWhenTheSameProcessSentIt) {
  IPC_OBJ* s = server();
  const uint64_t refusedBefore = refusedMessages();
  constexpr uint32_t kTick = 0x12345678;  // both writers wrote in the same millisecond
  const auto a = encodePacket(packet("a", SEND_FAX_JOB));
  ASSERT_TRUE(writeRaw(kTick, a));
  ASSERT_TRUE(writeRaw(kTick, a));  // a repeat of this process
  // The child differs from this process only by its process id; the message id is the same.
  auto child = svtest::ChildProcess::start("raw_writer", {std::to_string(kTick), "b"});
  // Waiting for the child fixes the order of the four messages as a, a, b, c. If c came before b
  // it would follow a message of this process and be dropped as a repeat.
  ASSERT_EQ(child.wait(kLong), 0);
  const auto c = encodePacket(packet("c", SEND_FAX_JOB));
  ASSERT_TRUE(writeRaw(kTick, c));  // same id again, but the last one came from the child
  const auto got = readAll(s, 3);
  SV_KNOWN_DIVERGENCE(got.size() == 3,
                      "an equal id repeats only from the same writing process: two writers within one millisecond "
                      "would otherwise lose a message");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], encodePacket(packet("b", SEND_FAX_JOB)));
  EXPECT_EQ(got[2], c);
  // The repeat was taken out of the mailslot and not left waiting.
  EXPECT_EQ(readAll(s).size(), 0u);
  // Dropping a repeat is not a refusal, so the count stands still.
  EXPECT_EQ(refusedMessages(), refusedBefore);
}

TEST_F(FaxStream, TheMemoryOfTheLastIdStartsAtZero) {
  IPC_OBJ* s = server();
  const auto a = encodePacket(packet("a", SEND_FAX_JOB));
  const auto b = encodePacket(packet("b", SEND_FAX_JOB));
  // Depends on SetUp having cleared the memory: with no writer remembered, id 0 equals the
  // starting value whoever wrote it.
  ASSERT_TRUE(writeRaw(0, a));  // the first message, of id 0: a repeat
  ASSERT_TRUE(writeRaw(1, b));
  ASSERT_TRUE(writeRaw(0, a));  // id 0 now follows another id
  // The first a is dropped. After b the memory holds id 1, so the second a passes and arrives
  // last.
  EXPECT_EQ(readAll(s, 2), (std::vector<std::vector<uint8_t>>{b, a}));
}

// The exit code tells that the message was written, not that it was accepted, so the child for the
// refused account also ends with 0.
SV_CHILD(sender_as) { return sendPacket(encodePacket(packet(args.at(0)))) == 1 ? 0 : 1; }

TEST_F(FaxStream, MessagesOfOtherAccountsAndMessagesWithoutAnIdAreRefused) {
  IPC_OBJ* s = server();
  const uint64_t refusedBefore = refusedMessages();
  const std::string me = plat::currentAccount();
  for (const char* account : {"bob", "SYSTEM"}) {
    ASSERT_TRUE(plat::setCurrentAccount(account));  // for the child started now
    auto child = svtest::ChildProcess::start("sender_as", {account});
    // Put back before the server object reads, because the reader compares a writer with the
    // account current at the time of the read.
    ASSERT_TRUE(plat::setCurrentAccount(me));
    ASSERT_EQ(child.wait(kLong), 0) << account;
  }
  plat::Handle w = plat::openMailslot(kRouteSlot);
  // Two bytes are too short for an id of four, so this is refused whatever the account.
  ASSERT_TRUE(plat::writeMailslot(w, std::vector<uint8_t>{1, 2}));  // not even an id

  const auto got = readAll(s);
  SV_KNOWN_DIVERGENCE(got.size() == 1,
                      "messages of writers of another account (the service account excepted) or another host user "
                      "are refused and logged: the mailslot is open to every account of the machine");
  ASSERT_EQ(got.size(), 1u);  // only the service account's packet
  EXPECT_EQ(payloadText(got[0], kDocName), "SYSTEM");
  // The packet from bob and the message of two bytes.
  EXPECT_EQ(refusedMessages() - refusedBefore, 2u);
}

TEST_F(FaxStream, AnyPayloadIsCarriedWholeAndItsReadersCheckTheFieldsTheyRead) {
  IPC_OBJ* s = server();
  const uint64_t refusedBefore = refusedMessages();
  std::vector<uint8_t> unterminated = encodePacket(packet("x"));
  std::memset(unterminated.data() + kDocName.offset, 'x', kDocName.width);
  std::vector<uint8_t> badVerb = encodePacket(packet("x"));
  plat::storeLe32(badVerb, kOffActionVerb, 9);
  FaxDocumentPacket folder = packet("folder");
  folder.szImageFileName = pageJobFile().parent_path().string();
  FaxDocumentPacket missing = packet("missing");
  missing.szImageFileName = (pageJobFile().parent_path() / "none.PGJ").string();
  FaxDocumentPacket noFile = packet("none");
  noFile.szImageFileName.clear();
  // 81 bytes of the value 7: long enough for a verb, which reads 0x07070707, but too short for any
  // whole text field.
  const std::vector<uint8_t> odd(81, 7);
  const std::vector<uint8_t> large(4000, 'L');  // past a packet: any size the mailslot takes
  // The empty payload at the end of the list travels as an id alone and still has to come out as a
  // message of size 0.
  const std::vector<std::vector<uint8_t>> sent = {
      unterminated, badVerb, encodePacket(folder), encodePacket(missing), encodePacket(noFile), odd, large, {}};
  for (const auto& bytes : sent)
    ASSERT_EQ(sendPacket(bytes), 1);
  // Compares the order as well as the bytes; the last id changes with each packet, so none is lost
  // as a repeat.
  EXPECT_EQ(readAll(s, sent.size()), sent);
  EXPECT_EQ(refusedMessages(), refusedBefore);

  // Each reader answers only from a field the message holds whole.
  struct Case {
    // The bytes to send, followed by what the readers must answer. The verb is passed on unjudged,
    // so 9 comes back as 9. With nine bytes the verb at offset 8 is cut off after its first byte,
    // and the absent value is expected.
    std::vector<uint8_t> bytes;
    uint32_t verb;
    bool name;       // FxDocGetField 2 gives a text
    bool imageFile;  // FxDocGetField 1 gives a text
  } cases[] = {
      {unterminated, IMAGENAME_AVAILABLE, false, true},  // the name runs into the comment
      {badVerb, 9, true, true},
      {encodePacket(missing), IMAGENAME_AVAILABLE, true, true},
      {odd, 0x07070707, false, false},
      {{1, 0, 0, 0, 0, 0, 0, 0, 5}, ERROR_REPLY, false, false},  // the verb cut off
      {{}, ERROR_REPLY, false, false},
  };
  // Sent once before the loop, so that the check below has this message loaded.
  ASSERT_EQ(sendPacket(unterminated), 1);
  ASSERT_EQ(readAll(s, 1).size(), 1u);
  SV_KNOWN_DIVERGENCE(FxDocGetField(s, 1, 2) == nullptr,
                      "a text field not terminated within its width is handed out as none rather than as a text "
                      "that runs into the next fields");
  for (const Case& c : cases) {
    // Sent and read one at a time, because the readers answer only from the message read last.
    ASSERT_EQ(sendPacket(c.bytes), 1);
    ASSERT_EQ(readAll(s, 1).size(), 1u);
    EXPECT_EQ(FxGetActionVerb(s), c.verb) << c.bytes.size();
    EXPECT_EQ(FxDocGetField(s, 1, 2) != nullptr, c.name) << c.bytes.size();
    EXPECT_EQ(FxDocGetField(s, 1, 1) != nullptr, c.imageFile) << c.bytes.size();
  }
}

// Each failing case breaks one rule and keeps the others, so the answer shows which test caught
// it.
TEST_F(FaxStream, ThePageJobFileMustBeAPlainFileTheWriterMayReadInAFolderItMayRead) {
  constexpr uint32_t kOther = 65534;  // a host user that owns none of the files
  const fs::path open = machine().dataDir() / "open";
  const fs::path closed = machine().dataDir() / "closed";
  fs::create_directories(open);
  fs::create_directories(closed);
  for (const char* name : {"job.PGJ", "secret.PGJ"})
    std::ofstream(open / name) << "II*";
  std::ofstream(closed / "job.PGJ") << "II*";
  // The link leads to a file that is accepted under its own name, so the refusal can come only
  // from its being a link.
  fs::create_symlink(open / "job.PGJ", open / "link.PGJ");
  const auto rx = fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(open, fs::perms::owner_all | rx);
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(open / "job.PGJ", fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(open / "secret.PGJ", fs::perms::owner_all);
  // The file itself is open to others, so for kOther the closed folder alone makes it unreadable.
  fs::permissions(closed / "job.PGJ", fs::perms::owner_all | fs::perms::others_read);
  // The file is created through the same mapping that checkPageJobFile uses, so the drive path in
  // the list below has something to find.
  fs::create_directories(machine().pathFromWindows("C:\\Fax"));
  std::ofstream(machine().pathFromWindows("C:\\Fax\\win.PGJ")) << "II*";
  struct Case {
    std::string path;
    // User 0 is the superuser, who may also read in the closed folder. The cases about the kind of
    // file and the form of the path use it to keep permissions out of the result.
    uint32_t user;
    MessageCheck expected;
  } cases[] = {
      {(open / "job.PGJ").string(), kOther, MessageCheck::Accepted},
      {"C:\\Fax\\win.PGJ", 0, MessageCheck::Accepted},
      {(open / "secret.PGJ").string(), kOther, MessageCheck::NotReadable},
      {(closed / "job.PGJ").string(), kOther, MessageCheck::NotReadable},
      {(closed / "job.PGJ").string(), 0, MessageCheck::Accepted},
      {(open / "link.PGJ").string(), 0, MessageCheck::NotAFile},
      {open.string(), 0, MessageCheck::NotAFile},
      {(open / "none.PGJ").string(), 0, MessageCheck::NotAFile},
      {"Fax\\job.PGJ", 0, MessageCheck::RelativePath},
      {"", 0, MessageCheck::NoFile},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkPageJobFile(c.path, c.user), c.expected) << c.path << " for " << c.user;

  // Host user 0 passes whoever runs the test. The next lines change one part at a time, first the
  // user and then the account.
  plat::MailslotSender sender{1, 0, plat::currentAccount()};
  EXPECT_EQ(checkSender(sender), MessageCheck::Accepted);
  sender.userId = kOther;
  EXPECT_EQ(checkSender(sender), MessageCheck::OtherUser);
  sender = {1, 0, ""};
  EXPECT_EQ(checkSender(sender), MessageCheck::UnknownWriter);
}

TEST_F(FaxStream, TheIdleSignalComesEvery180SecondsWithoutAWrite) {
  IPC_OBJ* s = server();
  IPC_OBJ* client = FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(client, nullptr);
  plat::Clock& clock = plat::Clock::instance();
  // From here time moves only through advance, which makes the limit exact to the millisecond.
  clock.setManual();
  // The two objects were made at different moments; one common start lets a single advance test
  // both.
  s->dwLastActivity = client->dwLastActivity = clock.tickCount();  // counted from here
  // 179999 / 1000 is 179, below the limit of 180; one more millisecond makes it 180.
  clock.advance(179999);
  EXPECT_EQ(FxIsDataToBeRead(s), 0);
  EXPECT_EQ(FxIsDataToBeRead(client), 0);
  clock.advance(1);
  EXPECT_EQ(FxIsDataToBeRead(s), -1);
  EXPECT_TRUE(s->dwStatus & FXDS_STATUS_IDLE);
  // The signal restarted the server object's count, so the next poll finds no time gone by.
  EXPECT_EQ(FxIsDataToBeRead(s), 0);
  // Reads are no activity; a write is.
  EXPECT_EQ(FxDsRead(s), 1);
  const auto bytes = encodePacket(packet("q", QUICK_FAX));
  ASSERT_EQ(FxDsWrite(client, static_cast<uint32_t>(bytes.size()), bytes.data()), 1);
  clock.advance(179999);
  EXPECT_EQ(FxIsDataToBeRead(client), 0);  // 360 s after its creation, but 180 s less 1 ms after its write
  clock.advance(1);
  // The server object is 180 s past its last signal here, so its idle signal is due as well.
  EXPECT_EQ(FxIsDataToBeRead(s), 1);  // waiting data comes before the idle signal
  EXPECT_EQ(FxDsRead(s), 1);
  // The read took the waiting message but did not restart the count, so the signal held back above
  // comes now.
  EXPECT_EQ(FxIsDataToBeRead(s), -1);
  EXPECT_EQ(FxIsDataToBeRead(client), -1);
  FxDsShut(client);
}

// Sends `count` packets numbered from 0, each through a client object of its own.
SV_CHILD(packet_sender) {
  // Prefixed to the packet number, so that no two packets of the three senders are equal.
  const std::string sender = args.at(0);
  const int count = std::stoi(args.at(1));
  for (int n = 0; n < count; ++n) {
    FaxDocumentPacket p = packet(sender + "-" + std::to_string(n));
    p.dwSubFunction = static_cast<uint32_t>(n);
    // Stops at the first failed packet; the exit code reports it to the test.
    if (sendPacket(encodePacket(p)) != 1)
      return 1;
  }
  return 0;
}

TEST_F(FaxStream, ThreeSenderProcessesDeliverEveryPacketOnceByteForByte) {
  constexpr int kPerSender = 1000;
  IPC_OBJ* s = server();
  const uint64_t refusedBefore = refusedMessages();
  // Messages of different processes may interleave in any order, so the comparison ignores order.
  // A multiset still shows a packet that arrives twice.
  std::multiset<std::vector<uint8_t>> expected;
  std::vector<svtest::ChildProcess> senders;
  for (const char* name : {"s1", "s2", "s3"}) {
    for (int n = 0; n < kPerSender; ++n) {
      FaxDocumentPacket p = packet(std::string(name) + "-" + std::to_string(n));
      p.dwSubFunction = static_cast<uint32_t>(n);
      expected.insert(encodePacket(p));
    }
    senders.push_back(svtest::ChildProcess::start("packet_sender", {name, std::to_string(kPerSender)}));
  }
  // Reads while the senders are still running and stops after 3 x 1000 packets, or at the time
  // bound if some are lost. The children are waited for afterwards.
  const auto got = readAll(s, expected.size(), kLong * 3);
  for (auto& child : senders)
    EXPECT_EQ(child.wait(kLong), 0);
  EXPECT_EQ(std::multiset<std::vector<uint8_t>>(got.begin(), got.end()), expected);
  // All senders have ended, so this waits out its 500 ms and would catch a packet delivered once
  // too often.
  EXPECT_EQ(readAll(s, SIZE_MAX, 500).size(), 0u);
  EXPECT_EQ(refusedMessages(), refusedBefore);
}

}  // namespace
