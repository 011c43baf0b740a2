// The suite's printer INF and its driver files on a set-up folder of a fresh machine, for the
// printer install libraries and the helper library that hands installs to them.
#pragma once

#include <string>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "svtest/setup_test.h"

namespace svtest {

inline constexpr char kPrinterInfPath[] = "C:\\SETUP\\sv5100.inf";
inline constexpr char kPrinterModel[] = "Sorvana SV-5100";

// The INF of the suite's printer; `monitor` is its LanguageMonitor value.
inline std::string printerInf(const std::string& monitor = "%Monitor%", const std::string& files = "") {
  return "[Version]\r\n"
         "Signature=\"$Windows NT$\"\r\n"
         "Class=Printer\r\n"
         "Provider=%Mfg%\r\n"
         "DriverVer=07/01/2003,4.30.0.12\r\n"
         "[Manufacturer]\r\n"
         "%Mfg%=Tarvex\r\n"
         "[Tarvex]\r\n"
         "\"Sorvana SV-5100\" = SV5100, LPTENUM\\TarvexSV-5100\r\n"
         "[OEM URLS]\r\n"
         "\"Tarvex\" = \"http://127.0.0.1/support\"\r\n"
         "[SV5100]\r\n"
         "CopyFiles=SV5100.Files, SV5100.Monitor\r\n"
         "DataFile=SV5100.ppd\r\n"
         "DataSection=SV5100.Data\r\n"
         "[SV5100.Data]\r\n"
         "DriverFile=svprngx.dll\r\n"
         "ConfigFile=svprnui.dll\r\n"
         "HelpFile=Svprn_nt.hlp\r\n"
         "LanguageMonitor=" +
         monitor +
         "\r\n"
         "[DestinationDirs]\r\n"
         "DefaultDestDir=66000\r\n"
         "SV5100.Monitor=66002 ; the system folder\r\n"
         "[SV5100.Files]\r\n"
         "svprngx.dll\r\n"
         "svprnui.dll\r\n"
         "SV5100.ppd\r\n"
         "Svprn_nt.hlp\r\n" +
         files +
         "[SV5100.Monitor]\r\n"
         "svportmon.dll\r\n"
         "[SourceDisksNames]\r\n"
         "1=\"Sorvana Driver Disk\",,,\r\n"
         "[SourceDisksFiles]\r\n"
         "svprngx.dll=1\r\n"
         "svprnui.dll=1\r\n"
         "SV5100.ppd=1\r\n"
         "Svprn_nt.hlp=1\r\n"
         "svportmon.dll=1\r\n"
         "evil.dll=1,..\\..\r\n"
         "[Strings]\r\n"
         "Mfg=\"Tarvex\"\r\n"
         "Monitor=\"SVL Language Monitor,svportmon.dll\"\r\n";
}

inline constexpr char kPrinterInf9xPath[] = "C:\\DISKS\\Disk1\\sv9x.inf";

// The Windows 9x INF of the suite's printer, its files on two disks; with `addReg` an AddReg
// section that writes HKLM "Software\\Tarvex\\Sorvana4\\Printer" "Model".
inline std::string printerInf9x(bool addReg) {
  return "[Version]\r\n"
         "Signature=\"$CHICAGO$\"\r\n"
         "Class=Printer\r\n"
         "Provider=%Mfg%\r\n"
         "[Manufacturer]\r\n"
         "%Mfg%=Tarvex\r\n"
         "[Tarvex]\r\n"
         "\"Sorvana SV-5100\" = SV5100.DRV, LPTENUM\\TarvexSV-5100\r\n"
         "[SV5100.DRV]\r\n"
         "CopyFiles=SV5100.Files, @SVPRN9X.HLP\r\n"
         "DataSection=SV5100.Data\r\n" +
         std::string(addReg ? "AddReg=SV5100.Reg\r\n" : "") +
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
         "SVPRNUI.DLL\r\n"
         "[SV5100.Reg]\r\n"
         "; a comment line\r\n"
         "HKLM,Software\\Tarvex\\Sorvana4\\Printer,Model,0,\"Sorvana SV-5100\"\r\n"
         "[SourceDisksNames]\r\n"
         "1=\"Sorvana Disk 1\",,1\r\n"
         "2=\"Sorvana Disk 2\",,2\r\n"
         "[SourceDisksFiles]\r\n"
         "SVPRN9X.DRV=1\r\n"
         "SVPORTMON.DLL=2\r\n"
         "SVPRNUI.DLL=2,ui\r\n"
         "SVPRN9X.HLP=1\r\n"
         "[Strings]\r\n"
         "Mfg=\"Tarvex\"\r\n"
         "Monitor=\"SVL Language Monitor,SVPORTMON.DLL\"\r\n";
}

// The machine's "Null Port" monitor (the spooler's null monitor as "nullport.dll") with the port
// LPT1: on it, which the tests install printers on.
inline void addNullPortLpt1() {
  plat::spool::registerNullPortMonitor("nullport.dll");
  ASSERT_TRUE(plat::AddMonitor("Null Port", "nullport.dll"));
  ASSERT_TRUE(plat::AddPort("LPT1:", "Null Port"));
}

class PrinterSetupTest : public svtest::SetupTest {
 protected:
  void SetUp() override {
    svtest::SetupTest::SetUp();
    installPrograms();
    // The user's settings key that the default printer is written into.
    plat::RegKey windows;
    ASSERT_EQ(windows.create(plat::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"), 0u);
  }
  std::filesystem::path at(const std::string& windowsPath) { return machine().pathFromWindows(windowsPath); }
  // The INF and its files on the set-up folder.
  void layOutSource(const std::string& inf = printerInf()) {
    writeFile(at(kPrinterInfPath), inf);
    for (const char* f : {"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp", "svportmon.dll"})
      writeFile(at(std::string("C:\\SETUP\\") + f), std::string("file ") + f);
  }
  static std::filesystem::path driverFolder() {
    return plat::Machine::current().systemDir() / "spool" / "drivers" / "w32x86";
  }
};

}  // namespace svtest
