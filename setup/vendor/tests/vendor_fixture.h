// The vendor setup libraries on a set-up machine: drives with an installation image whose
// stand-in setup program notes where and how it was started, and the libraries loaded by name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "svtest/setup_test.h"
#include "svtest/wait.h"

namespace svsetup::test {

class VendorTest : public svtest::SetupTest {
 protected:
  void SetUp() override {
    svtest::SetupTest::SetUp();
    installPrograms();
    // A variable of the test's own environment, which a program of an image must not see.
    ::setenv("SV_VENDOR_TEST_LEAK", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("SV_VENDOR_TEST_LEAK");
    for (plat::HMODULE m : m_loaded)
      plat::FreeLibrary(m);
    svtest::SetupTest::TearDown();
  }
  template <class Fn>
  Fn entry(const char* library, const char* name) {
    plat::HMODULE m = plat::LoadLibrary(library);
    EXPECT_NE(m, nullptr) << library;
    if (!m)
      return nullptr;
    m_loaded.push_back(m);
    return plat::procAddress<Fn>(m, name);
  }
  std::filesystem::path drive(char letter, plat::DriveKind kind) {
    EXPECT_TRUE(machine().setDrive(letter, kind));
    return machine().driveDir(letter);
  }
  // A stand-in program that notes its working folder, its arguments and whether the test's
  // environment reached it, one line a start.
  void writeProgram(const std::filesystem::path& path) {
    writeFile(path, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(pwd)\" \"$*\" \"${SV_VENDOR_TEST_LEAK:-clean}\" >> '" +
                        startLog().string() + "'\n");
    ::chmod(path.c_str(), 0700);
  }
  std::filesystem::path startLog() { return root() / "starts.log"; }
  std::vector<std::string> starts() {
    std::vector<std::string> lines;
    std::string text = readText(startLog());
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // Waits for the n-th start and returns the lines.
  std::vector<std::string> waitForStarts(size_t n) {
    EXPECT_TRUE(svtest::eventually([&] { return starts().size() >= n; })) << "no start";
    return starts();
  }
  std::vector<std::string> boxTexts() {
    std::vector<std::string> out;
    for (const auto& b : plat::messageBoxLog())
      out.push_back(b.text);
    return out;
  }

 private:
  std::vector<plat::HMODULE> m_loaded;
};

}  // namespace svsetup::test
