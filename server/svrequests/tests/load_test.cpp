// Load: 24 clients in processes of their own, each sending a thousand requests a round over
// three rounds. No request goes unanswered, no handle or object is left behind, and the
// server's live memory does not grow from round to round.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "server_fixture.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/raw_client.h"
#include "svtest/wait.h"

#if defined(__SANITIZE_ADDRESS__)
#define SV_LOAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_LOAD_ASAN 1
#endif
#endif
#ifdef SV_LOAD_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace svtest;
using namespace svs;
using svtest::RawClient;

namespace {

constexpr int kClients = 24;
constexpr int kRounds = 3;
constexpr int kCyclesPerRound = 200;  // five requests each

size_t liveBytes() {
#ifdef SV_LOAD_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Clients that stay: args[0] connections, an object opened on each, held until the file
// args[1] exists; exit 0 when every connection was served.
SV_CHILD(holding_clients) {
  const int count = std::stoi(args.at(0));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    if (!clients.back()->connect())
      return 2;
    auto reply = clients.back()->call(RawClient::request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1")));
    if (!reply || RawClient::status(*reply) != 0)
      return 3;
  }
  if (!svtest::eventually([&] { return std::filesystem::exists(args.at(1)); }, 600000, 10))
    return 4;
  return 0;
}

// One client that opens an object: exit 0 when it was served, 10 when it could not connect and
// 11 when its connection ended without an answer.
SV_CHILD(one_open) {
  RawClient client;
  if (!client.connect())
    return 10;
  auto reply = client.call(RawClient::request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1")));
  if (!reply)
    return 11;
  return RawClient::status(*reply) == 0 ? 0 : 12;
}

// One client: open, read attributes, write data, read it back, close; exit 0 when every reply
// came and was right.
SV_CHILD(load_client) {
  RawClient client;
  if (!client.connect())
    return 2;
  const int cycles = std::stoi(args.at(0));
  uint16_t id = 0;
  for (int i = 0; i < cycles; ++i) {
    auto reply = client.call(RawClient::request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1"), ++id));
    if (!reply || RawClient::status(*reply) != 0 || plat::readField(*reply, header::kRequestId) != id)
      return 3;
    const uint32_t h = plat::readField(*reply, open_reply::kHandle);
    reply = client.call(RawClient::request(SVREQ_READ_ATTRIBUTE, attrBody(h, {{1045, 2}, {7, 8}}), ++id));
    // The list of two records (5 + 2 and 5 + 8 bytes), the first value filled with its id's low byte.
    constexpr size_t firstValue = read_attribute_reply::kList + attr_record::kHeadLength;
    if (!reply || RawClient::status(*reply) != 0 || reply->size() != read_attribute_reply::kList + 20u ||
        (*reply)[firstValue] != (1045 & 0xFF))
      return 4;
    std::vector<uint8_t> body;
    plat::ByteWriter(body).le32(h).le16(64).le32(0).bytes(std::vector<uint8_t>(64, uint8_t(i)));
    reply = client.call(RawClient::request(SVREQ_WRITE_DATA, body, ++id));
    if (!reply || RawClient::status(*reply) != 0 || plat::readField(*reply, write_data_reply::kTaken) != 64)

      return 5;
    body.clear();
    plat::ByteWriter(body).le32(h).le16(1024);
    reply = client.call(RawClient::request(SVREQ_READ_DATA, body, ++id));
    if (!reply || RawClient::status(*reply) != 0 || reply->size() != 20 + 64u || (*reply)[83] != uint8_t(i))
      return 6;
    reply = client.call(RawClient::request(SVREQ_CLOSE_OBJECT, handleBody(h), ++id));
    if (!reply || RawClient::status(*reply) != 0)
      return 7;
  }
  return 0;
}

using LoadTest = ServerFixture;

TEST_F(LoadTest, TwentyFourClientsLoseNothingAndLeaveNothing) {
  std::vector<size_t> live;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<svtest::ChildProcess> clients;
    for (int i = 0; i < kClients; ++i)
      clients.push_back(svtest::ChildProcess::start("load_client", {std::to_string(kCyclesPerRound)}));
    for (int i = 0; i < kClients; ++i) {
      const auto code = clients[i].wait(240000);
      ASSERT_TRUE(code) << "client " << i << " of round " << round;
      EXPECT_EQ(*code, 0) << "client " << i << " of round " << round;
    }
    ASSERT_TRUE(svtest::eventually([] { return svrequests::counts().connections == 0; }));
    EXPECT_EQ(svrequests::counts().handles, 0u);
    EXPECT_EQ(Fake::get().open(), 0u);
    live.push_back(liveBytes());
  }
  EXPECT_EQ(Fake::get().opens, kClients * kRounds * kCyclesPerRound);
  // The first round sets up what stays (thread stacks, caches); later rounds add nothing.
  EXPECT_LE(live.back(), live[0] + 256 * 1024) << live[0] << " then " << live.back();
}

// The server holds 105 connections (of clients in processes of their own: a process makes at
// most 24). The 106th is ended at once; once one of the 105 has gone a new one is served.
TEST_F(LoadTest, TheConnectionAfterTheHundredAndFifthIsRefused) {
  const std::filesystem::path releaseOne = machine().root() / "release-one";
  const std::filesystem::path releaseAll = machine().root() / "release-all";
  std::vector<svtest::ChildProcess> holders;
  holders.push_back(svtest::ChildProcess::start("holding_clients", {"1", releaseOne.string()}));
  for (int n : {24, 24, 24, 24, 8})
    holders.push_back(svtest::ChildProcess::start("holding_clients", {std::to_string(n), releaseAll.string()}));
  ASSERT_TRUE(svtest::eventually([] { return svrequests::counts().connections == 105; }, 120000))
      << svrequests::counts().connections;
  // A client of a process of its own: this process holds the server's side of all 105.
  const auto refused = svtest::ChildProcess::start("one_open").wait(60000);
  ASSERT_TRUE(refused);
  EXPECT_NE(*refused, 0);
  EXPECT_EQ(svrequests::counts().connections, 105u);
  std::ofstream(releaseOne).put('1');
  const auto first = holders[0].wait(60000);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 0);
  ASSERT_TRUE(svtest::eventually([] { return svrequests::counts().connections == 104; }));
  const auto later = svtest::ChildProcess::start("one_open").wait(60000);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, 0);
  std::ofstream(releaseAll).put('1');
  for (size_t i = 1; i < holders.size(); ++i) {
    const auto code = holders[i].wait(60000);
    ASSERT_TRUE(code) << "holder " << i;
    EXPECT_EQ(*code, 0) << "holder " << i;
  }
  EXPECT_TRUE(svtest::eventually([] { return svrequests::counts().connections == 0; }));
}

}  // namespace
