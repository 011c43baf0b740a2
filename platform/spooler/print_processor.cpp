// The print processor: a spooler thread per printer that plays the pages of metafile jobs into
// the printer's graphics driver and sends what the driver writes to the port.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "engine_internal.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/machine.h"
#include "plat/scope_exit.h"
#include "plat/spooler_service.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat::spool {

namespace {

constexpr const char* kDriversKey = "System\\CurrentControlSet\\Control\\Print\\Drivers";
constexpr uint8_t kSpoolMagic[4] = {'S', 'V', 'S', 'J'};
constexpr uint8_t kDevModeMagic[4] = {'S', 'V', 'D', 'M'};
constexpr size_t kMaxLibraryName = 259;

}  // namespace

std::vector<uint8_t> spoolFileHeader(std::span<const uint8_t> devMode) {
  std::vector<uint8_t> out(kSpoolHeaderSize + devMode.size(), 0);
  std::copy(std::begin(kSpoolMagic), std::end(kSpoolMagic), out.begin());
  storeLe16(out, 4, 1);
  storeLe16(out, 6, uint16_t(kSpoolHeaderSize));
  storeLe32(out, 8, uint32_t(devMode.size()));
  std::copy(devMode.begin(), devMode.end(), out.begin() + kSpoolHeaderSize);
  return out;
}

std::vector<uint8_t> spoolDevModeRecord(std::span<const uint8_t> devMode) {
  std::vector<uint8_t> out(8 + devMode.size(), 0);
  storeLe32(out, 0, uint32_t(4 + devMode.size()));
  std::copy(std::begin(kDevModeMagic), std::end(kDevModeMagic), out.begin() + 4);
  std::copy(devMode.begin(), devMode.end(), out.begin() + 8);
  return out;
}

Result<SpooledJob> readSpoolFile(std::span<const uint8_t> file) {
  ByteReader r(file);
  const std::span<const uint8_t> magic = r.take(4);
  const uint16_t version = r.le16();
  const uint16_t headerSize = r.le16();
  const uint32_t devModeSize = r.le32();
  if (!r.ok() || !std::equal(magic.begin(), magic.end(), kSpoolMagic) || headerSize < kSpoolHeaderSize)
    return Error{err::kInvalidData};
  if (version != 1)
    return Error{err::kNotSupported};
  r.seek(headerSize);
  if (devModeSize > kMaxDevModeSize)
    return Error{err::kInvalidData};
  SpooledJob job;
  const std::span<const uint8_t> devMode = r.take(devModeSize);
  if (!r.ok())
    return Error{err::kInvalidData};
  job.devMode.assign(devMode.begin(), devMode.end());
  std::vector<uint8_t> pageDevMode;
  bool reset = false;
  while (!r.atEnd()) {
    const uint32_t size = r.le32();
    if (!r.ok() || size < 4 || size > r.remaining())
      return Error{err::kInvalidData};
    const std::span<const uint8_t> record = r.take(size);
    if (std::equal(kDevModeMagic, kDevModeMagic + 4, record.begin())) {
      const std::span<const uint8_t> bytes = record.subspan(4);
      if (reset || bytes.size() > kMaxDevModeSize || !devmode::valid(bytes))
        return Error{err::kInvalidData};
      pageDevMode.assign(bytes.begin(), bytes.end());
      reset = true;
      continue;
    }
    if (size < 48)
      return Error{err::kInvalidData};
    job.pages.push_back(record);
    job.pageDevModes.push_back(std::exchange(pageDevMode, {}));
    reset = false;
  }
  if (reset)
    return Error{err::kInvalidData};
  return job;
}

