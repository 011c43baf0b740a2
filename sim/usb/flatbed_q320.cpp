// The simulated flatbed Q320 behind the still-image USB scanner driver.
#include "sim/flatbed_q320.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "plat/bytes.h"
#include "plat/ini.h"

namespace sim {

namespace {

constexpr uint16_t kStatusValue = 0xC500;
constexpr uint8_t kColourValues[3] = {192, 96, 0};
constexpr uint8_t kGreyLevels[3] = {64, 255, 160};
constexpr uint8_t kLineArtValues[3] = {0, 1, 1};
constexpr uint32_t kMaxPage = 256u << 20;

uint32_t length3(std::span<const uint8_t> d) {
  return d.size() < 3 ? 0 : uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
}

}  // namespace

bool FlatbedQ320::control(bool read, uint16_t value, uint16_t, std::span<uint8_t> data) {
  std::lock_guard g(m_mutex);
  if (value == kStatusValue) {
    if (!read || data.size() < 4)
      return false;
    std::fill(data.begin(), data.end(), 0);
    data[0] = m_lastOp;
    return true;
  }
  const uint8_t op = uint8_t(value >> 8), low = uint8_t(value);
  m_lastOp = op;
  if (read)
    std::fill(data.begin(), data.end(), 0);
  switch (op) {
    case 0x12:  // INQUIRY
      if (!read)
        return false;
      if (low == 0xF0) {
        if (data.size() < 74)
          return false;
        data[0] = 6;
        data[1] = 0xF0;
        data[2] = 2;
        data[4] = 69;
        plat::storeBe16(&data[5], kBaseResolution);
        plat::storeBe16(&data[7], kBaseResolution);
        plat::storeBe16(&data[10], kBaseResolution);
        plat::storeBe16(&data[12], kBaseResolution);
        plat::storeBe16(&data[14], 50);
        plat::storeBe16(&data[16], 50);
        plat::storeBe32(&data[20], kMaxWidth);
        plat::storeBe32(&data[24], kMaxLength);
        data[38] = 64;  // the window descriptor's length, low byte first
        plat::storeBe32(&data[68], 0x00100000);
      } else {
        if (data.size() < 36)
          return false;
        data[0] = 6;
        data[2] = data[3] = 2;
        data[4] = 31;
        std::memcpy(&data[8], "TARVEX  Q320            1.00", 28);
      }
      return true;
    case 0x24: {  // SET WINDOW
      if (read || data.size() < 35)
        return false;
      m_resolutionX = plat::loadBe16(&data[10]);
      m_resolutionY = plat::loadBe16(&data[12]);
      if (m_resolutionX == 0 || m_resolutionY == 0)
        return false;
      const auto pixels = [](uint32_t units, uint32_t dpi) {
        return uint32_t(uint64_t(units) * dpi / kBaseResolution);
      };
      m_left = pixels(plat::loadBe32(&data[14]), m_resolutionX);
      m_top = pixels(plat::loadBe32(&data[18]), m_resolutionY);
      m_pixels = pixels(plat::loadBe32(&data[22]), m_resolutionX);
      m_lines = pixels(plat::loadBe32(&data[26]), m_resolutionY);
      m_composition = data[33];
      m_bits = data[34];
      uint64_t perLine = 0;
      if (m_composition == 5)
        perLine = uint64_t(m_pixels) * (m_bits > 8 ? 6 : 3);
      else if (m_composition == 2)
        perLine = uint64_t(m_pixels) * (m_bits > 8 ? 2 : 1);
      else
        perLine = (uint64_t(m_pixels) + 7) / 8;
      if (perLine * m_lines > kMaxPage)
        return false;
      m_bytesPerLine = uint32_t(perLine);
      return true;
    }
    case 0x34:  // GET BUFFER STATUS
      if (!read || data.size() < 24)
        return false;
      plat::storeBe32(&data[12], m_bytesPerLine);
      plat::storeBe32(&data[16], m_lines);
      plat::storeBe32(&data[20], uint32_t(m_page.size() - std::min(m_delivered, m_page.size())));
      return true;
    case 0x1B:  // SCAN
      makePage();
      return true;
    case 0x28:  // READ: the length, then the bulk data
      m_pending = length3(data);
      m_bulk = Bulk::Image;
      return true;
    case 0xE5:  // calibration data of a kind (1 white, 0 black)
      m_pending = length3(data);
      m_bulk = low == 1 ? Bulk::White : Bulk::Black;
      return true;
    case 0xE6:  // offsets and gains to come
      m_pending = length3(data);
      m_bulk = Bulk::Calibration;
      m_calibration.clear();
      return true;
    case 0x31:
    case 0xE4:  // end of scan
      m_page.clear();
      m_delivered = 0;
      return true;
    case 0x00:
    case 0x03:
    case 0x15:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x2A:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xD3:
    case 0xD4:
    case 0xD5:
    case 0xD6:
    case 0xE7:
    case 0xE8:
      return true;
    default:
      return false;
  }
}

size_t FlatbedQ320::bulkRead(std::span<uint8_t> out) {
  std::lock_guard g(m_mutex);
  const size_t n = std::min<size_t>(out.size(), m_pending);
  switch (m_bulk) {
    case Bulk::Image: {
      const size_t give = std::min(n, m_page.size() - std::min(m_delivered, m_page.size()));
      std::memcpy(out.data(), m_page.data() + m_delivered, give);
      m_delivered += give;
      m_pending -= uint32_t(give);
      return give;
    }
    case Bulk::White:
    case Bulk::Black: {
      const uint16_t sample = m_bulk == Bulk::White ? kWhiteSample : kBlackSample;
      for (size_t i = 0; i + 1 < n; i += 2)
        plat::storeBe16(&out[i], sample);
      m_pending -= uint32_t(n);
      return n;
    }
    default:
      return 0;
  }
}

size_t FlatbedQ320::bulkWrite(std::span<const uint8_t> in) {
  std::lock_guard g(m_mutex);
  if (m_bulk != Bulk::Calibration)
    return 0;
  const size_t n = std::min<size_t>(in.size(), m_pending);
  m_calibration.insert(m_calibration.end(), in.begin(), in.begin() + n);
  m_pending -= uint32_t(n);
  return n;
}

std::optional<std::array<uint8_t, 8>> FlatbedQ320::takeEvent() {
  std::lock_guard g(m_mutex);
  if (!m_event)
    return std::nullopt;
  m_event = false;
  return std::array<uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0};
}

