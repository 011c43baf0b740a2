// The plug-in host: family tables, Load's results, guarded calls and the fault guard, the
// registration with its cache and progress window, lookups, filters and status texts. Plug-ins
// are test doubles of the module layer (registered under "C:\Plugins\...") and, for the fault,
// the real library TestPlug.apl from the program folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"
#include "viewer/plugin_manager.h"

namespace fs = std::filesystem;
namespace ui = plat::ui;
using namespace viewer;

namespace {

// The tests run a real PlugInManager against plug-ins whose behaviour and call counters sit in the
// global gSlots. A test fills a slot, registers that slot's entry points as a module, then builds
// a manager, which reads its folder and cached plug-in data from the registry. Building a second
// manager over the same registry stands for the next program run. The slot counters and gOpenLog
// then show whether the host really called into a plug-in or answered by itself.
constexpr const char* kResources = "picdesk";
constexpr const char* kFolder = "C:\\Plugins";

// ---- configurable decoder and encoder doubles: slot N behaves as gSlots[N] says ----

struct Slot {
  // Returned as they stand by dInit and dInfo, so any value other than 0 makes that step of Load
  // fail.
  PlugInStatus init = 0, info = 0;
  PlugInDecoderFormat format{};
  PlugInEncoderFormat encoderFormat{};
  PlugInInfo plugInInfo{};
  std::string accepts;  // OpenImage takes data that begins with this
  int inits = 0, opens = 0, frees = 0;
};
// Global because plug-in entry points are plain functions that receive no context. Each template
// instantiation below is bound to one slot by its number, so two modules registered from the same
// N would share behaviour and counters.
Slot gSlots[4];
// Slot numbers in the order in which dOpen was called, refused attempts included. This is what
// lets a test check the sequence of decoders tried and not just the winner.
std::vector<int> gOpenLog;

template <int N>
PlugInStatus dInit(const PlugInHostBlock*) {
  ++gSlots[N].inits;
  return gSlots[N].init;
}
template <int N>
PlugInStatus dFree() {
  ++gSlots[N].frees;
  return 0;
}
template <int N>
PlugInStatus dInfo(const void** out) {
  // A decoder slot leaves entries null, so the first call points it at the slot's decoder format.
  // An encoder slot has had entries set by encoderEntries already, and that pointer is kept. The
  // pointers handed out lead into gSlots, so they stay valid for the whole run.
  gSlots[N].plugInInfo.entries = gSlots[N].plugInInfo.entries ? gSlots[N].plugInInfo.entries : &gSlots[N].format;
  *out = &gSlots[N].plugInInfo;
  return gSlots[N].info;
}
template <int N>
PlugInStatus dOpen(const PlugInImageSource* s, void** h) {
  // Counted and logged before the data is looked at, so a refusal leaves a trace too.
  ++gSlots[N].opens;
  gOpenLog.push_back(N);
  const std::string& a = gSlots[N].accepts;
  // An empty accepts refuses everything, which is what setDecoder gives when its last argument is
  // left out. The size test comes before memcmp so that data shorter than the signature is not
  // read past its end. On refusal the handle is left untouched.
  if (a.empty() || s->size < a.size() || std::memcmp(s->data, a.data(), a.size()) != 0)
    return PLUGIN_ERR_FORMAT;
  *h = &gSlots[N];
  return 0;
}
// These stubs exist so that their entries can be found: without CloseImage, GetImageInfo,
// GetPageInfo or PageDecode the file lacks a required entry and Load answers 2.
PlugInStatus dClose(void*) { return 0; }
PlugInStatus dImageInfo(void*, PlugInImageInfo*) { return 0; }
PlugInStatus dPageInfo(void*, int32_t, PlugInPageInfo*) { return 0; }
PlugInStatus dDecode(void*, const PlugInDecodeParams*, PlugInDecodeResult*) { return 0; }
PlugInStatus eFormats(PlugInFormatTag, const PlugInEncodeParams*, int32_t* count, int32_t*) {
  *count = 0;
  return 0;
}
PlugInStatus eEncode(const PlugInEncodeTarget*, const PlugInEncodeParams*, const PlugInEncodeExtra*,
                     const PlugInEncodeImage*, const PlugInProgress*) {
  return 0;
}
// Has no parameters although it is registered for entries that take some. Only its address
// matters, so a test using it must not let the host call those entries.
PlugInStatus aStub() { return 0; }

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

// The entries of a decoder double in slot N, without those named in `leaveOut`.
template <int N>
std::vector<plat::OrdinalEntry> decoderEntries(std::vector<std::string> leaveOut = {}) {
  // IDP_GetError and IDP_PageDecodeStart are left out on purpose: the guarded call test relies on
  // them being absent to get -4. IDP_Free is optional for the family, but is present here so that
  // frees can be counted.
  std::vector<plat::OrdinalEntry> all = {
      {1, "IDP_Init", fn(&dInit<N>)},          {2, "IDP_Free", fn(&dFree<N>)},
      {3, "IDP_GetPlugInInfo", fn(&dInfo<N>)}, {4, "IDP_OpenImage", fn(&dOpen<N>)},
      {5, "IDP_CloseImage", fn(&dClose)},      {6, "IDP_GetImageInfo", fn(&dImageInfo)},
      {7, "IDP_GetPageInfo", fn(&dPageInfo)},  {8, "IDP_PageDecode", fn(&dDecode)}};
  std::vector<plat::OrdinalEntry> out;
  for (const auto& e : all)
    if (std::find(leaveOut.begin(), leaveOut.end(), e.name) == leaveOut.end())
      out.push_back(e);
  return out;
}

template <int N>
std::vector<plat::OrdinalEntry> encoderEntries() {
  // Must run after setEncoder, which resets the slot and with it this pointer. With entries null,
  // dInfo would hand out the slot's decoder format for an encoder plug-in.
  gSlots[N].plugInInfo.entries = &gSlots[N].encoderFormat;
  return {{1, "IEP_Init", fn(&dInit<N>)},
          {2, "IEP_GetPlugInInfo", fn(&dInfo<N>)},
          {3, "IEP_GetValidPixelFormats", fn(&eFormats)},
          {4, "IEP_ImageEncode", fn(&eEncode)}};
}

// Resets the whole slot first, so a test sets init, info or format.text after this call, not
// before. The extensions are a list of strings closed by an empty one: the literal "AAA\0" gives
// "AAA" and, through the literal's own terminator, the empty string. The pointer is stored as it
// is, so the list must outlive the slot's use; literals do.
void setDecoder(int n, const char* shortName, const char* name, PlugInFormatTag tag, const char* extensions,
                std::string accepts = {}) {
  Slot& s = gSlots[n];
  s = Slot{};
  s.format.tag = tag;
  // Copying one byte less than the field holds keeps the last byte zero from the reset above, so a
  // name that is too long is cut but still terminated.
  std::strncpy(s.format.name, name, sizeof s.format.name - 1);
  std::strncpy(s.format.shortName, shortName, sizeof s.format.shortName - 1);
  s.format.extensions = extensions;
  s.format.iconIndex = 1;
  s.plugInInfo = {0, PLUGIN_INTERFACE_VERSION, {}, 0, 1, nullptr};
  std::snprintf(s.plugInInfo.name, sizeof s.plugInInfo.name, "%s plug-in", shortName);
  s.accepts = std::move(accepts);
}

void setEncoder(int n, const char* shortName, const char* name, PlugInFormatTag tag, const char* extension) {
  Slot& s = gSlots[n];
  s = Slot{};
  s.encoderFormat.tag = tag;
  std::strncpy(s.encoderFormat.name, name, sizeof s.encoderFormat.name - 1);
  std::strncpy(s.encoderFormat.shortName, shortName, sizeof s.encoderFormat.shortName - 1);
  std::strncpy(s.encoderFormat.extension, extension, sizeof s.encoderFormat.extension - 1);
  s.plugInInfo = {0, PLUGIN_INTERFACE_VERSION, {}, 0, 1, nullptr};
}

// The result borrows both the name and the bytes of the string. The caller has to keep the string
// in a variable for as long as the source is used; a temporary would leave the data pointer
// dangling.
PlugInImageSource source(const char* name, const std::string& data) {
  return {0, name, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), nullptr, nullptr};
}

