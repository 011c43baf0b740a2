// The toolbar's scan flow, the destinations' readiness and the scanner driver's presets.
#include "scan_flow.h"

#include <memory>

#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/mfc.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "plat/wtsapi.h"
#include "scan_fax.h"
#include "scan_jobs.h"
#include "settings_dialogs.h"
#include "toolbar.h"

namespace scanbar {

namespace files = plat::files;

namespace {

// Indexed by the block's resolution value, 0 to 6; BytesForPage takes a larger value as the dpi
// itself.
constexpr uint32_t kDpi[] = {75, 100, 150, 200, 300, 360, 600};
constexpr char kDriverDevices[] = "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Devices";
constexpr char kDriverPreference[] = "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Profile\\Preference";

std::optional<uint64_t> machineFreeBytes(const std::string& folder) {
  auto space = files::freeSpace(machinePath(folder));
  if (!space)
    return std::nullopt;
  return space->availableToCaller;
}

// The user's terminal-services connection is active (XP-class systems, until it once was).
bool connectionActive() {
  // Only a success is remembered: once the session was seen active, later calls return at once,
  // while a failure is looked up again.
  static bool once = false;
  if (once)
    return true;
  uint32_t own = 0;
  if (!plat::ProcessIdToSessionId(plat::GetCurrentProcessId(), &own))
    return false;
  // The library's functions are found at run time; if the library or one of them is missing, the
  // loop is skipped and the answer is false.
  plat::HMODULE wts = plat::LoadLibrary(plat::wtsapi::kLibrary);
  auto open = wts ? plat::procAddress<plat::wtsapi::OpenServerFn>(wts, plat::wtsapi::kOpenServer) : nullptr;
  auto close = wts ? plat::procAddress<plat::wtsapi::CloseServerFn>(wts, plat::wtsapi::kCloseServer) : nullptr;
  auto list =
      wts ? plat::procAddress<plat::wtsapi::EnumerateSessionsFn>(wts, plat::wtsapi::kEnumerateSessions) : nullptr;
  auto freeMemory = wts ? plat::procAddress<plat::wtsapi::FreeMemoryFn>(wts, plat::wtsapi::kFreeMemory) : nullptr;
  if (open && close && list && freeMemory) {
    void* server = open(nullptr);
    // Each unsuccessful round ends with a one-second sleep, so the calling thread can wait here
    // for about 30 seconds.
    for (int attempt = 0; attempt < 30 && !once; ++attempt) {
      plat::wtsapi::SessionInfoA* sessions = nullptr;
      uint32_t count = 0;
      if (list(server, 0, 1, &sessions, &count)) {
        // State 0 is an active session; only the one this process runs in counts.
        for (uint32_t i = 0; i < count; ++i)
          if (sessions[i].sessionId == own && sessions[i].state == 0)
            once = true;
        // The array was allocated by the library, so its own function has to free it, once for
        // each successful listing.
        freeMemory(sessions);
      }
      if (!once)
        plat::Clock::instance().sleep(1000);
    }
    close(server);
  }
  if (wts)
    (void)plat::FreeLibrary(wts);
  return once;
}

bool xpClass() {
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  // True for versions 5.1 and 5.2; 5.0 and 6.0 are left out.
  return v.isNT() && v.major == 5 && v.minor != 0;
}

// One scan passes through in steps. command checks the source and the destination,
// startDestination makes what the scan needs and posts the start message, startScan creates and
// starts the job, and finishScan takes everything down and reports. The printer, mail list and
// progress dialog are made before the job and stay here because the job or the final report uses
// them.
class ScanFlow {
 public:
  explicit ScanFlow(ToolbarApp& app) : m_app(app) {}

  // The source is checked before the destination. On a failure the settings open after the
  // warning, if that hook is set: with -1 for the source, with the command for its destination.
  void command(int id) {
    ToolbarSettings& s = m_app.settings;
    if (!IsSourceInstalled(s, s.dataSource)) {
      warn(8205);
      if (m_app.hooks.openSettings)
        m_app.hooks.openSettings(-1);
      return;
    }
    if (!IsDestinationReady(s, id)) {
      const int message = id == cmd::kFax ? 8202 : id == cmd::kEmail ? 8094 : id == cmd::kSave ? 8099 : 8096;
      warn(message);
      if (m_app.hooks.openSettings)
        m_app.hooks.openSettings(id);
      return;
    }
    startDestination(id);
  }

