// The binder against test doubles of its partner libraries: fixed answers when unbound, the
// counted device-client binding, and the device-client mutex around every call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "fax_binder.h"
#include "plat/module_testing.h"
#include "svtest/machine_fixture.h"

namespace {

// ---- The doubles' entries ----

std::atomic<int> g_calls{0};
// Written by fakeSifInitialize during a call and read by the test after it returns.
std::atomic<bool> g_mutexHeld{false};

// A nonzero session number that the test can recognise in the binding; zero would count as a
// failed open.
int32_t fakeOpenCSE(SVCOVER_HWND) { return 77; }
int32_t fakeCloseSession(int32_t) { return 0; }
void fakePreview(int32_t, char**) { ++g_calls; }
// Answers 5, which differs from the E_FAIL fallback, so the test can tell a real call from a
// refused one. Its first argument is the caller's own, not the session.
int32_t fakeSetTemplateInfo(int32_t, const char*, const uint8_t*) {
  ++g_calls;
  return 5;
}
// Stands in for the names the tests only need to be found. It is not called through, so its
// signature need not match theirs.
int32_t fakeCoverAny() { return 0; }

uint32_t fakeDbAny() { return 0; }

// Svsif_Initialize reaches this while it should be holding the mutex, which makes it the place to
// observe that.
uint32_t fakeSifInitialize() {
  // Whether this process holds "SV_FaxProcess_1" while the library runs: another thread's wait
  // times out then.
  ++g_calls;
  std::atomic<bool> free{false};
  plat::Handle mine;
  (void)SvFaxProcess_Open(&mine);
  // The probe needs a thread of its own: a mutex lets its owning thread take it again, so a wait
  // from this thread would succeed even while it is held.
  plat::Handle t = plat::createThread([&]() -> uint32_t {
    plat::Handle other;
    (void)SvFaxProcess_Open(&other);
    // A timeout of 0 makes this a test, not a wait; blocking here would deadlock, because the
    // holder is waiting for this thread to end.
    const uint32_t w = plat::waitForSingleObject(other, 0);
    free = w == plat::wait::kObject0 || w == plat::wait::kAbandoned0;
    // The probe gives back what it took, so it does not leave an abandoned mutex behind.
    if (free)
      (void)plat::releaseMutex(other);
    return 0;
  });
  (void)plat::waitForSingleObject(t, plat::kInfinite);
  g_mutexHeld = !free;
  return 0;
}
uint32_t fakeSifAny() { return 0; }

// Builds a module's export table: each name gets the fallback function unless the own list gives
// it a function. Names must match exactly, including case and prefix.
std::vector<plat::OrdinalEntry> entries(std::initializer_list<const char*> names, void* fallback,
                                        std::initializer_list<std::pair<const char*, void*>> own = {}) {
  std::vector<plat::OrdinalEntry> out;
  for (const char* n : names) {
    void* f = fallback;
    for (const auto& [name, fn] : own)
      if (std::strcmp(name, n) == 0)
        f = fn;
    out.push_back({0, n, f});
  }
  return out;
}

#define SV_TEXT(name) #name,
// Taken from the binder's own list, so a name added there is exported here as well. A
// namespace-scope initializer_list keeps its array for the whole run, so the tests can use it
// freely.
const std::initializer_list<const char*> kCover = {SV_BINDER_COVER_NAMES(SV_TEXT)};
// The exports under their full names, 35 of the 36 the binder looks up: SVDBEnableNotify is left
// out on purpose, being the one whose absence SvDb_Load accepts.
const std::initializer_list<const char*> kDb = {
    "SVDBInitialize",           "SVDBShutdown",         "SVDBCreateObject",   "SVDBOpenObject",
    "SVDBCloseObject",          "SVDBDeleteObject",     "SVDBMoveObject",     "SVDBCopyObject",
    "SVDBReadAttribute",        "SVDBWriteAttribute",   "SVDBReadAttrByte",   "SVDBWriteAttrByte",
    "SVDBReadAttrWord",         "SVDBWriteAttrWord",    "SVDBReadAttrDword",  "SVDBWriteAttrDword",
    "SVDBReadAttrString",       "SVDBWriteAttrString",  "SVDBReadAttrStruct", "SVDBWriteAttrStruct",
    "SVDBGetObjectType",        "SVDBGetObjectName",    "SVDBGetParent",      "SVDBGetPathName",
    "SVDBCheckNameExistance",   "SVDBGetWellKnownId",   "SVDBGetFolderDepth", "SVDBScanDatabase",
    "SVDBEstablishEnum",        "SVDBReleaseEnum",      "SVDBGetEnumMember",  "SVDBEstablishAttributeEnum",
    "SVDBReleaseAttributeEnum", "SVDBGetEnumAttribute", "SVDBRenameObject"};
// All 14 device-client names; leaving one out would make Svsif_Load answer 0.
const std::initializer_list<const char*> kSif = {
    "SvsifInitialize",    "SvsifShutdown",      "SvsifOpenDevice",       "SvsifCloseDevice",    "SvsifJobStart",
    "SvsifJobEnd",        "SvsifJobAbort",      "SvsifJobWrite",         "SvsifJobRead",        "SvsifGetJobStatus",
    "SvsifGetDeviceData", "SvsifGetFaxLogInfo", "SvsifRegisterEventMsg", "SvsifUnregisterEvent"};
#undef SV_TEXT

// Gives each test a fresh call count and drops the page-job and device-client bindings afterwards,
// since they live in process-wide state.
class Binder : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    g_calls = 0;
  }
  void TearDown() override {
    // The bindings go first, while the test modules they point to are still registered; only then
    // are the module seams reset.
    SvImg_Unload();
    Svsif_UnloadFromSystem();
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
};

