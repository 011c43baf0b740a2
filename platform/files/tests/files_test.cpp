// Opens with their dispositions and sharing, reads and writes, locks, calls on paths, folder
// listings and the machine's temporary folder. Every case runs on a machine of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/files.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::files;

constexpr uint32_t kSentinel = 0xDEADBEEF;

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

class FilesTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_dir = machine().dataDir();
    // No call of the layer touches the thread's last error; each case checks it at its end.
    setLastError(kSentinel);
  }
  void TearDown() override {
    EXPECT_EQ(lastError(), kSentinel);
    MachineFixture::TearDown();
  }

  fs::path at(const char* name) const { return m_dir / name; }
  void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
  std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path m_dir;
};

// The status of a Result: 0 for success, else its error.
template <class T>
uint32_t status(const Result<T>& r) {
  return r.ok() ? err::kSuccess : r.error();
}

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsCreateFileDoes) {
  struct Case {
    Disposition disposition;
    bool exists;
    uint32_t status;
    bool existed;
    const char* after;  // the file's text once the open is done; null: no file
  } cases[] = {
      {Disposition::CreateNew, false, 0, false, ""},
      {Disposition::CreateNew, true, err::kFileExists, false, "old"},
      {Disposition::CreateAlways, false, 0, false, ""},
      {Disposition::CreateAlways, true, 0, true, ""},
      {Disposition::OpenExisting, false, err::kFileNotFound, false, nullptr},
      {Disposition::OpenExisting, true, 0, false, "old"},
      {Disposition::OpenAlways, false, 0, false, ""},
      {Disposition::OpenAlways, true, 0, true, "old"},
      {Disposition::TruncateExisting, false, err::kFileNotFound, false, nullptr},
      {Disposition::TruncateExisting, true, 0, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path p = at(("d" + std::to_string(n++)).c_str());
    if (c.exists)
      put(p, "old");
    Result<File> f = open(p, Access::ReadWrite, Share::None, c.disposition);
    SCOPED_TRACE(int(c.disposition) * 10 + c.exists);
    EXPECT_EQ(status(f), c.status);
    if (f) {
      EXPECT_EQ(f->existed(), c.existed);
    }
    EXPECT_EQ(fs::exists(p), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(contents(p), c.after);
    }
  }
  // What the path or the request is wrong with.
  fs::create_directories(at("folder"));
  put(at("file"), "x");
  EXPECT_EQ(status(open(at("none/x"), Access::Read, Share::All, Disposition::OpenExisting)), err::kPathNotFound);
  EXPECT_EQ(status(open(at("none/x"), Access::Write, Share::All, Disposition::CreateAlways)), err::kPathNotFound);
  EXPECT_EQ(status(open(at("file/x"), Access::Read, Share::All, Disposition::OpenExisting)), err::kPathNotFound);
  EXPECT_EQ(status(open(at("folder"), Access::Read, Share::All, Disposition::OpenExisting)), err::kAccessDenied);
  EXPECT_EQ(status(open(at("folder"), Access::Write, Share::All, Disposition::OpenAlways)), err::kAccessDenied);
  EXPECT_EQ(status(open(at("file"), Access::Read, Share::All, Disposition::TruncateExisting)), err::kInvalidParameter);
  EXPECT_EQ(status(open("", Access::Read, Share::All, Disposition::OpenExisting)), err::kPathNotFound);
  EXPECT_EQ(status(open(at(std::string(300, 'n').c_str()), Access::Read, Share::All, Disposition::OpenExisting)),
            err::kFilenameExcedRange);
  EXPECT_EQ(contents(at("file")), "x");
  // New files are their owner's only.
  struct stat st {};
  ASSERT_EQ(::stat(at("d0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, AReadOnlyMappingShowsTheBytesFromItsOffsetAndOutlivesTheFile) {
  put(at("mapped"), "0123456789");
  File f = std::move(open(at("mapped"), Access::Read, Share::Read | Share::Write, Disposition::OpenExisting).value());
  MappedView whole = std::move(f.mapReadOnly(0, 0).value());
  MappedView tail = std::move(f.mapReadOnly(7, 0).value());
  MappedView middle = std::move(f.mapReadOnly(3, 2).value());
  EXPECT_EQ(status(f.mapReadOnly(11, 0)), err::kInvalidParameter);
  EXPECT_EQ(status(f.mapReadOnly(8, 3)), err::kInvalidParameter);
  EXPECT_EQ(f.mapReadOnly(10, 0).value().size(), 0u);
  f.close();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.data()), whole.size()), "0123456789");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail.data()), tail.size()), "789");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(middle.data()), middle.size()), "34");
  File w = std::move(open(at("mapped"), Access::Write, Share::Read | Share::Write, Disposition::OpenExisting).value());
  EXPECT_EQ(status(w.mapReadOnly(0, 0)), err::kAccessDenied);
}