  void startDestination(int id) {
    m_app.scanCommand = id;
    if (m_app.busy()) {
      warn(8089);
      return;
    }
    m_progress.reset();
    const int index = blockOfCommand(id);
    if (index < 0)
      return;
    DestinationBlock& block = m_app.settings.blocks[size_t(index)];
    if (id == cmd::kFax) {
      const std::string printer = blockPrinter(block);
      // A busy printer gets no device context, so the test below handles a busy printer and a
      // failed creation alike.
      if (!IsPrinterBusy(printer))
        m_printer = CreatePrinterDC(printer, blockDevMode(block));
      if (!m_printer) {
        warn(8202);
        m_app.scanCommand = 0;
        return;
      }
    }
    // The list is shared by all pages of the scan: the e-mail job gets a pointer to it, and
    // finishScan sends it.
    if (id == cmd::kEmail)
      m_mail = std::make_unique<MailAttachmentList>();
    if (id == cmd::kSave && !HasDiskSpaceFor(block)) {
      warn(8009);
      m_app.scanCommand = 0;
      return;
    }
    // The progress dialog is made only when this setting is off. If it cannot be created, the mail
    // list and printer made above are dropped too, so nothing is left over for the next command.
    if (!m_app.settings.BeforeRavelin) {
      m_progress = std::make_unique<ProgressDialog>(m_app);
      if (!m_progress->Create()) {
        m_progress.reset();
        m_mail.reset();
        m_printer.reset();
        warn(8001);
        m_app.scanCommand = 0;
        return;
      }
    }
    (void)plat::PostThreadMessage(plat::GetCurrentThreadId(), TOOLBAR_START_SCAN_MSG, 1, 0);
  }

  // Runs for the posted start message. Each failure here posts the done message, so the clean-up
  // takes place in finishScan alone.
  void startScan(bool firstPage) {
    if (xpClass() && !connectionActive()) {
      warn(8206);
      postDone();
      return;
    }
    m_job.reset();
    m_app.scanJobAlive = false;
    const int id = m_app.scanCommand;
    const int index = blockOfCommand(id);
    const HWND parent = m_app.frame ? m_app.frame->hwnd() : 0;
    // The callbacks hold this flow and the settings by pointer, so both must outlive the job; the
    // flow does, being owned by the app's hooks.
    JobContext context;
    context.settings = &m_app.settings;
    context.warn = [this, parent](int message) { (void)m_app.ShowWarning(message, parent); };
    context.ask = [this](int message, bool okCancel) {
      return okCancel ? m_app.AskOkCancel(message, plat::idc::kOk) == plat::idc::kOk
                      : m_app.AskYesNo(message, plat::idc::kYes) == plat::idc::kYes;
    };
    context.presetDriver = [this](const DestinationBlock& b) { return PresetScannerDriver(m_app.settings, b); };
    if (index >= 0) {
      DestinationBlock& block = m_app.settings.blocks[size_t(index)];
      switch (id) {
        case cmd::kFax:
          if (m_printer)
            m_job = std::make_unique<FaxScanJob>(parent, block, firstPage, m_printer.get(),
                                                 plat::ui::loadString(kOwnResources, kTitleText).value_or(""), context);
          break;
        case cmd::kEmail:
          m_job = std::make_unique<EMailScanJob>(parent, block, firstPage, m_mail.get(), context);
          break;
        case cmd::kSave:
          m_job = std::make_unique<SaveScanJob>(parent, block, firstPage, context);
          break;
        case cmd::kText:
          m_job = std::make_unique<ProgramScanJob>(parent, ScanJob::kText, block, context);
          break;
        case cmd::kPhoto:
          m_job = std::make_unique<ProgramScanJob>(parent, ScanJob::kPhoto, block, context);
          break;
        case cmd::kCustom1:
        case cmd::kCustom2:
        case cmd::kCustom3:
          m_job = std::make_unique<ProgramScanJob>(parent, ScanJob::kCustom, block, context);
          break;
        default:
          break;
      }
    }
    // Reached without a job for a command that has no block or no case above, and for a fax whose
    // device context is gone.
    if (!m_job) {
      warn(8001);
      postDone();
      return;
    }
    // Set before Start, so that whatever runs during the call already sees the job as alive.
    m_app.scanJobAlive = true;
    std::string chosen;
    const uint32_t e = m_job->Start(m_app.settings.BeforeRavelin != 0, true, m_app.settings.dataSource,
                                    m_app.settings.DriverType, &chosen);
    if (e == 0) {
      // Start can report another source than the one passed in; it then becomes the setting for
      // later scans.
      if (!chosen.empty())
        m_app.settings.dataSource = chosen;
      if (m_progress)
        m_progress->Fill(id, m_app.settings.blocks[size_t(index)]);
      return;
    }
    // finishScan shows the job's last error as a message number, so this code is replaced by the
    // number of a fitting message.
    if (e == twerr::kSourceNotOpen)
      m_job->setLastError(8089);
    postDone();
  }

