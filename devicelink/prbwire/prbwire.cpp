// Encoding of port request blocks into request images and their completion and decoding.
#include "prbwire.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "plat/bytes.h"

namespace prbwire {

namespace {

// Where each entry's buffer copy lies in the image of `prb`: 0 for an entry without a buffer.
// Returns the total image size, or nullopt when it exceeds the limit.
std::optional<size_t> layout(const Prb& prb, std::vector<uint32_t>* offsets) {
  if (prb.transfers.size() > std::numeric_limits<uint16_t>::max())
    return std::nullopt;
  size_t at = prbSize(prb.transfers.size());
  offsets->assign(prb.transfers.size(), 0);
  for (size_t i = 0; i < prb.transfers.size(); ++i) {
    const Transfer& t = prb.transfers[i];
    if (t.buffer == nullptr)
      continue;
    if (t.length > kMaxImageSize - at)
      return std::nullopt;
    (*offsets)[i] = static_cast<uint32_t>(at);
    at += t.length;
  }
  return at;
}

// Reads the header fields of an image into prb, in their order; the entry count is the
// caller's business.
void readHeader(std::span<const uint8_t> h, Prb& prb) {
  plat::ByteReader in(h.first(kHeaderSize));
  prb.service = in.u8();
  prb.flags = in.u8();
  prb.status = in.le16();
  prb.error = in.le16();
  prb.options = in.le16();
  prb.port = in.le16();
  prb.completionWord = in.le32();
  prb.requestHandle = in.le32();
  prb.queueLink = in.le32();
  prb.slicePercent = in.le16();
  prb.passes = in.le16();
  prb.passTime = in.le16();
  in.skip(2);  // the entry count
  prb.current = in.le16();
  prb.driverUse = in.le32();
}

// Reads an entry's fields into t, all but its buffer and length, which the caller decides.
void readEntry(std::span<const uint8_t> e, Transfer& t) {
  plat::ByteReader in(e.first(kEntrySize));
  t.kind = in.le16();
  t.mode = in.le16();
  t.status = in.le16();
  t.error = in.le16();
  t.detail = in.le16();
  in.skip(8);  // the buffer address and the length
  t.bytesDone = in.le32();
  t.driverBuffer = in.le32();
  t.driverStart = in.le32();
  t.timeout = in.le16();
  t.driverLock = in.le32();
}

// The length field of an entry of an image.
uint32_t entryLength(std::span<const uint8_t> e) { return plat::loadLe32(e, entry::kLength); }

}  // namespace

std::optional<Request> encode(const Prb& prb) {
  std::vector<uint32_t> offsets;
  const auto total = layout(prb, &offsets);
  if (!total)
    return std::nullopt;
  Request r;
  r.prbLength = static_cast<uint32_t>(prbSize(prb.transfers.size()));
  r.image.reserve(*total);
  plat::ByteWriter out(r.image);
  out.u8(prb.service)
      .u8(prb.flags)
      .le16(prb.status)
      .le16(prb.error)
      .le16(prb.options)
      .le16(prb.port)
      .le32(prb.completionWord)
      .le32(prb.requestHandle)
      .le32(prb.queueLink)
      .le16(prb.slicePercent)
      .le16(prb.passes)
      .le16(prb.passTime)
      .le16(static_cast<uint16_t>(prb.transfers.size()))
      .le16(prb.current)
      .le32(prb.driverUse);
  for (size_t i = 0; i < prb.transfers.size(); ++i) {
    const Transfer& t = prb.transfers[i];
    out.le16(t.kind)
        .le16(t.mode)
        .le16(t.status)
        .le16(t.error)
        .le16(t.detail)
        .le32(offsets[i])
        .le32(t.length)
        .le32(t.bytesDone)
        .le32(t.driverBuffer)
        .le32(t.driverStart)
        .le16(t.timeout)
        .le32(t.driverLock);
  }
  // The block is never shorter than 108 bytes; the buffer copies follow it in entry order.
  out.zeros(r.prbLength - out.size());
  for (size_t i = 0; i < prb.transfers.size(); ++i)
    if (offsets[i] != 0)
      out.bytes(std::span<const uint8_t>(prb.transfers[i].buffer, prb.transfers[i].length));
  return r;
}

CompleteResult complete(Prb& prb, std::span<const uint8_t> image) {
  std::vector<uint32_t> offsets;
  const auto total = layout(prb, &offsets);
  if (!total || *total != image.size())
    return CompleteResult::WrongSize;
  readHeader(image, prb);
  for (size_t i = 0; i < prb.transfers.size(); ++i) {
    Transfer& t = prb.transfers[i];
    // What the caller sent decides, so that a kernel rewriting the kind word can never make a
    // write buffer (possibly read-only memory) a target.
    const bool isWrite = t.kind == kind::kWrite;
    auto e = image.subspan(kHeaderSize + i * kEntrySize, kEntrySize);
    readEntry(e, t);
    if (offsets[i] != 0 && t.length != 0 && !isWrite)
      std::memcpy(t.buffer, image.data() + offsets[i], t.length);
  }
  return CompleteResult::Ok;
}

std::optional<RequestView> RequestView::open(std::span<uint8_t> image, uint32_t prbLength) {
  if (prbLength < kHeaderSize || prbLength > image.size())
    return std::nullopt;
  return RequestView(image, prbLength);
}

BufferState RequestView::buffer(size_t i, std::span<uint8_t>* out) const {
  *out = {};
  const auto e = entryBytes(i);
  const uint32_t address = plat::loadLe32(e, entry::kAddress);
  const uint32_t length = entryLength(e);
  if (address == 0)
    return BufferState::None;
  // The buffer area starts after the input length; nothing may alias the block itself.
  if (address < m_prbLength || address > m_image.size() || length > m_image.size() - address)
    return BufferState::Outside;
  *out = m_image.subspan(address, length);
  return BufferState::Usable;
}

std::optional<Prb> decode(std::span<uint8_t> image, uint32_t prbLength) {
  const auto view = RequestView::open(image, prbLength);
  if (!view)
    return std::nullopt;
  Prb prb;
  readHeader(view->header(), prb);
  const size_t n = std::min<size_t>(view->declaredCount(), view->entriesInLength());
  for (size_t i = 0; i < n; ++i) {
    const auto e = view->entryBytes(i);
    Transfer t;
    readEntry(e, t);
    t.length = entryLength(e);
    std::span<uint8_t> buf;
    const auto state = view->buffer(i, &buf);
    if (state == BufferState::Outside)
      return std::nullopt;
    // A present buffer of length 0 keeps a non-null pointer so that it stays "present".
    t.buffer = state == BufferState::Usable ? buf.data() : nullptr;
    prb.transfers.push_back(t);
  }
  return prb;
}

}  // namespace prbwire
