// Cover sheets with the first shipped template (A4, a repeat block with separators) on a
// printer of 200 dpi:
//  - LoadTemplate: reading and parsing the template file;
//  - ReplaceFaxFields: filling it for 50 recipients (the pages that result: 4);
//  - Cover50: loading, filling for 50 recipients and rendering every page into a metafile file,
//    one cover per iteration.
// The machine, the template files and the records are made before the timed part.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "svcover.h"
#include "svtest/cover_template.h"
#include "svtest/machine.h"

namespace {

constexpr int kRecipients = 50;

struct Setup {
  svtest::TemporaryMachine machine{"coverbench"};
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> list;
  std::vector<uint8_t> sender = std::vector<uint8_t>(COVER_PARTY_RECORD_SIZE, 0);
  std::vector<uint8_t> fax = std::vector<uint8_t>(COVER_FAX_RECORD_SIZE, 0);
  std::string emf;
  Setup() {
    plat::Machine& m = plat::Machine::current();
    plat::RegKey common;
    (void)common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common");
    (void)common.writeString("ProgramFolder", m.programDir().string());
    const auto folder = m.programDir() / "Templates";
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : svtest::cover::shippedTemplates())
      std::ofstream(folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    plat::gdi::PrinterInfo p;
    p.name = "Fax Printer";
    p.dpiX = p.dpiY = 200;
    (void)plat::gdi::addPrinter(p);
    std::memcpy(sender.data(), "Ann Example", 11);
    std::memcpy(fax.data() + COVER_FAX_COMMENT, "Please find the documents attached.", 35);
    std::memcpy(fax.data() + COVER_FAX_DATE, "12/27/2026", 10);
    for (int i = 0; i < kRecipients; ++i) {
      std::vector<uint8_t> r(COVER_PARTY_RECORD_SIZE, 0);
      const std::string name = "Recipient number " + std::to_string(i);
      const std::string number = "0123 4567 " + std::to_string(1000 + i);
      std::memcpy(r.data() + COVER_PARTY_NAME, name.data(), name.size());
      std::memcpy(r.data() + COVER_PARTY_FAX, number.data(), number.size());
      records.push_back(std::move(r));
    }
    list.resize(sizeof(CoverRecipientList) + kRecipients * sizeof(uint8_t*));
    auto* l = reinterpret_cast<CoverRecipientList*>(list.data());
    l->count = kRecipients;
    for (int i = 0; i < kRecipients; ++i)
      l->records[i] = records[size_t(i)].data();
    emf = (m.tempDir() / "cover.emf").string();
    std::filesystem::create_directories(m.tempDir());
  }
  const CoverRecipientList* recipients() const { return reinterpret_cast<const CoverRecipientList*>(list.data()); }
};

Setup& setup() {
  static Setup s;
  return s;
}

void LoadTemplate(benchmark::State& state) {
  Setup& s = setup();
  const int32_t h = OpenCSE(0);
  for (auto _ : state)
    if (::LoadTemplate(h, "Template 1") != 0)
      state.SkipWithError("LoadTemplate failed");
  CloseSession(h);
  (void)s;
  state.SetItemsProcessed(state.iterations());
}

void ReplaceFaxFields50(benchmark::State& state) {
  Setup& s = setup();
  const int32_t h = OpenCSE(0);
  ::LoadTemplate(h, "Template 1");
  for (auto _ : state)
    if (ReplaceFaxFields(h, "Fax Printer", s.recipients(), s.sender.data(), s.fax.data()) != 0)
      state.SkipWithError("ReplaceFaxFields failed");
  state.counters["pages"] = NumTemplatePages(h);
  CloseSession(h);
  state.SetItemsProcessed(state.iterations());
}

void Cover50(benchmark::State& state) {
  Setup& s = setup();
  const int32_t h = OpenCSE(0);
  int32_t pages = 0;
  for (auto _ : state) {
    if (::LoadTemplate(h, "Template 1") != 0 ||
        ReplaceFaxFields(h, "Fax Printer", s.recipients(), s.sender.data(), s.fax.data()) != 0) {
      state.SkipWithError("cover failed");
      break;
    }
    pages = NumTemplatePages(h);
    for (int32_t p = 1; p <= pages; ++p)
      if (EMFRendering(h, s.emf.c_str(), p, "Fax Printer") != 0)
        state.SkipWithError("EMFRendering failed");
  }
  state.counters["pages"] = pages;
  CloseSession(h);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(LoadTemplate);
BENCHMARK(ReplaceFaxFields50);
BENCHMARK(Cover50);

}  // namespace