Result<HMODULE> loadDriverLibrary(std::string_view library) {
  // Only a plain file name of the driver folder: a name from an INF file or the registry never
  // reaches a library elsewhere.
  if (library.empty() || library.size() > kMaxLibraryName || library.find_first_of("\\/:") != std::string_view::npos ||
      library == "." || library == "..")
    return Error{err::kInvalidParameter};
  const std::filesystem::path folder = gdi::printerDriverDirectory();
  std::string key = toLowerAscii(library);
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0)
    key.resize(key.size() - 4);
  std::error_code ec;
  std::filesystem::path path = folder / ("lib" + key + ".so");
  if (!std::filesystem::is_regular_file(path, ec))
    path = folder / std::string(library);
  if (!std::filesystem::is_regular_file(path, ec))
    return Error{err::kModNotFound};
  HMODULE module = LoadLibrary(path.c_str());
  if (module == nullptr)
    return Error{err::kModNotFound};
  return module;
}

Result<DriverModule> DriverModule::load(std::string_view library) {
  DriverModule module;
  module.m_module = SV_TRY(loadDriverLibrary(library));
  return module;
}

DriverModule::~DriverModule() {
  if (m_module != nullptr)
    FreeLibrary(m_module);
}

Result<std::unique_ptr<GraphicsDriver>> GraphicsDriver::load(std::string_view library) {
  std::unique_ptr<GraphicsDriver> driver(new GraphicsDriver);
  driver->m_module = SV_TRY(DriverModule::load(library));
  auto enable = driver->m_module.entry<ddi::DrvEnableDriverFn>("DrvEnableDriver");
  if (enable == nullptr)
    return Error{err::kProcNotFound};
  ddi::DrvEnableData data{};
  setLastError(0);
  if (enable(ddi::kEngineVersion, sizeof data, &data) == 0)
    return Error{lastError() != 0 ? lastError() : err::kGenFailure};
  // A driver's table is read once and bounded: a driver that names a huge count is refused.
  if (data.functions == nullptr || data.count > 256)
    return Error{err::kInvalidData};
  driver->m_table.assign(data.functions, data.functions + data.count);
  driver->m_disable = driver->m_module.entry<ddi::DrvDisableDriverFn>("DrvDisableDriver");
  // Only a user-mode driver runs here: one that says otherwise is refused.
  if (auto query = driver->m_module.entry<ddi::DrvQueryDriverInfoFn>("DrvQueryDriverInfo")) {
    uint32_t userMode = 0, needed = 0;
    if (query(ddi::kDrvQueryDriverInfoUserMode, &userMode, sizeof userMode, &needed) != 0 && userMode == 0)
      return Error{kErrorBadDriver};
  }
  return driver;
}

GraphicsDriver::~GraphicsDriver() {
  if (m_disable != nullptr)
    m_disable();
}

void* GraphicsDriver::entry(uint32_t index) const {
  for (const ddi::DrvFn& f : m_table)
    if (f.index == index)
      return f.function;
  return nullptr;
}

bool GraphicsDriver::complete() const {
  for (uint32_t index : {ddi::kIndexDrvEnablePDEV, ddi::kIndexDrvCompletePDEV, ddi::kIndexDrvDisablePDEV,
                         ddi::kIndexDrvEnableSurface, ddi::kIndexDrvDisableSurface, ddi::kIndexDrvStartDoc,
                         ddi::kIndexDrvStartPage, ddi::kIndexDrvSendPage, ddi::kIndexDrvEndDoc})
    if (entry(index) == nullptr)
      return false;
  return true;
}

std::string driverValueOf(std::string_view printerName, const char* value) {
  RegKey printer;
  if (printer.open(HKEY_LOCAL_MACHINE, printerPath(printerName)) != 0)
    return {};
  const std::string driver = printer.readString("Printer Driver").value_or("");
  RegKey key;
  if (!validName(driver) || key.open(HKEY_LOCAL_MACHINE, std::string(kDriversKey) + "\\" + driver) != 0)
    return {};
  return key.readString(value).value_or("");
}

std::string graphicsLibraryOf(std::string_view printerName) { return driverValueOf(printerName, "Driver"); }