TEST_F(FilesTest, SecondOpensFollowTheShareModesOfTheFirst) {
  struct Case {
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    uint32_t status;
  } cases[] = {
      {Access::Read, Share::Read, Access::Read, Share::Read, 0},
      {Access::Read, Share::Read, Access::Write, Share::All, err::kSharingViolation},  // writing not shared
      {Access::Read, Share::ReadWrite, Access::Write, Share::ReadWrite, 0},
      {Access::ReadWrite, Share::ReadWrite, Access::Read, Share::Read, err::kSharingViolation},  // the first writes
      {Access::Write, Share::All, Access::Read, Share::Read, err::kSharingViolation},            // the first writes
      {Access::Write, Share::Read, Access::Read, Share::ReadWrite, 0},
      {Access::ReadWrite, Share::None, Access::Read, Share::All, err::kSharingViolation},
      {Access::ReadWrite, Share::None, Access::None, Share::None, 0},  // asking about a file never conflicts
      {Access::None, Share::None, Access::ReadWrite, Share::None, 0},
      {Access::Write, Share::ReadWrite, Access::Write, Share::ReadWrite, 0},
      {Access::Write, Share::Read, Access::Write, Share::All, err::kSharingViolation},  // write-only keeps a record
  };
  put(at("s"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.firstAccess) << "/" << int(c.firstShare) << " then "
                                      << int(c.secondAccess) << "/" << int(c.secondShare));
    Result<File> first = open(at("s"), c.firstAccess, c.firstShare, Disposition::OpenExisting);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(status(open(at("s"), c.secondAccess, c.secondShare, Disposition::OpenExisting)), c.status);
  }
  // A closed file holds nothing.
  Result<File> held = open(at("s"), Access::ReadWrite, Share::None, Disposition::OpenExisting);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(status(open(at("s"), Access::Read, Share::All, Disposition::OpenExisting)), err::kSharingViolation);
  // Truncating under an open that shares nothing is refused before the file is touched.
  EXPECT_EQ(status(open(at("s"), Access::Write, Share::All, Disposition::CreateAlways)), err::kSharingViolation);
  EXPECT_EQ(contents(at("s")), "x");
  held->close();
  EXPECT_TRUE(open(at("s"), Access::ReadWrite, Share::None, Disposition::OpenExisting).ok());
}

TEST_F(FilesTest, DeletionAndMovesWaitForTheShareOfDeletion) {
  put(at("a"), "a");
  put(at("b"), "b");
  {
    Result<File> held = open(at("a"), Access::Read, Share::ReadWrite, Disposition::OpenExisting);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(status(files::remove(at("a"))), err::kSharingViolation);
    EXPECT_EQ(status(files::move(at("a"), at("c"), Replace::No)), err::kSharingViolation);
    EXPECT_EQ(status(files::move(at("b"), at("a"), Replace::Yes)), err::kSharingViolation);  // the file replaced
  }
  {
    Result<File> sharing = open(at("a"), Access::Read, Share::All, Disposition::OpenExisting);
    ASSERT_TRUE(sharing.ok());
    EXPECT_EQ(status(files::move(at("a"), at("c"), Replace::No)), 0u);
  }
  EXPECT_EQ(contents(at("c")), "a");
  EXPECT_EQ(status(files::remove(at("c"))), 0u);
  EXPECT_FALSE(fs::exists(at("c")));
}

