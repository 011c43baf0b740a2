// Writing through the encoders: every encoder's format written and read back, page-job files
// page by page, the rewrite of an existing file that never loses it, and the encoder options.
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "plat/files.h"
#include "plat/module.h"
#include "plat/module_testing.h"

using namespace viewer;
using namespace viewer_test;

namespace {

// An encoder of page-job files that forwards to IDE_PGJ's and fails where the test asks.
struct Forward {
  plat::HMODULE pgj = nullptr;
  int failPage = -1;  // IEP_ImageEncodePage fails for this page
  bool failFinish = false;
} g_forward;

template <class Fn>
Fn real(const char* name) {
  return plat::procAddress<Fn>(g_forward.pgj, name);
}

PlugInStatus fwdInit(const PlugInHostBlock* h) { return real<PlugInInitFn>("IEP_Init")(h); }
PlugInStatus fwdInfo(const void** info) { return real<PlugInGetPlugInInfoFn>("IEP_GetPlugInInfo")(info); }
PlugInStatus fwdFormats(PlugInFormatTag t, const PlugInEncodeParams* p, int32_t* n, int32_t* f) {
  return real<IepGetValidPixelFormatsFn>("IEP_GetValidPixelFormats")(t, p, n, f);
}
PlugInStatus fwdEncode(const PlugInEncodeTarget* t, const PlugInEncodeParams* p, const PlugInEncodeExtra* e,
                       const PlugInEncodeImage* i, const PlugInProgress* g) {
  return real<IepImageEncodeFn>("IEP_ImageEncode")(t, p, e, i, g);
}
PlugInStatus fwdStart(uint32_t one, const PlugInEncodeTarget* t, const PlugInEncodeExtra* e, void** job) {
  return real<IepImageEncodeStartFn>("IEP_ImageEncodeStart")(one, t, e, job);
}
PlugInStatus fwdPage(void* job, int32_t page, const PlugInEncodeParams* p, const PlugInEncodeImage* i,
                     const PlugInProgress* g) {
  if (page == g_forward.failPage)
    return -1;
  return real<IepImageEncodePageFn>("IEP_ImageEncodePage")(job, page, p, i, g);
}
PlugInStatus fwdFinish(void* job, const PlugInProgress* g) {
  const PlugInStatus s = real<IepImageEncodeFinishFn>("IEP_ImageEncodeFinish")(job, g);
  return g_forward.failFinish ? -1 : s;
}

class Writing : public PlugInFixture {
 protected:
  void TearDown() override {
    m_host.reset();
    plat::resetModuleSeams();
    if (g_forward.pgj)
      plat::FreeLibrary(g_forward.pgj);
    g_forward = {};
    PlugInFixture::TearDown();
  }
  // A host whose page-job encoder is the failing one (its decoder IDE_PGJ's).
  void useFailingEncoder() {
    g_forward.pgj = plat::LoadLibrary((machine().programDir() / "IDE_PGJ.apl").string().c_str());
    ASSERT_NE(g_forward.pgj, nullptr);
    plat::registerTestModule(m_host->plugInFolder() + "Failing.apl",
                             {{1, "IEP_Init", reinterpret_cast<void*>(fwdInit)},
                              {2, "IEP_GetPlugInInfo", reinterpret_cast<void*>(fwdInfo)},
                              {3, "IEP_GetValidPixelFormats", reinterpret_cast<void*>(fwdFormats)},
                              {4, "IEP_ImageEncode", reinterpret_cast<void*>(fwdEncode)},
                              {5, "IEP_ImageEncodeStart", reinterpret_cast<void*>(fwdStart)},
                              {6, "IEP_ImageEncodePage", reinterpret_cast<void*>(fwdPage)},
                              {7, "IEP_ImageEncodeFinish", reinterpret_cast<void*>(fwdFinish)}});
    {
      // The registration describes the file in the plug-in folder; its entries are the double's
      // (found under the path the manager loads).
      auto f = plat::files::open(machine().programDir() / "Failing.apl", plat::files::Access::Write,
                                 plat::files::Share::None, plat::files::Disposition::CreateAlways);
      ASSERT_TRUE(f.ok());
    }
    ASSERT_TRUE(m_host->RegisterPlugIn(familySpec(PlugInFamily::Iep).maskBit, "Failing.apl"));
    IepModule* e = m_host->FindEncoderByTag(kPgj, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->fileName(), "Failing.apl");
  }
};

// IDE_PGJ decodes; the failing double is the page-job encoder.
class FailingWriter : public Writing {
 protected:
  uint32_t pageJobFamilies() const override { return familySpec(PlugInFamily::Idp).maskBit; }
};

}  // namespace

TEST_F(Writing, EveryEncoderWritesItsFormatAndTheFileOpensAgain) {
  auto dib = quartersPicture(48, 32);
  int formats = 0;
  for (PlugInModule* m : m_host->modules(PlugInFamily::Iep))
    for (const PlugInEncoderFormat& f : static_cast<IepModule*>(m)->formats()) {
      SCOPED_TRACE(f.name);
      const std::string path = file(std::string("out.") + f.extension);
      ASSERT_EQ(SaveDib(*m_host, *dib, f.tag, nullptr, path.c_str(), nullptr, nullptr), 0);
      Image image(*m_host, path.c_str());
      ASSERT_TRUE(image.Decode({}));
      EXPECT_EQ(image.GetFormatTag(), f.tag);
      EXPECT_EQ(image.GetWidth(0), 48);
      EXPECT_EQ(image.GetHeight(0), 32);
      ++formats;
    }
  EXPECT_GE(formats, 7);  // page jobs and the six picture formats
  EXPECT_EQ(SaveDib(*m_host, *dib, 0x585858, nullptr, file("x.xxx").c_str(), nullptr, nullptr),
            writer_status::kNoEncoder);
}

