// Identifiers, thread initialisation, the task allocator, and an in-process server registered by
// regsvr32, created, aggregated and unloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/com.h"
#include "plat/com_testing.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "probe_server.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::com;
using probe::CLSID_Probe;
using probe::IID_IProbe;
using probe::IProbe;

// Drives the component layer through its public calls, first on a bare thread (identifiers,
// initialisation counts, the task allocator) and then against a real server library. The server
// tests share a fixture that installs the programs and initialises the thread; regsvr32 runs as a
// child process and writes the class registration, after which creation calls in this process load
// the library. Reference counts returned by the objects, the server's own count of what it holds
// and the module list are compared at each step. CoFreeUnusedLibraries is the step that unloads,
// so each check of an unloaded library follows a call to it. The sentinel is a non-null start
// value for out pointers, so that a later null proves the call cleared it.
void* const kSentinel = reinterpret_cast<void*>(uintptr_t(0xDEADBEEF));

TEST(Guids, FormatAndParseTheBracedForm) {
  const GUID g = {0x6B1E3A52, 0x0C4D, 0x4E8F, {0x9A, 0x31, 0x5D, 0x20, 0x7C, 0xE4, 0x11, 0x08}};
  EXPECT_EQ(guidToString(g), "{6B1E3A52-0C4D-4E8F-9A31-5D207CE41108}");
  EXPECT_EQ(guidToString(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
  auto back = guidFromString("{6b1e3a52-0c4d-4e8f-9a31-5d207ce41108}");
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == g);

  // In order: empty, no braces, a last group one digit short, one digit too long, a dash moved one
  // place while the length stays 38, a G among the digits, and round brackets.
  for (const char* bad : {"", "6B1E3A52-0C4D-4E8F-9A31-5D207CE41108", "{6B1E3A52-0C4D-4E8F-9A31-5D207CE4110}",
                          "{6B1E3A52-0C4D-4E8F-9A31-5D207CE411080}", "{6B1E3A520-C4D-4E8F-9A31-5D207CE41108}",
                          "{6B1E3A52-0C4D-4E8F-9A31-5D207CE4110G}", "(6B1E3A52-0C4D-4E8F-9A31-5D207CE41108)"}) {
    EXPECT_FALSE(guidFromString(bad)) << bad;
    CLSID out = g;
    EXPECT_EQ(CLSIDFromString(bad, &out), CO_E_CLASSSTRING) << bad;
  }

  // The braced form has 38 characters, so 39 bytes is the smallest buffer that fits it with its
  // terminator. A size of 38 would hold the characters alone and answers 0.
  char text[39];
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_STREQ(text, "{6B1E3A52-0C4D-4E8F-9A31-5D207CE41108}");
}

TEST(Guids, CreatedOnesAreVersionFourAndDiffer) {
  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(a == b);
  // The version is the top four bits of data3: a data3 of 0x4E8F shifted right by 12 gives 4.
  EXPECT_EQ(a.data3 >> 12, 4);
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

TEST(Initialisation, CountsPerThreadAndKeepsItsModel) {
  void* out = kSentinel;
  // This needs a thread with no initialisation left over from an earlier test. The out pointer is
  // cleared even though the call fails before any class is looked up.
  EXPECT_EQ(CoGetClassObject(CLSID_Probe, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out), CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  // Two calls above succeeded (S_OK and S_FALSE) and the two refused ones were not counted, so two
  // calls bring the count back to zero.
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many does nothing
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
  // S_OK for the other model shows that the count really reached zero, that the old model was
  // forgotten with it, and that the surplus CoUninitialize left no debt.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(TaskAllocator, ReallocatesFreesAndFailsWhereTheSeamSays) {
  // Counts are compared with this starting value, since the process may already hold blocks of its
  // own.
  const size_t held = taskBlocksHeld();
  auto* a = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(a, nullptr);
  std::memcpy(a, "abc", 4);
  // With 0 successes allowed, the very next allocation fails, here the one inside the resize. The
  // seam then disarms itself, so the same resize succeeds on the second try.
  failTaskAllocAfter(0);
  EXPECT_EQ(CoTaskMemRealloc(a, 64), nullptr) << "a failed resize keeps the block";
  EXPECT_STREQ(a, "abc");
  auto* b = static_cast<char*>(CoTaskMemRealloc(a, 64));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(taskBlocksHeld(), held + 1);
  // Null is the normal answer for size 0 and not a failure: the block is gone, so b must not be
  // freed again.
  EXPECT_EQ(CoTaskMemRealloc(b, 0), nullptr);
  EXPECT_EQ(taskBlocksHeld(), held);
  CoTaskMemFree(nullptr);
  // Leaves no armed failure behind for the tests that follow in this process.
  failTaskAllocAfter(-1);
}

// Small blocks freed on a thread come back to that thread's next allocation of their size; a
// block moves between threads and sizes with its bytes, the count of blocks held stays exact, and
// a thread that ends gives back what it kept (the leak check of the sanitizer build sees it).
TEST(TaskAllocator, KeepsFreedBlocksForTheirThreadAndCountsEveryThread) {
  const size_t held = taskBlocksHeld();
  void* first = CoTaskMemAlloc(40);
  ASSERT_NE(first, nullptr);
  CoTaskMemFree(first);
  void* again = CoTaskMemAlloc(33);  // the same class of sizes
  // The same address comes back only because this thread allocates nothing between the free and
  // this request.
  EXPECT_EQ(again, first);
  // Pairs of old and new size: small steps such as 16 to 17, growth into larger blocks, a shrink
  // from 4000 to 8, and a start from 0 bytes, which must still give a non-null block.
  struct Size {
    size_t from, to;
  } sizes[] = {{1, 16}, {16, 17}, {100, 600}, {600, 4000}, {4000, 8}, {0, 512}};
  for (const auto& z : sizes) {
    SCOPED_TRACE(z.from);
    auto* b = static_cast<uint8_t*>(CoTaskMemAlloc(z.from));
    ASSERT_NE(b, nullptr);
    // Multiples of 7 cut to a byte repeat only after 256 positions, so bytes copied to a wrong
    // offset show up. Position 37, for example, holds 259 - 256 = 3.
    for (size_t i = 0; i < z.from; ++i)
      b[i] = static_cast<uint8_t>(i * 7);
    auto* c = static_cast<uint8_t*>(CoTaskMemRealloc(b, z.to));
    ASSERT_NE(c, nullptr);
    // Only the shorter of the two lengths survives a resize: for 4000 to 8 that is the first 8
    // bytes.
    for (size_t i = 0; i < std::min(z.from, z.to); ++i)
      ASSERT_EQ(c[i], static_cast<uint8_t>(i * 7));
    // Writes the whole new size, so that a block smaller than asked for is noticed by a sanitizer
    // build.
    std::memset(c, 0xA5, z.to);
    CoTaskMemFree(c);
  }
  // Blocks made on another thread, some freed there and kept by its pool, the rest freed here.
  std::vector<void*> moved;
  std::thread other([&] {
    // Sizes run from 8 to 207 and then start again at 8, so the 300 blocks fall into many sizes.
    for (int i = 0; i < 300; ++i)
      moved.push_back(CoTaskMemAlloc(static_cast<size_t>(8 + i % 200)));
    // Frees from the back, which leaves the first 150 blocks for the main thread.
    for (int i = 0; i < 150; ++i) {
      CoTaskMemFree(moved.back());
      moved.pop_back();
    }
  });
  // The vector has no lock; the join is what lets this thread read it, and it also ends the other
  // thread's pool before the count is taken.
  other.join();
  // The 1 is the block still held through `again`; moved.size() is 150 here.
  EXPECT_EQ(taskBlocksHeld(), held + 1 + moved.size());
  for (void* b : moved)
    CoTaskMemFree(b);
  CoTaskMemFree(again);
  EXPECT_EQ(taskBlocksHeld(), held);
}

// An outer object that counts the calls its inner object's interfaces delegate to it.
struct Outer final : IUnknown {
  // IUnknown must answer with the outer object itself, which gives the aggregate one identity.
  // Other ids go to the inner object's own IUnknown, so `inner` has to be set before such a query.
  // The reference taken there on a delegating interface comes back as a call to AddRef below.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    ++queries;
    if (iid == IID_IUnknown) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return ++refs; }
  // Never deletes: the tests keep this object on the stack, and refs starts at 1 for that owner.
  uint32_t Release() override { return --refs; }
  // Set by the test after creation and released by hand; this object has no destructor that would
  // do it.
  IUnknown* inner = nullptr;
  uint32_t refs = 1;
  int queries = 0;
};

class ComServerTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  // The reverse of SetUp: libraries go first, while the thread is still initialised and the
  // machine still exists, so that none stays loaded into the next test.
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    MachineFixture::TearDown();
  }
  // Runs the registration program silently and returns its exit code. 0xFFFFFFFF stands for a
  // process that did not start, which cannot be mistaken for the program's own codes 0 to 5.
  uint32_t regsvr32(const std::string& arguments) {
    plat::ProcessInformation pi;
    std::string line = "regsvr32.exe /s " + arguments;
    if (!plat::CreateProcess(nullptr, line.c_str(), plat::kCreateNewConsole, nullptr, &pi))
      return 0xFFFFFFFF;
    EXPECT_EQ(plat::waitForSingleObject(pi.process, 30000), plat::wait::kObject0);
    uint32_t code = 0xFFFFFFFF;
    EXPECT_TRUE(plat::GetExitCodeProcess(pi.process, &code));
    return code;
  }
  // The path is valid only while the library lies in the program folder, so a test that removes
  // the file must take what it needs from it beforehand.
  std::string probePath() { return serverLibraryOf("svcomprobe.dll").hostPath; }
  bool probeLoaded() { return plat::GetModuleHandle(probePath().c_str()) != nullptr; }
  // Objects plus factory locks as the server counts them. 0xFFFFFFFF means the entry was not
  // found, which keeps it apart from a loaded server that holds nothing.
  uint32_t probeHeld() {
    auto held = plat::procAddress<probe::ProbeHeldFn>(plat::GetModuleHandle(probePath().c_str()), "ProbeHeld");
    return held ? held() : 0xFFFFFFFF;
  }
  // Writes the server value directly, without regsvr32, so that a test can register values the
  // server itself would not write.
  void setServerValue(const std::string& value) {
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(CLSID_Probe) + "\\InprocServer32"), 0u);
    ASSERT_EQ(key.writeString("", value), 0u);
  }
};

