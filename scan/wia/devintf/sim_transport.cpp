// The simulator of the maker's SCSI scanners ("SIM"): INQUIRY from a table of products, a window
// in device pixels, and pages made by the pattern generator in one-inch cells.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "devintf.h"
#include "devintf_internal.h"
#include "plat/bytes.h"

namespace devintf {

namespace {

constexpr size_t kProductIdSize = 16;
constexpr char kSimRevision[] = "SIM";

// One product: its 16-character id and its INQUIRY page F0h (74 bytes, 30, or none).
struct SimProduct {
  const char* id;
  size_t pageSize;
  uint16_t baseX, baseY, maxResolution;
  uint32_t maxWidth, maxLength, feederWidth, feederLength;
  bool planar;    // lines come as three planes
  bool unpadded;  // bytes per line not rounded to 4
};

constexpr SimProduct kSimProducts[] = {
    {"QJ-52175B       ", 74, 300, 300, 600, 2552, 3496, 0, 0, false, false},
    {"QJ-57245C       ", 74, 600, 600, 1200, 5104, 6992, 5104, 8400, false, false},
    {"QJ-57265E       ", 74, 600, 600, 1200, 5104, 6992, 0, 0, true, true},
    {"QJ-52395E       ", 74, 300, 300, 600, 2552, 3496, 0, 0, true, true},
    {"QJ-57395E       ", 74, 600, 600, 1200, 5104, 6992, 5104, 8400, true, true},
    {"QJ-52285C       ", 0, 0, 0, 0, 0, 0, 0, 0, false, false},
    {"QJ-57255C       ", 0, 0, 0, 0, 0, 0, 0, 0, false, false},
    {"QJ-58245E       ", 74, 600, 600, 1200, 5104, 7020, 5104, 8400, false, false},
    {"QD3020          ", 30, 300, 300, 600, 3024, 4300, 0, 0, false, true},
};

const SimProduct* findProduct(std::string_view id) {
  for (const SimProduct& p : kSimProducts)
    if (id == p.id)
      return &p;
  return nullptr;
}

// The product's page F0h; the fields past the page's size are not there.
std::vector<uint8_t> productPage(const SimProduct& p) {
  std::vector<uint8_t> page(ability::kSize, 0);
  page[0] = 6;
  page[1] = ability::kPageCode;
  page[2] = 2;
  page[4] = uint8_t(p.pageSize - 5);
  plat::storeBe16(&page[ability::kBaseX], p.baseX);
  plat::storeBe16(&page[ability::kBaseY], p.baseY);
  plat::storeBe16(&page[ability::kResolution], p.baseX);
  plat::storeBe16(&page[ability::kMaxResolution], p.maxResolution);
  plat::storeBe16(&page[ability::kMinX], 50);
  plat::storeBe16(&page[ability::kMinY], 50);
  plat::storeBe32(&page[ability::kMaxWidth], p.maxWidth);
  plat::storeBe32(&page[ability::kMaxLength], p.maxLength);
  plat::storeBe32(&page[ability::kFeederWidth], p.feederWidth);
  plat::storeBe32(&page[ability::kFeederLength], p.feederLength);
  page[ability::kWindowDescriptorLength] = uint8_t(window::kSize - 8);  // low byte first
  plat::storeBe32(&page[ability::kBufferSize], 0x00100000);
  page.resize(p.pageSize);
  return page;
}

constexpr uint8_t kColourValues[3] = {192, 96, 0};
constexpr uint8_t kGreyLevels[3] = {64, 255, 160};
constexpr uint8_t kLineArtValues[3] = {0, 1, 1};

class SimulatorDeviceInterface final : public DeviceInterface {
 public:
  uint32_t Open(const char* productId) override {
    m_productId = productId ? productId : "";
    if (m_productId.size() < kProductIdSize)
      m_productId.resize(kProductIdSize, ' ');
    m_baseX = m_baseY = 0;  // until the product's page is read
    m_open = true;
    return 0;
  }
  uint32_t Close() override {
    m_productId = std::string(kDefaultProductId);
    m_baseX = m_baseY = 0;
    m_open = false;
    return 0;
  }

