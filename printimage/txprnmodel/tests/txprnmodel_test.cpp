// The printer model data exports over the built-in model.
#include <cstdlib>

#include "plat/spooler.h"
#include "pm_fixture.h"
#include "svtest/machine.h"

namespace pmtest {
namespace {

TEST(ModelExports, RangesAndNullRecords) {
  Printer p;
  ModelPrinterRecord r = p.record();
  uint32_t size = 0;
  struct Case {
    Export e;
    uint32_t id;
    int32_t result;
  } cases[] = {
      {TPD_AccessDrvDataBase, 4096, 1},  {TPD_AccessDrvDataBase, 8192, 1},     {TPD_AccessPADataBase, 20480, 1},
      {TPD_AccessRootDataBase, 0, 1},    {TPD_AccessRootDataBase, 4096, 1},    {TPD_AccessLMDataBase, 8192, 1},
      {TPD_AccessMntDataBase, 16384, 1}, {TPD_AccessSMDataBase, 24576, 1},     {TPD_AccessSMDataBase, 28672, 1},
      {TPD_AccessRootDataBase, 77, 3},   {TPD_AccessRootDataBase, 0x10001, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.e(c.id, &r, 0, nullptr, &size), c.result) << c.id;
  EXPECT_EQ(TPD_AccessRootDataBase(1, nullptr, 0, nullptr, &size), -4);
}

TEST(ModelExports, SizeQueryThenExactBuffer) {
  Printer p;
  ModelPrinterRecord r = p.record();
  uint32_t size = 0;
  EXPECT_EQ(TPD_AccessRootDataBase(1, &r, 0, nullptr, &size), 2);
  EXPECT_EQ(size, 38u) << "19 characters with the terminator, as UTF-16";
  std::vector<uint8_t> b(size, 0xEE);
  EXPECT_EQ(TPD_AccessRootDataBase(1, &r, size - 1, b.data(), &size), 2);
  EXPECT_EQ(b[0], 0xEE);
  EXPECT_EQ(TPD_AccessRootDataBase(1, &r, size, b.data(), &size), 0);
  EXPECT_EQ(b[0], 'S');
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[36], 0);
  EXPECT_EQ(b[37], 0);
  std::vector<uint8_t> out;
  EXPECT_EQ(query(TPD_AccessRootDataBase, 3, p, out), 0);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(loadLe32(out.data() + 8), 1200u);
  EXPECT_EQ(query(TPD_AccessPADataBase, 16385, p, out), 0);
  EXPECT_EQ(loadLe32(out.data() + 12), 800u);
  EXPECT_EQ(query(TPD_AccessLMDataBase, 8193, p, out), 0);
  EXPECT_EQ(query(TPD_AccessMntDataBase, 12289, p, out), 0);
  EXPECT_EQ(query(TPD_AccessSMDataBase, 24577, p, out), 0);
  EXPECT_EQ(out[0], 'S');
}

TEST(ModelExports, SelectorsChooseBySettings) {
  svtest::TemporaryMachine machine("txprnmodel");  // printers are looked up in its spooler
  Printer p;
  std::vector<uint8_t> out;
  p.values[4] = 1;
  EXPECT_EQ(query(TPD_AccessRootDataBase, 4, p, out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>({3, 0, 0, 0})) << "switch case 1";
  struct Case {
    uint32_t value;
    int32_t first;
  } cases[] = {{0, -5}, {1, 20}, {9, 20}, {10, 30}};
  for (const auto& c : cases) {
    p.values[5] = c.value;
    ASSERT_EQ(query(TPD_AccessRootDataBase, 5, p, out), 0);
    EXPECT_EQ(int32_t(loadLe32(out.data())), c.first) << c.value;
  }
  p.values[9] = 0x31;
  EXPECT_EQ(query(TPD_AccessRootDataBase, 9, p, out), 0);
  EXPECT_EQ(int32_t(loadLe32(out.data())), -1) << "masked value 1, bytes with sign";
  EXPECT_EQ(loadLe32(out.data() + 4), 2u);
  EXPECT_EQ(query(TPD_AccessRootDataBase, 7, p, out), -2) << "no strings";
  for (auto [text, res] : {std::pair{"DRAFT", 150u}, {"DRAFTX", 300u}, {"DRAF", 300u}}) {
    p.strings = {text};
    ASSERT_EQ(query(TPD_AccessRootDataBase, 7, p, out), 0);
    EXPECT_EQ(loadLe32(out.data()), res) << text;
  }
  p.strings = {nullptr};
  EXPECT_EQ(query(TPD_AccessRootDataBase, 7, p, out), 0) << "a null string is empty";
  EXPECT_EQ(loadLe32(out.data()), 300u);
  Printer few;
  few.values.resize(3);
  EXPECT_EQ(query(TPD_AccessRootDataBase, 5, few, out), -3);
  EXPECT_EQ(query(TPD_AccessRootDataBase, 10, p, out), -4) << "registry selector without a printer";
  p.name = u"Office printer";
  EXPECT_EQ(query(TPD_AccessRootDataBase, 10, p, out), -4) << "a printer that cannot be opened by name";
}

TEST(ModelExports, RegistrySelectorReadsThePrinterDataOfTheSpooler) {
  svtest::TemporaryMachine machine("txprnmodel");
  plat::PrinterInfo2 info;
  info.printerName = "Office printer";
  info.portName = "LPT1:";
  info.driverName = "Office driver";
  ASSERT_TRUE(plat::AddPrinter(info));
  Printer p;
  p.name = u"office PRINTER";  // printer names ignore case
  std::vector<uint8_t> out;
  ASSERT_EQ(query(TPD_AccessRootDataBase, 10, p, out), 0);
  EXPECT_EQ(loadLe32(out.data()), 0u) << "no value: the default case";

  plat::HPRINTER printer = nullptr;
  ASSERT_TRUE(plat::OpenPrinter("Office printer", &printer));
  const uint8_t on[4] = {1, 0, 0, 0};
  ASSERT_EQ(plat::SetPrinterData(printer, "TxmUI_InkSaver", 4, on, 4), 0u);
  ASSERT_EQ(query(TPD_AccessRootDataBase, 10, p, out), 0);
  EXPECT_EQ(loadLe32(out.data()), 1u) << "opened by name";
  p.name = nullptr;
  p.handle = uint32_t(reinterpret_cast<uintptr_t>(printer));
  ASSERT_EQ(query(TPD_AccessRootDataBase, 10, p, out), 0);
  EXPECT_EQ(loadLe32(out.data()), 1u) << "the caller's open printer";

  // A value of another type than a number counts as absent.
  ASSERT_EQ(plat::SetPrinterData(printer, "TxmUI_InkSaver", 3, on, 4), 0u);
  ASSERT_EQ(query(TPD_AccessRootDataBase, 10, p, out), 0);
  EXPECT_EQ(loadLe32(out.data()), 0u);
  EXPECT_TRUE(plat::ClosePrinter(printer));
}

TEST(ModelExports, CountrySelector) {
  Printer p;
  std::vector<uint8_t> out;
  setenv("LC_ALL", "en_US.UTF-8", 1);
  ASSERT_EQ(query(TPD_AccessRootDataBase, 6, p, out), 0);
  EXPECT_EQ(out[0], 'L');
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ASSERT_EQ(query(TPD_AccessRootDataBase, 6, p, out), 0);
  EXPECT_EQ(out[0], 'A');
  unsetenv("LC_ALL");
}

TEST(ModelExports, PageFormatOfLetterPaper) {
  Printer p;
  p.values[29] = 21590;
  p.values[30] = 27940;
  std::vector<uint8_t> out;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4150, p, out), 0);
  ASSERT_EQ(out.size(), 51u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), std::vector<uint8_t>({0x1B, 0x28, 0x70, 0x2E, 0x00}));
  EXPECT_EQ(loadBe16(&out[5]), 642u);
  EXPECT_EQ(loadBe16(&out[9]), 480u);
  EXPECT_EQ(loadBe16(&out[17]), 0x0258u);
  EXPECT_EQ(out[22], 0x50);
  EXPECT_EQ(out[26], 0x46);
  EXPECT_EQ(loadBe32(&out[27]), 4800u);
  EXPECT_EQ(loadBe32(&out[31]), 6412u);
  EXPECT_EQ(loadBe32(&out[43]), 5100u);
  EXPECT_EQ(loadBe32(&out[47]), 6600u);
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4151, p, out), 0);
  EXPECT_EQ(std::vector<uint32_t>({loadLe32(&out[0]), loadLe32(&out[4]), loadLe32(&out[8]), loadLe32(&out[12])}),
            std::vector<uint32_t>({340, 20320, 300, 27140}));
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4153, p, out), 0);
  EXPECT_EQ(loadLe32(&out[0]), 6600u);
  p.values[52] = 5;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4150, p, out), 0);
  EXPECT_EQ(loadBe16(&out[5]), 660u) << "6 x 27940 / 254 up";
  EXPECT_EQ(loadBe32(&out[31]), 6600u);
  p.values[25] = 10000;
  p.values[26] = 20000;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4152, p, out), 0);
  EXPECT_EQ(std::vector<uint32_t>({loadLe32(&out[0]), loadLe32(&out[4]), loadLe32(&out[8]), loadLe32(&out[12])}),
            std::vector<uint32_t>({340, 9320, 0, 20000}));
  p.values.resize(52);
  EXPECT_EQ(query(TPD_AccessDrvDataBase, 4150, p, out), -3);
}