TEST_F(Binder, TheCoverSheetBindingAnswersItsFixedResults) {
  // Every name but GetTemplateMemoSize: the load fails and the record is all zeros again.
  std::vector<plat::OrdinalEntry> all = entries(kCover, reinterpret_cast<void*>(&fakeCoverAny),
                                                {{"OpenCSE", reinterpret_cast<void*>(&fakeOpenCSE)},
                                                 {"CloseSession", reinterpret_cast<void*>(&fakeCloseSession)},
                                                 {"Preview", reinterpret_cast<void*>(&fakePreview)},
                                                 {"SetTemplateInfo", reinterpret_cast<void*>(&fakeSetTemplateInfo)}});
  // GetTemplateMemoSize is last in the name list, so cutting the final element leaves 16 of 17
  // names.
  std::vector<plat::OrdinalEntry> partial(all.begin(), all.end() - 1);
  plat::registerTestModule("svcover.dll", partial);
  SvCoverBinding b;
  // A leftover value that only a reset of the record can turn back into 0.
  b.session = 9;
  EXPECT_EQ(SvCover_Load(&b), 0);
  EXPECT_EQ(b.module, nullptr);
  EXPECT_EQ(b.session, 0);
  for (void* e : b.entries)
    EXPECT_EQ(e, nullptr);
  EXPECT_EQ(SvCover_Load(nullptr), 0);
  EXPECT_EQ(SvCover_OpenSession(&b, 0), faxbind::kEFail);
  // The fallbacks differ by function: -1 for a page count, 0 for the template list, E_FAIL for a
  // load.
  EXPECT_EQ(SvCover_NumTemplatePages(&b), -1);
  EXPECT_EQ(SvCover_GetAllTemplates(&b, nullptr, nullptr), 0);
  EXPECT_EQ(SvCover_LoadTemplate(nullptr, "x"), faxbind::kEFail);

  // The partial module is withdrawn before the complete one takes its name.
  plat::unregisterTestModule("svcover.dll");
  plat::registerTestModule("svcover.dll", all);
  ASSERT_EQ(SvCover_Load(&b), 1);
  // Without a session: no call, although SetTemplateInfo does not take the session.
  EXPECT_EQ(SvCover_SetTemplateInfo(&b, 1, "T", nullptr), faxbind::kEFail);
  EXPECT_EQ(SvCover_Preview(&b, nullptr), faxbind::kEFail);
  EXPECT_EQ(g_calls, 0);
  ASSERT_EQ(SvCover_OpenSession(&b, 0), 0);
  EXPECT_EQ(b.session, 77);
  EXPECT_EQ(SvCover_SetTemplateInfo(&b, 1, "T", nullptr), 5);
  EXPECT_EQ(SvCover_Preview(&b, nullptr), 0);
  // One call from SetTemplateInfo and one from Preview; the two refused attempts before the
  // session was open added nothing.
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(SvCover_CloseSession(&b), 0);
  // The first close set the session to 0, so the second finds nothing to close.
  EXPECT_EQ(SvCover_CloseSession(&b), faxbind::kEFail);
  SvCover_Unload(&b);
  EXPECT_EQ(b.module, nullptr);
  SvCover_Unload(nullptr);

  char name[260];
  // Filling the buffer with x leaves no terminator in it, so a readable name can only come from
  // the call.
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(SvCover_TempFileName(name), 0);
  EXPECT_NE(std::string(name).find("SV"), std::string::npos) << name;
}

