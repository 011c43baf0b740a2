// The test upper driver: request blocks built field by field, their memory mapped at kernel
// addresses while the request runs, and the handler that wakes the waiting caller.
#include <algorithm>
#include <map>

#include "plat/bytes.h"
#include "plat/kernel_address.h"
#include "plat/process_state.h"
#include "svusbdisk_upper.h"

namespace svusbdisk::upper {

namespace {

// Turns each SCSI command into a request block for the SVUSBDISK driver and blocks the caller
// until the completion handler reports it finished. start() fills the object's single block and
// maps the buffers, the handler sets the completed flag under the object's mutex, and wait() then
// unmaps and reads the status; run() joins the two for read, write and the other commands. The
// handler receives only a block address, so a process-wide map leads from that address back to its
// UpperDriver. Requests on one object must therefore follow one another, never overlap.
struct Drivers {
  std::mutex mutex;
  std::map<const uint8_t*, UpperDriver*> byBlock;
};
Drivers& drivers() { return plat::processState<Drivers>(); }

}  // namespace

std::vector<Found> findDevices() {
  std::vector<Found> out;
  plat::kernel::DeviceObject* cursor = nullptr;
  // The pair is built after the call returns, so it holds the cursor as the call left it.
  while (plat::kernel::DeviceObject* pdo = SVUSBDISK_GetNextPDO(&cursor))
    out.push_back({cursor, pdo});
  return out;
}

UpperDriver::UpperDriver(plat::kernel::DeviceObject* fdo) : m_fdo(fdo) {
  {
    std::lock_guard g(drivers().mutex);
    // Entered before the handler is registered, so a completion can find this object. The block's
    // address is the key and must not change until the destructor erases it.
    drivers().byBlock[m_block.data()] = this;
  }
  SVUSBDISK_RegisterCompletionHandler(fdo, &UpperDriver::handler);
  m_maxLun = SVUSBDISK_GetMaxLun(fdo);
}

// Waits for a running request first, because its mappings and block must outlive it.
UpperDriver::~UpperDriver() {
  {
    std::unique_lock g(m_mutex);
    m_done.wait(g, [&] { return m_completed; });
  }
  unmapAll();
  std::lock_guard g(drivers().mutex);
  drivers().byBlock.erase(m_block.data());
}

void UpperDriver::handler(uint8_t* requestBlock) {
  UpperDriver* d = nullptr;
  {
    std::lock_guard g(drivers().mutex);
    auto it = drivers().byBlock.find(requestBlock);
    if (it != drivers().byBlock.end())
      d = it->second;
  }
  // A block that belongs to no live object is ignored.
  if (!d)
    return;
  {
    std::lock_guard g(d->m_mutex);
    d->m_completed = true;
    ++d->m_handlerCalls;
  }
  d->m_done.notify_all();
}

void UpperDriver::unmapAll() {
  for (uint32_t a : m_mapped)
    plat::kernel::unmapAddress(a);
  m_mapped.clear();
}

// The caller's data must stay valid until wait() returns, since it is mapped in place; the command
// block is copied and may be temporary.
void UpperDriver::start(std::span<const uint8_t> commandBlock, std::span<uint8_t> data, Direction direction,
                        uint8_t lun, std::span<const uint32_t> elements, uint32_t elementSize) {
  {
    std::lock_guard g(m_mutex);
    // Cleared before the request starts, because the handler may run before SVUSBDISK_StartRequest
    // returns.
    m_completed = false;
  }
  unmapAll();
  auto map = [&](void* p, size_t n) {
    // An empty buffer gets address 0 and leaves nothing to unmap.
    const uint32_t a = n == 0 ? 0 : plat::kernel::mapAddress(p, n);
    if (a != 0)
      m_mapped.push_back(a);
    return a;
  };
  m_commandBlock.assign(commandBlock.begin(), commandBlock.end());
  uint32_t buffer = 0;
  uint8_t flags = direction == Direction::FromDevice ? block::kFromDevice
                  : direction == Direction::ToDevice ? block::kToDevice
                                                     : 0;
  if (!elements.empty()) {
    flags |= block::kElementList;
    m_elementList.assign(elements.size() * block::kElementEntrySize, 0);
    size_t at = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      // Clips the mapping to the data left: counts 2 and 2 of 512 bytes over 1536 bytes map 1024,
      // then 512, while the second entry still says 2.
      const size_t n = std::min<size_t>(size_t{elements[i]} * elementSize, data.size() - at);
      plat::storeLe32(m_elementList, i * 8, elements[i]);
      plat::storeLe32(m_elementList, i * 8 + 4, map(data.data() + at, n));
      at += n;
    }
    buffer = map(m_elementList.data(), m_elementList.size());
  } else {
    buffer = map(data.data(), data.size());
  }
  std::fill(m_block.begin(), m_block.end(), 0);
  plat::storeLe32(m_block, block::kFdo, plat::kernel::addressOf(m_fdo));
  plat::storeLe32(m_block, block::kCommandBlock, map(m_commandBlock.data(), m_commandBlock.size()));
  m_block[block::kCommandLength] = static_cast<uint8_t>(m_commandBlock.size());
  plat::storeLe32(m_block, block::kBuffer, buffer);
  plat::storeLe32(m_block, block::kLength, static_cast<uint32_t>(data.size()));
  plat::storeLe32(m_block, block::kElementSize, elementSize);
  m_block[block::kFlags] = flags;
  // Preset so that a status nobody wrote cannot pass for 0.
  plat::storeLe32(m_block, block::kStatus, 0xFFFFFFFF);
  m_block[block::kLun] = lun;
  if (SVUSBDISK_StartRequest(m_block.data()) == plat::kernel::ntstatus::kInvalidParameter) {
    std::lock_guard g(m_mutex);
    m_completed = true;  // refused without a handler call
  }
}

