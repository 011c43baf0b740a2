// The simulated flatbed scanner Q320 on the still-image USB scanner driver: the maker's vendor
// protocol over control requests (operation code in the value's high byte, a status read C500h
// after each operation), image and calibration data over bulk transfers, pages made of one-inch
// cells.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/usbscan.h"

namespace sim {

class FlatbedQ320 final : public plat::usbscan::ScannerFunction {
 public:
  // What the calibration reads measure: the white and the black sample (16 bits, the device's
  // byte order on the wire).
  static constexpr uint16_t kWhiteSample = 0xF000, kBlackSample = 0x0400;
  static constexpr uint16_t kBaseResolution = 1200;
  static constexpr uint32_t kMaxWidth = 10200, kMaxLength = 14040;  // base units

  bool control(bool read, uint16_t value, uint16_t index, std::span<uint8_t> data) override;
  size_t bulkRead(std::span<uint8_t> out) override;
  size_t bulkWrite(std::span<const uint8_t> in) override;
  std::optional<std::array<uint8_t, 8>> takeEvent() override;

  // The scan button: a device event for the host.
  void pressButton();
  // The offsets and gains the host last sent.
  std::vector<uint8_t> calibrationSent();

 private:
  void makePage();

  std::mutex m_mutex;
  uint8_t m_lastOp = 0;
  uint16_t m_resolutionX = 0, m_resolutionY = 0;
  uint32_t m_left = 0, m_top = 0, m_pixels = 0, m_lines = 0, m_bytesPerLine = 0;
  uint8_t m_composition = 0, m_bits = 0;
  std::vector<uint8_t> m_page;
  size_t m_delivered = 0;
  uint32_t m_pending = 0;  // bytes of the READ or calibration transfer announced
  enum class Bulk { None, Image, White, Black, Calibration } m_bulk = Bulk::None;
  std::vector<uint8_t> m_calibration;
  bool m_event = false;
};

// The same scanner on the still-image SCSI scanner driver: each command runs on the flatbed's
// protocol, the data phase through its bulk transfers; a refused command answers sense 5/20h
// (invalid command), a short data phase the incorrect-length bit.
class ScsiFlatbed final : public plat::usbscan::ScsiTarget {
 public:
  explicit ScsiFlatbed(std::shared_ptr<FlatbedQ320> flatbed) : m_flatbed(std::move(flatbed)) {}
  uint8_t execute(std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                  std::span<uint8_t, 14> sense) override;

 private:
  std::shared_ptr<FlatbedQ320> m_flatbed;
};

// The flatbed scanners of <machine>/hardware.ini: each section [SCANNER1] to [SCANNER4] whose
// "Model" is kQ320Model attaches a simulated Q320, in section order, behind the still-image USB
// scanner driver ("\\.\Usbscan0" for the first) and the SCSI scanner driver ("\\.\Scanner0").
// The drivers are loaded into the kernel only when there is one; returns the scanners (empty when
// a driver does not load).
inline constexpr char kQ320Model[] = "Sorvana Q320";
inline constexpr unsigned kScannerSections = 4;
std::vector<std::shared_ptr<FlatbedQ320>> attachScannerHardware(plat::kernel::Kernel& kernel,
                                                                const std::filesystem::path& hardwareIni);

}  // namespace sim
