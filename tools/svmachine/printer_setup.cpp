// The lay-out step of the suite's printers, made by the suite's installer libraries.
#include "printer_setup.h"

#include <fstream>
#include <string>

#include "device_setup.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace svmachine {

namespace {

namespace fs = std::filesystem;

// The source folder is kept as a Windows path because the installer libraries receive it in that
// form; pathFromWindows turns the same text into the real folder when the files are written.
constexpr char kSourceFolder[] = "C:\\Program Files\\Sorvana\\Printer";
constexpr char kInfName[] = "sv5100.inf";
constexpr char kDeviceKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1";

// The suite's printer INF: the NT printer driver's files (outside the suite; the lay-out gives
// them as files that say so) into the driver folder, the suite's language monitor by name.
constexpr char kPrinterInf[] =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=Printer\r\n"
    "Provider=%Mfg%\r\n"
    "[Manufacturer]\r\n"
    "%Mfg%=Tarvex\r\n"
    "[Tarvex]\r\n"
    "\"Sorvana SV-5100\" = SV5100, LPTENUM\\TarvexSV-5100\r\n"
    "[SV5100]\r\n"
    "CopyFiles=SV5100.Files\r\n"
    "DataFile=SV5100.ppd\r\n"
    "DataSection=SV5100.Data\r\n"
    "[SV5100.Data]\r\n"
    "DriverFile=svprngx.dll\r\n"
    "ConfigFile=svprnui.dll\r\n"
    "HelpFile=Svprn_nt.hlp\r\n"
    "LanguageMonitor=%Monitor%\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir=66000\r\n"
    "[SV5100.Files]\r\n"
    "svprngx.dll\r\n"
    "svprnui.dll\r\n"
    "SV5100.ppd\r\n"
    "Svprn_nt.hlp\r\n"
    "[SourceDisksNames]\r\n"
    "1=\"Sorvana Printer Driver\",,,\r\n"
    "[SourceDisksFiles]\r\n"
    "svprngx.dll=1\r\n"
    "svprnui.dll=1\r\n"
    "SV5100.ppd=1\r\n"
    "Svprn_nt.hlp=1\r\n"
    "[Strings]\r\n"
    "Mfg=\"Tarvex\"\r\n"
    "Monitor=\"SVL Language Monitor,svportmon.dll\"\r\n";

// The Windows 9x INF of the suite's printer: the 9x printer driver's files (outside the suite, as
// on the NT family) on two disks into the system folder, the suite's language monitor from disk 2.
constexpr char kPrinterInf9x[] =
    "[Version]\r\n"
    "Signature=\"$CHICAGO$\"\r\n"
    "Class=Printer\r\n"
    "Provider=%Mfg%\r\n"
    "[Manufacturer]\r\n"
    "%Mfg%=Tarvex\r\n"
    "[Tarvex]\r\n"
    "\"Sorvana SV-5100\" = SV5100.DRV, LPTENUM\\TarvexSV-5100\r\n"
    "[SV5100.DRV]\r\n"
    "CopyFiles=SV5100.Files, @SVPRN9X.HLP\r\n"
    "DataSection=SV5100.Data\r\n"
    "[SV5100.Data]\r\n"
    "DriverFile=SVPRN9X.DRV\r\n"
    "DataFile=SVPRN9X.DRV\r\n"
    "HelpFile=SVPRN9X.HLP\r\n"
    "LanguageMonitor=%Monitor%\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir=11\r\n"
    "[SV5100.Files]\r\n"
    "SVPRN9X.DRV\r\n"
    "SVPORTMON.DLL\r\n"
    "[SourceDisksNames]\r\n"
    "1=\"Sorvana Disk 1\",,1\r\n"
    "2=\"Sorvana Disk 2\",,2\r\n"
    "[SourceDisksFiles]\r\n"
    "SVPRN9X.DRV=1\r\n"
    "SVPRN9X.HLP=1\r\n"
    "SVPORTMON.DLL=2\r\n"
    "[Strings]\r\n"
    "Mfg=\"Tarvex\"\r\n"
    "Monitor=\"SVL Language Monitor,svportmon.dll\"\r\n";

// Returns false if the folder, the open or the write fails, so callers can chain several files
// with || and stop at the first that cannot be written.
bool writeText(const fs::path& path, std::string_view text) {
  if (!plat::files::createDirectories(path.parent_path()))
    return false;
  // CreateAlways replaces an earlier file outright, so a shorter text leaves no tail of the old
  // one and repeating the step after a failure starts from fresh files.
  auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::None,
                             plat::files::Disposition::CreateAlways);
  // The size comes from the string_view, so the literal's terminating zero is not written.
  return f && f->writeAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// A printer counts as present when the spooler opens it by name. Every failure to open reads as
// absent, whatever its cause, and the caller then goes on to install.
bool printerExists(const char* name) {
  plat::HPRINTER printer = nullptr;
  if (!plat::OpenPrinter(name, &printer))
    return false;
  // The handle served only as the test, so it is given back at once.
  plat::ClosePrinter(printer);
  return true;
}

bool writeDeviceKey(const char* model, const char* infName) {
  // The device's key names its printer driver and INF, as the installation writes them; the run
  // keeps a key that is there.
  plat::RegKey device;
  // Opening first tells a new key from an existing one. MDL, Port and the value after them are
  // written only to a new key, so whatever an existing key holds for them survives a repeated
  // lay-out.
  if (device.open(plat::HKEY_LOCAL_MACHINE, kDeviceKey) != 0) {
    if (device.create(plat::HKEY_LOCAL_MACHINE, kDeviceKey) != 0 || device.writeString("MDL", model) != 0 ||
        device.writeString("Port", "LPT1") != 0 || device.writeString("Vertion", "4.0") != 0)
      return false;
  } else if (device.open(plat::HKEY_LOCAL_MACHINE, kDeviceKey, plat::access::kKeyAllAccess) != 0) {
    // The key exists but cannot be opened with the full access asked for on account of the two
    // writes below.
    return false;
  }
  // These two values are written on both paths, so a key made earlier without a printer driver
  // gets them too.
  return device.writeString("PrinterDriver", kPrinterName) == 0 && device.writeString("InfFile", infName) == 0;
}

// Windows 9x: the suite's printer from its two disks through the 9x install library, the
// default printer in WIN.INI, as the 9x installer makes it.
bool printer9x(LayoutContext& c, const char* model) {
  // Two forms of one place are used from here on: `inf` is the Windows path handed to the install
  // library, C:\Program Files\Sorvana\Printer\Disks\Disk1\sv5100.inf, while `at` is the real
  // folder the files are written to.
  const std::string disks = std::string(kSourceFolder) + "\\Disks\\";
  const std::string inf = disks + "Disk1\\" + kInfName;
  const fs::path at = c.machine.pathFromWindows(disks);
  if (!writeText(at / "Disk1" / kInfName, kPrinterInf9x) || !writeText(at / "Disk1" / "Disk1.id", "Disk 1\r\n") ||
      !writeText(at / "Disk2" / "Disk2.id", "Disk 2\r\n"))
    return false;
  // The folders must match [SourceDisksFiles] in the 9x INF: the driver and its help are on disk
  // 1, the language monitor on disk 2.
  for (const char* f : {"Disk1/SVPRN9X.DRV", "Disk1/SVPRN9X.HLP", "Disk2/SVPORTMON.DLL"})
    if (!writeText(at / f, "This file stands for the 9x printer driver's file, which is outside the suite.\r\n"))
      return false;
  // Nothing is undone if the installation below fails. The printer is then still absent, so the
  // next lay-out comes through here again and rewrites the files and the key's driver values.
  if (!writeDeviceKey(model, kInfName))
    return false;
  plat::HMODULE library = plat::LoadLibrary("Svprnsetup9x.dll");
  auto install =
      library ? plat::procAddress<int32_t (*)(uintptr_t, const char*, const char*, const char*, const char*,
                                              const char*, const char*, int32_t, int32_t*)>(library, "InstallPrinter")
              : nullptr;
  // The export requires somewhere to store its restart answer; the lay-out does not act on it.
  int32_t restart = 0;
  // A missing library or export yields 0, which the test for 1 below treats like a refusal by the
  // installer, so one message covers all three cases.
  const int32_t result =
      install ? install(0, kPrinterName, kPrinterName, "LPT1:", "", inf.c_str(), "Tarvex", 1, &restart) : 0;
  // The library is released only after the call, since `install` points into it, and before the
  // result is tested, so the failing path releases it as well.
  if (library)
    plat::FreeLibrary(library);
  if (result != 1) {
    c.note("printers: svprnsetup9x could not install \"" + std::string(kPrinterName) + "\" (" + std::to_string(result) +
           ")");
    return false;
  }
  c.note("printers: \"" + std::string(kPrinterName) + "\" on LPT1: from " + inf + " through svprnsetup9x");
  return true;
}

// Sets up the port monitor and the LPT ports on every machine, then installs the suite's printer
// only if a device is attached to LPT1 and the printer is absent. The monitor comes first because
// the ports here, and those of the fax and PDF steps later, are added to it by name.
bool printers(LayoutContext& c) {
  if (!plat::AddMonitor("Local Port", "localspl.dll") &&
      plat::lastError() != plat::spool::kErrorPrintMonitorAlreadyInstalled) {
    c.note("printers: cannot register the monitor \"Local Port\"");
    return false;
  }
  // A port left by an earlier lay-out is accepted, which lets the step be repeated on the same
  // machine.
  for (const char* port : {"LPT1:", "LPT2:", "LPT3:"})
    if (!plat::AddPort(port, "Local Port") && plat::lastError() != plat::err::kAlreadyExists) {
      c.note(std::string("printers: cannot add the port ") + port);
      return false;
    }
  c.note("printers: monitor \"Local Port\" (localspl.dll) with LPT1: LPT2: LPT3:");
  // An absent Model entry leaves the empty default, which means no device on LPT1. That is a
  // success: returning false would make layOut stop before the fax and PDF printers.
  char model[64] = {};
  plat::GetPrivateProfileString("LPT1", "Model", "", model, sizeof model, c.machine.hardwareIni().string().c_str());
  if (!model[0] || printerExists(kPrinterName)) {
    c.note(model[0] ? "printers: \"" + std::string(kPrinterName) + "\" is installed" : "printers: no device on LPT1");
    return true;
  }
  // Only the NT family continues below; Windows 9x has its own INF, disks and install library.
  if (!c.machine.windowsVersion().isNT())
    return printer9x(c, model);
  const fs::path source = c.machine.pathFromWindows(kSourceFolder);
  // The INF goes both beside the driver files, where the setup call is pointed, and into the
  // Windows INF folder.
  if (!writeText(source / kInfName, kPrinterInf) || !writeText(c.machine.windowsDir() / "INF" / kInfName, kPrinterInf))
    return false;
  // These names must stay the same as those under [SourceDisksFiles] in the NT INF, which lists
  // them as the files to copy.
  for (const char* f : {"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp"})
    if (!writeText(source / f, "This file stands for the NT printer driver's file, which is outside the suite.\r\n"))
      return false;

  if (!writeDeviceKey(model, kInfName))
    return false;
  // Makes sure the console account's key exists, the place where NT keeps a user's default
  // printer. A failure here is not counted against the step.
  plat::RegKey windows;
  (void)windows.create(plat::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows");

  plat::HMODULE helper = plat::LoadLibrary("svsetuphelp.dll");
  auto setup = helper ? plat::procAddress<uint16_t (*)(const char*, const char*, const char*, const char*)>(
                            helper, "ihNoUISetupPrinter")
                      : nullptr;
  const std::string inf = std::string(kSourceFolder) + "\\" + kInfName;
  // As on 9x, 0 stands for a library or export that was not found, and only 1 is success.
  const uint16_t result = setup ? setup(inf.c_str(), "LPT1:", "Tarvex", kPrinterName) : 0;
  if (helper)
    plat::FreeLibrary(helper);
  if (result != 1) {
    // The unsigned result is shown as a signed number, so a return of 65535 appears as -1.
    c.note("printers: svsetuphelp could not install \"" + std::string(kPrinterName) + "\" (" +
           std::to_string(int16_t(result)) + ")");
    return false;
  }
  c.note("printers: \"" + std::string(kPrinterName) + "\" on LPT1: from " + inf + " through svsetuphelp");
  return true;
}

// The fax printer: the fax printer driver (the graphics driver, which links the spooler
// component, and the user interface) on the local port FILE:, on the NT family. A fax printer already there stays.
// The fax driver's compiled help beside its files, in the driver folder's "3".
bool faxDriverHelp(LayoutContext& c) {
  // The spooler answers with a Windows path, so the subfolder and file name are joined to it first
  // and the whole is then mapped to the real file.
  char folder[260] = {};
  uint32_t needed = 0;
  if (!plat::GetPrinterDriverDirectory(folder, sizeof folder, &needed)) {
    c.note("fax printer: no printer driver folder");
    return false;
  }
  const fs::path file = c.machine.pathFromWindows(std::string(folder) + "\\3\\SVFax.chm");
  std::error_code ec;
  // A help file already in place is kept, not rewritten.
  if (fs::exists(file, ec))
    return true;
  // The error code is not looked at: if the folder could not be made, the stream fails to open and
  // the test after the write reports it.
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary);
  out << "Sorvana help: SVFax\n";
  if (!out) {
    c.note("fax printer: cannot write " + file.string());
    return false;
  }
  return true;
}

bool faxPrinter(LayoutContext& c) {
  if (!c.machine.windowsVersion().isNT()) {
    c.note("fax printer: none on a Windows 9x machine");
    return true;
  }
  // This comes before the test for the printer, so a machine that already has the fax printer
  // still gets a missing help file.
  if (!faxDriverHelp(c))
    return false;
  if (printerExists(kFaxPrinterName)) {
    c.note("fax printer: \"" + std::string(kFaxPrinterName) + "\" is installed");
    return true;
  }
  // Port, driver and printer are made in this order because AddPrinter refers to the other two by
  // name.
  if (!plat::AddPort("FILE:", "Local Port") && plat::lastError() != plat::err::kAlreadyExists) {
    c.note("fax printer: cannot add the port FILE:");
    return false;
  }
  // The driver is used from the program folder, where the "programs" step links the built
  // libraries, so this step has to run after that one.
  const fs::path library = c.machine.programDir() / "libfaxdrvgfx.so";
  plat::DriverInfo3 driver;
  driver.name = kFaxPrinterName;
  driver.driverPath = library.string();
  driver.configFile = (c.machine.programDir() / "libfaxdrvui.so").string();
  // The 3 is the level of the structure passed, DriverInfo3. A driver already installed is
  // accepted, so a run that failed at AddPrinter can be completed by the next.
  if (!plat::AddPrinterDriver(3, driver) && plat::lastError() != plat::spool::kErrorPrinterDriverAlreadyInstalled) {
    c.note("fax printer: the driver from " + library.string() + " is not installed (" +
           std::to_string(plat::lastError()) + ")");
    return false;
  }
  // The same name serves as printer name and driver name; the third field must equal driver.name
  // above.
  if (!plat::AddPrinter({kFaxPrinterName, "FILE:", kFaxPrinterName, 0, {}})) {
    c.note("fax printer: \"" + std::string(kFaxPrinterName) + "\" is not installed (" +
           std::to_string(plat::lastError()) + ")");
    return false;
  }
  c.note("fax printer: \"" + std::string(kFaxPrinterName) + "\" on FILE: with the driver " + library.string());
  return true;
}

// The PDF printer: the machine's PDF driver on a file port of the local port monitor, named in
// WIN.INI's [devices] as the spooler's printers are; on the NT family (a graphics driver).
bool pdfPrinter(LayoutContext& c) {
  if (!c.machine.windowsVersion().isNT()) {
    c.note("pdf printer: none on a Windows 9x machine");
    return true;
  }
  if (printerExists(kPdfPrinterName)) {
    c.note("pdf printer: \"" + std::string(kPdfPrinterName) + "\" is installed");
    return true;
  }
  // The port is itself a file path, so the folder it lies in is made before the port is added.
  if (auto made = plat::files::createDirectories(c.machine.pathFromWindows(kPdfPort).parent_path()); !made) {
    c.note("pdf printer: cannot make the folder of " + std::string(kPdfPort));
    return false;
  }
  if (!plat::AddPort(kPdfPort, "Local Port") && plat::lastError() != plat::err::kAlreadyExists) {
    c.note("pdf printer: cannot add the port " + std::string(kPdfPort));
    return false;
  }
  // Unlike the fax driver, this one is registered without a configuration file.
  const fs::path library = c.machine.programDir() / "libsvpdf.so";
  plat::DriverInfo3 driver;
  driver.name = kPdfPrinterName;
  driver.driverPath = library.string();
  if (!plat::AddPrinterDriver(3, driver) && plat::lastError() != plat::spool::kErrorPrinterDriverAlreadyInstalled) {
    c.note("pdf printer: the driver from " + library.string() + " is not installed (" +
           std::to_string(plat::lastError()) + ")");
    return false;
  }
  if (!plat::AddPrinter({kPdfPrinterName, kPdfPort, kPdfPrinterName, 0, {}})) {
    c.note("pdf printer: \"" + std::string(kPdfPrinterName) + "\" is not installed (" +
           std::to_string(plat::lastError()) + ")");
    return false;
  }
  // The entry has the usual [devices] form of driver, comma, port, with the printer's name as its
  // key.
  const std::string entry = "winspool," + std::string(kPdfPort);
  if (!plat::WritePrivateProfileString("devices", kPdfPrinterName, entry.c_str(), "win.ini")) {
    c.note("pdf printer: cannot write its [devices] entry");
    return false;
  }
  c.note("pdf printer: \"" + std::string(kPdfPrinterName) + "\" on " + kPdfPort + " with the driver " +
         library.string());
  return true;
}

}  // namespace

// The numbers are sort keys for defaultSteps. They place these steps after "programs" (200) and
// "registry" (400), whose links and keys must exist first, and keep "printers" ahead of the two
// that add ports to its "Local Port" monitor.
std::vector<LayoutStep> printerSteps() {
  return {{480, "printers", printers}, {485, "fax printer", faxPrinter}, {487, "pdf printer", pdfPrinter}};
}

}  // namespace svmachine
