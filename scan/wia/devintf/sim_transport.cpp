// The simulator of the maker's SCSI scanners ("SIM"): INQUIRY from a table of products, a window
// in device pixels, and pages read from the device's bitmap files or made by the pattern
// generator in one-inch cells.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "devintf.h"
#include "devintf_internal.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"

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

// The page files of the device's "DeviceData" key: one for previews (75 dpi both ways), one for
// every other scan; the value is read into a buffer of MAX_PATH + 1 bytes.
constexpr char kDeviceDataKey[] = "DeviceData";
constexpr char kPreviewBmpValue[] = "PreviewBmpPath";
constexpr char kScanBmpValue[] = "ScanBmpPath";
constexpr uint32_t kBmpPathSize = 261;
constexpr uint16_t kPreviewResolution = 75;
constexpr char kMessageCaption[] = "Simulator";

// The three entries of the drawing library bound by name, over its load.
struct GdiEntries {
  using GetObjectFn = int (*)(plat::gdi::HGDIOBJ, int, void*);
  using DeleteObjectFn = int32_t (*)(plat::gdi::HGDIOBJ);
  using GetBitmapBitsFn = int32_t (*)(plat::gdi::HBITMAP, int32_t, void*);
  plat::HMODULE library = nullptr;
  GetObjectFn getObject = nullptr;
  DeleteObjectFn deleteObject = nullptr;
  GetBitmapBitsFn getBitmapBits = nullptr;
  ~GdiEntries() {
    if (library)
      (void)plat::FreeLibrary(library);  // nothing of it is used any more
  }
};

void showMessage(const std::string& text) { (void)plat::MessageBox(0, text.c_str(), kMessageCaption, plat::mb::kOk); }

constexpr uint8_t kColourValues[3] = {192, 96, 0};
constexpr uint8_t kGreyLevels[3] = {64, 255, 160};
constexpr uint8_t kLineArtValues[3] = {0, 1, 1};

// What a page was made for: a page is used again only for the same window.
struct PageKey {
  uint8_t bitsPerPixel = 0, composition = 0;
  uint16_t resolutionX = 0, resolutionY = 0;
  uint32_t left = 0, top = 0, lines = 0, pixels = 0, pageSize = 0;
  bool operator==(const PageKey&) const = default;
};

class SimulatorDeviceInterface final : public DeviceInterface {
 public:
  // Keeps a handle of its own to the device's key (none without one).
  explicit SimulatorDeviceInterface(plat::HKEY deviceKey) {
    plat::HKEY own = nullptr;
    if (deviceKey && plat::RegOpenKeyEx(deviceKey, nullptr, 0, plat::access::kKeyRead, &own) == 0)
      m_deviceKey = plat::RegKey(own);
  }

  uint32_t Open(const char* productId) override {
    m_productId = productId ? productId : "";
    if (m_productId.size() < kProductIdSize)
      m_productId.resize(kProductIdSize, ' ');
    m_baseX = m_baseY = 0;  // until the product's page is read
    m_open = true;
    m_pageValid = false;  // another product lays its lines out otherwise
    return 0;
  }
  uint32_t Close() override {
    m_productId = std::string(kDefaultProductId);
    m_baseX = m_baseY = 0;
    m_open = false;
    m_pageValid = false;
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
    return 0;
  }

  PageKey windowKey() const {
    return {m_bitsPerPixel, m_composition, m_resolutionX, m_resolutionY, m_left, m_top, m_lines, m_pixels, pageSize()};
  }

  uint32_t read(ScsiCommandBlock& c, uint32_t* transferred) {
    if (!c.data || !transferred)
      return err::kBadArgument;
    *transferred = 0;
    if (m_delivered == 0 && !loadBitmapPage() && !(m_pageValid && m_pageKey == windowKey())) {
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
      m_pageValid = true;  // a whole page may serve the same window again
    }
    return 0;
  }

  // The page from the bitmap file the device names for this kind of scan, when it has one of
  // the window's depth and size; false leaves the page to the generator (with a message box
  // saying why, unless the device names no file).
  bool loadBitmapPage() {
    if ((m_bitsPerPixel != 1 && m_bitsPerPixel != 8 && m_bitsPerPixel != 24) || !m_deviceKey)
      return false;
    const std::string path = bitmapPath();
    if (path.empty())
      return false;
    GdiEntries gdi;
    gdi.library = plat::LoadLibrary("GDI32.DLL");
    if (!gdi.library) {
      showMessage("Cannot load GDI32.DLL");
      return false;
    }
    gdi.getObject = plat::procAddress<GdiEntries::GetObjectFn>(gdi.library, "GetObjectA");
    gdi.deleteObject = plat::procAddress<GdiEntries::DeleteObjectFn>(gdi.library, "DeleteObject");
    gdi.getBitmapBits = plat::procAddress<GdiEntries::GetBitmapBitsFn>(gdi.library, "GetBitmapBits");
    if (!gdi.getObject || !gdi.deleteObject || !gdi.getBitmapBits) {
      showMessage("Cannot locate GDI functions");
      return false;
    }
    const plat::gdi::HBITMAP bitmap =
        plat::gdi::LoadImage(nullptr, path.c_str(), plat::gdi::kImageBitmap, 0, 0,
                             plat::gdi::lr::kLoadFromFile | plat::gdi::lr::kCreateDibSection);
    if (!bitmap) {
      showMessage("Failed to load bitmap from file\n<" + path + ">");
      return false;
    }
    const bool loaded = copyBitmap(gdi, bitmap);
    (void)gdi.deleteObject(bitmap);  // the page holds its own copy
    return loaded;
  }