TEST_F(Binder, APageJobLibraryMissingFromTheSystemFolderAnswersAsUnbound) {
  // The library cannot be loaded now, so SvImg_Load keeps a binding without a module and the
  // wrappers below take their unbound path.
  plat::hideModule("svpages.dll");
  EXPECT_EQ(SvImg_Load(), 0);
  // A start value other than 1114 shows that the wrapper really writes the error.
  uint32_t error = 0xDEADBEEF;
  EXPECT_EQ(SvImg_OpenIMJob("C:\\x.PGJ", nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, faxbind::kNotBound);
  SvImg_CloseIMJob(nullptr);  // does nothing
  SvImg_CloseIMPage(nullptr, 1);
  EXPECT_EQ(SvImg_CreateIMJob("C:\\x.PGJ"), faxbind::kNotBound);
  EXPECT_EQ(SvImg_CombineIMJob("a", "b", "c"), faxbind::kNotBound);
}

TEST_F(Binder, ADatabaseClientWithoutEnableNotifyBindsAndAnUnboundOneAnswers1114) {
  // Holds only before the first SvDb_Load in this process: the database binding has no unload, and
  // TearDown does not clear it.
  EXPECT_EQ(SvDb_Initialize(), faxbind::kNotBound);  // nothing recorded yet
  EXPECT_EQ(SvDb_Load(nullptr), 0);
  plat::registerTestModule("svdbapi.dll", entries(kDb, reinterpret_cast<void*>(&fakeDbAny)));
  plat::HMODULE m = plat::LoadLibrary("svdbapi.dll");
  ASSERT_NE(m, nullptr);
  // Binds with 1 although one entry is null, because the missing name is EnableNotify.
  EXPECT_EQ(SvDb_Load(m), 1);
  EXPECT_EQ(SvDb_Initialize(), 0u);
  EXPECT_EQ(SvDb_EnableNotify(1), faxbind::kNotBound);  // the missing entry is never called
  // SvDb_Load takes no ownership, so the test frees the module it loaded.
  plat::FreeLibrary(m);
}

TEST_F(Binder, TheDeviceClientBindingIsCountedAndEveryCallHoldsTheFaxProcessMutex) {
  plat::registerTestModule("svclient.dll", entries(kSif, reinterpret_cast<void*>(&fakeSifAny),
                                                   {{"SvsifInitialize", reinterpret_cast<void*>(&fakeSifInitialize)}}));
  plat::HMODULE m = plat::LoadLibrary("svclient.dll");
  ASSERT_NE(m, nullptr);
  plat::Handle mutex;
  ASSERT_EQ(SvFaxProcess_Open(&mutex), 0u);
  // The mutex is valid here, so the 1114 comes from the missing entry alone; sifEntry is asked
  // before the mutex is waited for.
  EXPECT_EQ(Svsif_Initialize(mutex), faxbind::kNotBound);  // no binding yet
  EXPECT_EQ(Svsif_Load(nullptr), 0);
  ASSERT_EQ(Svsif_Load(m), 1);
  // The second load only raises the count to 2, so the unload that follows leaves one use.
  ASSERT_EQ(Svsif_Load(m), 1);
  Svsif_Unload();
  EXPECT_EQ(Svsif_Initialize(mutex), 0u);  // one use left: still bound
  EXPECT_TRUE(g_mutexHeld);
  EXPECT_EQ(g_calls, 1);
  // The entry is bound this time, but the wait on an empty handle fails, and the wrapper answers
  // 1114 without reaching the library.
  EXPECT_EQ(Svsif_Initialize(plat::Handle{}), faxbind::kNotBound);  // a NULL mutex: no call
  EXPECT_EQ(g_calls, 1);

  // A holder that ended without releasing it: the next call takes the abandoned mutex.
  plat::Handle t = plat::createThread([]() -> uint32_t {
    // The thread takes the mutex and returns while still owning it, which is what makes it
    // abandoned.
    plat::Handle h;
    (void)SvFaxProcess_Open(&h);
    (void)SvFaxProcess_Wait(h);
    return 0;
  });
  // Waiting for the thread to end makes sure that the mutex is already abandoned when the next
  // call asks for it.
  ASSERT_EQ(plat::waitForSingleObject(t, plat::kInfinite), plat::wait::kObject0);
  EXPECT_EQ(Svsif_Initialize(mutex), 0u);
  // The count rises from 1 to 2, so the library was really entered after the abandoned wait.
  EXPECT_EQ(g_calls, 2);

  // The count goes from 1 to 0 and the binding is dropped, but the module was handed in, so it
  // stays loaded until the test frees it below.
  Svsif_Unload();
  EXPECT_EQ(Svsif_Initialize(mutex), faxbind::kNotBound);  // released with the last use
  EXPECT_EQ(SvFaxProcess_Close(mutex), 0u);
  plat::FreeLibrary(m);
}

}  // namespace