// Fixture that gives each test a fresh machine, window model and set of slots. The slots and the
// open log are globals that would otherwise carry counters and formats from one test into the
// next.
class PlugInHost : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ui::resetModel();
    ui::ResourceTable table;
    addPlugInResources(&table);
    ui::registerResources(kResources, table);
    gOpenLog.clear();
    for (Slot& s : gSlots)
      s = Slot{};
  }
  void TearDown() override {
    // The registered doubles go before the base class takes the machine down, so that none of them
    // is found by a later test.
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  // A manager with the plug-in folder "C:\Plugins" (where the doubles are found by name).
  std::unique_ptr<PlugInManager> manager(const char* folder = kFolder) {
    // The folder is written before the manager is built and initialised, since it is read from the
    // registry. EXPECT is used here because ASSERT cannot return from a function that has a
    // result.
    plat::RegKey key;
    EXPECT_EQ(key.create(plat::HKEY_CURRENT_USER, kPlugInKey), 0u);
    EXPECT_EQ(key.writeString("PIFolder", folder), 0u);
    auto m = std::make_unique<PlugInManager>();
    m->InitHost({kResources, "Keldan", "Sorvana Viewer", 1, 0});
    return m;
  }
  // Reads the registry directly, past the manager, so a test sees what was really stored. Each
  // family has its own subkey, and the value's name is the full path of the plug-in file; the
  // result is empty when there is no such value.
  std::optional<std::vector<uint8_t>> cacheValue(PlugInFamily f, const std::string& path) {
    RegistryKey plugins, cache;
    plugins.OpenPair(plat::HKEY_CURRENT_USER, plat::HKEY_LOCAL_MACHINE, plat::HKEY_LOCAL_MACHINE,
                     plat::HKEY_CURRENT_USER, kPlugInKey);
    cache.OpenChild(plugins, familySpec(f).cacheKey);
    return cache.QueryValueAlloc(path.c_str());
  }
  bool loadedDuringRun(const PlugInManager& m) {
    // Matches the start of the manager's own debug line. The callers expect false, so if that
    // wording changes, this prefix has to change with it or their checks would pass without
    // testing anything.
    for (const auto& line : m.debugLines())
      if (line.starts_with("PIM: Loading"))
        return true;
    return false;
  }
};

}  // namespace