TEST_F(ComServerTest, RegisteredServerIsCreatedCountedExactlyAndUnloaded) {
  ASSERT_EQ(regsvr32("svcomprobe.dll"), 0u);
  EXPECT_FALSE(probeLoaded()) << "regsvr32 loaded it in its own process";

  void* out = kSentinel;
  ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe, &out), S_OK);
  auto* p = static_cast<IProbe*>(out);
  int32_t sum = 0;
  EXPECT_EQ(p->Add(2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  // Creation left a count of 1. AddRef makes 2 and the query for IUnknown 3, so the two releases
  // below answer 2 and 1; both pointers share one count because the object is not aggregated.
  EXPECT_EQ(p->AddRef(), 2u);
  void* again = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, &again), S_OK);
  EXPECT_EQ(p->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(again)->Release(), 1u);
  // A refused query must clear the pointer and leave the count at 1, or the final Release below
  // would not reach 0.
  EXPECT_EQ(p->QueryInterface(IID_IClassFactory, &again), E_NOINTERFACE);
  EXPECT_EQ(again, nullptr);

  CoFreeUnusedLibraries();
  EXPECT_TRUE(probeLoaded()) << "an object is alive";
  EXPECT_EQ(probeHeld(), 1u);
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_EQ(probeHeld(), 0u);
  // The last release ends the object but not the library, which stays loaded until the next sweep
  // asks it.
  EXPECT_EQ(serverLibrariesLoaded(), 1u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(probeLoaded());
  EXPECT_EQ(serverLibrariesLoaded(), 0u);

  // A lock on the class factory keeps the library without any object.
  ASSERT_EQ(CoGetClassObject(CLSID_Probe, CLSCTX_ALL, nullptr, IID_IClassFactory, &out), S_OK);
  auto* factory = static_cast<IClassFactory*>(out);
  EXPECT_EQ(factory->LockServer(true), S_OK);
  // The pointer is still used after this release. That works here because the factory is a static
  // object of the library and the lock keeps the library loaded; it would dangle after the unlock
  // and the sweep below.
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(probeLoaded());
  EXPECT_EQ(factory->LockServer(false), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(probeLoaded());

  ASSERT_EQ(regsvr32("/u svcomprobe.dll"), 0u);
  out = kSentinel;
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ComServerTest, AggregatedObjectDelegatesToItsOuterObject) {
  ASSERT_EQ(regsvr32("svcomprobe.dll"), 0u);
  Outer outer;
  void* out = kSentinel;
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, &outer, CLSCTX_INPROC_SERVER, IID_IProbe, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(probeLoaded()) << "refused before the server is asked";

  ASSERT_EQ(CoCreateInstance(CLSID_Probe, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
  // Has to come before any query for IProbe, which the outer object passes on through this
  // pointer.
  outer.inner = static_cast<IUnknown*>(out);
  EXPECT_EQ(outer.refs, 1u) << "the inner unknown does not count the outer object";

  // Through the outer object to the inner one, and back: every count lands on the outer object.
  void* q = nullptr;
  // The outer object asks the inner one, which hands out IProbe and counts it through IProbe's
  // AddRef; that call is delegated, so outer.refs goes from 1 to 2.
  ASSERT_EQ(outer.QueryInterface(IID_IProbe, &q), S_OK);
  auto* p = static_cast<IProbe*>(q);
  EXPECT_EQ(outer.refs, 2u);
  EXPECT_EQ(p->AddRef(), 3u);
  EXPECT_EQ(p->Release(), 2u);
  void* back = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, &back), S_OK);
  EXPECT_EQ(back, &outer);
  EXPECT_EQ(outer.refs, 3u);
  // One query was made directly and one came through p. Creation adds none, since it asks the
  // inner unknown.
  EXPECT_EQ(outer.queries, 2);
  outer.Release();
  EXPECT_EQ(p->Release(), 1u);
  // The outer count is back at its initial 1, yet the inner object lives on its separate count,
  // held by its creator.
  EXPECT_EQ(probeHeld(), 1u);

  // The creator's release of the inner unknown ends the object.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(probeHeld(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(probeLoaded());
}

TEST_F(ComServerTest, ClassObjectsComeOnlyFromTheProgramFolder) {
  // A copy of the server in a folder of the machine's drive, named by the registry value.
  fs::path elsewhere = machine().drivesDir() / "c" / "temp";
  fs::create_directories(elsewhere);
  // The copies are made before the removal, because probePath finds the library only while it is
  // in the program folder.
  fs::copy_file(fs::canonical(probePath()), elsewhere / "libsvcomprobe.so");
  fs::remove(probePath());
  // Both the host name and the Windows name exist in the folder, so a refusal below cannot be due
  // to a missing file.
  fs::copy_file(elsewhere / "libsvcomprobe.so", elsewhere / "svcomprobe.dll");

  struct Case {
    std::string value;
    HRESULT status;
  };
  // The first three values lead outside the program folder, the third by climbing out of it with
  // "..", and are denied. The last three give a bare name, a full path inside the folder and no
  // usable file name, and end as not found.
  const Case cases[] = {
      {"C:\\temp\\svcomprobe.dll", E_ACCESSDENIED},
      {(elsewhere / "libsvcomprobe.so").string(), E_ACCESSDENIED},
      {(machine().programDir() / ".." / "drives" / "c" / "temp" / "svcomprobe.dll").string(), E_ACCESSDENIED},
      {"svcomprobe.dll", CO_E_DLLNOTFOUND},
      {(machine().programDir() / "svcomprobe.dll").string(), CO_E_DLLNOTFOUND},
      {"..", CO_E_DLLNOTFOUND},
  };
  for (const Case& c : cases) {
    setServerValue(c.value);
    void* out = kSentinel;
    EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe, &out), c.status) << c.value;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(serverLibrariesLoaded(), 0u) << c.value;
  }
  // The registration program resolves its argument with the same rule, and reports the refusal as
  // exit code 3.
  EXPECT_EQ(regsvr32("C:\\temp\\svcomprobe.dll"), 3u);
}