SV_CHILD(hold_file) {
  // Holds the file without sharing until the parent says so (or kills this process).
  fs::path file = args.at(0);
  Result<File> f = open(file, Access::ReadWrite, Share::None, Disposition::OpenExisting);
  if (!f)
    return 2;
  std::ofstream(file.string() + ".held") << "1";
  (void)svtest::eventually([&] { return fs::exists(file.string() + ".done"); }, 30000, 5);
  return 0;
}

bool waitFor(const fs::path& p) {
  return svtest::eventually([&] { return fs::exists(p); }, 30000, 5);
}

TEST_F(FilesTest, SharingHoldsAcrossProcessesAndEndsWithTheHolder) {
  put(at("shared"), "x");
  auto child = svtest::ChildProcess::start("hold_file", {at("shared").string()});
  ASSERT_TRUE(waitFor(at("shared.held")));
  EXPECT_EQ(status(open(at("shared"), Access::Read, Share::All, Disposition::OpenExisting)), err::kSharingViolation);
  EXPECT_EQ(status(files::remove(at("shared"))), err::kSharingViolation);
  put(at("shared.done"), "");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(open(at("shared"), Access::Read, Share::None, Disposition::OpenExisting).ok());

  // A holder that dies leaves no record behind.
  fs::remove(at("shared.held"));
  fs::remove(at("shared.done"));
  auto killed = svtest::ChildProcess::start("hold_file", {at("shared").string()});
  ASSERT_TRUE(waitFor(at("shared.held")));
  killed.kill();
  EXPECT_TRUE(open(at("shared"), Access::ReadWrite, Share::None, Disposition::OpenExisting).ok());
}

TEST_F(FilesTest, ReadsWritesAndSeeksTouchOnlyWhatTheyShould) {
  File f = std::move(open(at("rw"), Access::ReadWrite, Share::None, Disposition::CreateNew).value());
  EXPECT_EQ(f.write(bytes("hello world")).valueOr(0), 11u);
  EXPECT_EQ(f.seek(-5, SeekFrom::End).valueOr(0), 6u);
  uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(f.read(buf).valueOr(99), 5u);  // short at the end of the file
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "world");
  EXPECT_EQ(buf[5], 0xEE);
  EXPECT_EQ(f.read(buf).valueOr(99), 0u);
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(f.readAt(100, buf).valueOr(99), 0u);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(f.readAt(0, std::span<uint8_t>(buf, 5)).valueOr(99), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  EXPECT_EQ(f.seek(0, SeekFrom::Current).valueOr(0), 11u);  // readAt leaves the position
  EXPECT_EQ(f.writeAt(0, bytes("J")).valueOr(0), 1u);
  EXPECT_EQ(status(f.seek(-1, SeekFrom::Begin)), err::kNegativeSeek);
  EXPECT_EQ(status(f.seek(-12, SeekFrom::Current)), err::kNegativeSeek);
  ASSERT_EQ(f.seek(5, SeekFrom::Begin).valueOr(0), 5u);
  EXPECT_TRUE(f.setEndOfFile().ok());
  EXPECT_EQ(f.size().valueOr(0), 5u);
  ASSERT_EQ(f.seek(8, SeekFrom::Begin).valueOr(0), 8u);
  EXPECT_TRUE(f.setEndOfFile().ok());  // and it extends with zeros
  EXPECT_TRUE(f.flush().ok());
  EXPECT_EQ(f.type().valueOr(FileType::Unknown), FileType::Disk);
  f.close();
  EXPECT_EQ(contents(at("rw")), std::string("Jello\0\0\0", 8));
  EXPECT_EQ(status(f.read(buf)), err::kInvalidHandle);

  // Each call needs its access.
  File reader = std::move(open(at("rw"), Access::Read, Share::All, Disposition::OpenExisting).value());
  EXPECT_EQ(status(reader.write(bytes("x"))), err::kAccessDenied);
  EXPECT_EQ(status(reader.writeAt(0, bytes("x"))), err::kAccessDenied);
  EXPECT_EQ(status(reader.setEndOfFile()), err::kAccessDenied);
  EXPECT_EQ(status(reader.flush()), err::kAccessDenied);
  File writer = std::move(open(at("rw"), Access::Write, Share::All, Disposition::OpenExisting).value());
  EXPECT_EQ(status(writer.read(buf)), err::kAccessDenied);
  EXPECT_EQ(contents(at("rw")), std::string("Jello\0\0\0", 8));

  File device = std::move(open("/dev/null", Access::Read, Share::All, Disposition::OpenExisting).value());
  EXPECT_EQ(device.type().valueOr(FileType::Unknown), FileType::Char);

  auto all = readAll(at("rw"));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(std::string(all->begin(), all->end()), std::string("Jello\0\0\0", 8));
  EXPECT_EQ(status(readAll(at("missing"))), err::kFileNotFound);
}