TEST(ModelExports, PrinterFlagAndClockCommands) {
  Printer p;
  p.values[79] = (1u << 23) | (1u << 22) | (1u << 21);
  p.values[80] = 0x1234;
  std::vector<uint8_t> out;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4155, p, out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>({0x1B, 0x28, 0x24, 0x07, 0x00, 0x01, 0x00, 1, 0x12, 0x34, 0x00, 16 + 64}));
  p.values[79] = 0;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4155, p, out), 0);
  EXPECT_EQ(out[11], 1) << "bits 20 and 22 equal";
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4154, p, out), 0);
  ASSERT_EQ(out.size(), 65u);
  std::string text(out.begin() + 7, out.end());
  EXPECT_EQ(text.substr(0, 36), "DLLSTART\nControlMode=Common\nSetTime=");
  EXPECT_EQ(text.substr(50), "\nDLLEND\n");
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4156, p, out), 0);
  EXPECT_EQ(std::string(out.begin() + 7, out.end()), "DLLSTART\nControlMode=Common\nSetSilent=OFF\nDLLEND\n")
      << "no printer data: off";
}

TEST(ModelExports, ListItems) {
  Printer p;
  std::vector<uint8_t> out;
  auto field = [&](int r, int f) { return loadLe32(out.data() + 20 * r + 4 * f); };
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4110, p, out), 0);
  ASSERT_EQ(out.size(), 80u);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(field(r, 0), uint32_t(r));
    EXPECT_EQ(field(r, 1), 500u + r);
    EXPECT_EQ(field(r, 4), r == 2 ? 1u : 0u) << "default item {2, 1}";
  }
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4109, p, out), 0);
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(std::vector<uint32_t>({field(0, 0), field(0, 1), field(0, 2), field(0, 3), field(0, 4)}),
            std::vector<uint32_t>({0, 400, 4920, 4910, 1}));
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4113, p, out), 0);
  ASSERT_EQ(out.size(), 100u);
  const uint32_t next[5] = {0, 0, 1, 1, 1};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(field(r, 2), 4940u);
    EXPECT_EQ(field(r, 3), next[r]) << r;
  }
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4118, p, out), 0);
  EXPECT_EQ(std::vector<uint32_t>({field(1, 0), field(1, 1), field(1, 2), field(1, 4)}),
            std::vector<uint32_t>({2, 4860, 4870, 1}));
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4116, p, out), 0);
  EXPECT_EQ(field(1, 4), 1u);
  EXPECT_EQ(field(1, 1), 0u) << "fields no step fills hold the cleared value slots";
  Printer few;
  few.values.resize(4);
  EXPECT_EQ(query(TPD_AccessDrvDataBase, 4108, few, out), -3);
  ModelPrinterRecord r = p.record();
  uint32_t size = 0;
  std::vector<uint8_t> small(79);
  EXPECT_EQ(TPD_AccessDrvDataBase(4110, &r, 79, small.data(), &size), 2);
  EXPECT_EQ(size, 80u);
}

