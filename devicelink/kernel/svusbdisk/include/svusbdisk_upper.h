// A test upper driver of svusbdisk: what an outside storage driver does with the four exports.
// It finds the driver's devices, registers its completion handler, reads the maximum LUN, and
// runs block commands one at a time per device through request blocks whose command block,
// buffers and element lists it maps at kernel addresses for the life of the request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "plat/kernel.h"
#include "svusbdisk.h"

namespace svusbdisk::upper {

// The FDOs of the driver in the order the exports walk them, each with its USB PDO.
struct Found {
  plat::kernel::DeviceObject* fdo = nullptr;
  plat::kernel::DeviceObject* pdo = nullptr;
};
std::vector<Found> findDevices();

enum class Direction : uint8_t { None, FromDevice, ToDevice };

class UpperDriver {
 public:
  // Registers the handler on `fdo` and reads its maximum LUN.
  explicit UpperDriver(plat::kernel::DeviceObject* fdo);
  ~UpperDriver();
  UpperDriver(const UpperDriver&) = delete;
  UpperDriver& operator=(const UpperDriver&) = delete;

  uint8_t maxLun() const { return m_maxLun; }

  // Starts one request and returns at once; the data buffer must stay valid until wait().
  // `elements` (counts of `elementSize` bytes, laid over `data` in order) makes the buffer an
  // element list. The FDO field may be overridden to test the driver's checks.
  void start(std::span<const uint8_t> commandBlock, std::span<uint8_t> data, Direction direction, uint8_t lun = 0,
             std::span<const uint32_t> elements = {}, uint32_t elementSize = 0);
  // Waits for the handler; the completion status of the block (0, 2 or 3).
  uint32_t wait();
  bool done();
  // Starts and waits.
  uint32_t run(std::span<const uint8_t> commandBlock, std::span<uint8_t> data, Direction direction, uint8_t lun = 0,
               std::span<const uint32_t> elements = {}, uint32_t elementSize = 0);
  // How many times the handler was called for this driver's blocks.
  unsigned handlerCalls();

  // Block commands of ten bytes.
  uint32_t read(uint32_t lba, uint16_t count, std::span<uint8_t> out);
  uint32_t write(uint32_t lba, uint16_t count, std::span<const uint8_t> in);
  uint32_t testUnitReady();
  uint32_t readCapacity(uint32_t* lastLba, uint32_t* blockSize);

  // The request block as the driver left it.
  std::span<const uint8_t> requestBlock() const { return m_block; }

  static void handler(uint8_t* requestBlock);

 private:
  void unmapAll();

  plat::kernel::DeviceObject* m_fdo;
  uint8_t m_maxLun = 0;
  std::vector<uint8_t> m_block = std::vector<uint8_t>(block::kSize);
  std::vector<uint8_t> m_commandBlock;
  std::vector<uint8_t> m_elementList;
  std::vector<uint32_t> m_mapped;
  std::vector<uint8_t> m_scratch;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_completed = true;
  unsigned m_handlerCalls = 0;
};

}  // namespace svusbdisk::upper
