// The desktop manager's shell surface on a machine laid out by `svmachine layout`, against the
// database server: a fax device registered, regsvr32, the namespace reached through the desktop
// folder, received faxes stored as the reception path stores them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "database_records.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/sync.h"
#include "svhub4_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace desktoptest {

namespace com = plat::com;
namespace ns = plat::shell::ns;
using svtest::eventually;

inline constexpr char kClsid[] = "{7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}";
inline const std::string kBase = svhub4::kRegBase;

// Every key and value below a root, as "key" and "key|value=type:bytes" lines.
inline void walk(plat::HKEY root, const std::string& path, std::set<std::string>& out) {
  plat::RegKey k;
  if (k.open(root, path) != 0)
    return;
  out.insert(path);
  for (const std::string& value : k.valueNames()) {
    uint32_t type = 0, size = 0;
    (void)plat::RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size);
    (void)plat::RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, data.data(), &size);
    std::string line = path + "|" + value + "=" + std::to_string(type) + ":";
    line.append(data.begin(), data.begin() + size);
    out.insert(line);
  }
  for (const std::string& sub : k.subKeyNames())
    walk(root, path.empty() ? sub : path + "\\" + sub, out);
}

// Key names are compared without regard to case, as the registry does: the lines are lower-cased.
inline std::set<std::string> registry() {
  std::set<std::string> walked, out;
  walk(plat::HKEY_LOCAL_MACHINE, "", walked);
  for (const std::string& line : walked)
    out.insert(plat::toLowerAscii(line));
  return out;
}

inline std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& s : a)
    if (!b.contains(s))
      out.insert(s);
  return out;
}

inline bool startsWith(const std::string& s, const std::string& prefix) { return plat::startsWithNoCase(s, prefix); }
inline bool holds(const std::set<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (plat::equalNoCase(l, line))
      return true;
  return false;
}

using ITEMIDLIST = ns::ITEMIDLIST;
inline std::string text(ns::STRRET& name, const ITEMIDLIST* item) { return ns::strretText(&name, item).value_or("?"); }