  std::string bitmapPath() const {
    plat::RegKey data;
    if (data.open(m_deviceKey.get(), kDeviceDataKey) != 0)
      return {};
    const char* value =
        m_resolutionX == kPreviewResolution && m_resolutionY == kPreviewResolution ? kPreviewBmpValue : kScanBmpValue;
    uint8_t text[kBmpPathSize + 1] = {};  // the last byte stays the terminator
    uint32_t size = kBmpPathSize;
    if (plat::RegQueryValueEx(data.get(), value, nullptr, nullptr, text, &size) != 0)
      return {};
    return reinterpret_cast<const char*>(text);
  }

  // The bitmap's rows as the window's lines: colour turned from blue-green-red to red-green-blue
  // (and into planes for the products that send them so), line art inverted (the files' 1 is
  // white, the scanner's black).
  bool copyBitmap(const GdiEntries& gdi, plat::gdi::HBITMAP bitmap) {
    plat::gdi::BitmapObject info;
    if (gdi.getObject(bitmap, sizeof info, &info) != int(sizeof info))
      info = {};
    if (info.bitsPixel != m_bitsPerPixel || uint32_t(info.width) != m_pixels || uint32_t(info.height) != m_lines ||
        info.widthBytes <= 0) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "    Bitmap does not match requested image.\n    Requested\t: %4.d bpp, %5.d Width, %5.d Height\n"
                    "    Bitmap\t\t: %4.d bpp, %5.d Width, %5.d Height",
                    int(m_bitsPerPixel), int(m_pixels), int(m_lines), int(info.bitsPixel), int(info.width),
                    int(info.height));
      showMessage(text);
      return false;
    }
    const size_t stride = size_t(info.widthBytes);
    std::vector<uint8_t> rows;
    m_pageValid = false;
    try {
      rows.assign(stride * m_lines, 0);
      m_page.assign(size_t(pageSize()), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (rows.size() > size_t(INT32_MAX))
      return false;
    (void)gdi.getBitmapBits(bitmap, int32_t(rows.size()), rows.data());  // rows it cannot give stay 0
    const SimProduct* p = findProduct(m_productId);
    const bool planar = p && p->planar && m_bitsPerPixel == 24;
    const size_t take = std::min<size_t>(m_bytesPerLine, stride);
    std::vector<uint8_t> planes(planar ? size_t(m_bytesPerLine) : 0);
    for (uint32_t line = 0; line < m_lines; ++line) {
      uint8_t* row = m_page.data() + size_t(line) * m_bytesPerLine;
      std::memcpy(row, rows.data() + line * stride, take);
      if (m_bitsPerPixel == 24) {
        for (uint32_t x = 0; x < m_pixels; ++x)
          std::swap(row[3 * size_t(x)], row[3 * size_t(x) + 2]);
        if (planar) {
          for (uint32_t x = 0; x < m_pixels; ++x)
            for (uint32_t ch = 0; ch < 3; ++ch)
              planes[size_t(ch) * m_pixels + x] = row[3 * size_t(x) + ch];
          std::memcpy(row, planes.data(), planes.size());
        }
      } else if (m_bitsPerPixel == 1) {
        for (uint32_t i = 0; i < m_bytesPerLine; ++i)
          row[i] = uint8_t(~row[i]);
      }
    }
    m_pageKey = windowKey();
    m_pageValid = true;
    return true;
  }

  // The cell of a pixel: which of the three values it carries.
  uint32_t cell(uint32_t x, uint32_t line) const {
    return ((m_left + x) / m_resolutionX + (m_top + line) / m_resolutionY) % 3;
  }

  // A fresh page of the pattern, valid for its window once it has been read whole.
  uint32_t generatePage() {
    m_pageValid = false;
    try {
      m_page.assign(size_t(pageSize()), 0);
    } catch (const std::bad_alloc&) {
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    }
    m_pageKey = windowKey();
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
    return 0;
  }

  plat::RegKey m_deviceKey;
  std::string m_productId = std::string(kDefaultProductId);
  bool m_open = false;
  int32_t m_reserved = 0;
  bool m_scanning = false;
  uint16_t m_baseX = 0, m_baseY = 0;
  uint16_t m_resolutionX = 0, m_resolutionY = 0;
  uint32_t m_left = 0, m_top = 0, m_lines = 0, m_pixels = 0, m_bytesPerLine = 0;
  uint8_t m_bitsPerPixel = 0, m_composition = 0;
  uint32_t m_delivered = 0;
  PageKey m_pageKey;
  std::vector<uint8_t> m_page;
  bool m_pageValid = false;
};

}  // namespace

std::unique_ptr<DeviceInterface> makeSimulatorTransport(plat::HKEY deviceKey) {
  return std::unique_ptr<DeviceInterface>(new (std::nothrow) SimulatorDeviceInterface(deviceKey));
}

}  // namespace devintf
