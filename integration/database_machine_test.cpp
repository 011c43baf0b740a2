// The document database on a machine laid out by `svmachine layout`: the server runs from the
// program folder the lay-out made, and clients in other processes reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database_records.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svdb_record.h"
#include "svdbapi.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using dbtest::serverWindow;
using svtest::eventually;

// A client of its own: files a scan into a new folder and reports where the database put it.
// args: the file to store, the file that receives the document's stored path.
SV_CHILD(filing_client) {
  uint32_t folder = 0, doc = 0;
  if (SVDBCreateObject(257, dbtest::kRoot, &folder, dbtest::objectRecord(257, "Scans").data()) != 0)
    return 10;
  if (SVDBCreateObject(513, folder, &doc, dbtest::objectRecord(513, "", args.at(0)).data()) != 0)
    return 11;
  char path[260] = {};
  if (SVDBGetPathName(doc, sizeof path, path) != 0)
    return 12;
  uint32_t list = 0;
  uint16_t count = 0;
  if (SVDBEstablishEnum(0x08, folder, 0, &list, &count) != 0 || count != 1 || SVDBReleaseEnum(list) != 0)
    return 13;
  std::ofstream(args.at(1)) << path;
  return 0;
}

// A client whose output goes to the pipe given by its number; its first call starts the server.
SV_CHILD(piped_client) {
  const int fd = std::stoi(args.at(0));
  if (dup2(fd, 1) != 1)
    return 10;
  close(fd);
  uint32_t parent = 5;
  if (SVDBGetParent(dbtest::kRoot, &parent) != 0 || parent != 0)
    return 11;
  std::printf("answered\n");
  return 0;
}

class DatabaseMachine : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    auto layout = svtest::ChildProcess::spawn({std::string(SORVANA_BIN_DIR) + "/svmachine", "layout"});
    ASSERT_EQ(layout.wait(60000), 0);
  }
  void TearDown() override {
    if (serverWindow()) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
      EXPECT_TRUE(eventually([] { return serverWindow() == 0; }));
    }
    MachineFixture::TearDown();
  }
  std::string registryValue(const std::string& key, const char* value) {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
      return {};
    return k.readString(value).value_or("");
  }
};

TEST_F(DatabaseMachine, TheServerRunsAndAClientElsewhereStoresADocumentInTheDataFolder) {
  const std::string data = registryValue(std::string(svdb::kCommonKey) + "\\My Sorvana", "Path");
  ASSERT_FALSE(data.empty()) << "the lay-out names the data folder";
  EXPECT_EQ(fs::path(data).parent_path(), machine().dataDir());

  auto server = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string()});
  ASSERT_TRUE(eventually([&] { return serverWindow() != 0 || !server.running(); }));
  ASSERT_NE(serverWindow(), 0u) << "the server ended with " << server.wait(0).value_or(-1);

  const fs::path scan = machine().root() / "scan.tif";
  std::ofstream(scan) << "page";
  const fs::path report = machine().root() / "stored.txt";
  auto client = svtest::ChildProcess::start("filing_client", {scan.string(), report.string()});
  ASSERT_EQ(client.wait(60000), 0);

  std::ifstream in(report);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fs::path(stored), fs::path(data) / "Scans" / "scan.tif");
  std::ifstream file(stored);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), "page");
  EXPECT_FALSE(fs::exists(scan)) << "the file moved into the store";
  EXPECT_TRUE(server.running()) << "the server stays for the next client";
}

// The server a client starts keeps none of the client's descriptors, so that a pipeline around
// the client ends with the client.
TEST_F(DatabaseMachine, APipeAroundAClientEndsWhenTheClientEndsThoughTheServerItStartedRuns) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFD, 0), 0) << "the client's end is passed on, as a shell's pipe is";
  auto client = svtest::ChildProcess::start("piped_client", {std::to_string(out[1])});
  close(out[1]);
  ASSERT_EQ(client.wait(60000), 0);
  EXPECT_NE(serverWindow(), 0u);
  std::string seen;
  bool ended = false;
  for (plat::Deadline d(10000); !ended && !d.expired();) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char b[64];
    const ssize_t n = read(out[0], b, sizeof b);
    if (n <= 0)
      ended = true;
    else
      seen.append(b, size_t(n));
  }
  close(out[0]);
  EXPECT_TRUE(ended) << "the pipe is still held open";
  EXPECT_EQ(seen, "answered\n");
}

}  // namespace