TEST_F(ComServerTest, RegistrationNeedsAnAdministratorAndAnInProcessContext) {
  void* out = kSentinel;
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe, nullptr), E_POINTER);
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe, &out), REGDB_E_CLASSNOTREG);

  ASSERT_TRUE(plat::setCurrentAccount(plat::Machine::kDefaultConsoleUser));
  // The library loads and its entry runs, but creating the class key fails, hence 5 and not 3.
  EXPECT_EQ(regsvr32("svcomprobe.dll"), 5u) << "an ordinary account cannot write HKCR";
  EXPECT_EQ(regsvr32("svcomnothere.dll"), 3u);
  // A second library name is a bad argument, found before anything is loaded.
  EXPECT_EQ(regsvr32("svcomprobe.dll svcomprobe.dll"), 1u);
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  // Shows that the failed registration left no usable class behind.
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_INPROC_SERVER, IID_IProbe, &out), REGDB_E_CLASSNOTREG);

  ASSERT_EQ(regsvr32("svcomprobe.dll"), 0u);
  // The class is registered by now; it is the missing in-process bit that makes it count as not
  // registered.
  EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_LOCAL_SERVER, IID_IProbe, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(regsvr32("svregsvr32.dll"), 3u);
  EXPECT_EQ(regsvr32("sv_plat_com.dll"), 4u) << "a library without the entry";
}