namespace {

// The patterns the engine hands to DrvEnablePDEV for the driver to fill or clear.
constexpr uint32_t kPatternCount = 6;

// The device of a driver for one job: the PDEV and its surface, released in the right order.
class DriverDevice {
 public:
  DriverDevice(const GraphicsDriver& driver) : m_driver(driver) {}
  ~DriverDevice() {
    if (m_surface != nullptr)
      m_driver.fn<ddi::DrvDisableSurfaceFn>(ddi::kIndexDrvDisableSurface)(m_pdev);
    if (m_pdev != nullptr)
      m_driver.fn<ddi::DrvDisablePDEVFn>(ddi::kIndexDrvDisablePDEV)(m_pdev);
  }

  Result<void> enable(std::span<const uint8_t> devMode, const std::string& printerName, HPRINTER printer,
                      bool withSurface) {
    SV_TRY(enablePdev(devMode, printerName, printer));
    return withSurface ? complete() : completeWithoutSurface();
  }

  // DrvEnablePDEV alone (a reset completes the new record after DrvResetPDEV).
  Result<void> enablePdev(std::span<const uint8_t> devMode, const std::string& printerName, HPRINTER printer) {
    const std::u16string name = acpToUtf16(printerName);
    ddi::HSURF patterns[kPatternCount] = {};
    setLastError(0);
    m_pdev = m_driver.fn<ddi::DrvEnablePDEVFn>(ddi::kIndexDrvEnablePDEV)(
        devMode.empty() ? nullptr : devMode.data(), uint32_t(devMode.size()), nullptr, kPatternCount, patterns,
        sizeof m_info, &m_info, sizeof m_devInfo, &m_devInfo, this, name.c_str(), printer);
    if (m_pdev == nullptr)
      return driverError();
    if (m_info.horzRes < 1 || m_info.vertRes < 1 || m_info.logPixelsX < 1 || m_info.logPixelsY < 1 ||
        uint64_t(m_info.horzRes) * m_info.vertRes > (uint64_t(1) << 28))
      return Error{err::kInvalidData};
    return {};
  }

  Result<void> completeWithoutSurface() {
    m_driver.fn<ddi::DrvCompletePDEVFn>(ddi::kIndexDrvCompletePDEV)(m_pdev, this);
    return {};
  }

  Result<void> complete() {
    SV_TRY(completeWithoutSurface());
    m_surface = m_driver.fn<ddi::DrvEnableSurfaceFn>(ddi::kIndexDrvEnableSurface)(m_pdev);
    if (m_surface == nullptr)
      return driverError();
    m_engineSurface = surfaceOf(m_surface);
    if (!m_engineSurface)
      return Error{err::kInvalidData};  // only bitmap surfaces of the engine are drawn into
    m_engineSurface->object.dhpdev = m_pdev;
    m_engineSurface->bitmap.setDpi(int32_t(m_info.logPixelsX), int32_t(m_info.logPixelsY));
    // An indexed palette of the device gives the surface its colours; an RGB one on 24 bits
    // asks for red in the first byte of each pixel.
    if (std::shared_ptr<EnginePalette> palette = paletteOf(m_devInfo.defaultPalette)) {
      if (palette->mode == ddi::kPalIndexed && m_engineSurface->bitmap.bits() <= 8)
        (void)m_engineSurface->bitmap.setColorTable(palette->colors);  // entries past the table are left out
      m_redFirst = palette->mode == ddi::kPalRgb && m_engineSurface->bitmap.bits() == 24;
    }
    return {};
  }

  // Whether the surface's 24-bit pixels hold red, green, blue in that order (the drawing layer
  // draws blue first: the engine turns them round when the page is handed over).
  bool redFirst() const { return m_redFirst; }

  static Error driverError() { return Error{lastError() != 0 ? lastError() : err::kGenFailure}; }

  const ddi::GdiInfo& info() const { return m_info; }
  ddi::DHPDEV pdev() const { return m_pdev; }
  EngineSurface& surface() { return *m_engineSurface; }
  ddi::SurfObj* object() { return &m_engineSurface->object; }