  // Ends the scan whether it succeeded, failed or never got a job; without a job the error and
  // page count stay 0.
  void finishScan() {
    uint32_t error = 0, pages = 0;
    ScanJob::Kind kind = ScanJob::kSave;
    // Kind, error and page count are copied out first, because the job is destroyed right below.
    if (m_job) {
      kind = m_job->kind();
      error = m_job->lastError();
      pages = m_job->pagesDone();
    }
    // The job goes before the printer and the mail list, as it holds plain pointers to them.
    m_job.reset();
    m_app.scanJobAlive = false;
    m_progress.reset();
    m_printer.reset();
    // An empty feeder is the normal end of a stack of pages, not an error.
    if (error == twerr::kFeederEmpty)
      error = 0;
    if (m_mail) {
      // A cancelled e-mail scan still sends its list: the cancel is turned into success before
      // Send is tried.
      if (error == twerr::kCancelled)
        error = 0;
      if (error == 0 && !m_mail->Send(m_app.frame ? m_app.frame->hwnd() : 0))
        error = 8093;
      m_mail.reset();
    }
    if (error != twerr::kCancelled)
      warn(int(error));
    if (kind == ScanJob::kSave && m_app.scanCommand == cmd::kSave && m_app.settings.OpenFolder && pages > 0)
      openSavedFolder();
    m_app.scanCommand = 0;
  }

  void warn(int id) { (void)m_app.ShowWarning(id); }

  bool filter(const plat::MSG& msg) { return m_job && m_job->FilterEvent(msg); }

 private:
  // Posting lets startScan return first; a direct call to finishScan would destroy the job while
  // startScan is still using it.
  void postDone() { (void)plat::PostThreadMessage(plat::GetCurrentThreadId(), TOOLBAR_SCAN_DONE_MSG, 0, 0); }

  // A chosen folder is shown in Explorer. Without one an open desktop manager window is restored
  // and brought to the front, and only if there is none is the program started.
  void openSavedFolder() {
    const std::string folder = m_app.settings.blocks[kSaveBlock].text(block::kFolder, block::kTextSize);
    if (!folder.empty()) {
      plat::ProcessInformation started;
      (void)plat::CreateProcess(nullptr, ("explorer.exe " + folder).c_str(), plat::kNormalPriorityClass, nullptr,
                                &started);
      return;
    }
    if (const HWND window = FindDesktopManagerWindow()) {
      (void)plat::ui::showWindow(window, plat::ui::sw::kRestore);
      (void)plat::SetForegroundWindow(window);
      return;
    }
    m_app.StartDesktopManager();
  }