TEST_F(Writing, ANewFileTakesItsPagesInOrderAndAOnePageEncoderOnlyOne) {
  const std::string path = writePages("four.pgj", 4);
  EXPECT_EQ(pageBands(path), (std::vector<int>{10, 20, 30, 40}));
  auto page = pagePicture(0, 96, 128);
  PageWriter writer(*m_host);
  EXPECT_EQ(writer.WritePage(0, 1, page.get(), nullptr, nullptr, nullptr), writer_status::kWrongOrder);
  EXPECT_EQ(writer.Begin(kPgj, nullptr, nullptr), writer_status::kMissingArgument);
  EXPECT_EQ(writer.Begin(0x585858, file("n.xxx").c_str(), nullptr), writer_status::kNoEncoder);
  ASSERT_EQ(writer.Begin(kPgj, file("new.pgj").c_str(), nullptr), 0);
  EXPECT_EQ(writer.Begin(kPgj, file("new.pgj").c_str(), nullptr), writer_status::kWrongOrder);
  EXPECT_EQ(writer.WritePage(1, 1, page.get(), nullptr, nullptr, nullptr), writer_status::kWrongOrder);
  EXPECT_EQ(writer.WritePage(0, 1, nullptr, nullptr, nullptr, nullptr), writer_status::kMissingArgument);
  EXPECT_EQ(writer.WritePage(0, 1, page.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(writer.Finish(nullptr, nullptr), 0);
  EXPECT_EQ(writer.Close(), writer_status::kWrongOrder);  // finished already
  // PNG writes one page only.
  PageWriter png(*m_host);
  ASSERT_EQ(png.Begin(kPng, file("one.png").c_str(), nullptr), 0);
  EXPECT_EQ(png.WritePage(0, 1, page.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(png.WritePage(1, 1, page.get(), nullptr, nullptr, nullptr), writer_status::kOnePageOnly);
  EXPECT_EQ(png.Finish(nullptr, nullptr), 0);
}

TEST_F(FailingWriter, ARewriteReplacesOnePageAndAFailureAnywhereLeavesTheFileWhole) {
  useFailingEncoder();
  const std::string path = writePages("doc.pgj", 4);
  const auto before = plat::files::readAll(path).value();
  auto replacement = pagePicture(7, 96, 128);  // band at row 80
  // The encoder fails at each page in turn (pages 0 and 1 copied, 2 the new one, 3 copied in
  // Finish), then at its finish: the file stays as it was and no temporary file is left.
  for (int failAt : {0, 1, 2, 3, 100}) {
    SCOPED_TRACE(failAt);
    g_forward.failPage = failAt == 100 ? -1 : failAt;
    g_forward.failFinish = failAt == 100;
    PageWriter writer(*m_host);
    ASSERT_EQ(writer.Begin(kPgj, path.c_str(), nullptr), 0);
    const std::string temp = writer.temporaryPath();
    EXPECT_FALSE(temp.empty());
    const int32_t page = writer.WritePage(2, 0, replacement.get(), nullptr, nullptr, nullptr);
    const int32_t finish = writer.Finish(nullptr, nullptr);
    EXPECT_NE(page == 0 ? finish : page, 0);
    EXPECT_EQ(plat::files::readAll(path).value(), before);
    EXPECT_FALSE(std::filesystem::exists(temp));
  }
  // Without a failure: where a killed writer would stop (the new file complete beside the
  // target), the old file is still whole; afterwards the target holds the new page.
  g_forward.failPage = -1;
  g_forward.failFinish = false;
  PageWriter writer(*m_host);
  bool checked = false;
  writer.beforeReplace = [&] {
    EXPECT_EQ(plat::files::readAll(path).value(), before);
    EXPECT_EQ(pageBands(writer.temporaryPath()), (std::vector<int>{10, 20, 80, 40}));
    checked = true;
  };
  ASSERT_EQ(writer.Begin(kPgj, path.c_str(), nullptr), 0);
  EXPECT_EQ(writer.WritePage(2, 0, replacement.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(writer.Finish(nullptr, nullptr), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(pageBands(path), (std::vector<int>{10, 20, 80, 40}));
  // A source that cannot be read fails the start and leaves nothing behind.
  const std::string junk = file("junk.pgj");
  {
    auto f = plat::files::open(junk, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->writeAll(std::vector<uint8_t>{1, 2, 3}).ok());
  }
  PageWriter bad(*m_host);
  EXPECT_EQ(bad.Begin(kPgj, junk.c_str(), nullptr), writer_status::kSourceUnreadable);
  const std::string badTemp = bad.temporaryPath();
  EXPECT_NE(bad.Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(badTemp));
  EXPECT_EQ(plat::files::readAll(junk).value(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Writing, EncoderOptionsAreKeptPerFormatUnderTheirValueName) {
  const char* root = "Software\\Tarvex\\Sorvana4";
  EXPECT_EQ(LoadEncodeOptions(*m_host, root, "SaveOptions", kPng), nullptr);  // no defaults, nothing stored
  EncodeOptions block = {12, 0, 0, 0, 1, 0, 0, 0, 0xAB, 0xCD, 0xEF, 0x01, 0x99};
  ASSERT_TRUE(StoreEncodeOptions(root, "SaveOptions", kJpg, block));
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_CURRENT_USER, root), 0u);
  EXPECT_EQ(key.readBinary("SaveOptions-0047504a").value(), EncodeOptions(block.begin(), block.begin() + 12));
  auto loaded = LoadEncodeOptions(*m_host, root, "SaveOptions", kJpg);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(*loaded, EncodeOptions(block.begin(), block.begin() + 12));
}