TEST(PlugInFamilies, TablesHoldTheEntriesInLookupOrderWithTheirRequiredSetsAndCodes) {
  struct Row {
    PlugInFamily family;
    size_t entries;
    std::vector<std::string> required;
    uint32_t mask;
    int32_t disabled, missing;
  };
  const Row rows[] = {
      {PlugInFamily::Amp,
       19,
       {"AMP_Init", "AMP_GetPlugInInfo", "AMP_OpenArchive", "AMP_CloseArchive", "AMP_GetArchiveInfo", "AMP_FileDecode"},
       0x01,
       -12,
       -7},
      {PlugInFamily::Cxp, 6, {"CXP_Init", "CXP_GetPlugInInfo", "CXP_InvokeCommand"}, 0x10, -11, -4},
      {PlugInFamily::Dcp,
       19,
       {"DCP_Init", "DCP_GetPlugInInfo", "DCP_Connect", "DCP_Disconnect", "DCP_GetDirInfo", "DCP_FreeDirInfo",
        "DCP_FreeFileInfo", "DCP_GetFileInfo", "DCP_GetFile"},
       0x02,
       -7,
       -2},
      {PlugInFamily::Idp,
       19,
       {"IDP_Init", "IDP_GetPlugInInfo", "IDP_OpenImage", "IDP_CloseImage", "IDP_GetImageInfo", "IDP_GetPageInfo",
        "IDP_PageDecode"},
       0x04,
       -14,
       -4},
      {PlugInFamily::Iep,
       13,
       {"IEP_Init", "IEP_GetPlugInInfo", "IEP_GetValidPixelFormats", "IEP_ImageEncode"},
       0x08,
       -12,
       -4},
      {PlugInFamily::Pxp, 7, {"PXP_Init", "PXP_GetPlugInInfo", "PXP_StartPane"}, 0x20, -6, -4},
  };
  for (const Row& r : rows) {
    const PlugInFamilySpec& s = familySpec(r.family);
    SCOPED_TRACE(s.prefix);
    ASSERT_EQ(s.entries.size(), r.entries);
    std::vector<std::string> required;
    for (const auto& e : s.entries) {
      // A prefix has three letters, so prefix and underscore take four characters. The same 4 is
      // skipped below to compare the rest of the name across families.
      EXPECT_EQ(std::string(e.name).substr(0, 4), std::string(s.prefix) + "_");
      if (e.required)
        required.push_back(e.name);
    }
    // Compares order as well as content: the required names must appear in the table in the
    // sequence given in the row.
    EXPECT_EQ(required, r.required);
    EXPECT_STREQ(s.entries[0].name + 4, "Init");
    EXPECT_STREQ(s.entries[1].name + 4, "Free");
    EXPECT_STREQ(s.entries[2].name + 4, "GetPlugInInfo");
    EXPECT_EQ(s.maskBit, r.mask);
    EXPECT_EQ(s.disabledCode, r.disabled);
    EXPECT_EQ(s.missingCode, r.missing);
  }
  // The idp and iep constants are used as indexes into the entry tables, so inserting or moving a
  // table row without moving its constant would make a call reach the wrong function.
  EXPECT_STREQ(familySpec(PlugInFamily::Idp).entries[idp::kPageDecode].name, "IDP_PageDecode");
  EXPECT_STREQ(familySpec(PlugInFamily::Idp).entries[idp::kHelp].name, "IDP_Help");
  EXPECT_STREQ(familySpec(PlugInFamily::Iep).entries[iep::kImageEncodeFinish].name, "IEP_ImageEncodeFinish");
}

TEST_F(PlugInHost, LoadAnswersZeroToFourAndOnlyZeroAndTwoAreCached) {
  struct Case {
    const char* file;
    int32_t result;
    bool cached;
  };
  setDecoder(0, "AAA", "A pictures", 0x414141, "AAA\0");
  setDecoder(1, "BBB", "B pictures", 0x424242, "BBB\0");
  // Each double fails at one later step than the last: no file gives 1, a missing entry 2, a
  // refusing Init (5 here) 3, and a failing GetPlugInInfo (-1 here) 4. Results 1, 3 and 4 leave no
  // cache value, so such a file gets another chance on the next run.
  gSlots[1].init = 5;
  setDecoder(2, "CCC", "C pictures", 0x434343, "CCC\0");
  gSlots[2].info = -1;
  plat::registerTestModule("Good.apl", decoderEntries<0>());
  plat::registerTestModule("Refuses.apl", decoderEntries<1>());
  plat::registerTestModule("NoInfo.apl", decoderEntries<2>());
  plat::registerTestModule("NoDecode.apl", decoderEntries<3>({"IDP_PageDecode"}));
  const Case cases[] = {{"Good.apl", 0, true},
                        {"Missing.apl", 1, false},
                        {"NoDecode.apl", 2, true},
                        {"Refuses.apl", 3, false},
                        {"NoInfo.apl", 4, false}};
  auto m = manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(kFolder) + "\\" + c.file;
    // This module stands apart from the manager's lists, so Load's result can be seen directly.
    // The manager registers the same path below, after which the cache is examined.
    auto module = MakePlugInModule(*m, PlugInFamily::Idp, path, 0, {});
    EXPECT_EQ(module->Load(), c.result);
    EXPECT_EQ(module->loaded(), c.result == 0);
    EXPECT_EQ(module->described(), c.result == 0);
    EXPECT_EQ(m->RegisterPlugIn(0x04, path.c_str()), c.result == 0);
    EXPECT_EQ(cacheValue(PlugInFamily::Idp, path).has_value(), c.cached);
  }
  // A loaded and described module answers at once, without calling the plug-in again.
  IdpModule* good = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[0]);
  // Taken as a base because the loop above has already initialised this slot; only the difference
  // counts.
  const int inits = gSlots[0].inits;
  EXPECT_EQ(good->Load(), 0);
  EXPECT_EQ(gSlots[0].inits, inits);
  EXPECT_EQ(good->flags(), module_flag::kInitialised | module_flag::kEnabled);
  // A file without a required entry is cached as not of the family: header only, flag 1 clear.
  const auto noDecode = cacheValue(PlugInFamily::Idp, std::string(kFolder) + "\\NoDecode.apl");
  ASSERT_TRUE(noDecode);
  // The first word, 18, counts the bytes after itself, which makes 20 in all. Byte 4 holds the
  // flags: 2 here, against 3 for a file that is of the family. The last word is the interface
  // version, 100.
  EXPECT_EQ(*noDecode, (std::vector<uint8_t>{18, 0, 0, 0x80, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0}));
}

