// One command with a 326-byte reply (the response word and 324 bytes of data) through the command
// library, the QBRI layer and the transport's parallel port, answered by a driver served inside
// the process: the host's own cost of a command, with tracing off.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver_server.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "prbwire.h"
#include "svcommands.h"
#include "svtest/machine.h"

namespace {

constexpr uint32_t kData = 318;  // the system data asked for; with its 6-byte header, 324 bytes
const char kDeviceId[] =
    "\x00\x26"
    "MFG:Tarvex;MDL:Bench Model;CMD:NEXA;";

// The device's reply to the system-data request: 06h 06h, the header (length at 4) and the data.
std::vector<uint8_t> systemDataReply() {
  std::vector<uint8_t> r(2 + 6 + kData);
  r[0] = r[1] = 0x06;
  plat::storeBe16(r, 2 + 4, static_cast<uint16_t>(kData));
  for (uint32_t i = 0; i < kData; ++i)
    r[2 + 6 + i] = static_cast<uint8_t>(i * 7);
  return r;
}

// Completes every request: the device id for its entry, the reply for every read.
bool serve(uint32_t, std::span<uint8_t> image, uint32_t prbLength) {
  static const std::vector<uint8_t> reply = systemDataReply();
  using namespace prbwire;
  auto view = RequestView::open(image, prbLength);
  if (!view)
    return false;
  const size_t count = std::min<size_t>(view->declaredCount(), view->entriesInLength());
  for (size_t i = 0; i < count; ++i) {
    auto e = view->entryBytes(i);
    std::span<uint8_t> buffer;
    if (view->buffer(i, &buffer) != BufferState::Usable)
      continue;
    const uint16_t k = plat::loadLe16(e, entry::kKind);
    size_t done = buffer.size();
    if (k == kind::kRead || k == kind::kDeviceId) {
      const std::span<const uint8_t> answer =
          k == kind::kRead ? std::span<const uint8_t>(reply)
                           : std::span(reinterpret_cast<const uint8_t*>(kDeviceId), sizeof kDeviceId - 1);
      done = std::min(buffer.size(), answer.size());
      std::memcpy(buffer.data(), answer.data(), done);
    }
    plat::storeLe32(e, entry::kBytesDone, static_cast<uint32_t>(done));
    plat::storeLe16(e, entry::kStatus, status::kDone);
  }
  plat::storeLe16(view->header(), header::kStatus, status::kDone);
  return true;
}

// A machine of its own that lists the model, with the driver served and the device opened.
class World {
 public:
  World() {
    std::ofstream(plat::Machine::current().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=Bench Model\n"
           "[Bench Model]\nDeviceType=3\n";
    svtest::serveDriver(prbwire::kDeviceName, serve);
    NexaInitialize();
    char model[128] = "Bench Model";
    uint16_t type = 0;
    int32_t created = 0;
    if (NexaOpen("LPT1", &type, model, &m_handle, &created) != 0)
      m_handle = nullptr;
  }
  ~World() {
    if (m_handle)
      NexaClose(m_handle);
    NexaShutdown();
    svtest::stopServingDriver(prbwire::kDeviceName);
  }
  NexaHandle* handle() const { return m_handle; }

 private:
  svtest::TemporaryMachine m_machine{"bench-reply"};
  NexaHandle* m_handle = nullptr;
};

void replyDecode(benchmark::State& state) {
  World w;
  if (!w.handle()) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<uint8_t> data(kData);
  for (auto _ : state) {
    uint16_t length = 0;
    uint32_t flag = 0;
    if (NexaRequestSystemData(w.handle(), data.data(), kData, &length, &flag) != 0 || length != kData) {
      state.SkipWithError("command failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(replyDecode);

}  // namespace
