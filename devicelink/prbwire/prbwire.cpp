// Encoding of port request blocks into request images and their completion and decoding.
#include "prbwire.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// Reads the header fields of an image into prb; the entry count is the caller's business.
void readHeader(std::span<const uint8_t> h, Prb& prb) {
  prb.service = h[header::kService];
  prb.flags = h[header::kFlags];
  prb.status = getLe16(h, header::kStatus);
  prb.error = getLe16(h, header::kError);
  prb.options = getLe16(h, header::kOptions);
  prb.port = getLe16(h, header::kPort);
  prb.completionWord = getLe32(h, header::kCompletionWord);
  prb.requestHandle = getLe32(h, header::kRequestHandle);
  prb.queueLink = getLe32(h, header::kQueueLink);
  prb.slicePercent = getLe16(h, header::kSlicePercent);
  prb.passes = getLe16(h, header::kPasses);
  prb.passTime = getLe16(h, header::kPassTime);
  prb.current = getLe16(h, header::kCurrent);
  prb.driverUse = getLe32(h, header::kDriverUse);
}

// Reads an entry's fields into t, all but its buffer and length, which the caller decides.
void readEntry(std::span<const uint8_t> e, Transfer& t) {
  t.kind = getLe16(e, entry::kKind);
  t.mode = getLe16(e, entry::kMode);
  t.status = getLe16(e, entry::kStatus);
  t.error = getLe16(e, entry::kError);
  t.detail = getLe16(e, entry::kDetail);
  t.bytesDone = getLe32(e, entry::kBytesDone);
  t.driverBuffer = getLe32(e, entry::kDriverBuffer);
  t.driverStart = getLe32(e, entry::kDriverStart);
  t.timeout = getLe16(e, entry::kTimeout);
  t.driverLock = getLe32(e, entry::kDriverLock);
}

}  // namespace

std::optional<Request> encode(const Prb& prb) {
  std::vector<uint32_t> offsets;
  const auto total = layout(prb, &offsets);
  if (!total)
    return std::nullopt;
  Request r;
  r.prbLength = static_cast<uint32_t>(prbSize(prb.transfers.size()));
  r.image.assign(*total, 0);
  std::span<uint8_t> img(r.image);
  img[header::kService] = prb.service;
  img[header::kFlags] = prb.flags;
  putLe16(img, header::kStatus, prb.status);
  putLe16(img, header::kError, prb.error);
  putLe16(img, header::kOptions, prb.options);
  putLe16(img, header::kPort, prb.port);
  putLe32(img, header::kCompletionWord, prb.completionWord);
  putLe32(img, header::kRequestHandle, prb.requestHandle);
  putLe32(img, header::kQueueLink, prb.queueLink);
  putLe16(img, header::kSlicePercent, prb.slicePercent);
  putLe16(img, header::kPasses, prb.passes);
  putLe16(img, header::kPassTime, prb.passTime);
  putLe16(img, header::kCount, static_cast<uint16_t>(prb.transfers.size()));
  putLe16(img, header::kCurrent, prb.current);
  putLe32(img, header::kDriverUse, prb.driverUse);
  for (size_t i = 0; i < prb.transfers.size(); ++i) {
    const Transfer& t = prb.transfers[i];
    auto e = img.subspan(kHeaderSize + i * kEntrySize, kEntrySize);
    putLe16(e, entry::kKind, t.kind);
    putLe16(e, entry::kMode, t.mode);
    putLe16(e, entry::kStatus, t.status);
    putLe16(e, entry::kError, t.error);
    putLe16(e, entry::kDetail, t.detail);
    putLe32(e, entry::kAddress, offsets[i]);
    putLe32(e, entry::kLength, t.length);
    putLe32(e, entry::kBytesDone, t.bytesDone);
    putLe32(e, entry::kDriverBuffer, t.driverBuffer);
    putLe32(e, entry::kDriverStart, t.driverStart);
    putLe16(e, entry::kTimeout, t.timeout);
    putLe32(e, entry::kDriverLock, t.driverLock);
    if (offsets[i] != 0 && t.length != 0)
      std::memcpy(r.image.data() + offsets[i], t.buffer, t.length);
  }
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
  const uint32_t address = getLe32(e, entry::kAddress);
  const uint32_t length = getLe32(e, entry::kLength);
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
    t.length = getLe32(e, entry::kLength);
    std::span<uint8_t> buf;
    const auto state = view->buffer(i, &buf);
    if (state == BufferState::Outside)
      return std::nullopt;
    // A present buffer of length 0 keeps a non-null pointer so that it stays "present".
    t.buffer = state == BufferState::Usable ? image.data() + getLe32(e, entry::kAddress) : nullptr;
    prb.transfers.push_back(t);
  }
  return prb;
}

}  // namespace prbwire