TEST_F(PlugInHost, GuardedCallsAnswerMissingAndDisabledWithoutCallingThePlugIn) {
  setDecoder(0, "AAA", "A pictures", 0x414141, "AAA\0", "AAA");
  plat::registerTestModule("Good.apl", decoderEntries<0>());
  auto m = manager();
  ASSERT_TRUE(m->RegisterPlugIn(kAllFamilies, "Good.apl"));
  auto* d = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[0]);
  char text[16] = "sentinel";
  // A missing entry answers with the family's missing code, -4 for decoders, and leaves the
  // caller's buffer alone, as the sentinel shows.
  EXPECT_EQ(d->GetError(-1200, text, sizeof text), -4);  // no IDP_GetError
  EXPECT_STREQ(text, "sentinel");
  PlugInDecodeFormat format{};
  EXPECT_EQ(d->PageDecodeStart(nullptr, nullptr, &format), -4);
  const std::string data = "AAA";
  PlugInImageSource s = source("x.aaa", data);
  void* h = nullptr;
  // This success shows that the -14 below comes from the cleared flag and not from the data or the
  // plug-in.
  EXPECT_EQ(d->OpenImage(&s, &h), 0);
  d->setFlags(d->flags() & ~module_flag::kEnabled);
  const int opens = gSlots[0].opens, frees = gSlots[0].frees;
  EXPECT_EQ(d->OpenImage(&s, &h), -14);
  EXPECT_EQ(d->Free(), -14);
  EXPECT_EQ(gSlots[0].opens, opens);
  EXPECT_EQ(gSlots[0].frees, frees);
  // A disabled decoder is passed over by every lookup.
  EXPECT_EQ(m->FindDecoderByExtension("aaa", nullptr), nullptr);
  EXPECT_EQ(m->OpenImageWithDecoder(&s, nullptr, nullptr), nullptr);
}

// Uses a real library, because the fault has to happen inside plug-in code for the guard to be
// tested. Data "TEST" is opened normally, while "TESTFAULT" makes OpenImage fault.
class FaultingPlugIn : public PlugInHost {
 protected:
  void SetUp() override {
    PlugInHost::SetUp();
    // Runs after the base SetUp, since the programs are installed into the machine that it
    // prepares.
    installPrograms();
  }
  // TestPlug.apl registered from the program folder.
  std::unique_ptr<PlugInManager> hostWithTestPlugIn(uint8_t quiet = 0) {
    plat::RegKey key;
    EXPECT_EQ(key.create(plat::HKEY_CURRENT_USER, kPlugInKey), 0u);
    EXPECT_EQ(key.writeString("PIFolder", machine().programDir().string()), 0u);
    auto m = std::make_unique<PlugInManager>();
    m->InitHost({kResources, "Keldan", "Sorvana Viewer", 1, quiet});
    EXPECT_TRUE(m->RegisterPlugIn(kAllFamilies, "TestPlug.apl"));
    return m;
  }
  // A member, not a literal at the call, because source() keeps a pointer into the string.
  const std::string kFault = "TESTFAULT";
};

