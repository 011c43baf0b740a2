// The byte ring buffer: extents, wrap, end of data, abort and the copying calls.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "svbase.h"
#include "svcore.h"
#include "svtest/known_divergence.h"

namespace {

struct Buffer {
  explicit Buffer(uint32_t capacity, void* memory = nullptr) { EXPECT_EQ(SvBaseZCCreate(&b, capacity, memory), 0); }
  ~Buffer() { SvBaseZCDestroy(b); }
  SvBaseZCBuffer* b = nullptr;
};

void putBytes(SvBaseZCBuffer* b, uint32_t n, uint16_t flags = 0) {
  uint8_t* p = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(SvBaseZCPutExtent(b, &p, &len, n, 0), SVBASE_OK);
  ASSERT_EQ(len, n);
  std::memset(p, 0x5A, n);
  ASSERT_EQ(SvBaseZCPutCommit(b, n, flags), SVBASE_OK);
}

// What a GetExtent that does not wait gives: its status, the length and the end flag (set to
// sentinels before the call).
struct Extent {
  SvBaseStatus status;
  uint32_t length;
  uint16_t end;
  bool operator==(const Extent&) const = default;
};
Extent getExtent(SvBaseZCBuffer* b, uint32_t wanted) {
  uint8_t* p = nullptr;
  Extent e{SVBASE_OK, 99, 9};
  e.status = SvBaseZCGetExtent(b, &p, &e.length, wanted, 0, &e.end);
  return e;
}

TEST(SvBaseZC, ExtentsClipAtTheEndOfTheMemoryAndContinueAtItsStart) {
  Buffer buf(10);
  putBytes(buf.b, 7);
  uint8_t* p = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(SvBaseZCGetExtent(buf.b, &p, &len, 7, 0, nullptr), SVBASE_OK);
  EXPECT_EQ(len, 7u);
  ASSERT_EQ(SvBaseZCGetCommit(buf.b, 7), SVBASE_OK);

  uint8_t* start = nullptr;
  ASSERT_EQ(SvBaseZCPutExtent(buf.b, &start, &len, 10, 0), SVBASE_OK);
  EXPECT_EQ(len, 3u);  // only the stretch up to the end of the memory
  uint8_t* base = start - 7;
  ASSERT_EQ(SvBaseZCPutCommit(buf.b, 3, 0), SVBASE_OK);
  ASSERT_EQ(SvBaseZCPutExtent(buf.b, &p, &len, 10, 0), SVBASE_OK);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(p, base);
  EXPECT_EQ(SvBaseZCCount(buf.b), 3u);
  EXPECT_EQ(SvBaseZCSize(buf.b), 10u);
}

TEST(SvBaseZC, EndFlagOnlyOnTheExtentWithTheLastBytes) {
  Buffer buf(16);
  putBytes(buf.b, 4, 1);
  EXPECT_EQ(getExtent(buf.b, 2), (Extent{SVBASE_OK, 2, 0}));
  EXPECT_EQ(getExtent(buf.b, 4), (Extent{SVBASE_OK, 4, 1}));
  // The producer cannot go on after the end mark.
  uint8_t* p = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(SvBaseZCPutExtent(buf.b, &p, &len, 1, 0), SVBASE_ERR_ENDED);
  EXPECT_EQ(SvBaseZCPutCommit(buf.b, 0, 0), SVBASE_ERR_ENDED);
}

TEST(SvBaseZC, OversizedCommitsChangeNothing) {
  Buffer buf(8);
  putBytes(buf.b, 5);
  EXPECT_EQ(SvBaseZCPutCommit(buf.b, 4, 0), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(SvBaseZCCount(buf.b), 5u);
  EXPECT_EQ(SvBaseZCGetCommit(buf.b, 6), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(SvBaseZCCount(buf.b), 5u);
}

TEST(SvBaseZC, TimedOutExtentIsShortNotAnError) {
  Buffer buf(8);
  EXPECT_EQ(getExtent(buf.b, 4), (Extent{SVBASE_OK, 0, 0}));
  putBytes(buf.b, 8);
  uint8_t* p = nullptr;
  uint32_t len = 99;
  EXPECT_EQ(SvBaseZCPutExtent(buf.b, &p, &len, 4, 0), SVBASE_OK);
  EXPECT_EQ(len, 0u);
}

TEST(SvBaseZC, CopyingPutSetsTheEndOnlyWithTheLastByte) {
  Buffer buf(10);
  std::vector<uint8_t> in(25);
  std::iota(in.begin(), in.end(), uint8_t(1));
  std::vector<uint8_t> out;
  std::vector<uint16_t> endFlags;
  std::thread consumer([&] {
    for (;;) {
      uint8_t* p = nullptr;
      uint32_t len = 0;
      uint16_t end = 0;
      ASSERT_EQ(SvBaseZCGetExtent(buf.b, &p, &len, 4, SVBASE_INFINITE, &end), SVBASE_OK);
      out.insert(out.end(), p, p + len);
      endFlags.push_back(end);
      ASSERT_EQ(SvBaseZCGetCommit(buf.b, len), SVBASE_OK);
      if (end)
        return;
    }
  });
  EXPECT_EQ(SvBaseZCPut(buf.b, in.data(), 25, 1), SVBASE_OK);
  consumer.join();
  EXPECT_EQ(out, in);
  ASSERT_FALSE(endFlags.empty());
  EXPECT_EQ(endFlags.back(), 1);
  EXPECT_EQ(std::count(endFlags.begin(), endFlags.end(), 1), 1);
}

TEST(SvBaseZC, CopyingGetStopsAtTheEndOfTheStream) {
  Buffer buf(64);
  std::vector<uint8_t> in(30, 0x33);
  ASSERT_EQ(SvBaseZCPut(buf.b, in.data(), 30, 1), SVBASE_OK);
  std::vector<uint8_t> out(100, 0);
  uint32_t copied = 0;
  uint16_t end = 0;
  EXPECT_EQ(SvBaseZCGet(buf.b, out.data(), 100, &copied, &end), SVBASE_OK);
  EXPECT_EQ(copied, 30u);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(out[29], 0x33);
  EXPECT_EQ(out[30], 0);
  // A zero-byte put does nothing without the end flag; with it, it ends the stream, also one
  // whose bytes are still held.
  SvBaseZCReset(buf.b);
  EXPECT_EQ(SvBaseZCPut(buf.b, in.data(), 0, 0), SVBASE_OK);
  EXPECT_EQ(SvBaseZCPut(buf.b, in.data(), 5, 0), SVBASE_OK);
  EXPECT_EQ(SvBaseZCPut(buf.b, in.data(), 0, 1), SVBASE_OK);
  SV_KNOWN_DIVERGENCE(SvBaseZCPutCommit(buf.b, 0, 0) == SVBASE_ERR_ENDED,
                      "a zero-byte put with the end flag ends the stream, so that its reader does not wait "
                      "for an end that never comes");
  uint8_t* held = nullptr;
  uint32_t length = 0;
  end = 0;
  EXPECT_EQ(SvBaseZCGetExtent(buf.b, &held, &length, 64, 0, &end), SVBASE_OK);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(end, 1);
}

TEST(SvBaseZC, AbortWakesBothSidesAndResetReopens) {
  Buffer empty(8);
  Buffer full(8);
  putBytes(full.b, 8);
  SvBaseStatus consumerStatus = 0, producerStatus = 0;
  std::thread consumer([&] {
    uint8_t* p;
    uint32_t len;
    consumerStatus = SvBaseZCGetExtent(empty.b, &p, &len, 4, SVBASE_INFINITE, nullptr);
  });
  std::thread producer([&] {
    uint8_t* p;
    uint32_t len;
    producerStatus = SvBaseZCPutExtent(full.b, &p, &len, 4, SVBASE_INFINITE);
  });
  EXPECT_EQ(SvBaseZCAbort(empty.b), SVBASE_OK);
  EXPECT_EQ(SvBaseZCAbort(full.b), SVBASE_OK);
  consumer.join();
  producer.join();
  EXPECT_EQ(consumerStatus, SVBASE_ERR_FAILED);
  EXPECT_EQ(producerStatus, SVBASE_ERR_FAILED);

  EXPECT_EQ(SvBaseZCReset(full.b), SVBASE_OK);
  EXPECT_EQ(SvBaseZCCount(full.b), 0u);
  putBytes(full.b, 8);
  EXPECT_EQ(SvBaseZCCount(full.b), 8u);
}

TEST(SvBaseZC, CallerMemoryIsUsedInPlaceAndOutlivesTheBuffer) {
  std::vector<uint8_t> memory(16, 0);
  {
    Buffer buf(16, memory.data());
    uint8_t* p = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(SvBaseZCPutExtent(buf.b, &p, &len, 16, 0), SVBASE_OK);
    EXPECT_EQ(p, memory.data());
  }
  memory[0] = 1;  // still ours after the destroy
}

TEST(SvBaseZC, BadArguments) {
  SvBaseZCBuffer* b = reinterpret_cast<SvBaseZCBuffer*>(0x1);
  EXPECT_EQ(SvBaseZCCreate(&b, 0, nullptr), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(SvBaseZCCreate(nullptr, 8, nullptr), SVBASE_ERR_ARGUMENT);
  uint8_t* p = nullptr;
  uint32_t len = 0;
  uint8_t bytes[4] = {};
  EXPECT_EQ(SvBaseZCDestroy(nullptr), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCReset(nullptr), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCAbort(nullptr), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCGetExtent(nullptr, &p, &len, 1, 0, nullptr), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCPutExtent(nullptr, &p, &len, 1, 0), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCGetCommit(nullptr, 0), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCPutCommit(nullptr, 0, 0), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCGet(nullptr, bytes, 4, nullptr, nullptr), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCPut(nullptr, bytes, 4, 0), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseZCSize(nullptr), 0u);
  EXPECT_EQ(SvBaseZCCount(nullptr), 0u);
  Buffer buf(8);
  EXPECT_EQ(SvBaseZCGetExtent(buf.b, nullptr, &len, 1, 0, nullptr), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(SvBaseZCGetExtent(buf.b, &p, nullptr, 1, 0, nullptr), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(SvBaseZCPutExtent(buf.b, nullptr, &len, 1, 0), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(SvBaseZCGet(buf.b, nullptr, 4, nullptr, nullptr), SVBASE_ERR_ARGUMENT);
  EXPECT_EQ(SvBaseZCPut(buf.b, nullptr, 4, 0), SVBASE_ERR_ARGUMENT);
}

TEST(SvBaseZC, LongStreamArrivesWholeAndInOrder) {
  // Both builds carry the same ring buffer; the second one runs the stress case.
  SvBaseZCBuffer* b = nullptr;
  ASSERT_EQ(SvCoreZCCreate(&b, 4093, nullptr), SVBASE_OK);
  std::vector<uint8_t> in(300000);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = uint8_t(i * 7 + i / 251);
  std::vector<uint8_t> out(in.size() + 10);
  uint32_t copied = 0;
  uint16_t end = 0;
  std::thread consumer([&] { EXPECT_EQ(SvCoreZCGet(b, out.data(), uint32_t(out.size()), &copied, &end), 0); });
  for (size_t at = 0; at < in.size(); at += 1000)
    ASSERT_EQ(SvCoreZCPut(b, in.data() + at, uint32_t(std::min<size_t>(1000, in.size() - at)),
                          at + 1000 >= in.size() ? 1 : 0),
              SVBASE_OK);
  consumer.join();
  EXPECT_EQ(copied, in.size());
  EXPECT_EQ(end, 1);
  out.resize(in.size());
  EXPECT_EQ(out, in);
  SvCoreZCDestroy(b);
}

}  // namespace
