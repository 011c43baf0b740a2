// The scripted parallel-port driver of the fuzz targets.
#include "scripted_driver.h"

#include <algorithm>
#include <cstring>

#include "driver_server.h"
#include "plat/bytes.h"
#include "prbwire.h"

namespace svtest {

void ScriptedDriver::serve() {
  serveDriver(prbwire::kDeviceName,
              [this](uint32_t, std::span<uint8_t> image, uint32_t prbLength) { return handle(image, prbLength); });
}

void ScriptedDriver::script(std::span<const uint8_t> input) {
  m_answers.clear();
  m_next = 0;
  plat::ByteReader in(input);
  while (in.remaining() >= 4) {
    Answer a;
    a.reported = in.le16();
    const size_t n = std::min<size_t>(in.le16(), in.remaining());
    const auto bytes = in.take(n);
    a.bytes.assign(bytes.begin(), bytes.end());
    m_answers.push_back(std::move(a));
  }
}

void ScriptedDriver::attach(std::function<size_t(std::span<const uint8_t>)> write,
                            std::function<size_t(std::span<uint8_t>)> read) {
  m_write = std::move(write);
  m_read = std::move(read);
  m_answered.clear();
}

std::vector<uint8_t> ScriptedDriver::answeredScript() const {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  for (const Answer& a : m_answered) {
    w.le16(static_cast<uint16_t>(a.reported));
    w.le16(static_cast<uint16_t>(a.bytes.size()));
    w.bytes(a.bytes);
  }
  return out;
}

bool ScriptedDriver::handle(std::span<uint8_t> image, uint32_t prbLength) {
  using namespace prbwire;
  auto view = RequestView::open(image, prbLength);
  if (!view)
    return false;
  auto head = view->header();
  const size_t count = std::min<size_t>(view->declaredCount(), view->entriesInLength());
  const bool transfer = head[header::kService] == service::kTransfer;
  for (size_t i = 0; i < count; ++i) {
    auto e = view->entryBytes(i);
    std::span<uint8_t> buffer;
    if (view->buffer(i, &buffer) != BufferState::Usable)
      continue;
    const uint16_t k = plat::loadLe16(e, entry::kKind);
    uint32_t done = static_cast<uint32_t>(buffer.size());
    if (transfer && k == kind::kWrite && m_write) {
      m_write(buffer);
    } else if (transfer && k == kind::kRead && m_read) {
      done = static_cast<uint32_t>(m_read(buffer));
      m_answered.push_back({done, std::vector<uint8_t>(buffer.begin(), buffer.begin() + done)});
    } else if (transfer && k == kind::kRead) {
      done = 0;
      if (m_next < m_answers.size()) {
        const Answer& a = m_answers[m_next++];
        std::copy_n(a.bytes.begin(), std::min(buffer.size(), a.bytes.size()), buffer.begin());  // either may be empty
        done = a.reported;
      }
    } else if (k == kind::kDeviceId) {
      done = static_cast<uint32_t>(std::min(buffer.size(), m_deviceId.size()));
      std::copy_n(m_deviceId.begin(), done, buffer.begin());
    }
    plat::storeLe32(e, entry::kBytesDone, done);
    plat::storeLe16(e, entry::kStatus, status::kDone);
  }
  plat::storeLe16(head, header::kStatus, status::kDone);
  return true;
}

}  // namespace svtest