TEST_F(FilesTest, LocksAreHeldPerOpenAsLockFileExHoldsThem) {
  put(at("l"), std::string(64, 'x'));
  auto openIt = [&] {
    return std::move(open(at("l"), Access::ReadWrite, Share::All, Disposition::OpenExisting).value());
  };
  File a = openIt(), b = openIt();
  ASSERT_TRUE(a.lock(0, 10, LockKind::Exclusive, LockWait::FailImmediately).ok());
  EXPECT_EQ(status(b.lock(5, 10, LockKind::Exclusive, LockWait::FailImmediately)), err::kLockViolation);
  EXPECT_EQ(status(b.lock(9, 1, LockKind::Shared, LockWait::FailImmediately)), err::kLockViolation);
  EXPECT_TRUE(b.lock(10, 10, LockKind::Exclusive, LockWait::FailImmediately).ok());                   // next to it
  EXPECT_EQ(status(a.lock(2, 2, LockKind::Shared, LockWait::FailImmediately)), err::kLockViolation);  // own overlap
  EXPECT_EQ(status(a.unlock(0, 5)), err::kNotLocked);  // only the range as locked
  EXPECT_TRUE(a.unlock(0, 10).ok());
  EXPECT_EQ(status(a.unlock(0, 10)), err::kNotLocked);
  ASSERT_TRUE(a.lock(30, 4, LockKind::Shared, LockWait::FailImmediately).ok());
  EXPECT_TRUE(b.lock(30, 4, LockKind::Shared, LockWait::FailImmediately).ok());
  EXPECT_EQ(status(a.lock(0, 0, LockKind::Shared, LockWait::FailImmediately)), err::kInvalidParameter);
  EXPECT_EQ(status(a.lock(uint64_t(INT64_MAX) - 100, 10, LockKind::Shared, LockWait::FailImmediately)),
            err::kInvalidParameter);  // the share records' bytes
  File reader = std::move(open(at("l"), Access::Read, Share::All, Disposition::OpenExisting).value());
  EXPECT_EQ(status(reader.lock(40, 1, LockKind::Exclusive, LockWait::FailImmediately)), err::kAccessDenied);

  // A waiting lock is granted once the holder lets go; closing lets go of every lock.
  ASSERT_TRUE(a.lock(50, 1, LockKind::Exclusive, LockWait::FailImmediately).ok());
  uint32_t waited = kSentinel;
  std::thread waiter([&] { waited = status(b.lock(50, 1, LockKind::Exclusive, LockWait::Wait)); });
  Clock::instance().sleep(20);
  a.close();
  waiter.join();
  EXPECT_EQ(waited, 0u);
  b.close();
  File c = openIt();
  EXPECT_TRUE(c.lock(0, 64, LockKind::Exclusive, LockWait::FailImmediately).ok());
}

