// The templates the machine set-up installs: the files in the tree are the writer's, and each
// one loads, fills for several recipients and renders.
#include <cstdlib>

#include "cover_fixture.h"
#include "plat/files.h"
#include "plat/gdi.h"

namespace {

namespace fs = std::filesystem;
using ShippedTest = svtest::CoverTest;

TEST_F(ShippedTest, TheTreeHoldsTheWritersTemplatesAndEachRenders) {
  const fs::path tree = SVCOVER_TEMPLATES_DIR;
  // SORVANA_WRITE_COVER_TEMPLATES=1 writes them anew after a change of the writer.
  const bool rewrite = std::getenv("SORVANA_WRITE_COVER_TEMPLATES") != nullptr;
  for (const auto& [name, bytes] : svtest::cover::shippedTemplates()) {
    if (rewrite)
      writeFile(tree / name, bytes);
    auto stored = plat::files::readAll(tree / name);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(*stored, bytes) << name;
    writeFile(templates() / name, bytes);
  }
  svcover::unloadLibrary();
  plat::gdi::PrinterInfo p;
  p.name = "Fax Printer";
  p.dpiX = p.dpiY = 100;
  ASSERT_TRUE(plat::gdi::addPrinter(p));
  const int32_t s = OpenCSE(0);
  uint32_t size = 0;
  ASSERT_EQ(GetAllTemplates(s, nullptr, &size), 3);
  auto sender = svtest::party("Ann", "555-1", "555-2", "Example Ltd");
  auto r1 = svtest::party("Bob", "555-3");
  auto r2 = svtest::party("Cleo", "555-4");
  uint8_t* records[2] = {r1.data(), r2.data()};
  std::vector<uint8_t> list(sizeof(CoverRecipientList) + sizeof records);
  auto* l = reinterpret_cast<CoverRecipientList*>(list.data());
  l->count = 2;
  std::memcpy(l->records, records, sizeof records);
  for (const char* name : {"Template 1", "Template 2", "Template 3"}) {
    ASSERT_EQ(LoadTemplate(s, name), 0) << name;
    ASSERT_EQ(ReplaceFaxFields(s, "Fax Printer", l, sender.data(), nullptr), 0) << name;
    EXPECT_EQ(NumTemplatePages(s), 1) << name;
    EXPECT_EQ(EMFRendering(s, (root() / "out.emf").c_str(), 1, "Fax Printer"), 0) << name;
  }
}

}  // namespace