  uint32_t IoControl(ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    if (!c)
      return err::kBadArgument;
    switch (c->cdb[0]) {
      case op::kInquiry:
        return inquiry(*c);
      case op::kReserveUnit:
        ++m_reserved;
        return 0;
      case op::kReleaseUnit:
        --m_reserved;
        return 0;
      case op::kScan:
        m_scanning = true;
        m_delivered = 0;
        return 0;
      case op::kSetWindow:
        return setWindow(*c);
      case op::kRead:
        return read(*c, transferred);
      case op::kEndScan:
        m_scanning = false;
        m_delivered = 0;
        return 0;
      case op::kBufferStatus:
        if (!c->data || c->transferLength < 24)
          return err::kBadArgument;
        std::memset(c->data, 0, std::min<size_t>(c->transferLength, kBufferStatusSize));
        plat::storeBe32(c->data + 12, m_bytesPerLine);
        plat::storeBe32(c->data + 16, m_lines);
        plat::storeBe32(c->data + 20, pageSize());
        return 0;
      case op::kGetFeederMode:
        if (!c->data || c->transferLength < 1)
          return err::kBadArgument;
        c->data[0] = 1;
        return 0;
      case op::kTestUnitReady:
      case 0x03:  // REQUEST SENSE
      case 0x15:  // MODE SELECT
      case op::kSendDiagnostic:
      case op::kSend:
      case op::kLamp:
      case op::kReset:
      case 0xC2:
      case op::kTwoByteStatus:
      case op::kButtonRead:
      case op::kSetFeederMode:
      case op::kLightPath:
      case op::kButtonWait:
        return 0;
      default:
        return err::kUnknownCommand;
    }
  }

 private:
  uint32_t pageSize() const { return m_bytesPerLine * m_lines; }

  uint32_t inquiry(ScsiCommandBlock& c) {
    if (!c.data)
      return err::kBadArgument;
    if (c.cdb[1] & 0x01) {
      const SimProduct* p = findProduct(m_productId);
      if (!p)
        return err::kUnknownProduct;
      const std::vector<uint8_t> page = productPage(*p);
      std::memcpy(c.data, page.data(), std::min<size_t>(page.size(), c.transferLength));
      if (page.size() >= ability::kBaseY + 2) {
        m_baseX = plat::loadBe16(&page[ability::kBaseX]);
        m_baseY = plat::loadBe16(&page[ability::kBaseY]);
      }
      return 0;
    }
    if (c.transferLength < kInquirySize)
      return err::kBadArgument;
    std::memset(c.data, 0, kInquirySize);
    c.data[0] = 6;
    c.data[2] = c.data[3] = 2;
    c.data[4] = 31;
    std::memcpy(c.data + 8, kVendor, 8);
    std::memcpy(c.data + 16, m_productId.data(), std::min(m_productId.size(), kProductIdSize));
    std::memcpy(c.data + 32, kSimRevision, 3);
    return 0;
  }

  // The window's composition, depth, resolutions, origin and size (in base units, turned into
  // pixels at the window's resolution). The device objects always hand their whole window.
  uint32_t setWindow(ScsiCommandBlock& c) {
    if (!c.data)
      return err::kBadArgument;
    const uint8_t* d = c.data;
    m_composition = d[window::kComposition];
    const uint8_t bits = d[window::kBitsPerPixel];
    m_resolutionX = plat::loadBe16(d + window::kResolutionX);
    m_resolutionY = plat::loadBe16(d + window::kResolutionY);
    if (m_resolutionX == 0 || m_resolutionY == 0)
      return err::kBadArgument;
    const uint32_t baseX = m_baseX ? m_baseX : m_resolutionX, baseY = m_baseY ? m_baseY : m_resolutionY;
    const auto pixels = [](uint32_t units, uint32_t dpi, uint32_t base) {
      return uint32_t(uint64_t(units) * dpi / base);
    };
    m_left = pixels(plat::loadBe32(d + window::kLeft), m_resolutionX, baseX);
    m_top = pixels(plat::loadBe32(d + window::kTop), m_resolutionY, baseY);
    m_pixels = pixels(plat::loadBe32(d + window::kWidth), m_resolutionX, baseX);
    m_lines = pixels(plat::loadBe32(d + window::kLength), m_resolutionY, baseY);
    // Samples of more than 8 bits travel as 16.
    if (m_composition == window::kColour)
      m_bitsPerPixel = bits > 8 ? 48 : uint8_t(bits * 3);
    else if (m_composition == window::kGrey)
      m_bitsPerPixel = bits > 8 ? 16 : bits;
    else
      m_bitsPerPixel = 1;
    const uint64_t bytes = (uint64_t(m_bitsPerPixel) * m_pixels + 7) / 8;
    const SimProduct* p = findProduct(m_productId);
    const uint64_t perLine = (p && p->unpadded) ? bytes : (bytes + 3) / 4 * 4;
    if (perLine * m_lines > 0x7FFFFFFF)
      return err::kBadArgument;
    m_bytesPerLine = uint32_t(perLine);
    m_pageValid = false;
    return 0;
  }

