// A machine per test with a program folder and its "Templates" folder, helpers that write
// templates and the index, and the library started afresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library.h"
#include "plat/registry.h"
#include "svcover.h"
#include "svtest/cover_template.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"

namespace svtest {

namespace fs = std::filesystem;
namespace ct = svtest::cover;

// A party record with the four fields callers fill.
inline std::vector<uint8_t> party(const std::string& name, const std::string& fax = "", const std::string& phone = "",
                                  const std::string& company = "") {
  std::vector<uint8_t> r(COVER_PARTY_RECORD_SIZE, 0);
  auto put = [&](const std::string& v, size_t off, size_t width) {
    std::memcpy(r.data() + off, v.data(), std::min(v.size(), width - 1));
  };
  put(name, COVER_PARTY_NAME, 88);
  put(fax, COVER_PARTY_FAX, 48);
  put(phone, COVER_PARTY_PHONE, 48);
  put(company, COVER_PARTY_COMPANY, 64);
  return r;
}

class CoverTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    m_templates = machine().programDir() / "Templates";
    fs::create_directories(m_templates);
    svcover::unloadLibrary();
  }
  void TearDown() override {
    svcover::unloadLibrary();
    MachineFixture::TearDown();
  }

  const fs::path& templates() const { return m_templates; }
  void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void writeIndex(const std::string& text) { std::ofstream(m_templates / "cseindex.txt", std::ios::binary) << text; }
  // Writes the template and an index of that one entry, and restarts the library.
  void install(const std::string& name, const ct::Header& h, const std::vector<ct::Object>& objects) {
    writeFile(m_templates / (name + ".cse"), ct::writeTemplate(h, objects));
    writeIndex(name + "|" + name + ".cse|40|10\r\n");
    svcover::unloadLibrary();
  }
  // Opens a session with that template loaded.
  int32_t openWith(const std::string& name, const ct::Header& h, const std::vector<ct::Object>& objects) {
    install(name, h, objects);
    const int32_t s = OpenCSE(0);
    EXPECT_NE(s, 0);
    EXPECT_EQ(LoadTemplate(s, name.c_str()), 0);
    return s;
  }

 private:
  fs::path m_templates;
};

inline ct::Object text(const std::string& t, ct::Rect r, int32_t fontHeight = 40) {
  ct::Object o;
  o.cls = "CDrawText";
  o.rect = r;
  o.text = t;
  o.penStyle = 5;
  o.fontHeight = fontHeight;
  return o;
}
inline ct::Object shape(int32_t kind, ct::Rect r, uint32_t pen = 0, int32_t fill = 0, uint32_t fillColor = 0xFFFFFF) {
  ct::Object o;
  o.cls = "CDrawRect";
  o.kind = kind;
  o.rect = r;
  o.penColor = pen;
  o.penWidth = 10;
  o.fillOn = fill;
  o.fillColor = fillColor;
  o.cornerX = o.cornerY = 100;
  return o;
}

}  // namespace svtest