// A caller that names the server library gets its objects without a registration, from the
// program folder only, with the aggregation rule of CoCreateInstance.
TEST_F(ComServerTest, ANamedLibraryMakesTheObjectWithoutARegistration) {
  void* out = kSentinel;
  EXPECT_EQ(createInstanceFromLibrary("svcomprobe.dll", CLSID_Probe, nullptr, IID_IProbe, nullptr), E_POINTER);
  ASSERT_EQ(createInstanceFromLibrary("svcomprobe.dll", CLSID_Probe, nullptr, IID_IProbe, &out), S_OK);
  int32_t sum = 0;
  EXPECT_EQ(static_cast<IProbe*>(out)->Add(4, 5, &sum), S_OK);
  EXPECT_EQ(sum, 9);
  EXPECT_EQ(static_cast<IProbe*>(out)->Release(), 0u);
  Outer outer;
  out = kSentinel;
  EXPECT_EQ(createInstanceFromLibrary("svcomprobe.dll", CLSID_Probe, &outer, IID_IProbe, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // This test puts no file at that path, yet the answer is access denied and not library not
  // found: the folder is judged first.
  EXPECT_EQ(createInstanceFromLibrary("C:\\temp\\svcomprobe.dll", CLSID_Probe, nullptr, IID_IProbe, &out),
            E_ACCESSDENIED);
  EXPECT_EQ(createInstanceFromLibrary("svcomnothere.dll", CLSID_Probe, nullptr, IID_IProbe, &out), CO_E_DLLNOTFOUND);
  // The sweep also covers a library that was loaded by name and not through a registration.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(probeLoaded());
}

}  // namespace