TEST_F(FaultingPlugIn, AFaultIsCaughtTheUserDisablesThePlugInPermanentlyAndTheHostGoesOn) {
  auto m = hostWithTestPlugIn();
  ASSERT_EQ(m->modules(PlugInFamily::Idp).size(), 1u);
  auto* d = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[0]);
  std::string path, text;
  // The script must be in place before the call that faults, as the dialog comes up inside
  // OpenImage. Its texts are copied out within the script, while the dialog still exists.
  ui::scriptDialog(kFaultDialogCaption, [&](ui::Dialog& dlg) {
    path = dlg.text(IDC_PLUGIN_PATH);
    text = dlg.text(IDC_PLUGIN_FAULT_TEXT);
    dlg.click(IDC_PLUGIN_PERMANENT);
    dlg.click(ui::kIdOk);
  });
  PlugInImageSource s = source("x.tst", kFault);
  void* h = nullptr;
  // -14 is the answer both for a caught fault and for a disabled decoder, so enabled() is checked
  // separately to tell the two apart.
  EXPECT_EQ(d->OpenImage(&s, &h), -14);
  EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{kFaultDialogCaption, 1, true}}));
  EXPECT_EQ(path, d->path());
  EXPECT_EQ(text.substr(0, 30), "Sorvana Viewer has detected th");
  EXPECT_FALSE(d->enabled());
  // The host goes on: the disabled plug-in is not called again.
  const std::string fine = "TEST";
  PlugInImageSource ok = source("y.tst", fine);
  EXPECT_EQ(d->OpenImage(&ok, &h), -14);
  EXPECT_EQ(m->OpenImageWithDecoder(&ok, nullptr, nullptr), nullptr);

  // The next run keeps it disabled: the cache holds the cleared flag.
  m.reset();
  auto next = hostWithTestPlugIn();
  auto* again = static_cast<IdpModule*>(next->modules(PlugInFamily::Idp)[0]);
  EXPECT_FALSE(again->enabled());
  EXPECT_FALSE(loadedDuringRun(*next));
}

TEST_F(FaultingPlugIn, ANoLeavesThePlugInEnabledAndQuietFaultsGoToTheDebugger) {
  auto m = hostWithTestPlugIn();
  ASSERT_EQ(m->modules(PlugInFamily::Idp).size(), 1u);
  auto* d = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[0]);
  ui::scriptDialog(kFaultDialogCaption, [&](ui::Dialog& dlg) { dlg.click(ui::kIdCancel); });
  PlugInImageSource s = source("x.tst", kFault);
  void* h = nullptr;
  PlugInDecodeParams params{};
  PlugInDecodeResult result{};
  EXPECT_EQ(d->OpenImage(&s, &h), -14);
  EXPECT_TRUE(d->enabled());
  const std::string fine = "TEST";
  PlugInImageSource ok = source("y.tst", fine);
  // Since a disabled decoder would answer -14 here, the 0 proves that cancelling the dialog left
  // the plug-in usable.
  EXPECT_EQ(d->OpenImage(&ok, &h), 0);

  // With quiet set, no dialog is scripted for the next fault; the message goes to the debug lines,
  // and the modal log below must still hold just the one entry.
  auto quiet = hostWithTestPlugIn(1);
  auto* q = static_cast<IdpModule*>(quiet->modules(PlugInFamily::Idp)[0]);
  EXPECT_EQ(q->PageDecode(h, &params, &result), -14);
  EXPECT_TRUE(q->enabled());
  const auto lines = quiet->debugLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Sorvana Viewer: The TestPlug.apl plug-in has caused an unhandled exception.\n");
  EXPECT_EQ(ui::modalLog().size(), 1u);  // only the first run's dialog
}

TEST_F(PlugInHost, TheFirstRunLoadsAndCachesEveryFamilyTheSecondLoadsNothing) {
  setDecoder(0, "AAA", "A pictures", 0x414141, "AAA\0aa\0", "AAA");
  // Set after setDecoder, which would clear it.
  gSlots[0].format.text = "a text";
  plat::registerTestModule("Good.apl", decoderEntries<0>());
  const std::string path = std::string(kFolder) + "\\Good.apl";
  {
    auto m = manager();
    const plat::HWND progress = m->ShowRegistrationProgress(0);
    ASSERT_NE(progress, 0u);
    // The window is created hidden and appears once a plug-in really has to be loaded. In the
    // second run everything comes from the cache, so it stays hidden.
    EXPECT_FALSE(ui::isWindowVisible(progress));
    EXPECT_EQ(m->progressWindow()->text(IDC_PLUGIN_REGISTERING), "Sorvana Viewer is registering plug-in modules:");
    ASSERT_TRUE(m->RegisterPlugIn(kAllFamilies, "Good.apl"));
    EXPECT_TRUE(ui::isWindowVisible(progress));
    EXPECT_EQ(m->progressWindow()->text(IDC_PLUGIN_FILE), "Good.apl");
    EXPECT_EQ(m->progressWindow()->text(IDC_PLUGIN_FOLDER), "C:\\Plugins");
    // One Init although all families were asked for: the file has no entries of the other
    // families, so it fails their required sets before any call.
    EXPECT_EQ(gSlots[0].inits, 1);
    EXPECT_EQ(gSlots[0].frees, 1);  // Free after the registration
  }
  // One value per family; those the file does not implement hold the header alone.
  for (PlugInFamily f : kFamilyOrder) {
    SCOPED_TRACE(familySpec(f).prefix);
    auto v = cacheValue(f, path);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size() > 20, f == PlugInFamily::Idp);
  }
  // The decoder's value byte by byte: header, information, one serialised format.
  const auto v = *cacheValue(PlugInFamily::Idp, path);
  // Header 20, information 58, then a length word of 2 and a format of 87. Each block starts with
  // a word that counts the bytes after it: 18 + 2 = 20, 56 + 2 = 58, and 87 stands at offset 78,
  // with the format itself from 80.
  ASSERT_EQ(v.size(), 20u + 58u + 2u + 87u);
  EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + 6), (std::vector<uint8_t>{18, 0, 0, 0x80, 3, 0}));
  EXPECT_EQ(std::vector<uint8_t>(v.begin() + 20, v.begin() + 30),
            (std::vector<uint8_t>{56, 0, 0, 0, 0, 0, 100, 0, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[30])), "AAA plug-in");
  EXPECT_EQ(v[78], 87);
  // The length is given because the list contains zero bytes. The list starts 56 bytes into the
  // format and takes 7 bytes plus its closing zero at 63. The text starts at 80, and "a text" with
  // its terminator takes 7, which gives the 87.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[80 + 56]), 7), std::string("AAA\0aa\0", 7));
  EXPECT_EQ(v[80 + 63], 0);  // the list's empty string
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[80 + 80])), "a text");

  auto m = manager();
  const plat::HWND progress = m->ShowRegistrationProgress(0);
  ASSERT_TRUE(m->RegisterPlugIn(kAllFamilies, "Good.apl"));
  EXPECT_FALSE(ui::isWindowVisible(progress));
  EXPECT_FALSE(loadedDuringRun(*m));
  EXPECT_EQ(gSlots[0].inits, 1);
  auto* d = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[0]);
  ASSERT_EQ(d->formats().size(), 1u);
  EXPECT_STREQ(d->formats()[0].name, "A pictures");
  EXPECT_STREQ(d->formats()[0].text, "a text");
  EXPECT_EQ(std::string(d->formats()[0].extensions, 7), std::string("AAA\0aa\0", 7));
  EXPECT_EQ(d->formats()[0].iconIndex, 1u);
  // Found by its cached extension, loaded on its first use, it opens the image.
  const std::string data = "AAA";
  PlugInImageSource s = source("x.AA", data);
  EXPECT_EQ(m->OpenImageWithDecoder(&s, nullptr, nullptr), d);
  // One Init came from the first run and one from this open. Registration from the cache added
  // none, so the plug-in was loaded on demand.
  EXPECT_EQ(gSlots[0].inits, 2);
}

