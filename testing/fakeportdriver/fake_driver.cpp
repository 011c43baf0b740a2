// The fake port driver of the svlink and svcommands tests.
#include "svtest/fake_driver.h"

#include <algorithm>
#include <cstring>

#include "driver_server.h"
#include "nexaproto.h"
#include "plat/bytes.h"

namespace svtest::fake {

using namespace prbwire;

std::vector<uint8_t> Request::written() const {
  std::vector<uint8_t> out;
  for (const auto& e : entries)
    out.insert(out.end(), e.written.begin(), e.written.end());
  return out;
}

FakeDriver::FakeDriver() {
  svtest::serveDriver(kDeviceName, [this](uint32_t code, std::span<uint8_t> image, uint32_t prbLength) {
    return serve(code, image, prbLength);
  });
}

FakeDriver::~FakeDriver() { svtest::stopServingDriver(kDeviceName); }

void FakeDriver::queueReply(std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_replies.push_back(std::move(bytes));
}

std::vector<uint8_t> FakeDriver::ok(std::vector<uint8_t> data, bool close) {
  if (close)
    data.push_back(nexa::checksumOf(data));
  // Sized once and filled: GCC 12 reports a false -Warray-bounds on an insert
  // behind a short list-initialised vector once it is inlined.
  std::vector<uint8_t> out(nexa::kResponseSize + data.size());
  out[0] = out[1] = 0x06;
  std::copy(data.begin(), data.end(), out.begin() + nexa::kResponseSize);
  return out;
}

std::vector<uint8_t> FakeDriver::sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> s(nexa::sense_data::kSize - 1, 0);
  s[nexa::sense_data::kKey] = key;
  s[nexa::sense_data::kAsc] = asc;
  s[nexa::sense_data::kAscq] = ascq;
  return ok(s, true);
}

std::vector<Request> FakeDriver::requests() const {
  std::lock_guard lock(m_mutex);
  return m_log;
}

std::vector<Request> FakeDriver::commands() const {
  std::lock_guard lock(m_mutex);
  std::vector<Request> out;
  for (const auto& r : m_log)
    if (r.service == service::kTransfer &&
        std::any_of(r.entries.begin(), r.entries.end(), [](const Entry& e) { return e.kind == kind::kRead; }))
      out.push_back(r);
  return out;
}

void FakeDriver::clearLog() {
  std::lock_guard lock(m_mutex);
  m_log.clear();
}

size_t FakeDriver::pendingReplies() const {
  std::lock_guard lock(m_mutex);
  return m_replies.size();
}

bool FakeDriver::serve(uint32_t code, std::span<uint8_t> image, uint32_t prbLength) {
  std::lock_guard lock(m_mutex);
  if (failWaits)
    return false;
  auto view = RequestView::open(image, prbLength);
  if (!view)
    return false;
  auto head = view->header();
  Request r;
  r.code = code;
  r.prbLength = prbLength;
  r.service = head[header::kService];
  r.flags = head[header::kFlags];
  r.options = plat::loadLe16(head, header::kOptions);
  r.port = plat::loadLe16(head, header::kPort);
  const size_t count = std::min<size_t>(view->declaredCount(), view->entriesInLength());

  uint16_t status = status::kDone;
  uint16_t error = 0;
  for (size_t i = 0; i < count; ++i) {
    auto e = view->entryBytes(i);
    std::span<uint8_t> buffer;
    view->buffer(i, &buffer);
    Entry entry;
    entry.kind = plat::loadLe16(e, entry::kKind);
    entry.length = plat::loadLe32(e, entry::kLength);
    uint32_t done = 0;
    uint16_t entryError = 0;
    if (r.service == service::kTransfer && entry.kind == kind::kWrite) {
      entry.written.assign(buffer.begin(), buffer.end());
      done = static_cast<uint32_t>(buffer.size());
    } else if (r.service == service::kTransfer && entry.kind == kind::kRead) {
      if (m_replies.empty()) {
        entryError = prberr::kTimeout;
      } else {
        const auto reply = std::move(m_replies.front());
        m_replies.pop_front();
        std::memcpy(buffer.data(), reply.data(), std::min(buffer.size(), reply.size()));
        // A device that sends more than was asked for is reported with the count it sent.
        done = static_cast<uint32_t>(reply.size());
      }
    } else if (r.service == service::kTransfer && entry.kind == kind::kDeviceId) {
      if (r.port == devicePort) {
        std::vector<uint8_t> id;
        plat::ByteWriter(id).be16(static_cast<uint16_t>(deviceId.size())).text(deviceId);
        done = static_cast<uint32_t>(std::min(id.size(), buffer.size()));
        std::memcpy(buffer.data(), id.data(), done);
      } else {
        entryError = prberr::kTimeout;
      }
    } else if (r.service == service::kGetPortModeMask && buffer.size() == 4) {
      plat::storeLe32(buffer, 0, portCapabilities);
      done = 4;
    }
    plat::storeLe32(e, entry::kBytesDone, done);
    plat::storeLe16(e, entry::kStatus, entryError ? status::kFailed : status::kDone);
    plat::storeLe16(e, entry::kError, entryError);
    if (entryError && !error) {
      error = entryError;
      status = status::kFailed;
      plat::storeLe16(head, header::kCurrent, static_cast<uint16_t>(i));
    }
    r.entries.push_back(std::move(entry));
  }
  plat::storeLe16(head, header::kStatus, status);
  plat::storeLe16(head, header::kError, error);
  m_log.push_back(std::move(r));
  return true;
}

}  // namespace svtest::fake
