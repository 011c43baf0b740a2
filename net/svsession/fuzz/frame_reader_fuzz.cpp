// The frame reader fed arbitrary peer bytes in arbitrary pieces, against a model parse of the
// same stream: every frame the model finds is delivered whole and in order, the first bytes that
// are no frame end the reading, and nothing is read past what arrived. Also a frame built from
// two fragments reads back as its payload.
//
// Input: byte 0 the piece size (1 to 64), byte 1 the posted block's room, byte 2 bit 0 whether a
// block is posted only after the frame waits, bits 1-2 the maximum packet length; then the bytes
// of the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "frame.h"
#include "svtest/fuzz_seeds.h"

namespace {

// Two checks run on each input of three bytes or more: a frame built from part of the bytes must
// read back unchanged, and the whole stream must be read the way the model parses it. The model
// decides up front which frames come out and whether the stream ends malformed. The reader then
// works on the same bytes through a source that releases them piece by piece, each step getting a
// fresh block, and every outcome is held against the model. A mismatch aborts the process, which
// the fuzzer records as a crash.
void require(bool condition) {
  if (!condition)
    std::abort();
}

// Keeps m_read <= m_arrived <= m_bytes.size(). The bytes are held by reference, so the vector must
// outlive the source and stay unchanged.
class PieceSource : public svsession::ByteSource {
 public:
  explicit PieceSource(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  uint32_t waiting() override { return static_cast<uint32_t>(m_arrived - m_read); }
  int32_t read(uint8_t* to, uint32_t count) override {
    // Fails when the reader asks for bytes that have not arrived, even if the stream holds them
    // further on.
    require(count <= waiting());
    std::memcpy(to, m_bytes.data() + m_read, count);
    m_read += count;
    return static_cast<int32_t>(count);
  }
  // Releases up to `piece` more bytes; false means the whole stream had already arrived.
  bool arrive(size_t piece) {
    if (m_arrived == m_bytes.size())
      return false;
    m_arrived = std::min(m_bytes.size(), m_arrived + piece);
    return true;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_arrived = 0;
  size_t m_read = 0;
};

struct Model {
  std::vector<std::vector<uint8_t>> frames;
  bool malformed = false;
};

// The checks follow the reader's order, since the order decides between malformed and merely
// incomplete. An excessive length is malformed as soon as the header is there.
Model parse(const std::vector<uint8_t>& s, uint16_t maxPacket, size_t room) {
  Model m;
  size_t at = 0;
  while (s.size() - at >= 6) {
    if (std::memcmp(s.data() + at, "NPKT", 4) != 0) {
      m.malformed = true;
      break;
    }
    const uint16_t n = static_cast<uint16_t>(s[at + 4] | s[at + 5] << 8);
    if (n > maxPacket) {
      m.malformed = true;
      break;
    }
    if (s.size() - at - 6 < n)
      break;
    // Tested only once the payload is complete, as the reader looks at the block no earlier. With
    // room 4 and a length of 8, 14 bytes are malformed, but 13 are just an unfinished frame.
    if (n > room) {
      m.malformed = true;
      break;
    }
    m.frames.emplace_back(s.begin() + static_cast<long>(at + 6), s.begin() + static_cast<long>(at + 6 + n));
    at += 6 + n;
  }
  return m;
}

// A Bcb of two fragments that together hold `room` bytes.
struct TwoFragmentBcb {
  explicit TwoFragmentBcb(size_t room) : storage((sizeof(Bcb) + 2 * sizeof(NetFragment)) / 8 + 1) {
    // Room 200 splits into 66 and 134 bytes, so longer payloads cross the fragment border. Below 3
    // the first fragment is empty.
    a.assign(room / 3, 0);
    b.assign(room - a.size(), 0);
    bcb = reinterpret_cast<Bcb*>(storage.data());
    bcb->FragmentCount = 2;
    bcb->fragments[0] = NetFragment{a.data(), static_cast<uint16_t>(a.size())};
    bcb->fragments[1] = NetFragment{b.data(), static_cast<uint16_t>(b.size())};
  }
  // Joining the fragments and cutting at ActLen is right only because the reader fills the first
  // one completely before the second.
  std::vector<uint8_t> payload() const {
    std::vector<uint8_t> out(a);
    out.insert(out.end(), b.begin(), b.end());
    out.resize(bcb->ActLen);
    return out;
  }
  std::vector<uint64_t> storage;
  std::vector<uint8_t> a, b;
  Bcb* bcb;
};

void roundTrip(const uint8_t* data, size_t size) {
  const size_t n = std::min<size_t>(size, 40);
  // The cut lies in 0 to n, so either fragment may be empty: with n = 10 and a first byte of 25,
  // 25 % 11 gives 3 and 7 bytes.
  const size_t cut = n ? data[0] % (n + 1) : 0;
  NetFragment parts[2] = {{const_cast<uint8_t*>(data), static_cast<uint16_t>(cut)},
                          {const_cast<uint8_t*>(data + cut), static_cast<uint16_t>(n - cut)}};
  // Room for 64 payload bytes exceeds the 40 used, so buildFrame never shortens a fragment.
  std::vector<uint8_t> wire(svsession::kNpktHeaderSize + 64);
  wire.resize(svsession::buildFrame(wire, parts));
  require(wire.size() == 6 + n);
  PieceSource source(wire);
  source.arrive(wire.size());
  svsession::FrameReader reader;
  TwoFragmentBcb in(64);
  require(reader.step(source, 64, in.bcb) == svsession::ReadStep::Delivered);
  require(in.payload() == std::vector<uint8_t>(data, data + n));
}

svtest::fuzz::Seed input(uint8_t piece, uint8_t room, uint8_t flags,
                         std::initializer_list<std::vector<uint8_t>> parts) {
  svtest::fuzz::Seed s = {piece, room, flags};
  for (const auto& p : parts)
    s.insert(s.end(), p.begin(), p.end());
  return s;
}

// Takes the length explicitly because the frame headers contain zero bytes, where a string
// function would stop.
std::vector<uint8_t> text(const char* t, size_t n) { return std::vector<uint8_t>(t, t + n); }

svtest::fuzz::Seeds seeds() {
  return {
      {"two-frames", input(3, 200, 0,
                           {text("NPKT\x03\x00"
                                 "abc",
                                 9),
                            text("NPKT\x00\x00", 6)})},
      {"parked", input(64, 200, 1,
                       {text("NPKT\x05\x00"
                             "hello",
                             11),
                        text("NPKT\x01\x00"
                             "z",
                             7)})},
      {"bad-magic", input(2, 200, 0,
                          {text("NPKT\x01\x00"
                                "a",
                                7),
                           text("XPKT\x01\x00"
                                "b",
                                7)})},
      {"oversize", input(7, 200, 2, {text("NPKT\xFF\x7F", 6), std::vector<uint8_t>(20, 'q')})},
      {"larger-than-block", input(5, 4, 0,
                                  {text("NPKT\x08\x00"
                                        "12345678",
                                        14)})},
      {"cut-off", input(1, 200, 0,
                        {text("NPKT\x0A\x00"
                              "abcd",
                              10)})},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  roundTrip(data + 3, size - 3);
  const size_t piece = 1 + data[0] % 64;
  const size_t room = data[1];
  const bool parkFirst = data[2] & 1;
  // The last entry, 0, lets only empty frames through.
  static constexpr uint16_t kMaxima[] = {NET_DEFAULT_MAX_PACKET, 16, 255, 0};
  const uint16_t maxPacket = kMaxima[(data[2] >> 1) & 3];
  const std::vector<uint8_t> stream(data + 3, data + size);
  const Model model = parse(stream, maxPacket, room);

  PieceSource source(stream);
  svsession::FrameReader reader;
  size_t delivered = 0;
  bool ended = false;
  source.arrive(piece);
  for (int guard = 0; guard < 100000; ++guard) {
    // A new block for each step keeps bytes of an earlier frame from passing as this one's
    // payload.
    TwoFragmentBcb in(room);
    svsession::ReadStep step = reader.step(source, maxPacket, parkFirst ? nullptr : in.bcb);
    if (step == svsession::ReadStep::Parked)
      step = reader.step(source, maxPacket, in.bcb);  // the block arrives; nothing more is read
    if (step == svsession::ReadStep::Delivered) {
      require(delivered < model.frames.size());
      require(in.payload() == model.frames[delivered]);
      ++delivered;
      // Goes on without releasing more bytes, because one piece can hold several frames that the
      // reader has already buffered.
      continue;
    }
    if (step == svsession::ReadStep::Malformed) {
      ended = true;
      break;
    }
    require(step == svsession::ReadStep::Wait);
    if (!source.arrive(piece))
      break;
  }
  require(delivered == model.frames.size());
  // A stream that stops inside a frame ends in Wait, so neither side may call it malformed.
  require(ended == model.malformed);
  return 0;
}