void FlatbedQ320::pressButton() {
  {
    std::lock_guard g(m_mutex);
    m_event = true;
  }
  notifyEvent();
}

std::vector<uint8_t> FlatbedQ320::calibrationSent() {
  std::lock_guard g(m_mutex);
  return m_calibration;
}

// The page of the window: one-inch cells from the window's origin whose three values rotate down
// the page and across the line; 16-bit samples (value x 256) big-endian.
void FlatbedQ320::makePage() {
  m_page.assign(size_t(m_bytesPerLine) * m_lines, 0);
  m_delivered = 0;
  for (uint32_t l = 0; l < m_lines; ++l) {
    uint8_t* row = m_page.data() + size_t(l) * m_bytesPerLine;
    for (uint32_t x = 0; x < m_pixels; ++x) {
      const uint32_t k = ((m_left + x) / m_resolutionX + (m_top + l) / m_resolutionY) % 3;
      if (m_composition == 5) {
        for (uint32_t ch = 0; ch < 3; ++ch) {
          const uint8_t v = kColourValues[(k + ch) % 3];
          if (m_bits > 8)
            plat::storeBe16(row + 6 * size_t(x) + 2 * ch, uint16_t(v << 8));
          else
            row[3 * size_t(x) + ch] = v;
        }
      } else if (m_composition == 2) {
        if (m_bits > 8)
          plat::storeBe16(row + 2 * size_t(x), uint16_t(kGreyLevels[k] << 8));
        else
          row[x] = kGreyLevels[k];
      } else if (kLineArtValues[k]) {
        row[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    }
  }
}

uint8_t ScsiFlatbed::execute(std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                             std::span<uint8_t, 14> sense) {
  constexpr uint8_t kGood = 1, kAutoSense = 0x80;
  std::fill(sense.begin(), sense.end(), 0);
  if (cdb.empty())
    return kAutoSense;
  const auto at = [&](size_t i) -> uint8_t { return i < cdb.size() ? cdb[i] : 0; };
  const uint8_t op = at(0);
  const auto value = [&](uint8_t low) { return uint16_t(op << 8 | low); };
  uint8_t length[3] = {at(6), at(7), at(8)};
  bool ok = false, shortData = false;
  switch (op) {
    case 0x28:
    case 0xE5:
      ok = m_flatbed->control(false, value(at(2)), 0, length);
      shortData = ok && m_flatbed->bulkRead(data) != data.size();
      break;
    case 0xE6:
      ok = m_flatbed->control(false, value(at(2)), 0, length);
      shortData = ok && m_flatbed->bulkWrite(data) != data.size();
      break;
    case 0x2A:
    case 0x41:
      ok = m_flatbed->control(dataIn, value(uint8_t(((at(4) << 4) & 0xFF) | at(5))), 0, data);
      break;
    case 0x25:
      ok = m_flatbed->control(dataIn, value(at(5)), 0, data);
      break;
    case 0x00:
    case 0x1D:
    case 0x31:
    case 0xC1:
    case 0xE4: {
      uint8_t zero = 0;
      ok = m_flatbed->control(false, value(at(2)), 0, std::span<uint8_t>(&zero, 1));
      break;
    }
    default:
      ok = m_flatbed->control(dataIn, value(at(2)), 0, data);
      break;
  }
  if (!ok) {
    sense[0] = 0x70;
    sense[2] = 0x05;   // illegal request
    sense[12] = 0x20;  // invalid command
    return kAutoSense;
  }
  if (shortData) {
    sense[0] = 0x70;
    sense[2] = 0x20;  // incorrect length
    return kAutoSense;
  }
  return kGood;
}

std::vector<std::shared_ptr<FlatbedQ320>> attachScannerHardware(plat::kernel::Kernel& kernel,
                                                                const std::filesystem::path& hardwareIni) {
  std::vector<std::shared_ptr<FlatbedQ320>> scanners;
  const std::string ini = hardwareIni.string();
  for (unsigned n = 1; n <= kScannerSections; ++n) {
    char model[64] = {};
    const std::string section = "SCANNER" + std::to_string(n);
    plat::GetPrivateProfileString(section.c_str(), "Model", "", model, sizeof model, ini.c_str());
    if (std::string_view(model) == kQ320Model)
      scanners.push_back(std::make_shared<FlatbedQ320>());
  }
  if (scanners.empty())
    return scanners;
  std::vector<std::shared_ptr<plat::usbscan::ScannerFunction>> usb(scanners.begin(), scanners.end());
  std::vector<std::shared_ptr<plat::usbscan::ScsiTarget>> scsi;
  for (const auto& s : scanners)
    scsi.push_back(std::make_shared<ScsiFlatbed>(s));
  if (plat::usbscan::loadUsbScanDriver(kernel, usb) != 0 || plat::usbscan::loadScsiScanDriver(kernel, scsi) != 0)
    scanners.clear();
  return scanners;
}

}  // namespace sim