  ToolbarApp& m_app;
  std::unique_ptr<ScanJob> m_job;
  std::unique_ptr<ProgressDialog> m_progress;
  std::unique_ptr<MailAttachmentList> m_mail;
  std::unique_ptr<plat::PrinterDeviceContext> m_printer;
};

}  // namespace

// A replaceable function pointer: HasDiskSpaceFor asks for the free space only through it.
std::optional<uint64_t> (*freeBytesOf)(const std::string& folder) = machineFreeBytes;

void InstallScanFlow(ToolbarApp& app) {
  // The four hooks share one flow, so the state set by one is seen by the others, and it lives
  // until the last hook is dropped. The flow keeps a reference to the app, which must outlive it.
  auto flow = std::make_shared<ScanFlow>(app);
  app.hooks.startDestination = [flow](int command) { flow->command(command); };
  app.hooks.startScan = [flow] { flow->startScan(true); };
  app.hooks.finishScan = [flow] { flow->finishScan(); };
  app.hooks.twainFilter = [flow](const plat::MSG& msg) { return flow->filter(msg); };
}

// ---- readiness ----

bool IsSourceInstalled(const ToolbarSettings& settings, const std::string& source) {
  // With this setting on, the source is not compared with the registry list, and even an empty
  // name passes.
  if (settings.EnumAllScanners)
    return true;
  const SourceList list = sourceList(settings.form());
  return list.count > 0 && !source.empty() && sourceInList(source, list.names);
}

bool IsDestinationReady(ToolbarSettings& settings, int command) {
  const int index = blockOfCommand(command);
  // The desktop block is never ready as a scan destination, and neither is a command without a
  // block.
  if (index < 0 || index == kDesktopBlock)
    return false;
  DestinationBlock& b = settings.blocks[size_t(index)];
  switch (command) {
    case cmd::kFax:
      // Mode 0 needs a default printer and mode 1 the suite's fax printer, whose check may also
      // update the block; other modes are not ready.
      if (b.u32(block::kMode) == 0) {
        plat::mfc::CPrintDialog defaults(plat::mfc::FALSE);
        return defaults.GetDefaults() != plat::mfc::FALSE;
      }
      return b.u32(block::kMode) == 1 && IsFaxPrinterReady(b);
    case cmd::kEmail:
      if (b.u32(block::kMode) == 0)
        return MailAttachmentList::MailSystemPresent();
      return b.u32(block::kMode) == 1 && fileExists(b.text(block::kProgram, block::kTextSize));
    case cmd::kSave: {
      std::string folder = b.text(block::kFolder, block::kTextSize);
      if (folder.empty()) {
        auto temp = files::tempFolder();
        if (!temp)
          return false;
        folder = temp->string() + "/";
      }
      // Folder and base name are joined as they stand, which is why the temp path gets its "/"
      // above.
      return fileUsable(folder + b.text(block::kBaseName, block::kTextSize));
    }
    default:
      return fileExists(b.text(block::kProgram, block::kTextSize));
  }
}

// Estimates the uncompressed size of one page, its measures being in thousandths of an inch. At
// index 3 (200 dpi), 8500 by 11000 gives 1700 columns and 2200 rows: 3,740,000 bytes at 8 bits,
// 467,500 at 1 bit. The 64-bit dpi value keeps the products from overflowing at such sizes.
uint64_t BytesForPage(const DestinationBlock& b) {
  const uint32_t index = b.u32(block::kResolution);
  const uint64_t d = index < 7 ? kDpi[index] : index;
  const uint32_t type = b.u32(block::kImageType);
  const uint64_t bits = type == 1 ? 8 : type == 2 ? 1 : 24;
  const uint64_t rows = d * b.u32(block::kHeight) / 1000, columns = d * b.u32(block::kWidth) / 1000;
  return rows * columns * bits / 8;
}

// Looks at the first folder that is not empty: the given one, the block's, the registry's "Path",
// the temp folder, then the Windows folder.
bool HasDiskSpaceFor(const DestinationBlock& b, const std::string& given) {
  std::string folder = given;
  if (folder.empty())
    folder = b.text(block::kFolder, block::kTextSize);
  if (folder.empty()) {
    plat::RegKey root;
    if (root.open(plat::HKEY_LOCAL_MACHINE, kMySorvanaKey) == 0)
      folder = root.readString("Path").value_or("");
  }
  if (folder.empty())
    if (auto temp = files::tempFolder())
      folder = temp->string();
  if (folder.empty())
    folder = plat::Machine::current().windowsDir().string();
  const auto free = freeBytesOf(folder);
  // Unknown free space counts as too little, and space that exactly equals the estimate is not
  // enough.
  return free && *free > BytesForPage(b);
}

// ---- the scanner driver's presets ----

uint32_t DriverPaperCode(uint32_t paper, int32_t scanFrom) {
  // Used for papers 4, 8 and 9, the only ones whose code depends on where the page is scanned
  // from; paper 4 with scanFrom 1 gives 8.
  const uint32_t fallback = scanFrom == 1 ? 8 : 7;
  switch (paper) {
    case 0:
      return 4;
    case 1:
      return 5;
    case 2:
      return 3;
    case 3:
      return 6;
    case 5:
      return 0;
    case 6:
      return 2;
    case 7:
      return 1;
    case 4:
    case 8:
    case 9:
      return fallback;
    default:
      return 6;
  }
}

// Writes the block's choices to the user's registry key for the scanner. It stops at the first
// failure, and values written before that stay.
bool PresetScannerDriver(const ToolbarSettings& settings, const DestinationBlock& b) {
  // The source name leads to the device key, whose "RVID" names the subkey under the driver's own
  // devices; a missing link ends the preset.
  const auto device = deviceOfSource(settings.dataSource, settings.form());
  if (!device)
    return false;
  const auto id = readMachineText(std::string(kDevicesKey) + "\\" + *device, "RVID");
  if (!id)
    return false;
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, std::string(kDriverDevices) + "\\" + *id) != 0)
    return false;
  uint32_t textEnhance = 1;
  // The user's own value is kept; only a missing one is created, as 1.
  if (auto v = key.readDword("TextEnhance"))
    textEnhance = *v;
  else if (key.writeDword("TextEnhance", 1) != 0)
    return false;
  const uint32_t type = b.u32(block::kImageType);
  // Type 1 gives mode 1. Type 2 gives 3 with text enhancement at 1 and 0 otherwise, and every
  // other type gives 2.
  const uint32_t mode = type == 1 ? 1 : type == 2 ? (textEnhance == 1 ? 3 : 0) : 2;
  if (key.writeDword("Mode", mode) != 0)
    return false;
  if (key.writeDword("Image Source", settings.ScanFrom == 1 ? 1 : 0) != 0)
    return false;
  const char* paperValue = settings.ScanFrom == 1 ? "PaperSize ADF" : "PaperSize FB";
  const uint32_t code = DriverPaperCode(b.u32(block::kPaper), settings.ScanFrom);
  const auto stored = key.readDword(paperValue);
  if (!stored)
    return false;  // the driver has not set this device up yet
  // A new paper code makes the driver's cache file out of date, so it is deleted and its name
  // cleared before the code is stored. A failed deletion is ignored, but a failed clearing stops
  // the preset.
  if (*stored != code) {
    if (auto cache = key.readString("CacheFileName"); cache && !cache->empty())
      (void)files::remove(machinePath(*cache));
    if (key.writeString("CacheFileName", "") != 0)
      return false;
  }
  if (key.writeDword(paperValue, code) != 0)
    return false;
  static constexpr const char* kResolutions[] = {"75", "100", "150", "200", "300", "360", "600"};
  const uint32_t index = b.u32(block::kResolution);
  // The block with id 1 is fixed at 200. For the others index 3 gives "200", while 0 and anything
  // above 6 give "75", so a dpi stored directly is not passed on.
  const std::string resolution = b.u32(block::kId) == 1 ? "200" : index >= 1 && index <= 6 ? kResolutions[index] : "75";
  if (key.writeString("Resolution", resolution) != 0)
    return false;
  // The device key is let go before the preference key, shared by all devices, is opened.
  key = plat::RegKey();
  plat::RegKey preference;
  if (preference.open(plat::HKEY_CURRENT_USER, kDriverPreference, plat::access::kKeyWrite) != 0)
    return false;
  const uint32_t units = b.u32(block::kUnits);
  // The driver numbers the units differently: 0 becomes 1, 2 stays 2, and any other value becomes
  // 0.
  return preference.writeDword("Units", units == 0 ? 1 : units == 2 ? 2 : 0) == 0;
}

}  // namespace scanbar