TEST_F(FilesTest, PathCallsGiveThePlatformsStatuses) {
  put(at("f"), "data");
  put(at("g"), "other");
  fs::create_directories(at("dir/sub"));
  struct Case {
    const char* what;
    uint32_t got, expected;
  } cases[] = {
      {"remove missing", status(files::remove(at("none"))), err::kFileNotFound},
      {"remove in a missing folder", status(files::remove(at("nodir/x"))), err::kPathNotFound},
      {"remove a folder", status(files::remove(at("dir"))), err::kAccessDenied},
      {"move missing", status(files::move(at("none"), at("x"), Replace::No)), err::kFileNotFound},
      {"move onto a file", status(files::move(at("f"), at("g"), Replace::No)), err::kAlreadyExists},
      {"move onto a folder", status(files::move(at("f"), at("dir"), Replace::Yes)), err::kAccessDenied},
      {"move into a missing folder", status(files::move(at("f"), at("nodir/x"), Replace::No)), err::kPathNotFound},
      {"copy missing", status(files::copy(at("none"), at("x"), IfExists::Fail)), err::kFileNotFound},
      {"copy onto a file", status(files::copy(at("f"), at("g"), IfExists::Fail)), err::kFileExists},
      {"copy a folder", status(files::copy(at("dir"), at("x"), IfExists::Fail)), err::kAccessDenied},
      {"copy onto itself", status(files::copy(at("f"), at("f"), IfExists::Overwrite)), err::kSharingViolation},
      {"create an existing folder", status(createDirectory(at("dir"))), err::kAlreadyExists},
      {"create over a file", status(createDirectory(at("f"))), err::kAlreadyExists},
      {"create in a missing folder", status(createDirectory(at("nodir/x"))), err::kPathNotFound},
      {"create folders over a file", status(createDirectories(at("f/x"))), err::kPathNotFound},
      {"remove a full folder", status(removeDirectory(at("dir"))), err::kDirNotEmpty},
      {"remove a file as a folder", status(removeDirectory(at("f"))), err::kDirectory},
      {"remove a missing folder", status(removeDirectory(at("none"))), err::kFileNotFound},
      {"attributes of a missing file", status(attributes(at("none"))), err::kFileNotFound},
      {"attributes in a missing folder", status(attributes(at("nodir/x"))), err::kPathNotFound},
      {"list a missing folder", status(listDirectory(at("none"))), err::kPathNotFound},
      {"free space of a missing folder", status(freeSpace(at("none"))), err::kPathNotFound},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
  // The refused calls changed nothing.
  EXPECT_EQ(contents(at("f")), "data");
  EXPECT_EQ(contents(at("g")), "other");
  EXPECT_FALSE(fs::exists(at("x")));

  EXPECT_TRUE(files::copy(at("f"), at("g"), IfExists::Overwrite).ok());
  EXPECT_EQ(contents(at("g")), "data");
  EXPECT_TRUE(files::move(at("g"), at("dir/moved"), Replace::No).ok());
  EXPECT_TRUE(files::move(at("dir/moved"), at("f"), Replace::Yes).ok());
  EXPECT_FALSE(fs::exists(at("g")));
  EXPECT_TRUE(files::move(at("dir"), at("dir2"), Replace::No).ok());  // folders move too
  EXPECT_TRUE(removeDirectory(at("dir2/sub")).ok());
  EXPECT_TRUE(removeDirectory(at("dir2")).ok());
  EXPECT_TRUE(createDirectories(at("p/q/r")).ok());
  EXPECT_TRUE(createDirectories(at("p/q/r")).ok());
  EXPECT_TRUE(createDirectory(at("p/q/r/s")).ok());
  EXPECT_TRUE(fs::is_directory(at("p/q/r/s")));
}

TEST_F(FilesTest, ReadOnlyFilesCanBeNeitherWrittenNorDeleted) {
  put(at("ro"), "keep");
  EXPECT_EQ(attributes(at("ro")).valueOr(0), kAttributeArchive);
  fs::create_directories(at("folder"));
  EXPECT_EQ(attributes(at("folder")).valueOr(0), kAttributeDirectory);
  ASSERT_TRUE(setAttributes(at("ro"), kAttributeReadOnly | kAttributeHidden).ok());
  EXPECT_EQ(attributes(at("ro")).valueOr(0), kAttributeArchive | kAttributeReadOnly);  // hidden is not kept
  EXPECT_EQ(status(files::remove(at("ro"))), err::kAccessDenied);
  EXPECT_EQ(status(open(at("ro"), Access::Write, Share::All, Disposition::OpenExisting)), err::kAccessDenied);
  put(at("other"), "x");
  EXPECT_EQ(status(files::move(at("other"), at("ro"), Replace::Yes)), err::kAccessDenied);
  EXPECT_EQ(status(files::copy(at("other"), at("ro"), IfExists::Overwrite)), err::kAccessDenied);
  EXPECT_TRUE(files::copy(at("ro"), at("copy"), IfExists::Fail).ok());  // the copy is read-only too
  EXPECT_EQ(attributes(at("copy")).valueOr(0), kAttributeArchive | kAttributeReadOnly);
  EXPECT_EQ(contents(at("ro")), "keep");
  ASSERT_TRUE(setAttributes(at("ro"), kAttributeNormal).ok());
  EXPECT_TRUE(files::remove(at("ro")).ok());
}

TEST_F(FilesTest, EntryKindsDoNotFollowLinks) {
  put(at("f"), "data");
  fs::create_directories(at("dir"));
  fs::create_symlink(at("f"), at("to-file"));
  fs::create_symlink(at("dir"), at("to-dir"));
  fs::create_symlink(at("none"), at("dangling"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    uint32_t status;
    EntryKind kind;
  } cases[] = {
      {"f", err::kSuccess, EntryKind::File},          {"dir", err::kSuccess, EntryKind::Directory},
      {"to-file", err::kSuccess, EntryKind::Link},    {"to-dir", err::kSuccess, EntryKind::Link},
      {"dangling", err::kSuccess, EntryKind::Link},   {"fifo", err::kSuccess, EntryKind::Other},
      {"none", err::kFileNotFound, EntryKind::Other}, {"nodir/x", err::kPathNotFound, EntryKind::Other},
  };
  for (const Case& c : cases) {
    const Result<EntryKind> kind = entryKind(at(c.name));
    EXPECT_EQ(status(kind), c.status) << c.name;
    if (kind) {
      EXPECT_EQ(*kind, c.kind) << c.name;
    }
  }
}

TEST_F(FilesTest, ReadPermissionOfAnotherUserFollowsTheOwnerGroupAndOtherBits) {
  constexpr uint32_t kOther = 65534;  // owns nothing here and is in none of its groups
  put(at("owned"), "data");
  put(at("closed"), "data");
  fs::create_directories(at("dir"));
  fs::create_directories(at("listOnly"));
  ASSERT_EQ(::chown(at("owned").c_str(), kOther, static_cast<gid_t>(-1)), 0);
  struct Case {
    const char* name;
    fs::perms perms;
    bool forOther;
  } cases[] = {
      {"owned", fs::perms::owner_read, true},  // the owner's bits count for the owner
      {"owned", fs::perms::others_read, false},    {"closed", fs::perms::owner_all | fs::perms::group_all, false},
      {"closed", fs::perms::others_read, true},    {"dir", fs::perms::others_read | fs::perms::others_exec, true},
      {"listOnly", fs::perms::others_read, false},  // a folder needs search as well
  };
  for (const Case& c : cases) {
    fs::permissions(at(c.name), c.perms);
    const Result<bool> may = userMayRead(at(c.name), kOther);
    ASSERT_TRUE(may) << c.name;
    EXPECT_EQ(*may, c.forOther) << c.name;
    EXPECT_TRUE(userMayRead(at(c.name), 0).valueOr(false)) << c.name;
  }
  EXPECT_EQ(status(userMayRead(at("none"), kOther)), err::kFileNotFound);
}

TEST_F(FilesTest, ListingsMatchPatternsInEitherCaseAndSortByName) {
  put(at("b.TMP"), "12");
  put(at("A.tmp"), "1");
  put(at("c.txt"), "");
  put(at("noext"), "");
  fs::create_directories(at("Sub.tmp"));
  auto names = [&](std::string_view pattern) {
    std::vector<std::string> out;
    for (const auto& e : listDirectory(m_dir, pattern).valueOr({}))
      out.push_back(e.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("*"), (V{"A.tmp", "b.TMP", "c.txt", "noext", "Sub.tmp"}));
  EXPECT_EQ(names("*.*"), names("*"));
  EXPECT_EQ(names("*.tmp"), (V{"A.tmp", "b.TMP", "Sub.tmp"}));
  EXPECT_EQ(names("?.TMP"), (V{"A.tmp", "b.TMP"}));
  EXPECT_EQ(names("*o*"), (V{"noext"}));
  EXPECT_EQ(names("nothing*"), V{});
  auto all = listDirectory(m_dir).valueOr({});
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].size, 2u);
  EXPECT_EQ(all[1].attributes, kAttributeArchive);
  EXPECT_EQ(all[4].attributes, kAttributeDirectory);
}

TEST_F(FilesTest, FreeSpaceIsThatOfTheMachinesDisk) {
  auto s = freeSpace(root());
  ASSERT_TRUE(s.ok());
  EXPECT_GT(s->total, 0u);
  EXPECT_LE(s->free, s->total);
  EXPECT_LE(s->availableToCaller, s->free);
}

TEST_F(FilesTest, TemporaryFilesLieInTheMachinesTemporaryFolder) {
  fs::remove_all(machine().tempDir());
  auto folder = tempFolder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, root() / "windows" / "temp");
  EXPECT_TRUE(fs::is_directory(*folder));  // made again when missing

  EXPECT_EQ(tempFileName(*folder, "MRCX", 0x2A), *folder / "MRC002A.TMP");
  EXPECT_EQ(tempFileName(*folder, "a", 0xFFFF), *folder / "aFFFF.TMP");
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    auto p = createTempFile(*folder, "SVT");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->parent_path(), *folder);
    EXPECT_EQ(p->filename().string().substr(0, 3), "SVT");
    EXPECT_EQ(p->extension(), ".TMP");
    EXPECT_TRUE(fs::is_regular_file(*p));
    EXPECT_EQ(fs::file_size(*p), 0u);
    for (const auto& q : made)
      EXPECT_NE(*p, q);
    made.push_back(*p);
  }
  EXPECT_EQ(status(createTempFile(root() / "none", "SVT")), err::kDirectory);
}