TEST(ModelExports, CommandSequences) {
  Printer p;
  std::vector<uint8_t> out;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4121, p, out), 0);
  EXPECT_EQ(out.size(), 2u + 51 + 12 + 13) << "the borderless fragment is left out";
  EXPECT_EQ(out[0], 0x1B);
  EXPECT_EQ(out[1], 0x40);
  EXPECT_EQ(out[2 + 2], 0x70);
  p.values[52] = 5;
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4121, p, out), 0);
  EXPECT_EQ(out.size(), 2u + 51 + 6 + 12 + 13);
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4125, p, out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>({0x1B, 0, 0, 0}));
  ASSERT_EQ(query(TPD_AccessDrvDataBase, 4120, p, out), 0);
  EXPECT_EQ(out.size(), 2u + 13 + 65 + 4);
}

TEST(ModelExports, FormatRows) {
  Printer p;
  p.values[4] = 2, p.values[5] = 3, p.values[81] = 0xFFFFFFFFu;  // key record 23
  std::vector<uint8_t> out(192, 0xEE);
  ModelPrinterRecord r = p.record();
  uint32_t size = 0;
  EXPECT_EQ(TPD_AccessDrvDataBase(4126, &r, 191, out.data(), &size), 2);
  EXPECT_EQ(size, 192u);
  size = 0;
  ASSERT_EQ(TPD_AccessDrvDataBase(4126, &r, 192, out.data(), &size), 0);
  EXPECT_EQ(size, 192u);
  EXPECT_EQ(out[0], 0 * 64 + 3 * 16);
  EXPECT_EQ(out[48], 1 * 64 + 2 * 16);
  EXPECT_EQ(out[88], 2 * 64 + 1 * 16);
  EXPECT_EQ(out[124], 3 * 64 + 3 * 16);
  EXPECT_EQ(out[172], 0xEE);
  p.values[81] = 7;
  r = p.record();
  EXPECT_EQ(TPD_AccessDrvDataBase(4126, &r, 192, out.data(), &size), 1);
}

}  // namespace
}  // namespace pmtest
