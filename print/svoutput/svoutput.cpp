// The exported functions: the objects of the process, the checks common to every call and the
// error argument.
#include "svoutput.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "device.h"
#include "plat/export_guard.h"
#include "plat/module.h"

namespace svoutput {

namespace {

constexpr size_t kMaxPortName = 63;
constexpr size_t kMaxPrinterName = 127;

struct ProcessState {
  std::mutex lock;
  std::vector<std::unique_ptr<SvOutputDevice>> objects;
};
ProcessState& state() {
  static ProcessState s;
  return s;
}

// The object behind an exported handle; null for a value this library did not hand out (or
// has destroyed). Calls on one object come one at a time, so it is used outside the lock.
SvOutputDevice* find(SVOUTPUT_DEVICE handle) {
  if (!handle)
    return nullptr;
  std::lock_guard g(state().lock);
  for (const auto& o : state().objects)
    if (o.get() == handle)
      return o.get();
  return nullptr;
}

void report(uint32_t* error, uint32_t code) {
  if (error)
    *error = code;
}

// Runs an operation on the object and reports its error; no object: 0 with error 13.
template <class Op>
uint32_t onObject(SVOUTPUT_DEVICE handle, uint32_t* error, Op op) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    SvOutputDevice* device = find(handle);
    if (!device) {
      report(error, SVOUTPUT_ERROR_NO_OBJECT);
      return 0;
    }
    const uint32_t result = op(*device);
    report(error, device->error());
    return result;
  });
}

}  // namespace

}  // namespace svoutput

using svoutput::SvOutputDevice;

extern "C" {

uint32_t SvOutputInitialize(void) {
  return plat::guardExport<uint32_t>(1, [] {
    (void)SvsifInitialize();  // a server that is not there yet is met at the first write
    return 1u;
  });
}

uint32_t SvOutputShutdown(void) {
  return plat::guardExport<uint32_t>(1, [] {
    (void)SvsifShutdown();  // nothing is left to undo when it fails
    return 1u;
  });
}

SVOUTPUT_DEVICE SvOutputOpenDevice(const char* portName, const char* printerName, uint32_t* error) {
  SVOUTPUT_DEVICE out = nullptr;
  const uint32_t code = plat::guardExport<uint32_t>(SVOUTPUT_ERROR_CLIENT, SVOUTPUT_ERROR_NO_MEMORY, [&]() -> uint32_t {
    if (!portName || !printerName)
      return SVOUTPUT_ERROR_NO_NAME;
    auto device =
        std::make_unique<SvOutputDevice>(std::string(portName, strnlen(portName, svoutput::kMaxPortName)),
                                         std::string(printerName, strnlen(printerName, svoutput::kMaxPrinterName)));
    auto& s = svoutput::state();
    std::lock_guard g(s.lock);
    s.objects.push_back(std::move(device));
    out = s.objects.back().get();
    return SVOUTPUT_ERROR_NONE;
  });
  svoutput::report(error, code);
  return code == 0 ? out : nullptr;
}

uint32_t SvOutputCloseDevice(SVOUTPUT_DEVICE device, uint32_t* error) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    auto& s = svoutput::state();
    std::unique_ptr<SvOutputDevice> gone;
    {
      std::lock_guard g(s.lock);
      auto it = std::find_if(s.objects.begin(), s.objects.end(), [&](const auto& o) { return o.get() == device; });
      if (!device || it == s.objects.end()) {
        svoutput::report(error, SVOUTPUT_ERROR_NO_OBJECT);
        return 0;
      }
      gone = std::move(*it);
      s.objects.erase(it);
    }
    gone->CloseDev();
    svoutput::report(error, gone->error());
    return 1;
  });
}

uint32_t SvOutputStartJob(SVOUTPUT_DEVICE device, uint32_t* error) {
  return svoutput::onObject(device, error, [](SvOutputDevice& d) { return d.StartJob(); });
}

uint32_t SvOutputEndJob(SVOUTPUT_DEVICE device, uint32_t* error) {
  return svoutput::onObject(device, error, [](SvOutputDevice& d) { return d.EndJob(); });
}

uint32_t SvOutputDataWrite(SVOUTPUT_DEVICE device, const void* data, uint32_t length, uint32_t* written,
                           uint32_t* error) {
  uint32_t taken = 0;
  const uint32_t result = svoutput::onObject(
      device, error, [&](SvOutputDevice& d) { return d.DataWrite(static_cast<const uint8_t*>(data), length, &taken); });
  if (written)
    *written = taken;
  return result;
}

uint32_t SvOutputDataRead(SVOUTPUT_DEVICE device, void* /*buffer*/, uint32_t /*size*/, uint32_t* read,
                          uint32_t* error) {
  uint32_t none = 0;
  const uint32_t result = svoutput::onObject(device, error, [&](SvOutputDevice& d) { return d.DataRead(&none); });
  if (read)
    *read = 0;
  return result;
}

uint32_t SvOutputJobAbort(SVOUTPUT_DEVICE device, uint32_t* error) {
  return svoutput::onObject(device, error, [](SvOutputDevice& d) { return d.JobAbort(); });
}

uint32_t SvOutputJobStatus(SVOUTPUT_DEVICE device, uint32_t* status, uint32_t* error) {
  uint32_t value = 0;
  const uint32_t result = svoutput::onObject(device, error, [&](SvOutputDevice& d) { return d.JobStatus(&value); });
  if (status)
    *status = value;
  return result;
}

}  // extern "C"
