// JobWrite's pieces: which requests a write makes, with which flags, and what it reports taken
// when the server's buffer fills or a request fails; and how a JobRead waits for data.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "job_data.h"

namespace {

using svclient::SvsifStatus;

struct Request {
  size_t length;
  uint16_t flag;
  bool operator==(const Request&) const = default;
};

// A server that takes up to `room` bytes in all, and fails the request numbered `failAt`.
struct ScriptedServer {
  size_t room = SIZE_MAX;
  size_t failAt = SIZE_MAX;
  std::vector<Request> requests;
  std::vector<uint8_t> received;

  svclient::SendPiece sender() {
    return [this](std::span<const uint8_t> piece, uint16_t flag, uint16_t* taken) -> SvsifStatus {
      requests.push_back({piece.size(), flag});
      if (requests.size() - 1 == failAt)
        return svclient::kSvsifNetworkFailure;
      const size_t n = std::min(piece.size(), room);
      room -= n;
      received.insert(received.end(), piece.begin(), piece.begin() + n);
      *taken = static_cast<uint16_t>(n);
      return svclient::kSvsifOk;
    };
  }
};

constexpr uint32_t kChunk = 4096;

TEST(JobData, WholeChunksGoAsMoreDataAndTheCallersFlagOnlyWithTheLastPiece) {
  struct Case {
    const char* name;
    size_t length;
    uint16_t flag;
    bool faxSend;
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {"print of exactly one chunk", kChunk, 0, false, {{kChunk, 2}}},
      {"print of a chunk and a rest", kChunk + 10, 0, false, {{kChunk, 2}, {10, 0}}},
      {"print of nothing", 0, 0, false, {}},
      {"short print", 100, 1, false, {{100, 1}}},
      {"fax of nothing ending the document", 0, 4, true, {{0, 4}}},
      {"fax of nothing with any flag", 0, 2, true, {{0, 2}}},
      {"fax of two chunks ending a page", 2 * kChunk, 3, true, {{kChunk, 2}, {kChunk, 2}, {0, 3}}},
      {"fax of one chunk ending the document", kChunk, 4, true, {{kChunk, 2}, {0, 4}}},
      {"fax of two chunks going on", 2 * kChunk, 2, true, {{kChunk, 2}, {kChunk, 2}}},
      {"fax of a chunk and a rest ending a page", kChunk + 2, 3, true, {{kChunk, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.length);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 7);
    ScriptedServer server;
    uint32_t taken = 99;
    EXPECT_EQ(svclient::writeInPieces(data, kChunk, c.flag, c.faxSend, server.sender(), &taken), svclient::kSvsifOk);
    EXPECT_EQ(server.requests, c.requests);
    EXPECT_EQ(taken, c.length);
    EXPECT_EQ(server.received, data);
  }
}

TEST(JobData, AFullBufferStopsTheWriteBeforeAGapOrAnEarlyEndOfPage) {
  std::vector<uint8_t> data(3 * kChunk + 100);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i);
  // The server takes part of the second chunk: nothing after it goes out, the end-of-page flag
  // included, and the count is what it took.
  ScriptedServer server;
  server.room = kChunk + 1000;
  uint32_t taken = 0;
  EXPECT_EQ(svclient::writeInPieces(data, kChunk, 3, true, server.sender(), &taken), svclient::kSvsifOk);
  EXPECT_EQ(server.requests, (std::vector<Request>{{kChunk, 2}, {kChunk, 2}}));
  EXPECT_EQ(taken, kChunk + 1000);
  // The caller offers the rest again; once there is room the page ends where it should.
  server.room = SIZE_MAX;
  server.requests.clear();
  uint32_t more = 0;
  EXPECT_EQ(svclient::writeInPieces(std::span(data).subspan(taken), kChunk, 3, true, server.sender(), &more),
            svclient::kSvsifOk);
  EXPECT_EQ(taken + more, data.size());
  EXPECT_EQ(server.requests, (std::vector<Request>{{kChunk, 2}, {data.size() - taken - kChunk, 3}}));
  EXPECT_EQ(server.received, data);

  // A server with no room takes nothing.
  ScriptedServer full;
  full.room = 0;
  EXPECT_EQ(svclient::writeInPieces(data, kChunk, 0, false, full.sender(), &taken), svclient::kSvsifOk);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(full.requests.size(), 1u);
}

TEST(JobData, AFailedRequestReportsWhatWasTakenBeforeIt) {
  std::vector<uint8_t> data(3 * kChunk);
  ScriptedServer server;
  server.failAt = 2;
  uint32_t taken = 0;
  EXPECT_EQ(svclient::writeInPieces(data, kChunk, 4, true, server.sender(), &taken), svclient::kSvsifNetworkFailure);
  EXPECT_EQ(taken, 2 * kChunk);
  EXPECT_EQ(server.requests.size(), 3u);
}

// A read asks again after growing pauses while the server has nothing, answers data or a flag as
// soon as a reply carries it, and answers nothing only once the whole period has passed.
TEST(JobData, AReadThatFindsNothingAsksAgainAndAnswersAsSoonAsSomethingComes) {
  struct Reply {
    SvsifStatus status;
    uint16_t length, flag;
  };
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // the last one repeats
    SvsifStatus status;
    uint16_t length, flag;
    std::vector<uint32_t> pauses;
  };
  const Reply nothing{svclient::kSvsifOk, 0, 0};
  const Case cases[] = {
      {"data at once", {{svclient::kSvsifOk, 4096, 2}}, svclient::kSvsifOk, 4096, 2, {}},
      {"data at the third ask", {nothing, nothing, {svclient::kSvsifOk, 100, 3}}, svclient::kSvsifOk, 100, 3, {1, 2}},
      {"the end of a page without data", {nothing, {svclient::kSvsifOk, 0, 4}}, svclient::kSvsifOk, 0, 4, {1}},
      {"nothing all along", {nothing}, svclient::kSvsifOk, 0, 0, {1, 2, 4, 8, 16, 32, 64, 123}},
      {"a failed request",
       {nothing, {svclient::kSvsifNetworkFailure, 0, 0}},
       svclient::kSvsifNetworkFailure,
       0,
       0,
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t asks = 0;
    std::vector<uint32_t> pauses;
    const svclient::ReadPiece read = [&](uint16_t* length, uint16_t* flag) {
      const Reply& r = c.replies[std::min(asks++, c.replies.size() - 1)];
      *length = r.length;
      *flag = r.flag;
      return r.status;
    };
    uint16_t length = 99, flag = 99;
    EXPECT_EQ(svclient::readWhenThere(
                  read, svclient::kEmptyReadPeriodMs, [&](uint32_t ms) { pauses.push_back(ms); }, &length, &flag),
              c.status);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(asks, c.pauses.size() + 1);
    if (c.status == svclient::kSvsifOk) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(flag, c.flag);
    }
  }
  // Nothing is answered after exactly the period that a read without data used to wait.
  EXPECT_EQ(std::accumulate(cases[3].pauses.begin(), cases[3].pauses.end(), 0u), svclient::kEmptyReadPeriodMs);
}

}  // namespace