class DesktopShell : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    auto layout = svtest::ChildProcess::spawn({std::string(SORVANA_BIN_DIR) + "/svmachine", "layout"});
    ASSERT_EQ(layout.wait(60000), 0);
    data = machine().dataDir() / "My Sorvana";
    // A fax device as its installation registers it, so that the fax folders are made.
    plat::RegKey device;
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, kBase + "\\Devices\\T1"), 0);
    ASSERT_EQ(device.writeString("MDL", "MFC-TT1"), 0);
    for (const char* driver : {"PrinterDriver", "FaxDriver"})
      ASSERT_EQ(device.writeString(driver, "drv"), 0);
  }
  // Whether a notifier the database started for a change of this machine still runs.
  bool notifiersRunning() {
    const std::string notifier = (machine().programDir() / "svnotify").string();
    std::error_code ec;
    for (const auto& p : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream in(p.path() / "cmdline");
      std::string line;
      if (std::getline(in, line, '\0') && line == notifier)
        return true;
    }
    return false;
  }
  void TearDown() override {
    for (ns::IShellFolder* f : held)
      f->Release();
    if (initialised)
      com::CoUninitialize();
    // The notifiers end first: they use the database server (which they would start again).
    EXPECT_TRUE(eventually([&] { return !notifiersRunning(); }, 60000));
    while (svhub4::SvDbOpenCount() > 0)
      svhub4::ShutdownDB();
    svhub4::UnnitializeEnv();
    if (dbtest::serverWindow()) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
      EXPECT_TRUE(eventually([] { return dbtest::serverWindow() == 0; }));
    }
    MachineFixture::TearDown();
  }
  // regsvr32's exit status. Under LeakSanitizer its end-of-process scan leaves the thread-local
  // roots out: with the many libraries svhub4 links, the scan's tracer has faulted reading them
  // ("Tracer caught signal 11"), ending a registration that succeeded with 1.
  static int regsvr32(const std::string& arguments) {
    const char* options = std::getenv("LSAN_OPTIONS");
    const std::string before = options ? options : "";
    setenv("LSAN_OPTIONS", (before.empty() ? std::string("use_tls=0") : before + ":use_tls=0").c_str(), 1);
    plat::ProcessInformation pi;
    const bool started =
        plat::CreateProcess(nullptr, ("regsvr32.exe /s " + arguments).c_str(), plat::kCreateNewConsole, nullptr, &pi);
    if (before.empty())
      unsetenv("LSAN_OPTIONS");
    else
      setenv("LSAN_OPTIONS", before.c_str(), 1);
    if (!started)
      return -1;
    if (plat::waitForSingleObject(pi.process, 60000) != plat::wait::kObject0)
      return -2;
    uint32_t code = 1;
    (void)plat::GetExitCodeProcess(pi.process, &code);
    return static_cast<int>(code);
  }
  std::set<std::string> files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data, ec))
      out.insert(std::filesystem::relative(e.path(), data).string());
    return out;
  }
  // The namespace's root bound through the desktop folder, and one of its folders by name.
  ns::IShellFolder* desktopFolder() {
    if (!initialised) {
      EXPECT_EQ(com::CoInitialize(nullptr), com::S_OK);
      initialised = true;
    }
    ns::IShellFolder* desktop = nullptr;
    EXPECT_EQ(ns::SHGetDesktopFolder(&desktop), com::S_OK);
    held.push_back(desktop);
    return desktop;
  }
  // The children of a folder: name and list (relative, with its terminator).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> children(ns::IShellFolder* folder, uint32_t flags) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    ns::IEnumIDList* items = nullptr;
    EXPECT_EQ(folder->EnumObjects(0, flags, &items), com::S_OK);
    if (!items)
      return out;
    ITEMIDLIST* item = nullptr;
    uint32_t fetched = 0;
    while (items->Next(1, &item, &fetched) == com::S_OK && fetched == 1) {
      ns::STRRET name;
      std::string shown =
          com::succeeded(folder->GetDisplayNameOf(item, ns::SHGDN_NORMAL, &name)) ? text(name, item) : "?";
      out.emplace_back(shown, std::vector<uint8_t>(item, item + ns::ILGetSize(item)));
      ns::ILFree(item);
    }
    items->Release();
    return out;
  }
  ns::IShellFolder* bind(ns::IShellFolder* parent, const std::vector<uint8_t>& list) {
    ns::IShellFolder* f = nullptr;
    EXPECT_EQ(parent->BindToObject(list.data(), nullptr, ns::IID_IShellFolder, reinterpret_cast<void**>(&f)),
              com::S_OK);
    if (f)
      held.push_back(f);
    return f;
  }
  ns::IShellFolder* root() {
    ns::IShellFolder* desktop = desktopFolder();
    for (auto& [name, list] : children(desktop, ns::SHCONTF_FOLDERS))
      if (name == "My Sorvana")
        return bind(desktop, list);
    ADD_FAILURE() << "no My Sorvana on the desktop";
    return nullptr;
  }
  // The Received Faxes folder of the root folder `top`.
  ns::IShellFolder* receivedFaxes(ns::IShellFolder* top) {
    if (!top)
      return nullptr;
    for (auto& [name, list] : children(top, ns::SHCONTF_FOLDERS))
      if (name.rfind("Received Faxes", 0) == 0)  // the name may carry the count of unread faxes
        return bind(top, list);
    ADD_FAILURE() << "no Received Faxes in My Sorvana";
    return nullptr;
  }
  // A received fax as the reception path stores it, with its page file in the folder.
  void addReceivedFax(int n) {
    ASSERT_TRUE(svhub4::InitSVDB());
    const uint32_t folder = svhub4::GetSystemFolderId(26);
    ASSERT_NE(folder, 0u);
    const std::string name = "Fax" + std::to_string(n);
    char path[600];
    ASSERT_GT(svhub4::GetSorvanaFolderPath(path, sizeof path), 0);
    const std::string file = std::string(path) + "\\Received Faxes\\" + name;
    const std::filesystem::path host = machine().pathFromWindows(file);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "page job";
    std::vector<uint8_t> r = dbtest::objectRecord(513, name, file);
    plat::storeLe32(r, 414, 1);
    plat::storeLe32(r, 674, 2);
    plat::storeLe16(r, 1218, 2);
    uint32_t id = 0;
    ASSERT_EQ(svhub4::dbApi().SVDBCreateObject(513, folder, &id, r.data()), 0u);
    svhub4::ShutdownDB();
  }

  std::filesystem::path data;
  std::vector<ns::IShellFolder*> held;
  bool initialised = false;
};

}  // namespace desktoptest
