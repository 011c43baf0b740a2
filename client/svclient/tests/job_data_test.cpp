// JobWrite's pieces: which requests a write makes, with which flags, and what it reports taken
// when the server's buffer fills or a request fails.
#include <gtest/gtest.h>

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

}  // namespace
