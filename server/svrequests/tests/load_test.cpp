// Load: 24 clients in processes of their own, each sending a thousand requests a round over
// three rounds. No request goes unanswered, no handle or object is left behind, and the
// server's live memory does not grow from round to round.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "svs_raw_client.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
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

using namespace svrequesttest;
using namespace svs;
using svstest::RawClient;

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
    if (!reply || RawClient::status(*reply) != 0 || plat::loadLe16(reply->data() + 8) != id)
      return 3;
    const uint32_t h = plat::loadLe32(reply->data() + 16);
    reply = client.call(RawClient::request(SVREQ_READ_ATTRIBUTE, attrBody(h, {{1045, 2}, {7, 8}}), ++id));
    if (!reply || RawClient::status(*reply) != 0 || reply->size() != 20 + 20u || (*reply)[25] != (1045 & 0xFF))
      return 4;
    std::vector<uint8_t> body;
    plat::ByteWriter(body).le32(h).le16(64).le32(0).bytes(std::vector<uint8_t>(64, uint8_t(i)));
    reply = client.call(RawClient::request(SVREQ_WRITE_DATA, body, ++id));
    if (!reply || RawClient::status(*reply) != 0 || plat::loadLe16(reply->data() + 16) != 64)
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

}  // namespace
