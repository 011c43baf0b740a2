// The kernel host's request reader on any bytes: the input is a run of messages, each a LE16
// length and that many bytes, read as one process's requests against a driver that answers
// some requests at once and leaves others pending. Nothing may crash, leak or hang: a pending
// request is cancelled once its message is read, as when the process goes away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host_session.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "protocol.h"

namespace {

using namespace plat::kernel;

// Control code 1 pends until cancelled; reads pend until cancelled; every other request fills
// the output with its first input byte and completes.
uint32_t answer(DeviceObject&, Irp& irp) {
  if (irp.code == 1 || irp.major == Major::Read) {
    if (!irp.setCancelRoutine([](Irp& i) { i.complete(ntstatus::kCancelled); }))
      return ntstatus::kCancelled;
    return ntstatus::kPending;
  }
  const uint8_t fill = irp.input.empty() ? 0 : irp.input[0];
  for (auto& b : irp.output)
    b = fill;
  irp.information = static_cast<uint32_t>(irp.output.size());
  return ntstatus::kSuccess;
}

Kernel& kernel() {
  static Kernel* k = [] {
    auto* kernel = new Kernel;
    (void)kernel->loadDriver("\\Driver\\Fuzz", [](Kernel& k, DriverObject& d) {
      d[Major::Read] = answer;
      d[Major::Write] = answer;
      d[Major::DeviceControl] = answer;
      (void)k.createDevice<DeviceObject>(d, "\\Device\\Fuzz");
      return k.createSymbolicLink("FUZZ.SYS", "\\Device\\Fuzz");
    });
    return kernel;
  }();
  return *k;
}

}  // namespace

// The seeds in corpus/ are written by hand: asked to write its seeds, the target leaves them as
// they are and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("SORVANA_FUZZ_SEEDS"); folder && *folder)
    std::exit(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Process process(1);
  // Handle 4 is open on the device before the input's requests.
  std::vector<uint8_t> open;
  plat::ByteWriter(open).u8(wire::kOpen).le32(0).le32(0).le32(3).le32(0).text("FUZZ.SYS");
  (void)host::startRequest(kernel(), process, open);
  plat::ByteReader r(std::span<const uint8_t>(data, size));
  while (r.remaining() >= 2) {
    const uint16_t n = r.le16();
    const auto message = r.take(std::min<size_t>(n, r.remaining()));
    auto started = host::startRequest(kernel(), process, message);
    if (!started)
      break;  // the host ends the connection
    if (started->irp) {
      started->irp->cancel();
      started->irp->wait();
      (void)host::replyOf(*started->irp);
    }
  }
  host::closeAll(kernel(), process);
  return 0;
}
