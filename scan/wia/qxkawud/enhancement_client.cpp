// The enhancement client: options, the enhancement library and its objects, the scan geometry,
// the band height and the band stages (text enhancement, descreen, scaling, colour matching,
// unsharp mask, red and blue exchanged).
#include "enhancement_client.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plat/registry.h"
#include "regvalues.h"

namespace qxkawud {

namespace {

constexpr char kLibrary[] = "svenhance.DLL";
// ChooseBandLines gives a text enhancement band exactly this height, or turns the stage off when
// the capacity leaves room for fewer output lines.
constexpr uint32_t kTextBandLines = 64;

using CreateEnhance = int (*)(CSImageEnhance**);
using DeleteEnhance = int (*)(CSImageEnhance*);
using CreateTintora = int (*)(CSTintora**);
using DeleteTintora = int (*)(CSTintora*);
using CreateClarivue = int (*)(CSClarivue**);
using DeleteClarivue = int (*)(CSClarivue*);

// A switch is on when its value reads as exactly 1; the text "empty" reads 0.
bool switchValue(const regvalues::RegistryValue& v) { return v.dword(0) == 1; }

// The text ends at the first NUL or at the stored length, whichever comes first, so a value stored
// without a terminator is not read past its end. A null value or one without data gives kEmpty.
std::string textOf(regvalues::RegistryValue* v) {
  if (!v || !v->GetData())
    return regvalues::kEmpty;
  const auto* d = reinterpret_cast<const char*>(v->GetData());
  return std::string(d, strnlen(d, v->GetLength()));
}

}  // namespace

// The request is held by reference, so the caller's ScanRequest must outlive this client, and
// later changes to it show in every geometry call.
EnhancementClient::EnhancementClient(std::string productId, std::string deviceKey, const ScanRequest& request)
    : m_request(request), m_productId(std::move(productId)), m_deviceKey(std::move(deviceKey)) {
  m_productId.resize(std::min<size_t>(m_productId.size(), 259));
  m_deviceKey.resize(std::min<size_t>(m_deviceKey.size(), 259));
}

EnhancementClient::~EnhancementClient() { Release(); }

// Setup calls this once per root, and the later root wins. A name that is missing there, or a key
// that does not load, leaves the switch as the earlier root set it.
void EnhancementClient::readSwitches(plat::HKEY root) {
  regvalues::RegistryValueList options;
  if (options.LoadDevice(m_deviceKey.c_str(), root) != 0)
    return;
  const std::pair<const char*, uint32_t*> switches[] = {{"TextEnhance", &m_textEnhance},
                                                        {"Descreen", &m_descreen},
                                                        {"ColorMatch", &m_colorMatch},
                                                        {"UnsharpMask", &m_unsharpMask},
                                                        {"HiDefinitionMode", &m_hiDefinition}};
  // A value that is found is stored even when it means off, so a 0 in the second root overrides a
  // 1 from the first.
  for (const auto& [name, value] : switches)
    if (const regvalues::RegistryValue* v = options.Find(name))
      *value = switchValue(*v) ? 1 : 0;
}

// The order matters. The switches come first because descreen decides the scan resolution behind
// the ratios, and the speed comes last because the scan depth depends on whether LoadEnhancer got
// its text object. A failed load still reads the speed and then returns 1.
int EnhancementClient::Setup(const std::string& deviceId, bool preview) {
  readSwitches(plat::HKEY_LOCAL_MACHINE);
  readSwitches(plat::HKEY_CURRENT_USER);
  // This runs after both roots, so neither can switch these stages back on for a preview. Text
  // enhancement and colour matching keep their settings.
  if (preview)
    m_descreen = m_unsharpMask = m_hiDefinition = 0;
  ComputeRatios();
  const int result = LoadEnhancer(deviceId);
  ReadScanSpeed();
  return result;
}

// Only the library, the enhancement object and the device key are essential and return 1. Failure
// of an optional object clears its switch and still returns 0. Whatever was created before a
// failure stays in the members for Release to free.
int EnhancementClient::LoadEnhancer(const std::string& deviceId) {
  if (!m_module) {
    m_module = plat::LoadLibrary(kLibrary);
    if (!m_module)
      return 1;
  }
  // Two conventions meet in this method: the library's create functions report success as 1, while
  // the objects' own methods report it as 0.
  const auto createEnhance = plat::procAddress<CreateEnhance>(m_module, "CreateImgEnhObj");
  if (!createEnhance || createEnhance(&m_enhance) != 1 || !m_enhance)
    return 1;
  regvalues::RegistryValueList options;
  if (options.LoadDevice(m_deviceKey.c_str(), plat::HKEY_LOCAL_MACHINE) != 0)
    return 1;

  if (m_textEnhance && RequestedBitsPerPixel() == 1) {
    const auto create = plat::procAddress<CreateClarivue>(m_module, "CreateClarvoObj");
    const std::string productId = textOf(options.Get("ProductId"));
    // The tests run left to right, so the function is checked before it is called and the object
    // before it is started. An object that fails to start stays in m_clarivue, and the cleared
    // switch keeps it out of use until Release.
    if (!create || create(&m_clarivue) != 1 || !m_clarivue ||
        m_clarivue->StartClarivue(productId.c_str(), m_deviceKey.c_str()) != 0)
      m_textEnhance = 0;
  }

  const uint32_t bits = RequestedBitsPerPixel();
  if (!m_colorMatch || (bits != 24 && bits != 48))
    return 0;
  const auto create = plat::procAddress<CreateTintora>(m_module, "CreateTntrObj");
  if (!create) {
    m_colorMatch = 0;
    return 0;
  }
  if (create(&m_tintora) != 1 || !m_tintora || m_tintora->Open(m_deviceKey.c_str(), deviceId.c_str(), 0) != 0) {
    m_colorMatch = 0;
    return 0;
  }
  (void)m_tintora->DisposeTransform();  // always 0: there is no transform yet
  if (m_tintora->CreateTransform(3, 2, 0) != 0)
    m_colorMatch = 0;
  return 0;
}

// The speed is read only for a requested vertical resolution of 200 and otherwise keeps its value,
// 0 at first. The name follows the scan depth, not the requested one: a 1-bit request with text
// enhancement is scanned at 8 bits and therefore reads G8Speed.
void EnhancementClient::ReadScanSpeed() {
  if (m_request.block.resolutionY != 200)
    return;
  const char* name = nullptr;
  switch (ScanBitsPerPixel()) {
    case 1:
      name = "BWSpeed";
      break;
    case 8:
      name = "G8Speed";
      break;
    case 16:
      name = "G14Speed";
      break;
    case 24:
      name = "C24Speed";
      break;
    case 48:
      name = "C42Speed";
      break;
    default:
      return;
  }
  regvalues::RegistryValueList options;
  if (options.LoadDevice(m_deviceKey.c_str(), plat::HKEY_LOCAL_MACHINE) != 0)
    return;
  if (const regvalues::RegistryValue* v = options.Find(name))
    m_speed = v->dword(0);
}

// The objects must go before the library is freed, because the code that deletes them lives in it.
// Clearing the pointers makes a second call harmless, such as the destructor's after an explicit
// Release, and also makes TextEnhanceActive and ColorMatchActive false.
void EnhancementClient::Release() {
  if (m_module) {
    if (m_enhance)
      if (const auto del = plat::procAddress<DeleteEnhance>(m_module, "DeleteImgEnhObj"))
        (void)del(m_enhance);  // always 1
    if (m_clarivue) {
      (void)m_clarivue->EndClarivue();  // always 0
      if (const auto del = plat::procAddress<DeleteClarivue>(m_module, "DeleteClarvoObj"))
        (void)del(m_clarivue);
    }
    if (m_tintora) {
      (void)m_tintora->Close();  // always 0
      if (const auto del = plat::procAddress<DeleteTintora>(m_module, "DeleteTntrObj"))
        (void)del(m_tintora);
    }
    (void)plat::FreeLibrary(m_module);  // the handle is ours: it cannot be unknown
  }
  m_module = nullptr;
  m_enhance = nullptr;
  m_clarivue = nullptr;
  m_tintora = nullptr;
  m_carry.clear();
  m_carry.shrink_to_fit();
}

// Undoes what the previous band did to the geometry: the scan depth returns from 1 to 8 bits under
// text enhancement, and the descreen resolution returns to the one the device scans at.
// m_scanLineTotal and m_carry are left alone because they run on from band to band.
void EnhancementClient::ResetBand() {
  m_descreenScale = 1.0;
  m_binarised = 0;
}

// --- Geometry ---

uint32_t EnhancementClient::ScanBitsPerPixel() const {
  // The answer changes in the middle of ProcessBand: 8 while a text enhancement band is still
  // grey, then 1 once TextEnhanceBand has set m_binarised. Line widths in bytes derived from it
  // change at the same moment.
  return TextEnhanceActive() && !m_binarised ? 8 : RequestedBitsPerPixel();
}

uint32_t EnhancementClient::ScanDataType() const {
  return TextEnhanceActive() && !m_binarised ? kGrey : m_request.block.dataType;
}

namespace {
// The scan resolution descreen needs: 300 dpi for requests of 26 to 150 dpi, 600 above.
uint32_t descreenBase(uint32_t requested) { return requested <= 150 ? 300 : 600; }
}  // namespace

// Before the filter runs the scale is 1, so a 200 dpi request scans at 600. If the filter reports
// a scale of 2, this returns 300, and the later stages treat the filtered band as if it had been
// scanned at that resolution.
uint32_t EnhancementClient::ScanXResolution() const {
  if (!DescreenActive())
    return m_request.scanXResolution;
  return uint32_t(descreenBase(m_request.block.resolutionX) / m_descreenScale);
}

// The base is chosen for each axis alone, so a request of 150 by 200 dpi scans at 300 by 600. The
// scale is shared by both axes.
uint32_t EnhancementClient::ScanYResolution() const {
  if (!DescreenActive())
    return m_request.scanYResolution;
  return uint32_t(descreenBase(m_request.block.resolutionY) / m_descreenScale);
}

// Converts a length from requested to scan resolution, rounding down: 850 pixels requested at 200
// dpi and scanned at 300 become 300 * 850 / 200 = 1275. The product is taken in 64 bits so that it
// cannot overflow, and a requested resolution of 0 returns the value unchanged instead of dividing
// by it.
uint32_t EnhancementClient::converted(uint32_t value, uint32_t scan, uint32_t requested, bool atLeastOne) const {
  if (scan == requested || requested == 0)
    return value;
  const auto v = uint32_t(uint64_t(scan) * value / requested);
  return atLeastOne && v == 0 ? 1 : v;
}

uint32_t EnhancementClient::ScanPixelsPerLine() const {
  return converted(RequestedPixelsPerLine(), ScanXResolution(), m_request.block.resolutionX, true);
}
uint32_t EnhancementClient::ScanLines() const {
  return converted(RequestedLines(), ScanYResolution(), m_request.block.resolutionY, true);
}
// Offsets may round down to 0, which is a valid position, whereas widths and heights are kept at 1
// or more when they are converted.
uint32_t EnhancementClient::ScanXOffset() const {
  return converted(m_request.block.offsetX, ScanXResolution(), m_request.block.resolutionX, false);
}
uint32_t EnhancementClient::ScanYOffset() const {
  return converted(m_request.block.offsetY, ScanYResolution(), m_request.block.resolutionY, false);
}

// The ratios come from the rounded counts, not from the resolutions, so they match the real
// pixels: 5 pixels at 200 dpi scanned at 300 give 7, a ratio of 1.4 and not 1.5. A zero size or
// resolution leaves the old ratio. A change in the scan resolution reaches the ratios only through
// a new call.
void EnhancementClient::ComputeRatios() {
  if (m_request.block.resolutionX != 0 && RequestedPixelsPerLine() != 0)
    m_xRatio = double(ScanPixelsPerLine()) / RequestedPixelsPerLine();
  if (m_request.block.resolutionY != 0 && RequestedLines() != 0)
    m_yRatio = double(ScanLines()) / RequestedLines();
}

// --- Stage conditions ---

bool EnhancementClient::TextEnhanceActive() const {
  return m_textEnhance && m_clarivue && RequestedBitsPerPixel() == 1;
}

bool EnhancementClient::DescreenActive() const {
  const uint32_t bits = RequestedBitsPerPixel();
  // Below 26 dpi there is no scan resolution for the filter: the stage does not run.
  return m_descreen && (bits == 8 || bits == 24) && m_request.block.resolutionX <= 600 &&
         m_request.block.resolutionY <= 600 && m_request.block.resolutionX > 25 && m_request.block.resolutionY > 25;
}

bool EnhancementClient::ColorMatchActive() const { return m_colorMatch && m_tintora && RequestedBitsPerPixel() == 24; }

// The test uses the scan depth, so a 1-bit request with text enhancement counts as active while
// the band is grey and stops counting once it is binarised.
bool EnhancementClient::UnsharpMaskActive() const {
  const uint32_t bits = ScanBitsPerPixel();
  return m_unsharpMask && (bits == 8 || bits == 24);
}

// --- Band height ---

uint32_t EnhancementClient::BandLinesForMemory() const {
  const uint32_t y = ScanYResolution();
  const uint64_t budget = y <= 200 ? 131072 : y <= 400 ? 262144 : y <= 500 ? 393216 : 655360;
  // The stride is at least 1 because it divides the budget below.
  const uint64_t lines = ScanLines(), stride = std::max<uint32_t>(ScanBytesPerLine(), 1);
  // A page that fits the budget is taken as one band, except that a 1-bit page of 64 lines or more
  // is still cut into bands of 64.
  if (lines * stride <= budget)
    return ScanBitsPerPixel() == 1 && lines >= 64 ? 64 : uint32_t(lines);
  if (64 * stride <= budget)
    return 64;
  // The height is rounded up to a multiple of 8, so it may pass the budget by a few lines: 655360
  // bytes at a stride of 15300 hold 42 lines, which become 48. A stride larger than the budget
  // gives 0, raised to 1 below.
  const uint64_t n = (budget / stride + 7) / 8 * 8;
  return uint32_t(std::max<uint64_t>(n, 1));
}

// Works out how many output lines fit, converts them to scan lines and takes the smaller of that
// and the memory limit. With a capacity of 100000 bytes and output lines of 2552, 39 lines fit, 28
// remain after the reserve, and a ratio of 1.5 makes them 42 scan lines.
uint32_t EnhancementClient::ChooseBandLines(uint32_t capacity) {
  const uint32_t out = std::max<uint32_t>(OutputBytesPerLine(), 1);
  // A capacity of fewer than 12 output lines leaves no reserve: the band takes one line.
  int64_t n = std::max<int64_t>(int64_t(capacity / out) - 11, 1);
  auto s = uint32_t(double(n) * m_yRatio);
  while (uint64_t(n) * out > capacity && n > 1) {
    --n;
    s = uint32_t(double(n) * m_yRatio);
  }
  if (TextEnhanceActive()) {
    if (n >= kTextBandLines)
      return kTextBandLines;
    // Turning the stage off also returns the scan depth to 1 bit, so this has to happen before
    // BandLinesForMemory works out its stride.
    DisableTextEnhance();
  }
  uint32_t b = std::min(BandLinesForMemory(), s);
  if (DescreenActive()) {
    // Descreen gets bands in multiples of 8 lines: 42 becomes 40. A band of fewer than 8 lines
    // keeps its height and loses the stage instead.
    if (b > 8)
      b -= b % 8;
    if (b < 8)
      DisableDescreen();
  }
  if (UnsharpMaskActive() && b < 3)
    DisableUnsharpMask();
  return std::max<uint32_t>(b, 1);
}

uint32_t EnhancementClient::ReserveLines() const {
  if (DescreenActive())
    return 11;
  return UnsharpMaskActive() ? 11 : 8;
}

// The stages work in place, so the buffer must hold the band both as scanned and as output, with
// the reserve added to the output side. The larger of the two is doubled. For 42 scan lines at a
// ratio of 1.5 the output side is 28 lines plus the reserve.
size_t EnhancementClient::BandBufferSize(uint32_t bandLines) const {
  const auto outputLines = uint64_t(bandLines / m_yRatio);
  const uint64_t scan = uint64_t(bandLines) * ScanBytesPerLine();
  const uint64_t output = uint64_t(OutputBytesPerLine()) * (ReserveLines() + outputLines);
  return size_t(2 * std::max(scan, output));
}

// --- Stages ---

void EnhancementClient::ProcessBand(std::span<uint8_t> buffer, uint32_t lines, uint32_t outputLinesSoFar,
                                    uint32_t remainingLines, uint32_t bandIndex, bool onlyBand, bool lastBand,
                                    uint32_t* outLines) {
  if (TextEnhanceActive())
    (void)TextEnhanceBand(buffer, lines, ScanPixelsPerLine());  // a failed band stays grey
  if (DescreenActive())
    lines = DescreenBand(buffer, lines, bandIndex, onlyBand, lastBand);
  // The target comes from the running total, so rounding does not add up over the page. At a ratio
  // of 1.5, bands of 64 lines give 42 and then 85 - 42 = 43 output lines, where rounding each band
  // alone would lose one. The total is not reset anywhere, so one client serves one page run.
  m_scanLineTotal += lines;
  int64_t target = int64_t(double(m_scanLineTotal) / m_yRatio) - outputLinesSoFar;
  // The last band takes exactly the lines still owed, whatever the running total says.
  if (lastBand) {
    target = remainingLines;
    if (UnsharpMaskActive() && !onlyBand && remainingLines > 0)
      --target;  // the unsharp mask adds back the line it held from the band before
  }
  target = std::max<int64_t>(target, 0);
  // Checked after descreen because DescreenBand recomputes the ratios, which can make scaling
  // needed or unneeded.
  if (ScaleNeeded()) {
    if (target == 0) {
      lines = 0;
    } else {
      ScaleBand(buffer, ScanPixelsPerLine(), lines, RequestedPixelsPerLine(), uint32_t(target),
                RequestedBitsPerPixel());
      lines = uint32_t(target);
    }
  } else if (target == 0) {
    lines = 0;
  }
  // From here on the band is described by the requested width and the output stride, no longer by
  // the scan geometry.
  const uint32_t stride = OutputBytesPerLine();
  if (ColorMatchActive() && target != 0)
    ColorMatchBand(buffer, RequestedPixelsPerLine(), lines, stride, RequestedBitsPerPixel());
  if (UnsharpMaskActive()) {
    const int64_t n = UnsharpMaskBand(buffer, RequestedPixelsPerLine(), lines, stride, RequestedBitsPerPixel(),
                                      bandIndex, onlyBand, lastBand);
    // A result of -1 means the band was not filtered, and the line count stays as it was.
    if (n >= 0)
      lines = uint32_t(n);
  }
  // The exchange comes last, so colour matching and the filters see the bytes in the order they
  // were scanned.
  if (ScanBitsPerPixel() == 24)
    SwapRedBlue(buffer, lines, RequestedPixelsPerLine(), stride);
  *outLines = lines;
}

// Returns 0 when the band is now 1-bit and 1 when it is untouched. m_binarised is set only at the
// very end, so after a failure the depth still reads 8 and matches the grey data.
uint32_t EnhancementClient::TextEnhanceBand(std::span<uint8_t> buffer, uint32_t lines, uint32_t pixels) {
  const uint32_t outStride = lineBytes(pixels, 1), greyStride = lineBytes(pixels, 8);
  if (uint64_t(greyStride) * lines > buffer.size())
    return 1;
  std::vector<uint8_t> output(size_t(outStride) * lines + 16, 0xFF);
  std::vector<uint8_t> copy;
  const uint8_t* grey = buffer.data();
  if (greyStride != pixels) {
    copy.assign(buffer.begin(), buffer.begin() + ptrdiff_t(size_t(greyStride) * lines));
    grey = copy.data();
  }
  if (m_clarivue->Process(grey, output.data(), greyStride, lines) != 0)
    return 1;
  const uint32_t used = pixels / 8;
  // The 1-bit lines are packed from the start of the same buffer at their own shorter stride.
  // Bytes past the pixels are set to 0xFF: 2544 pixels use 318 bytes of a 320-byte line, so the
  // last two are filled.
  for (uint32_t y = 0; y < lines; ++y) {
    uint8_t* line = buffer.data() + size_t(y) * outStride;
    std::memcpy(line, output.data() + size_t(y) * outStride, outStride);
    if (used < outStride)
      std::memset(line + used, 0xFF, outStride - used);
  }
  m_binarised = 1;
  return 0;
}

// Filters into a separate buffer, copies the result back and returns the filter's line count,
// which may differ from the count passed in. A return of 0 means the band yields no lines.
uint32_t EnhancementClient::DescreenBand(std::span<uint8_t> buffer, uint32_t lines, uint32_t bandIndex, bool onlyBand,
                                         bool lastBand) {
  const uint32_t stride = ScanBytesPerLine();
  _DescreenInfo info{};
  info.bitsPerPixel = ScanBitsPerPixel();
  info.onlyBand = onlyBand;
  info.lastBand = lastBand;
  info.bandIndex = bandIndex;
  info.scanXResolution = ScanXResolution();
  info.scanYResolution = ScanYResolution();
  info.requestedXResolution = m_request.block.resolutionX;
  info.requestedYResolution = m_request.block.resolutionY;
  info.pixelsPerLine = ScanPixelsPerLine();
  info.lines = lines;
  info.bytesPerLine = stride;
  info.data = buffer.data();
  const size_t size = (size_t(stride) + 48) * (lines + 6) + 10240;
  std::vector<uint8_t> out;
  try {
    out.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return 0;  // no room to filter: the band reports no lines
  }
  info.outData = out.data();
  // A filter that could not run leaves the out fields as they were: no lines, scale 1.
  info.scale = 1.0;
  (void)m_enhance->DeScreen(&info);  // always 0
  const size_t bytes = size_t(info.outBytesPerLine) * info.outLines;
  // An oversized result is dropped before the copy, and the scale and ratios keep their previous
  // values.
  if (bytes > buffer.size() || bytes > out.size())
    return 0;
  std::memcpy(buffer.data(), out.data(), bytes);
  // The scale divides the scan resolution, so zero or a negative value is replaced by 1. The
  // ratios must follow at once: for a 200 dpi request scanned at 600, a scale of 2 brings them
  // from about 3 to about 1.5, and the scaling stage works with that.
  m_descreenScale = info.scale > 0 ? info.scale : 1.0;
  ComputeRatios();
  return info.outLines;
}

// The image record describes the band buffer on the way in. After Scale the result is read through
// the same record, whose data, line count and stride then describe the scaled band.
void EnhancementClient::ScaleBand(std::span<uint8_t> buffer, uint32_t pixels, uint32_t lines, uint32_t newPixels,
                                  uint32_t newLines, uint32_t bits) {
  CS_ImageData image;
  image.width = pixels;
  image.lines = lines;
  image.bytesPerLine = lineBytes(pixels, bits);
  image.channels = bits % 24 == 0 ? 3 : 1;
  image.bitsPerPixel = bits;
  image.owns = 0;
  image.data = buffer.data();
  if (uint64_t(image.bytesPerLine) * lines > buffer.size())
    return;
  if (m_enhance->Scale(&image, newPixels, newLines) != 0)
    return;  // the band keeps its unscaled lines
  const size_t bytes = size_t(image.bytesPerLine) * image.lines;
  std::memcpy(buffer.data(), image.data, std::min(bytes, buffer.size()));
}

void EnhancementClient::ColorMatchBand(std::span<uint8_t> buffer, uint32_t pixels, uint32_t lines, uint32_t stride,
                                       uint32_t bits) {
  // Stops at the last line that fits whole in the buffer or at the first line that fails; lines
  // matched before that stay matched.
  for (uint32_t y = 0; y < lines && uint64_t(y + 1) * stride <= buffer.size(); ++y)
    if (m_tintora->MatchLine(buffer.data() + size_t(y) * stride, pixels, stride, bits) != 0)
      return;
}

int64_t EnhancementClient::UnsharpMaskBand(std::span<uint8_t> buffer, uint32_t pixels, uint32_t lines, uint32_t stride,
                                           uint32_t bits, uint32_t bandIndex, bool onlyBand, bool lastBand) {
  if (bits < 8 || uint64_t(lines) * stride > buffer.size())
    return -1;
  if (onlyBand) {
    (void)m_enhance->UnsharpMask(buffer.data(), pixels, lines, stride, bits);  // always 0
    return lines;
  }
  // Leaving here keeps the carried lines and also stops lines - 1 below from wrapping around on an
  // empty first band.
  if (lines == 0)
    return 0;
  const bool first = bandIndex == 0;
  // The carry must hold two lines of the present stride, otherwise the band cannot be joined to
  // the one before.
  if (!first && m_carry.size() != size_t(2) * stride)
    return -1;  // no first band carried its lines
  std::vector<uint8_t> work;
  try {
    work.assign(size_t(lines + 2) * stride, 0);
    if (first)
      m_carry.assign(size_t(2) * stride, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const size_t bandBytes = size_t(lines) * stride;
  if (first) {
    std::memcpy(work.data(), buffer.data(), bandBytes);
  } else {
    // The carried lines must be copied out before m_carry is refilled below, and m_carry must be
    // refilled before the filtered lines overwrite the buffer.
    std::memcpy(work.data(), m_carry.data(), m_carry.size());
    std::memcpy(work.data() + m_carry.size(), buffer.data(), bandBytes);
  }
  // The band's last two lines, before filtering, are the next band's upper neighbours.
  if (lines >= 2) {
    std::memcpy(m_carry.data(), buffer.data() + bandBytes - 2 * size_t(stride), 2 * size_t(stride));
  } else {
    // A one-line band cannot fill the carry alone, so the newer carried line moves up and the
    // band's line takes its place.
    std::memmove(m_carry.data(), m_carry.data() + stride, stride);
    std::memcpy(m_carry.data() + stride, buffer.data(), stride);
  }
  if (first) {
    (void)m_enhance->UnsharpMask(work.data(), pixels, lines, stride, bits);
    // The bottom line has no lower neighbour yet, so its filtered form is not returned; the next
    // band filters it again from the carry.
    std::memcpy(buffer.data(), work.data(), size_t(lines - 1) * stride);
    return lines - 1;
  }
  (void)m_enhance->UnsharpMask(work.data(), pixels, lines + 2, stride, bits);
  const uint32_t back = lastBand ? lines + 1 : lines;
  if (uint64_t(back) * stride > buffer.size())
    return -1;
  std::memcpy(buffer.data(), work.data() + stride, size_t(back) * stride);
  return back;
}

// The check counts pixel bytes, not the stride, so a final line without its padding is still
// exchanged. The first line that does not fit ends the work.
void SwapRedBlue(std::span<uint8_t> buffer, uint32_t lines, uint32_t pixels, uint32_t stride) {
  for (uint32_t y = 0; y < lines; ++y) {
    if (uint64_t(y) * stride + uint64_t(pixels) * 3 > buffer.size())
      return;
    uint8_t* p = buffer.data() + size_t(y) * stride;
    for (uint32_t x = 0; x < pixels; ++x, p += 3)
      std::swap(p[0], p[2]);
  }
}

}  // namespace qxkawud