TEST_F(FilesTest, TheDrivesAreTheMachinesWithTheirKinds) {
  setWindows("98");
  ASSERT_TRUE(machine().setDrive('e', DriveKind::CdRom));
  ASSERT_TRUE(machine().setDrive('A', DriveKind::Removable));
  ASSERT_TRUE(machine().setDrive('E', DriveKind::CdRom));  // set again: one entry
  char roots[16];
  EXPECT_EQ(GetLogicalDriveStrings(sizeof roots, roots), 12u);
  EXPECT_EQ(std::string(roots, 13), std::string("A:\\\0C:\\\0E:\\\0\0", 13));
  EXPECT_EQ(GetLogicalDriveStrings(12, roots), 13u);  // too small: what is needed

  const std::pair<const char*, uint32_t> cases[] = {
      {"E:\\", 5},          {"e:", 5},
      {"C:/", 3},           {nullptr, 3},
      {"A:\\", 2},          {"F:\\", kDriveNoRootDir},
      {"E", kDriveUnknown}, {"E:\\x", kDriveUnknown},
      {"", kDriveUnknown},  {"1:\\", kDriveUnknown},
  };
  for (const auto& [root, kind] : cases)
    EXPECT_EQ(GetDriveType(root), kind) << (root ? root : "null");
  EXPECT_EQ(machine().windowsVersion().name(), "98");  // the other settings stay

  // Each drive has a serial number of its own, the same at every call; no label.
  uint32_t c = 0, e = 0, again = 0;
  char label[20] = "x";
  ASSERT_TRUE(GetVolumeInformation("C:\\", label, sizeof label, &c));
  EXPECT_STREQ(label, "");
  ASSERT_TRUE(GetVolumeInformation("e:", nullptr, 0, &e));
  ASSERT_TRUE(GetVolumeInformation("E:\\", nullptr, 0, &again));
  EXPECT_NE(c, e);
  EXPECT_EQ(e, again);
  EXPECT_FALSE(GetVolumeInformation("F:\\", nullptr, 0, &c));
}

}  // namespace

// Standard output takes the whole text; a process without one gets an error, not a crash.
TEST(StandardOutput, WritesTheWholeTextOrReportsTheMissingOutput) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::dup2(pipeFds[1], STDOUT_FILENO), STDOUT_FILENO);
  const std::string text(5000, 'x');
  const auto written = plat::files::writeStandardOutput(text + "\n");
  ::close(STDOUT_FILENO);
  const auto missing = plat::files::writeStandardOutput("lost\n");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipeFds[1]);
  std::string got;
  char chunk[1024];
  for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
    got.append(chunk, size_t(n));
  ::close(pipeFds[0]);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(got, text + "\n");
  EXPECT_FALSE(missing.ok());
}