 private:
  const GraphicsDriver& m_driver;
  ddi::GdiInfo m_info{};
  ddi::DevInfo m_devInfo{};
  ddi::DHPDEV m_pdev = nullptr;
  ddi::HSURF m_surface = nullptr;
  std::shared_ptr<EngineSurface> m_engineSurface;
  bool m_redFirst = false;
};

void swapRedAndBlue(gdi::Bitmap& bitmap) {
  for (int32_t y = 0; y < bitmap.height(); ++y) {
    uint8_t* p = bitmap.row(y);
    for (int32_t x = 0; x < bitmap.width(); ++x, p += 3)
      std::swap(p[0], p[2]);
  }
}

// The page drawn in bands: the whole page once into a bitmap of the page, then each band the
// driver asks for copied out of it into its band surface and handed over with DrvNextBand.
Result<void> playBanded(const GraphicsDriver& driver, DriverDevice& device, const gdi::Metafile& metafile) {
  auto startBanding = driver.fn<ddi::DrvStartBandingFn>(ddi::kIndexDrvStartBanding);
  auto nextBand = driver.fn<ddi::DrvNextBandFn>(ddi::kIndexDrvNextBand);
  if (startBanding == nullptr || nextBand == nullptr)
    return Error{err::kProcNotFound};
  gdi::Bitmap& band = device.surface().bitmap;
  gdi::Bitmap page = SV_TRY(
      gdi::Bitmap::create(int32_t(device.info().horzRes), int32_t(device.info().vertRes), band.bits(), band.palette()));
  page.setDpi(band.xDpi(), band.yDpi());
  page.fill(gdi::rgb(255, 255, 255));
  {
    std::unique_ptr<gdi::Dc> dc = gdi::Dc::onBitmap(page);
    (void)dc->playMetafile(metafile);  // a record the device cannot draw leaves its pixels as they are
  }
  if (device.redFirst())
    swapRedAndBlue(page);
  ddi::PointL origin{0, 0};
  setLastError(0);
  if (startBanding(device.object(), &origin) == 0)
    return DriverDevice::driverError();
  // A band walk is bounded by the page: a driver that never ends it is refused.
  const int64_t bound = int64_t(page.width()) * page.height() + 1;
  for (int64_t bands = 0; origin.x != -1 || origin.y != -1; ++bands) {
    if (bands > bound)
      return Error{err::kInvalidData};
    const size_t bytesPerPixel = band.bits() / 8;
    for (int32_t y = 0; y < band.height(); ++y) {
      const int64_t py = int64_t(origin.y) + y;
      if (py < 0 || py >= page.height() || bytesPerPixel == 0)
        continue;
      const int32_t from = std::max(0, -origin.x), to = std::min(band.width(), page.width() - origin.x);
      if (from < to)
        std::memcpy(band.row(y) + size_t(from) * bytesPerPixel,
                    page.row(int32_t(py)) + (size_t(origin.x) + size_t(from)) * bytesPerPixel,
                    size_t(to - from) * bytesPerPixel);
    }
    if (bytesPerPixel == 0) {
      // Bands of less than a byte a pixel, pixel by pixel.
      for (int32_t y = 0; y < band.height(); ++y)
        for (int32_t x = 0; x < band.width(); ++x) {
          const int64_t px = int64_t(origin.x) + x, py = int64_t(origin.y) + y;
          if (px >= 0 && py >= 0 && px < page.width() && py < page.height())
            band.setValue(x, y, page.value(int32_t(px), int32_t(py)));
        }
    }
    setLastError(0);
    if (nextBand(device.object(), &origin) == 0)
      return DriverDevice::driverError();
  }
  return {};
}

enum class Played : uint8_t { Done, Cancelled, Restarted };

// The graphics driver of a library, with every call a page needs.
Result<std::unique_ptr<GraphicsDriver>> loadCompleteDriver(const std::string& library) {
  std::unique_ptr<GraphicsDriver> driver = SV_TRY(GraphicsDriver::load(library));
  if (!driver->complete())
    return Error{err::kProcNotFound};
  return driver;
}

// Plays every page of the job into the driver; what it wrote is in the output file.
Result<Played> playJob(const std::string& printerName, uint32_t jobId, const SpooledJob& job,
                       std::span<const uint8_t> devMode, const std::shared_ptr<DriverOutput>& output) {
  const std::string library = graphicsLibraryOf(printerName);
  std::unique_ptr<GraphicsDriver> driver = SV_TRY(loadCompleteDriver(library));
  HPRINTER printer = nullptr;
  if (!OpenPrinter(printerName.c_str(), &printer))
    return Error{lastError()};
  auto close = onScopeExit([&] { ClosePrinter(printer); });
  (void)handles().with(printer, [&](OpenPrinterState& s) {
    s.driverOutput = output;
    return true;
  });
  auto device = std::make_unique<DriverDevice>(*driver);
  SV_TRY(device->enable(devMode, printerName, printer, true));
  const std::string documentName = [&] {
    JobInfo1 info;
    return GetJob(printer, jobId, &info) ? info.document : std::string();
  }();
  const std::u16string document = acpToUtf16(documentName);
  const auto startDoc = [&]() -> Result<void> {
    setLastError(0);
    if (driver->fn<ddi::DrvStartDocFn>(ddi::kIndexDrvStartDoc)(device->object(), document.c_str(), jobId) == 0)
      return DriverDevice::driverError();
    return {};
  };
  SV_TRY(startDoc());
  const auto endDoc = [&](uint32_t flags) {
    return driver->fn<ddi::DrvEndDocFn>(ddi::kIndexDrvEndDoc)(device->object(), flags) != 0;
  };
  // A page with a DEVMODE of its own: the device is reset to a new record before it.
  const auto reset = [&](std::span<const uint8_t> pageDevMode) -> Result<void> {
    auto resetPdev = driver->fn<ddi::DrvResetPDEVFn>(ddi::kIndexDrvResetPDEV);
    auto next = std::make_unique<DriverDevice>(*driver);
    SV_TRY(next->enablePdev(pageDevMode, printerName, printer));
    setLastError(0);
    if (resetPdev != nullptr && resetPdev(device->pdev(), next->pdev()) == 0)
      return DriverDevice::driverError();
    device = std::move(next);  // the old surface and record go first
    SV_TRY(device->complete());
    return startDoc();
  };
  for (size_t index = 0; index < job.pages.size(); ++index) {
    const std::span<const uint8_t> page = job.pages[index];
    // Between pages the job may be paused, cancelled or restarted, from any process.
    for (;;) {
      const std::optional<uint32_t> status = jobStatus(printerName, jobId);
      if (!status || (*status & kJobStatusDeleting) != 0) {
        (void)endDoc(ddi::kEndDocAbort);
        return Played::Cancelled;
      }
      if ((*status & kJobStatusRestart) != 0) {
        (void)endDoc(ddi::kEndDocAbort);
        (void)setJobStatus(printerName, jobId, *status & ~kJobStatusRestart);
        return Played::Restarted;
      }
      if ((*status & kJobStatusPaused) == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gdi::Metafile metafile = SV_TRY(gdi::Metafile::read(page));
    if (!job.pageDevModes[index].empty()) {
      if (Result<void> done = reset(job.pageDevModes[index]); !done) {
        (void)endDoc(ddi::kEndDocAbort);
        return Error{done.error()};
      }
    }
    setLastError(0);
    if (driver->fn<ddi::DrvStartPageFn>(ddi::kIndexDrvStartPage)(device->object()) == 0) {
      const Error error = DriverDevice::driverError();
      (void)endDoc(ddi::kEndDocAbort);
      return error;
    }
    if (device->surface().banding) {
      if (Result<void> done = playBanded(*driver, *device, metafile); !done) {
        (void)endDoc(ddi::kEndDocAbort);
        return Error{done.error()};
      }
      continue;
    }
    {
      std::unique_ptr<gdi::Dc> dc = gdi::Dc::onBitmap(device->surface().bitmap);
      (void)dc->playMetafile(metafile);  // a record the device cannot draw leaves its pixels as they are
    }
    if (device->redFirst())
      swapRedAndBlue(device->surface().bitmap);
    setLastError(0);
    if (driver->fn<ddi::DrvSendPageFn>(ddi::kIndexDrvSendPage)(device->object()) == 0) {
      const Error error = DriverDevice::driverError();
      (void)endDoc(ddi::kEndDocAbort);
      return error;
    }
  }
  setLastError(0);
  if (!endDoc(0))
    return DriverDevice::driverError();
  return Played::Done;
}

void markError(const std::string& printerName, uint32_t jobId) {
  if (std::optional<uint32_t> status = jobStatus(printerName, jobId))
    (void)setJobStatus(printerName, jobId, (*status & ~kJobStatusPrinting) | kJobStatusError);
}

// Prints one metafile job: played into the driver, whose data goes to the port as it writes it.
// A job that fails stays queued in error with its spool file; a restarted one is played again
// as a new document on the port.
void processJob(const std::string& printerName, uint32_t jobId) {
  Result<std::vector<uint8_t>> bytes = files::readAll(spoolFilePath(jobId));
  Result<SpooledJob> job = bytes ? readSpoolFile(*bytes) : Result<SpooledJob>(Error{bytes.error()});
  if (!job)
    return markError(printerName, jobId);
  std::vector<uint8_t> devMode = job->devMode;
  if (devMode.empty()) {
    RegKey key;
    if (key.open(HKEY_LOCAL_MACHINE, printerPath(printerName)) == 0)
      devMode = key.readBinary("Default DevMode").value_or(std::vector<uint8_t>{});
  }
  // A DEVMODE whose sizes do not hold never reaches the driver.
  if (!devMode.empty() && !devmode::valid(devMode))
    return markError(printerName, jobId);
  if (std::optional<uint32_t> status = jobStatus(printerName, jobId))
    (void)setJobStatus(printerName, jobId, *status | kJobStatusPrinting);
  for (;;) {
    auto output = std::make_shared<DriverOutput>();
    Result<std::unique_ptr<PortDocument>> document = PortDocument::start(printerName, jobId);
    if (!document)
      return markError(printerName, jobId);
    output->document = document->get();
    Result<Played> played = playJob(printerName, jobId, *job, devMode, output);
    {
      std::lock_guard lock(output->lock);
      output->document = nullptr;
    }
    document->reset();  // EndDocPort
    if (!played || output->error != 0)
      return markError(printerName, jobId);
    if (*played == Played::Cancelled) {
      removeJob(printerName, jobId);
      return;
    }
    if (*played == Played::Restarted)
      continue;
    // Cancelled or restarted while its last page went out.
    const std::optional<uint32_t> status = jobStatus(printerName, jobId);
    if (status && (*status & kJobStatusDeleting) == 0 && (*status & kJobStatusRestart) != 0) {
      (void)setJobStatus(printerName, jobId, *status & ~kJobStatusRestart);
      continue;
    }
    removeJob(printerName, jobId);
    return;
  }
}

std::mutex g_runnerLock;
JobRunner g_runner;

JobRunner jobRunner() {
  std::lock_guard guard(g_runnerLock);
  return g_runner;
}

struct PrinterQueue {
  std::string printerName;
  std::deque<uint32_t> jobs;
  std::set<uint32_t> taken;  // queued or printing: a job is taken once
  std::thread thread;
  bool stopping = false;
};

struct Queues {
  std::mutex lock;
  std::condition_variable wake;
  std::map<std::string, std::unique_ptr<PrinterQueue>> byPrinter;  // by folded name
};

Queues& queues() {
  static auto* q = new Queues;  // a spooler thread may still end while other statics go
  return *q;
}

bool printerPaused(const std::string& printerName) {
  RegKey key;
  return key.open(HKEY_LOCAL_MACHINE, printerPath(printerName)) == 0 &&
         (key.readDword("Status").value_or(0) & kPrinterStatusPaused) != 0;
}

// The next job the queue may print: the first one not paused, while the printer is not paused.
// Jobs no longer queued leave the list. Under the queues' lock.
std::optional<uint32_t> nextJob(PrinterQueue& queue) {
  std::erase_if(queue.jobs, [&](uint32_t id) {
    if (jobStatus(queue.printerName, id))
      return false;
    queue.taken.erase(id);
    return true;
  });
  if (printerPaused(queue.printerName))
    return std::nullopt;
  for (auto it = queue.jobs.begin(); it != queue.jobs.end();) {
    const uint32_t status = jobStatus(queue.printerName, *it).value_or(0);
    if ((status & kJobStatusDeleting) != 0) {
      removeJob(queue.printerName, *it);
      queue.taken.erase(*it);
      it = queue.jobs.erase(it);
    } else if ((status & kJobStatusPaused) == 0) {
      const uint32_t id = *it;
      queue.jobs.erase(it);
      return id;
    } else {
      ++it;
    }
  }
  return std::nullopt;
}

void runQueue(PrinterQueue* queue) {
  Queues& q = queues();
  std::unique_lock lock(q.lock);
  for (;;) {
    if (queue->stopping && queue->jobs.empty())
      return;
    std::optional<uint32_t> job = nextJob(*queue);
    if (!job) {
      if (queue->stopping)
        return;  // what stays paused is printed by the next spooler of the machine
      // Other processes pause and resume through the registry: look again now and then.
      q.wake.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    lock.unlock();
    if (JobRunner runner = jobRunner())
      runner(queue->printerName, *job);
    else
      processJob(queue->printerName, *job);
    lock.lock();
    queue->taken.erase(*job);
  }
}

}  // namespace

void setJobRunner(JobRunner runner) {
  std::lock_guard guard(g_runnerLock);
  g_runner = std::move(runner);
}

void printGraphicsJob(const std::string& printerName, uint32_t jobId) { processJob(printerName, jobId); }

void failGraphicsJob(const std::string& printerName, uint32_t jobId) { markError(printerName, jobId); }

void queueGraphicsJob(const std::string& printerName, uint32_t jobId) {
  Queues& q = queues();
  std::lock_guard guard(q.lock);
  std::unique_ptr<PrinterQueue>& queue = q.byPrinter[toLowerAscii(printerName)];
  if (!queue) {
    queue = std::make_unique<PrinterQueue>();
    queue->printerName = printerName;
    queue->thread = std::thread(runQueue, queue.get());
  }
  if (!queue->taken.insert(jobId).second)
    return;
  queue->jobs.push_back(jobId);
  q.wake.notify_all();
}

void wakePrintQueues() { queues().wake.notify_all(); }

void stopPrintQueues() {
  Queues& q = queues();
  std::map<std::string, std::unique_ptr<PrinterQueue>> stopping;
  {
    std::lock_guard guard(q.lock);
    for (auto& [name, queue] : q.byPrinter)
      queue->stopping = true;
    q.wake.notify_all();
  }
  for (;;) {
    PrinterQueue* queue = nullptr;
    {
      std::lock_guard guard(q.lock);
      if (q.byPrinter.empty())
        return;
      queue = q.byPrinter.begin()->second.get();
    }
    queue->thread.join();
    std::lock_guard guard(q.lock);
    q.byPrinter.erase(q.byPrinter.begin());
  }
}

Result<ddi::GdiInfo> queryDevice(const std::string& printerName, std::span<const uint8_t> devMode) {
  const std::string library = graphicsLibraryOf(printerName);
  if (library.empty())
    return Error{kErrorUnknownPrinterDriver};
  std::unique_ptr<GraphicsDriver> driver = SV_TRY(loadCompleteDriver(library));
  HPRINTER printer = nullptr;
  if (!OpenPrinter(printerName.c_str(), &printer))
    return Error{lastError()};
  auto close = onScopeExit([&] { ClosePrinter(printer); });
  DriverDevice device(*driver);
  SV_TRY(device.enable(devMode, printerName, printer, false));
  return device.info();
}

}  // namespace plat::spool