  uint32_t read(ScsiCommandBlock& c, uint32_t* transferred) {
    if (!c.data || !transferred)
      return err::kBadArgument;
    *transferred = 0;
    if (m_delivered == 0 && !m_pageValid) {
      if (const uint32_t rc = generatePage(); rc != 0)
        return rc;
    }
    const uint32_t n = std::min(c.transferLength, pageSize() - m_delivered);
    std::memcpy(c.data, m_page.data() + m_delivered, n);
    m_delivered += n;
    *transferred = n;
    if (m_delivered >= pageSize()) {
      m_scanning = false;
      m_delivered = 0;
    }
    return 0;
  }

  // The cell of a pixel: which of the three values it carries.
  uint32_t cell(uint32_t x, uint32_t line) const {
    return ((m_left + x) / m_resolutionX + (m_top + line) / m_resolutionY) % 3;
  }

  uint32_t generatePage() {
    try {
      m_page.assign(size_t(pageSize()), 0);
    } catch (const std::bad_alloc&) {
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    }
    const SimProduct* p = findProduct(m_productId);
    const bool planar = p && p->planar && m_bitsPerPixel == 24;
    for (uint32_t line = 0; line < m_lines; ++line) {
      uint8_t* row = m_page.data() + size_t(line) * m_bytesPerLine;
      for (uint32_t x = 0; x < m_pixels; ++x) {
        const uint32_t k = cell(x, line);
        switch (m_bitsPerPixel) {
          case 1:
            if (kLineArtValues[k])
              row[x / 8] |= uint8_t(0x80 >> (x % 8));
            break;
          case 8:
            row[x] = kGreyLevels[k];
            break;
          case 16:
            plat::storeBe16(row + 2 * size_t(x), uint16_t(kGreyLevels[k] << 8));
            break;
          case 24:
            for (uint32_t ch = 0; ch < 3; ++ch) {
              const uint8_t v = kColourValues[(k + ch) % 3];
              if (planar)
                row[size_t(ch) * m_pixels + x] = v;
              else
                row[3 * size_t(x) + ch] = v;
            }
            break;
          case 48:
            for (uint32_t ch = 0; ch < 3; ++ch)
              plat::storeBe16(row + 6 * size_t(x) + 2 * ch, uint16_t(kColourValues[(k + ch) % 3] << 8));
            break;
          default:
            break;
        }
      }
    }
    m_pageValid = true;
    return 0;
  }

  std::string m_productId = std::string(kDefaultProductId);
  bool m_open = false;
  int32_t m_reserved = 0;
  bool m_scanning = false;
  uint16_t m_baseX = 0, m_baseY = 0;
  uint16_t m_resolutionX = 0, m_resolutionY = 0;
  uint32_t m_left = 0, m_top = 0, m_lines = 0, m_pixels = 0, m_bytesPerLine = 0;
  uint8_t m_bitsPerPixel = 0, m_composition = 0;
  uint32_t m_delivered = 0;
  std::vector<uint8_t> m_page;
  bool m_pageValid = false;
};

}  // namespace

std::unique_ptr<DeviceInterface> makeSimulatorTransport() {
  return std::unique_ptr<DeviceInterface>(new (std::nothrow) SimulatorDeviceInterface);
}

}  // namespace devintf