uint32_t UpperDriver::wait() {
  {
    std::unique_lock g(m_mutex);
    m_done.wait(g, [&] { return m_completed; });
  }
  unmapAll();
  // The status lies in the object's own block, so it stays readable after unmapping.
  return plat::loadLe32(m_block, block::kStatus);
}

bool UpperDriver::done() {
  std::lock_guard g(m_mutex);
  return m_completed;
}

unsigned UpperDriver::handlerCalls() {
  std::lock_guard g(m_mutex);
  return m_handlerCalls;
}

uint32_t UpperDriver::run(std::span<const uint8_t> commandBlock, std::span<uint8_t> data, Direction direction,
                          uint8_t lun, std::span<const uint32_t> elements, uint32_t elementSize) {
  start(commandBlock, data, direction, lun, elements, elementSize);
  return wait();
}

namespace {
// Block address 0x12345 with count 8 and opcode 0x28 gives 28 00 00 01 23 45 00 00 08 00.
std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t count) {
  std::vector<uint8_t> cb(10);
  cb[0] = op;
  plat::storeBe32(cb, 2, lba);
  plat::storeBe16(cb, 7, count);
  return cb;
}
}  // namespace

uint32_t UpperDriver::read(uint32_t lba, uint16_t count, std::span<uint8_t> out) {
  return run(rw10(0x28, lba, count), out, Direction::FromDevice);
}

uint32_t UpperDriver::write(uint32_t lba, uint16_t count, std::span<const uint8_t> in) {
  // The driver only reads a buffer of data to the device.
  m_scratch.assign(in.begin(), in.end());
  return run(rw10(0x2A, lba, count), m_scratch, Direction::ToDevice);
}

uint32_t UpperDriver::testUnitReady() { return run(std::vector<uint8_t>(6, 0), {}, Direction::None); }

// Both outputs are stored whatever the status, and are 0 if no data arrived, so test the result
// first.
uint32_t UpperDriver::readCapacity(uint32_t* lastLba, uint32_t* blockSize) {
  std::vector<uint8_t> cb(10), data(8);
  cb[0] = 0x25;
  const uint32_t s = run(cb, data, Direction::FromDevice);
  *lastLba = plat::loadBe32(data, 0);
  *blockSize = plat::loadBe32(data, 4);
  return s;
}

}  // namespace svusbdisk::upper
