// The text-command channel's reads from the device with any answers: each read of the transport
// gets the bytes (and the byte count) the input gives, so the queue replies, their attention
// flags and the message text are all arbitrary. The channel must end its reads and parse what it
// got without crashing or reading past a buffer.
//
// Input: the device's answers to the read transfers, in order, each as a little-endian u16 byte
// count the driver reports, a u16 length and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "devapi.h"
#include "driver_server.h"
#include "mfl.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "prbwire.h"
#include "sim/device.h"
#include "svtest/fuzz_seeds.h"

namespace {

struct Answer {
  uint32_t reported;
  std::vector<uint8_t> bytes;
};

std::vector<Answer> g_answers;
size_t g_next = 0;
// While the seeds are written: the device that answers, and what it answered.
sim::Device* g_device = nullptr;
std::vector<Answer> g_answered;
const char kDeviceId[] = "\x00\x20MFG:Tarvex;MDL:Fuzz Model;CMD:NEXA;";

bool serve(uint32_t, std::span<uint8_t> image, uint32_t prbLength) {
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
    if (transfer && k == kind::kWrite && g_device) {
      g_device->write(buffer);
    } else if (transfer && k == kind::kRead && g_device) {
      done = static_cast<uint32_t>(g_device->read(buffer));
      g_answered.push_back({done, std::vector<uint8_t>(buffer.begin(), buffer.begin() + done)});
    } else if (transfer && k == kind::kRead) {
      done = 0;
      if (g_next < g_answers.size()) {
        const Answer& a = g_answers[g_next++];
        std::memcpy(buffer.data(), a.bytes.data(), std::min(buffer.size(), a.bytes.size()));
        done = a.reported;
      }
    } else if (k == kind::kDeviceId) {
      done = static_cast<uint32_t>(std::min(buffer.size(), sizeof kDeviceId - 1));
      std::memcpy(buffer.data(), kDeviceId, done);
    }
    plat::storeLe32(e, entry::kBytesDone, done);
    plat::storeLe16(e, entry::kStatus, status::kDone);
  }
  plat::storeLe16(head, header::kStatus, status::kDone);
  return true;
}

// A job on the served port whose command wrapper holds an open device.
class FuzzJob : public mfd::MfdDevice {
 public:
  FuzzJob() {
    setPortName("LPT1");
    m_modelName = "Fuzz Model";
  }
  uint16_t open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override {
    if (attachAttrAndWrp() != 0)
      return 6;
    char model[128] = "Fuzz Model";
    uint16_t type = 0;
    int32_t created = 0;
    if (wrp()->NexaOpen("LPT1", &type, model, &created) != 0)
      return 2;
    wrp()->setFlags(0);
    m_deviceType = type;
    return 0;
  }
  uint16_t close(uint32_t) override {
    releaseWrpAndAttr();
    return 0;
  }
};

FuzzJob* g_job = nullptr;
mfd::MflChannel* g_channel = nullptr;

// The channel's reads against the simulated device holding a few messages (with the attention
// bit once, so that the channel reads twice).
svtest::fuzz::Seeds seeds() {
  const char* const batches[][3] = {
      {"OprPrinterOnline=Offline;OprPrinterJam=Jam;", nullptr, nullptr},
      {"InfFaxPhase=1,dialing,0,0123456,REMOTE          ;", "InfFaxPhase=1,idle;", nullptr},
      {"OprCartridge=Color,BC-20;", "LocRequest=Scan,0;", "Destination=Norway;"},
  };
  svtest::fuzz::Seeds out;
  int n = 0;
  for (const auto& batch : batches) {
    sim::Device device;
    for (uint8_t q : {mfd::queue::kMflTx, mfd::queue::kMflRx})
      device.queues().find(q)->open = true;  // as the channel's open leaves them
    for (const char* m : batch)
      if (m)
        device.textChannel().postMessage(m);
    if (n == 1)
      device.faults().setAttention(true);
    g_device = &device;
    g_answered.clear();
    (void)g_channel->receive();
    device.faults().setAttention(false);
    g_device = nullptr;
    svtest::fuzz::Seed in;
    plat::ByteWriter w(in);
    for (const Answer& a : g_answered) {
      w.le16(static_cast<uint16_t>(a.reported));
      w.le16(static_cast<uint16_t>(a.bytes.size()));
      w.bytes(a.bytes);
    }
    out.push_back({"receive" + std::to_string(n++), in});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("svdevapi_text_channel_fuzzer." + std::to_string(getpid()));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  plat::Machine::setCurrent(root);
  plat::Machine::current().ensureLayout();
  std::ofstream(plat::Machine::current().systemDir() / "SvDiscover.ini")
      << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=Fuzz Model\n"
         "[Fuzz Model]\nDeviceType=25\n";
  svtest::serveDriver(prbwire::kDeviceName, serve);
  MfdInitialize();
  g_job = new FuzzJob;
  if (g_job->open(nullptr, nullptr, nullptr, 0, 0) != 0)
    std::abort();
  g_channel = new mfd::MflChannel(*g_job);
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_answers.clear();
  g_next = 0;
  plat::ByteReader in(std::span(data, size));
  while (in.remaining() >= 4) {
    Answer a;
    a.reported = in.le16();
    const size_t n = std::min<size_t>(in.le16(), in.remaining());
    const auto bytes = in.take(n);
    a.bytes.assign(bytes.begin(), bytes.end());
    g_answers.push_back(std::move(a));
  }
  (void)g_channel->receive();
  return 0;
}