TEST_F(PlugInHost, DamagedCacheValuesAreRebuiltAndTheirOrderIsStillTaken) {
  setDecoder(0, "AAA", "A pictures", 0x414141, "AAA\0");
  plat::registerTestModule("Good.apl", decoderEntries<0>());
  const std::string path = std::string(kFolder) + "\\Good.apl";
  // A valid value made by a real load, called at once so that good is the bytes themselves. The
  // damaged cases below are cut or patched from it, so each differs from a usable value in one
  // respect.
  auto good = [&] {
    auto m = manager();
    auto module = MakePlugInModule(*m, PlugInFamily::Idp, path, 0, {});
    EXPECT_EQ(module->Load(), 0);
    return module->BuildInfoCacheValue();
  }();
  struct Case {
    const char* what;
    std::vector<uint8_t> value;
    bool used;
  };
  // Overwrites bytes in place and does not lengthen the value, so the offset plus the patch must
  // lie within it.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto v = good;
    std::copy(bytes.begin(), bytes.end(), v.begin() + at);
    return v;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  // A length word of 16 and 16 bytes after it, so it ends before the version word at offset 18.
  // The word at offset 2 is the order, 7, which is still taken over when the value as a whole is
  // refused.
  std::vector<uint8_t> shortHeader = {16, 0, 7, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {"whole", good, true},
      {"header of 16 bytes: version 0", shortHeader, false},
      {"older version", with(18, {99}), false},
      {"other file size", with(6, {1}), false},
      {"truncated format", cut(good.size() - 1), false},
      {"no information", cut(20), false},
      {"count past the value", with(74, {0xFF, 0xFF}), false},
      {"extension list not ended", with(80 + 56, {'A', 'A', 'A', 'A', 'A'}), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = manager();
    auto module = MakePlugInModule(*m, PlugInFamily::Idp, path, 0, {});
    EXPECT_EQ(module->ReadInfoCacheValue(c.value), c.used);
    EXPECT_EQ(module->described(), c.used);
  }
  auto m = manager();
  auto module = MakePlugInModule(*m, PlugInFamily::Idp, path, 0, {});
  EXPECT_FALSE(module->ReadInfoCacheValue(shortHeader));
  EXPECT_EQ(module->order(), 7);
}

TEST_F(PlugInHost, FamilyListsSortByOrderThenFileNameAndSameNamesKeepRegistrationOrder) {
  setDecoder(0, "AAA", "A", 1, "A\0");
  setDecoder(1, "BBB", "B", 2, "B\0");
  plat::registerTestModule("zeta.apl", decoderEntries<0>());
  plat::registerTestModule("Alpha.apl", decoderEntries<1>());
  auto m = manager();
  ASSERT_TRUE(m->RegisterPlugIn(0x04, "zeta.apl"));
  ASSERT_TRUE(m->RegisterPlugIn(0x04, "Alpha.apl"));
  // Doubles are found by file name, so the one registered as zeta.apl also answers for another
  // folder. That gives two modules with the same order and name, which must stay in the sequence
  // they were registered.
  ASSERT_TRUE(m->RegisterPlugInFile(0x04, "zeta.apl", "D:\\Other\\"));
  std::vector<std::string> paths;
  for (auto* mod : m->modules(PlugInFamily::Idp))
    paths.push_back(mod->path());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"C:\\Plugins\\Alpha.apl", "C:\\Plugins\\zeta.apl", "D:\\Other\\zeta.apl"}));
  EXPECT_EQ(m->allModules().size(), 3u);
  EXPECT_EQ(m->LoadPlugInByName("ZETA.APL"), 0);
  EXPECT_EQ(m->LoadPlugInByName("none.apl"), -1);
  // "HandleExceptions" is one byte; a longer value leaves the default.
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, kPlugInKey), 0u);
  // Both bytes are zero, so a reader that took just the first byte would switch the setting off;
  // the expected true shows that the length is checked.
  ASSERT_EQ(key.writeBinary("HandleExceptions", std::vector<uint8_t>{0, 0}), 0u);
  EXPECT_TRUE(PlugInManager().handleExceptions());
  ASSERT_EQ(key.writeBinary("HandleExceptions", std::vector<uint8_t>{0}), 0u);
  EXPECT_FALSE(PlugInManager().handleExceptions());
  // "PIFolder" without its backslash still joins with exactly one.
  EXPECT_EQ(manager("C:\\Plugins")->plugInFolder(), "C:\\Plugins\\");
  EXPECT_EQ(manager("C:\\Plugins\\")->plugInFolder(), "C:\\Plugins\\");
}

TEST_F(PlugInHost, DecodersAreTriedFirstGivenThenByExtensionThenLoaded) {
  setDecoder(0, "AAA", "A", 1, "aaa\0", "A");
  setDecoder(1, "BBB", "B", 2, "bbb\0", "B");
  setDecoder(2, "CCC", "C", 3, "ccc\0", "C");
  plat::registerTestModule("a.apl", decoderEntries<0>());
  plat::registerTestModule("b.apl", decoderEntries<1>());
  plat::registerTestModule("c.apl", decoderEntries<2>());
  {
    auto first = manager();  // fills the caches, so that the next run loads nothing at start
    for (const char* f : {"a.apl", "b.apl", "c.apl"})
      ASSERT_TRUE(first->RegisterPlugIn(0x04, f));
  }
  auto m = manager();
  for (const char* f : {"a.apl", "b.apl", "c.apl"})
    ASSERT_TRUE(m->RegisterPlugIn(0x04, f));
  auto* a = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[0]);
  auto* c = static_cast<IdpModule*>(m->modules(PlugInFamily::Idp)[2]);
  // The cases share one manager and depend on their sequence, because each may load decoders that
  // the later ones then find loaded. The second loads b and the third loads a, which is why the
  // fourth tries 0 and 1.
  struct Case {
    const char* name;
    std::string data;
    IdpModule* first;
    std::vector<int> tried;
    int winner;  // slot, -1 none
  };
  const Case cases[] = {
      // Nothing is loaded yet: without a dot only loaded decoders are tried, so none.
      {"picture", "B", nullptr, {}, -1},
      // By extension: b, which loads it.
      {"x.BBB", "B", nullptr, {1}, 1},
      // The first given refuses, comes again by extension, then the loaded b takes it.
      {"x.aaa", "B", a, {0, 0, 1}, 1},
      // No extension listed: the loaded decoders in list order (a and b now), c is not loaded.
      {"x.zzz", "C", nullptr, {0, 1}, -1},
      {"x.ccc", "C", c, {2}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gOpenLog.clear();
    PlugInImageSource s = source(k.name, k.data);
    // Starts as a non-null dummy, so the check below proves that a failed lookup clears the handle
    // instead of leaving it as it was.
    void* h = reinterpret_cast<void*>(1);
    IdpModule* got = m->OpenImageWithDecoder(&s, k.first, &h);
    EXPECT_EQ(gOpenLog, k.tried);
    // Turns the winner into its position in the family list. That equals the slot number because
    // a.apl, b.apl and c.apl sort in the same sequence as slots 0, 1 and 2.
    EXPECT_EQ(got ? int(got - got) +
                        int(std::find(m->modules(PlugInFamily::Idp).begin(), m->modules(PlugInFamily::Idp).end(), got) -
                            m->modules(PlugInFamily::Idp).begin())
                  : -1,
              k.winner);
    EXPECT_EQ(h != nullptr, got != nullptr);
  }
  // Starts at a value that neither lookup gives, so 0 on a hit and -1 on a miss must both have
  // been written by the call.
  int32_t index = 5;
  EXPECT_EQ(m->FindDecoderByTag(3, &index), c);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(m->FindDecoderByExtension("nope", &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(m->IsDecodableExtension("AAA"));
  std::string name = "unchanged";
  // An unknown tag leaves the caller's string unchanged. Passing false as the last argument, as
  // below, gives the short name.
  EXPECT_FALSE(m->GetFormatName(name, 9, true));
  EXPECT_EQ(name, "unchanged");
  EXPECT_TRUE(m->GetFormatName(name, 2, false));
  EXPECT_EQ(name, "BBB");
}

TEST_F(PlugInHost, FilterStringsAreExact) {
  setDecoder(0, "png", "Portable Network Graphics", 1, "png\0");
  setDecoder(1, "Jpeg", "JPEG pictures", 2, "jpg\0JPEG\0");
  setDecoder(2, "NON", "No extensions", 3, "\0");
  setEncoder(3, "Tif", "Tagged Image", 4, "tif");
  plat::registerTestModule("png.apl", decoderEntries<0>());
  plat::registerTestModule("jpeg.apl", decoderEntries<1>());
  plat::registerTestModule("non.apl", decoderEntries<2>());
  plat::registerTestModule("tif.apl", encoderEntries<3>());
  auto m = manager();
  std::string save;
  EXPECT_EQ(m->BuildSaveFilter(kResources, save, 4), 0);
  EXPECT_EQ(save, std::string("\0\0", 2));  // no encoder yet
  for (const char* f : {"png.apl", "jpeg.apl", "non.apl", "tif.apl"})
    ASSERT_TRUE(m->RegisterPlugIn(kAllFamilies, f));

  std::string open;
  const size_t n1 = m->BuildOpenFilter(kResources, open, false);
  // Label 15 + 1 and patterns 18 + 1 make 35. The list follows the file names, so jpeg.apl comes
  // before png.apl, and a decoder without extensions adds no pattern. No extra closing zero is
  // written, which lets the next call append to the string.
  EXPECT_EQ(open, std::string("All image files\0*.jpg;*.JPEG;*.png\0", 35));
  EXPECT_EQ(n1, open.size());
  const size_t n2 = m->BuildOpenFilter(kResources, open, true);
  // The pieces are 34 and 13 for JPEG, 21 for NON, 38 and 6 for PNG. Short names appear in
  // capitals here, although the slots hold "Jpeg" and "png".
  EXPECT_EQ(open.substr(n1), std::string("JPEG JPEG pictures (*.jpg;*.JPEG)\0*.jpg;*.JPEG\0"
                                         "NON No extensions (\0\0"
                                         "PNG Portable Network Graphics (*.png)\0*.png\0",
                                         34 + 13 + 21 + 38 + 6));
  EXPECT_EQ(n1 + n2, open.size());
  EXPECT_EQ(m->BuildSaveFilter(kResources, save, 4), 0);
  // Label 19, pattern 6 and two closing zeros make 27. Unlike the open filter, this one replaces
  // the string's earlier content and keeps the short name's case.
  EXPECT_EQ(save, std::string("Tif - Tagged Image\0*.tif\0\0\0", 27));
  int32_t index = -1;
  EXPECT_EQ(m->FindEncoderByTag(4, &index), m->modules(PlugInFamily::Iep)[0]);
  EXPECT_EQ(m->FindEncoderByExtension("TIF", &index), m->modules(PlugInFamily::Iep)[0]);
  EXPECT_EQ(index, 0);
  // A decoder for png is registered, but encoder lookups search their own family.
  EXPECT_EQ(m->FindEncoderByExtension("png", &index), nullptr);
}

TEST_F(PlugInHost, StatusTextsAndArchiveFiles) {
  auto m = manager();
  struct Case {
    int32_t status;
    const char* text;
  };
  // Codes without a text of their own, such as -14, -1200 and the positive 5, share the text of
  // -1.
  const Case cases[] = {{0, "The operation completed successfully."},
                        {-1, "An internal error occurred."},
                        {-4, "The function or feature is not implemented."},
                        {-10, "The bitmap could not be created."},
                        {-11, "The operation was cancelled."},
                        {-14, "An internal error occurred."},
                        {-1200, "An internal error occurred."},
                        {5, "An internal error occurred."}};
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(m->GetStatusText(kResources, nullptr, c.status, text), 0);
    EXPECT_EQ(text, c.text) << c.status;
  }
  std::string text;
  EXPECT_EQ(m->GetStatusText("nowhere", nullptr, 0, text), -1);

  // An archive plug-in's extensions make a file an archive.
  static PlugInDecoderFormat zip = {0, 0x50495A, "Zip archives", "ZIP", "zip\0", "", 0, 0, nullptr};
  static PlugInInfo info = {0, 100, "Zip", 0, 1, &zip};
  static auto getInfo = +[](const void** out) -> PlugInStatus {
    *out = &info;
    return 0;
  };
  // Exactly the six required archive entries. The last four can be stubs because deciding whether
  // a name is an archive needs just the extension list from GetPlugInInfo.
  plat::registerTestModule("zip.apl", {{1, "AMP_Init", fn(+[](const PlugInHostBlock*) -> PlugInStatus { return 0; })},
                                       {2, "AMP_GetPlugInInfo", fn(getInfo)},
                                       {3, "AMP_OpenArchive", fn(&aStub)},
                                       {4, "AMP_CloseArchive", fn(&aStub)},
                                       {5, "AMP_GetArchiveInfo", fn(&aStub)},
                                       {6, "AMP_FileDecode", fn(&aStub)}});
  ASSERT_TRUE(m->RegisterPlugIn(kAllFamilies, "zip.apl"));
  // The extension is compared without regard to case. A name with no dot, one that ends in a dot
  // and one with an unlisted extension are all not archives.
  EXPECT_TRUE(m->IsArchiveFile("C:\\a\\b.ZIP"));
  EXPECT_FALSE(m->IsArchiveFile("C:\\a\\b"));
  EXPECT_FALSE(m->IsArchiveFile("archive."));
  EXPECT_FALSE(m->IsArchiveFile("b.zap"));
}
