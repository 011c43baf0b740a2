// Tests of the database operations on a store of the test's own machine.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>

#include "object_records.h"
#include "ops_fixture.h"
#include "plat/bytes.h"
#include "plat/win32.h"

namespace {

namespace fs = std::filesystem;
using namespace svdbtest;
using plat::readField;
using plat::readFieldText;
using plat::writeField;
using plat::writeFieldText;
namespace attr = svdb::typed_attribute;
namespace obj = svdb::object_record;

constexpr uint16_t kFolder = 257;
constexpr uint16_t kDoc = 513;
constexpr uint16_t kFaxJob = 514;
constexpr uint16_t kFaxLog = 515;

using Ops = OpsTest;

TEST_F(Ops, CreateGivesSerialIdsAndRefusesDuplicateNamesIgnoringCase) {
  uint32_t folder = 0, doc = 0, again = 0;
  ASSERT_EQ(create(kFolder, kRoot, "Inbox", &folder), 0u);
  EXPECT_EQ(folder, 0x01000100u);
  ASSERT_EQ(create(kDoc, folder, "page.tif", &doc), 0u);
  EXPECT_EQ(doc, 0x08000101u);
  EXPECT_TRUE(fs::is_directory(dataDir() / "Inbox"));

  EXPECT_EQ(create(kFolder, kRoot, "INBOX", &again), plat::err::kAlreadyExists);
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(create(kDoc, folder, "Page.TIF", &again), plat::err::kAlreadyExists);
  EXPECT_EQ(children(kRoot, 0x01), std::vector<uint32_t>{folder});
  EXPECT_EQ(children(folder, 0x08), std::vector<uint32_t>{doc});
  // Fax jobs may share names; their names are not file names.
  uint32_t j1 = 0, j2 = 0;
  EXPECT_EQ(create(kFaxJob, folder, "job", &j1), 0u);
  EXPECT_EQ(create(kFaxJob, folder, "job", &j2), 0u);
  EXPECT_EQ(children(folder, 0x11).size(), 2u);
  // A type without a class, or a parent that is not a folder, is refused and leaves nothing.
  EXPECT_EQ(create(600, folder, "x"), plat::err::kInvalidParameter);
  EXPECT_EQ(create(kFolder, doc, "Sub"), plat::err::kInvalidParameter);
  EXPECT_FALSE(fs::exists(dataDir() / "Sub"));
  EXPECT_EQ(children(kRoot, 0x01), std::vector<uint32_t>{folder});
}

TEST_F(Ops, TheRootIsAddressedByType256AndTheSerialNeverWrapsIntoTheClassByte) {
  uint32_t id = 9;
  EXPECT_EQ(create(256, kRoot, "Top", &id), plat::err::kInvalidParameter);
  ASSERT_EQ(create(256, 0, "Top", &id), 0u);
  EXPECT_EQ(id, kRoot);
  EXPECT_EQ(name(kRoot), "Top");
  uint32_t h = 0;
  ASSERT_EQ(open(kRoot, 3, 0, &h), 0u);
  auto w = attrRecord(svdb::kWriteAttrDword, h, 2);
  writeField(w, attr::kDword, 0xFFFFFF);
  ASSERT_EQ(run(w), 0u);
  ASSERT_EQ(simple(svdb::kCloseObject, h), 0u);
  ASSERT_EQ(create(kFaxJob, kRoot, "last", &id), 0u);
  EXPECT_EQ(id, 0x11FFFFFFu);
  EXPECT_EQ(create(kFaxJob, kRoot, "none", &id), plat::err::kOpenFailed);
  EXPECT_EQ(id, 0u);
}

TEST_F(Ops, NamesThatWouldLeaveTheDataFolderAreRefusedAndChangeNothing) {
  uint32_t folder = 0, doc = 0;
  ASSERT_EQ(create(kFolder, kRoot, "Scans", &folder), 0u);
  ASSERT_EQ(create(kDoc, folder, "a.tif", &doc, writeFile("in.tif", "data").string()), 0u);
  const auto before = std::distance(fs::recursive_directory_iterator(machine().root()), {});
  for (const char* bad : {"..", ".", "a/b", "..\\x", "C:x", "CON", "nul.txt", "Com1", "LPT9.doc", "tab\tname"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(create(kFolder, folder, bad), plat::err::kInvalidName);
    EXPECT_EQ(create(kDoc, folder, bad), plat::err::kInvalidName);
    auto r = record(svdb::kRenameObject);
    writeField(r, svdb::rename_object::kId, doc);
    writeFieldText(r, svdb::rename_object::kName, bad);
    EXPECT_EQ(run(r), plat::err::kInvalidName);
    // Writing the name attribute directly is refused too, so no later path can use it.
    uint32_t h = 0;
    ASSERT_EQ(open(folder, 3, 0, &h), 0u);
    auto w = attrRecord(svdb::kWriteAttrString, h, 1001);
    writeFieldText(w, attr::kWrittenText, bad);
    EXPECT_EQ(run(w), plat::err::kInvalidName);
    EXPECT_EQ(simple(svdb::kCloseObject, h), 0u);
  }
  EXPECT_EQ(name(folder), "Scans");
  EXPECT_EQ(name(doc), "a.tif");
  EXPECT_EQ(children(folder, 0x01).size(), 0u);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(machine().root()), {}), before);
  // Ordinary names with dots and blanks are fine.
  EXPECT_EQ(create(kFolder, folder, "my..scans 2"), 0u);
  EXPECT_EQ(create(kFolder, folder, "CONTACTS"), 0u);
}

TEST_F(Ops, DocumentFromAFileTakesItsNameAndMovesIt) {
  uint32_t folder = 0, doc = 0;
  ASSERT_EQ(create(kFolder, kRoot, "Received", &folder), 0u);
  const auto file = writeFile("fax0001.tif", "pixels");
  ASSERT_EQ(create(kDoc, folder, "", &doc, file.string()), 0u);
  EXPECT_EQ(name(doc), "fax0001.tif");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(slurp(dataDir() / "Received" / "fax0001.tif"), "pixels");
  EXPECT_EQ(path(doc), (dataDir() / "Received" / "fax0001.tif").string());
  // The record read back never carries the path; a missing source file fails the create
  // without a trace.
  auto r = record(svdb::kReadAttribute);
  writeField(r, svdb::read_attribute::kId, doc);
  ASSERT_EQ(run(r), 0u);
  const auto path = plat::fieldSpan(plat::fieldSpan(r, svdb::read_attribute::kRecord), obj::kDocumentPath);
  EXPECT_EQ(std::vector<uint8_t>(path.begin(), path.end()), std::vector<uint8_t>(260, 0));
  EXPECT_EQ(create(kDoc, folder, "gone.tif", nullptr, (machine().root() / "missing.tif").string()),
            plat::err::kFileNotFound);
  EXPECT_EQ(children(folder, 0x08), std::vector<uint32_t>{doc});

  // The fax code names its page-job files by Windows paths.
  const fs::path pageJob = machine().pathFromWindows("C:\\WINDOWS\\TEMP\\SVF0002.PGJ");
  fs::create_directories(pageJob.parent_path());
  std::ofstream(pageJob) << "page";
  uint32_t fromWindows = 0;
  ASSERT_EQ(create(kDoc, folder, "", &fromWindows, "C:\\WINDOWS\\TEMP\\SVF0002.PGJ"), 0u);
  EXPECT_EQ(name(fromWindows), "SVF0002.PGJ");
  EXPECT_FALSE(fs::exists(pageJob));
  EXPECT_EQ(slurp(dataDir() / "Received" / "SVF0002.PGJ"), "page");
}

TEST_F(Ops, RecordsOfEveryKindRoundTripAndKeepTheirTypes) {
  for (uint16_t type : {kFolder, kDoc, kFaxJob, kFaxLog}) {
    SCOPED_TRACE(type);
    auto rec = objectRecord(type, "obj" + std::to_string(type));
    const auto kind = svdbserver::recordKind(type);
    // Fill every field after the head with a recognisable value.
    for (const auto& f : svdbserver::recordFields(kind)) {
      if (f.offset < 154)
        continue;
      for (uint16_t i = 0; i < f.width; ++i)
        rec[f.offset + i] =
            f.type == 4 ? (i + 1 < f.width ? 'a' + (f.attribute + i) % 26 : 0) : uint8_t(f.attribute + i);
    }
    auto r = record(svdb::kCreateObject);
    writeField(r, svdb::create_object::kType, type);
    writeField(r, svdb::create_object::kParent, kRoot);
    std::ranges::copy(rec, plat::fieldSpan(r, svdb::create_object::kRecord).begin());
    ASSERT_EQ(run(r), 0u);
    const uint32_t id = readField(r, svdb::create_object::kNewId);
    auto back = record(svdb::kReadAttribute);
    writeField(back, svdb::read_attribute::kId, id);
    ASSERT_EQ(run(back), 0u);
    const size_t size = svdbserver::recordSize(kind);
    const auto read = plat::fieldSpan(back, svdb::read_attribute::kRecord).first(size);
    std::vector<uint8_t> got(read.begin(), read.end());
    std::vector<uint8_t> want(rec.begin(), rec.begin() + size);
    // The time stamp is the server's; everything else comes back as written.
    std::ranges::fill(plat::fieldSpan(want, obj::kTime), 0);
    std::ranges::fill(plat::fieldSpan(got, obj::kTime), 0);
    EXPECT_EQ(got, want);
    EXPECT_NE(readField(read, plat::field::le16(obj::kTime.offset)), 0u) << "year of the time stamp";
  }
  // An empty name is refused for every kind but fax jobs.
  EXPECT_EQ(create(kFaxLog, kRoot, ""), plat::err::kInvalidParameter);
  EXPECT_EQ(create(kFaxJob, kRoot, ""), 0u);
}

TEST_F(Ops, WriteRecordUsesTheStoredTypeAndTouchesOnlyWhenAsked) {
  uint32_t job = 0;
  ASSERT_EQ(create(kFaxJob, kRoot, "job", &job), 0u);
  uint32_t h = 0;
  ASSERT_EQ(open(job, 3, 0, &h), 0u);
  auto w = attrRecord(svdb::kWriteAttrStruct, h, 1003);
  writeField(w, attr::kSize, 16);
  plat::fieldSpan(w, attr::kValue)[0] = 0x11;
  ASSERT_EQ(run(w), 0u);
  ASSERT_EQ(simple(svdb::kCloseObject, h), 0u);

  // The fax job's first field after the head.
  const plat::Field firstJobField = plat::field::le32(obj::kName.end());
  auto rec = objectRecord(kFaxJob, "renamed");
  writeField(rec, firstJobField, 7);
  auto r = record(svdb::kWriteAttribute);
  writeField(r, svdb::write_attribute::kId, job);
  std::copy_n(rec.begin(), svdb::kFaxJobRecordSize, plat::fieldSpan(r, svdb::write_attribute::kRecord).begin());
  ASSERT_EQ(run(r), 0u);
  auto back = record(svdb::kReadAttribute);
  writeField(back, svdb::read_attribute::kId, job);
  ASSERT_EQ(run(back), 0u);
  const auto read = plat::fieldSpan(back, svdb::read_attribute::kRecord);
  EXPECT_EQ(readField(read, firstJobField), 7u);
  EXPECT_EQ(plat::fieldSpan(read, obj::kTime)[0], 0x11) << "without touch the time stamp stays";
  writeField(r, svdb::write_attribute::kTouch, 1);
  ASSERT_EQ(run(r), 0u);
  ASSERT_EQ(run(back), 0u);
  EXPECT_NE(plat::fieldSpan(read, obj::kTime)[0], 0x11);
}

TEST_F(Ops, TypedAttributesOfEveryValueType) {
  uint32_t doc = 0, h = 0;
  ASSERT_EQ(create(kDoc, kRoot, "d", &doc), 0u);
  ASSERT_EQ(open(doc, 3, 0, &h), 0u);
  // The value goes where the byte, word and dword values and the written text lie.
  auto put = [&](uint32_t code, uint32_t attribute, const std::vector<uint8_t>& value) {
    auto r = attrRecord(code, h, attribute);
    std::ranges::copy(value, r.begin() + attr::kByte.offset);
    return run(r);
  };
  ASSERT_EQ(put(svdb::kWriteAttrByte, 5000, {0xAB}), 0u);
  ASSERT_EQ(put(svdb::kWriteAttrWord, 5001, {0x34, 0x12}), 0u);
  ASSERT_EQ(put(svdb::kWriteAttrDword, 5002, {1, 2, 3, 4}), 0u);
  ASSERT_EQ(put(svdb::kWriteAttrString, 5003, {'h', 'e', 'l', 'l', 'o'}), 0u);
  ASSERT_EQ(put(svdb::kWriteAttrStruct, 5004, {3, 0, 9, 8, 7}), 0u);

  struct Case {
    uint32_t code, attr;
    uint16_t size;
    uint32_t status;
    std::vector<uint8_t> value;  // the byte, word or dword value, or the text or structure
  };
  const std::vector<Case> cases = {
      {svdb::kReadAttrByte, 5000, 0, 0, {0xAB}},
      {svdb::kReadAttrWord, 5001, 0, 0, {0x34, 0x12}},
      {svdb::kReadAttrDword, 5002, 0, 0, {1, 2, 3, 4}},
      {svdb::kReadAttrString, 5003, 64, 0, {'h', 'e', 'l', 'l', 'o', 0}},
      {svdb::kReadAttrString, 5003, 3, 0, {'h', 'e', 0}},
      {svdb::kReadAttrStruct, 5004, 3, 0, {9, 8, 7}},
      {svdb::kReadAttrStruct, 5004, 4, 1358, {}},
      {svdb::kReadAttrWord, 5000, 0, 1358, {}},
      {svdb::kReadAttrDword, 5001, 0, 1358, {}},
      {svdb::kReadAttrString, 5002, 16, 1358, {}},
      {svdb::kReadAttrByte, 6000, 0, plat::err::kNoMatch, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.attr << " " << c.size);
    auto r = attrRecord(c.code, h, c.attr);
    if (attr::kValue.offset <= r.size())
      writeField(r, attr::kSize, c.size);
    EXPECT_EQ(run(r), c.status);
    const size_t at =
        c.code == svdb::kReadAttrString || c.code == svdb::kReadAttrStruct ? attr::kValue.offset : attr::kByte.offset;
    if (c.status == 0) {
      EXPECT_EQ(std::vector<uint8_t>(r.begin() + at, r.begin() + at + c.value.size()), c.value);
    }
  }
  auto raw = attrRecord(svdb::kReadAttrData, h, 5003);
  writeField(raw, attr::kSize, 384);
  ASSERT_EQ(run(raw), 0u);
  EXPECT_EQ(readField(raw, attr::kDataType), 4u);
  EXPECT_EQ(readField(raw, attr::kDataLength), 6u);
  EXPECT_EQ(readFieldText(raw, attr::kData), "hello");
  ASSERT_EQ(simple(svdb::kCloseObject, h), 0u);

  // Access: a read-only handle cannot write, a handle no longer open is not one.
  ASSERT_EQ(open(doc, 1, 0, &h), 0u);
  EXPECT_EQ(put(svdb::kWriteAttrByte, 5000, {1}), plat::err::kInvalidAccess);
  ASSERT_EQ(simple(svdb::kCloseObject, h), 0u);
  EXPECT_EQ(put(svdb::kWriteAttrByte, 5000, {1}), plat::err::kInvalidHandle);
  EXPECT_EQ(simple(svdb::kCloseObject, h), plat::err::kInvalidHandle);
  EXPECT_EQ(simple(svdb::kCloseObject, 0), plat::err::kInvalidParameter);
}

TEST_F(Ops, OpenMasksConflict) {
  uint32_t doc = 0, a = 0, b = 0;
  ASSERT_EQ(create(kDoc, kRoot, "d", &doc), 0u);
  ASSERT_EQ(open(doc, 9, 0, &a), 0u);
  EXPECT_EQ(open(doc, 1, 12, &b), plat::err::kAccessDenied);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(open(doc, 1, 0, &b), 0u);
  EXPECT_EQ(simple(svdb::kCloseObject, a), 0u);
  EXPECT_EQ(simple(svdb::kCloseObject, b), 0u);
}

TEST_F(Ops, CopyMoveRenameAndDeleteOfFolderTrees) {
  uint32_t a = 0, sub = 0, doc = 0, inner = 0, b = 0;
  ASSERT_EQ(create(kFolder, kRoot, "A", &a), 0u);
  ASSERT_EQ(create(kFolder, a, "Sub", &sub), 0u);
  ASSERT_EQ(create(kDoc, a, "one.txt", &doc, writeFile("src1", "first").string()), 0u);
  ASSERT_EQ(create(kDoc, sub, "two.txt", &inner, writeFile("src2", "second").string()), 0u);
  ASSERT_EQ(create(kFolder, kRoot, "B", &b), 0u);

  // Copy into itself, below itself, or beside itself is refused and changes nothing.
  uint32_t copy = 0;
  auto c = record(svdb::kCopyObject);
  auto copyOf = [&](uint32_t id, uint32_t target, uint32_t withChildren) {
    writeField(c, svdb::copy_object::kId, id);
    writeField(c, svdb::copy_object::kTarget, target);
    writeField(c, svdb::copy_object::kWithChildren, withChildren);
    uint32_t rc = run(c);
    copy = readField(c, svdb::copy_object::kNewId);
    return rc;
  };
  EXPECT_EQ(copyOf(a, a, 1), plat::err::kInvalidParameter);
  EXPECT_EQ(copyOf(a, sub, 1), plat::err::kInvalidParameter);
  EXPECT_EQ(copyOf(a, kRoot, 1), plat::err::kAlreadyExists);
  EXPECT_EQ(children(b, 0x01).size(), 0u);

  ASSERT_EQ(copyOf(a, b, 1), 0u);
  EXPECT_EQ(slurp(dataDir() / "B" / "A" / "one.txt"), "first");
  EXPECT_EQ(slurp(dataDir() / "B" / "A" / "Sub" / "two.txt"), "second");
  EXPECT_EQ(slurp(dataDir() / "A" / "one.txt"), "first");
  EXPECT_EQ(children(copy, 0x08).size(), 1u);
  ASSERT_EQ(children(copy, 0x01).size(), 1u);
  EXPECT_NE(children(copy, 0x01)[0], sub);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dataDir()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 4u) << "no temporary copy is left behind";

  // Rename renames the file; under the root there is no parent path to rename in.
  auto rn = record(svdb::kRenameObject);
  writeField(rn, svdb::rename_object::kId, doc);
  writeFieldText(rn, svdb::rename_object::kName, "uno.txt");
  ASSERT_EQ(run(rn), 0u);
  EXPECT_EQ(slurp(dataDir() / "A" / "uno.txt"), "first");
  EXPECT_FALSE(fs::exists(dataDir() / "A" / "one.txt"));
  writeField(rn, svdb::rename_object::kId, a);
  writeFieldText(rn, svdb::rename_object::kName, "Z");
  EXPECT_EQ(run(rn), plat::err::kInvalidParameter);
  writeField(rn, svdb::rename_object::kId, sub);
  writeFieldText(rn, svdb::rename_object::kName, "UNO.TXT");
  EXPECT_EQ(run(rn), plat::err::kAlreadyExists);

  // Move carries the directory; a folder never goes below itself.
  EXPECT_EQ(simple(svdb::kMoveObject, a, sub), plat::err::kInvalidParameter);
  EXPECT_EQ(simple(svdb::kMoveObject, b, copy), plat::err::kInvalidParameter);
  EXPECT_EQ(simple(svdb::kMoveObject, sub, b), 0u);
  EXPECT_EQ(slurp(dataDir() / "B" / "Sub" / "two.txt"), "second");
  EXPECT_FALSE(fs::exists(dataDir() / "A" / "Sub"));
  uint32_t parent = 0;
  ASSERT_EQ(simple(svdb::kGetParent, sub, 0, &parent), 0u);
  EXPECT_EQ(parent, b);
  EXPECT_EQ(simple(svdb::kMoveObject, doc, b), 0u);
  EXPECT_EQ(slurp(dataDir() / "B" / "uno.txt"), "first");
  EXPECT_EQ(simple(svdb::kMoveObject, sub, copy), plat::err::kAlreadyExists) << "B\\A already has a Sub";

  // Delete removes the files, then the directories bottom up, then the folder's own.
  ASSERT_EQ(simple(svdb::kDeleteObject, b), 0u);
  EXPECT_FALSE(fs::exists(dataDir() / "B"));
  EXPECT_EQ(children(kRoot, 0x01), std::vector<uint32_t>{a});
  uint16_t type = 0;
  auto t = record(svdb::kGetObjectType);
  writeField(t, svdb::object_type::kId, inner);
  EXPECT_NE(run(t), 0u);
  type = static_cast<uint16_t>(readField(t, svdb::object_type::kType));

  EXPECT_EQ(type, 0u);
  // Deleting from the database only leaves the disk alone.
  ASSERT_EQ(simple(svdb::kDeleteObjectDB, a), 0u);
  EXPECT_TRUE(fs::is_directory(dataDir() / "A"));
  EXPECT_EQ(children(kRoot, 0x01).size(), 0u);
}

// A file or folder on disk that the database does not know is never replaced: every call that
// would put an entry of the same name there fails as a move onto an existing name does (183),
// and neither the disk nor the database changes.
TEST_F(Ops, EntriesTheDatabaseDoesNotKnowAreNeverReplaced) {
  uint32_t a = 0, b = 0, c = 0, doc = 0;
  ASSERT_EQ(create(kFolder, kRoot, "A", &a), 0u);
  ASSERT_EQ(create(kFolder, kRoot, "B", &b), 0u);
  ASSERT_EQ(create(kFolder, kRoot, "C", &c), 0u);
  ASSERT_EQ(create(kDoc, a, "mine.txt", &doc, writeFile("src", "tracked").string()), 0u);
  std::ofstream(dataDir() / "A" / "stranger.txt") << "untracked";
  std::ofstream(dataDir() / "B" / "mine.txt") << "untracked in B";
  fs::create_directories(dataDir() / "A" / "C");
  std::ofstream(dataDir() / "D") << "a file, not a folder";
  const fs::path source = writeFile("incoming", "new");

  auto rename = [&](uint32_t id, const std::string& to) {
    auto r = record(svdb::kRenameObject);
    writeField(r, svdb::rename_object::kId, id);
    writeFieldText(r, svdb::rename_object::kName, to);
    return run(r);
  };
  auto copy = [&](uint32_t id, uint32_t target) {
    auto r = record(svdb::kCopyObject);
    writeField(r, svdb::copy_object::kId, id);
    writeField(r, svdb::copy_object::kTarget, target);
    return run(r);
  };
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
  } cases[] = {
      {"rename onto a file", [&] { return rename(doc, "stranger.txt"); }},
      {"move onto a file", [&] { return simple(svdb::kMoveObject, doc, b); }},
      {"copy onto a file", [&] { return copy(doc, b); }},
      {"store a file onto a file", [&] { return create(kDoc, a, "stranger.txt", nullptr, source.string()); }},
      {"move a folder onto an empty folder", [&] { return simple(svdb::kMoveObject, c, a); }},
      {"make a folder where a file is", [&] { return create(kFolder, kRoot, "D"); }},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.call(), plat::err::kAlreadyExists) << k.what;
    EXPECT_EQ(slurp(dataDir() / "A" / "mine.txt"), "tracked") << k.what;
    EXPECT_EQ(slurp(dataDir() / "A" / "stranger.txt"), "untracked") << k.what;
    EXPECT_EQ(slurp(dataDir() / "B" / "mine.txt"), "untracked in B") << k.what;
    EXPECT_EQ(slurp(source), "new") << k.what << ": the file to store stays where it was";
    EXPECT_TRUE(fs::is_directory(dataDir() / "A" / "C")) << k.what;
    EXPECT_TRUE(fs::is_directory(dataDir() / "C")) << k.what;
    EXPECT_EQ(slurp(dataDir() / "D"), "a file, not a folder") << k.what;
    EXPECT_EQ(children(kRoot, 0x01), (std::vector<uint32_t>{a, b, c})) << k.what;
    EXPECT_EQ(name(doc), "mine.txt") << k.what;
    EXPECT_EQ(children(a, 0x08), std::vector<uint32_t>{doc}) << k.what;
    EXPECT_TRUE(children(a, 0x01).empty()) << k.what;
    EXPECT_TRUE(children(b, 0x08).empty()) << k.what;
  }
}

// Names up to the 259 characters a rename takes and paths up to the 260-byte limit copy whole:
// nothing the copy does on the way (its temporary file, the 128-byte name of the record) may
// shorten a name or lengthen a path.
TEST_F(Ops, CopiesKeepNamesAndPathsThatAreWithinTheLimits) {
  auto rename = [&](uint32_t id, const std::string& to) {
    auto r = record(svdb::kRenameObject);
    writeField(r, svdb::rename_object::kId, id);
    writeFieldText(r, svdb::rename_object::kName, to);
    return run(r);
  };
  auto copy = [&](uint32_t id, uint32_t target, uint32_t* made = nullptr, uint32_t withChildren = 0) {
    auto r = record(svdb::kCopyObject);
    writeField(r, svdb::copy_object::kId, id);
    writeField(r, svdb::copy_object::kTarget, target);
    writeField(r, svdb::copy_object::kWithChildren, withChildren);
    const uint32_t rc = run(r);
    if (made)
      *made = readField(r, svdb::copy_object::kNewId);
    return rc;
  };

  // A document whose path takes the whole buffer, its terminator included, copied into a
  // folder where its path is as long.
  const size_t docLength = 100;
  const size_t folderLength = 259 - dataDir().string().size() - 2 - docLength;
  ASSERT_LE(folderLength, 127u) << "a machine folder this long leaves no room for the case";
  uint32_t full = 0, twin = 0, doc = 0, copied = 0;
  ASSERT_EQ(create(kFolder, kRoot, std::string(folderLength, 'a'), &full), 0u);
  ASSERT_EQ(create(kFolder, kRoot, std::string(folderLength, 'b'), &twin), 0u);
  ASSERT_EQ(create(kDoc, full, std::string(docLength, 'd'), &doc, writeFile("page", "pixels").string()), 0u);
  ASSERT_EQ(path(doc).size(), 259u);
  ASSERT_EQ(copy(doc, twin, &copied), 0u);
  EXPECT_EQ(path(copied).size(), 259u);
  EXPECT_EQ(slurp(path(copied)), "pixels");
  EXPECT_EQ(slurp(path(doc)), "pixels");
  // One character more does not fit.
  ASSERT_EQ(rename(doc, std::string(docLength + 1, 'e')), plat::err::kBufferOverflow);

  // Long names of every kind copy whole, and the copies' names are checked whole.
  uint32_t from = 0, to = 0, longDoc = 0, longFolder = 0, job = 0;
  ASSERT_EQ(create(kFolder, kRoot, "F", &from), 0u);
  ASSERT_EQ(create(kFolder, kRoot, "G", &to), 0u);
  ASSERT_EQ(create(kDoc, from, "x", &longDoc, writeFile("text", "words").string()), 0u);
  ASSERT_EQ(create(kFolder, from, "y", &longFolder), 0u);
  ASSERT_EQ(create(kFaxJob, from, "z", &job), 0u);
  const std::string docName = std::string(150, 'n') + ".txt", folderName(140, 'f'), jobName(259, 'j');
  ASSERT_EQ(rename(longDoc, docName), 0u);
  ASSERT_EQ(rename(longFolder, folderName), 0u);
  ASSERT_EQ(rename(job, jobName), 0u);
  uint32_t fromCopy = 0;
  ASSERT_EQ(copy(from, to, &fromCopy, 1), 0u);
  std::vector<std::string> names;
  for (uint8_t kind : {0x01, 0x08, 0x11})
    for (uint32_t child : children(fromCopy, kind))
      names.push_back(name(child));
  EXPECT_EQ(names, (std::vector<std::string>{folderName, docName, jobName}));
  EXPECT_EQ(slurp(dataDir() / "G" / "F" / docName), "words");
  EXPECT_TRUE(fs::is_directory(dataDir() / "G" / "F" / folderName));
  uint32_t again = 0;
  EXPECT_EQ(copy(longDoc, fromCopy, &again), plat::err::kAlreadyExists);
  EXPECT_EQ(copy(longFolder, fromCopy, &again), plat::err::kAlreadyExists);
  std::string shouted = docName;
  for (char& ch : shouted)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  uint32_t other = 0;
  ASSERT_EQ(create(kDoc, from, "other", &other), 0u);
  EXPECT_EQ(rename(other, shouted), plat::err::kAlreadyExists) << "names differing in case only, past 127";
  EXPECT_EQ(name(other), "other");

  // No temporary copy is left behind.
  EXPECT_TRUE(!fs::exists(machine().tempDir()) || fs::is_empty(machine().tempDir()));
}

TEST_F(Ops, ListsAndTheirErrors) {
  uint32_t f = 0, d1 = 0, d2 = 0;
  ASSERT_EQ(create(kFolder, kRoot, "F", &f), 0u);
  ASSERT_EQ(create(kDoc, f, "1", &d1), 0u);
  ASSERT_EQ(create(kDoc, f, "2", &d2), 0u);
  EXPECT_EQ(children(f, 0x08), (std::vector<uint32_t>{d1, d2}));
  EXPECT_EQ(children(f, 0x12).size(), 0u);
  EXPECT_EQ(children(f, 0x07), std::vector<uint32_t>{0xDEAD});
  EXPECT_EQ(children(d1, 0x08), std::vector<uint32_t>{0xDEAD});

  auto r = record(svdb::kEstablishEnum);
  writeField(r, svdb::establish_enum::kClass, 0x08);
  writeField(r, svdb::establish_enum::kParent, f);
  ASSERT_EQ(run(r), 0u);
  const uint32_t list = readField(r, svdb::establish_enum::kList);
  auto m = record(svdb::kGetEnumMember);
  writeField(m, svdb::list_member::kList, list);
  writeField(m, svdb::list_member::kIndex, 2);
  EXPECT_EQ(run(m), plat::err::kInvalidParameter) << "index equal to the count";
  EXPECT_EQ(simple(svdb::kReleaseAttributeEnum, list), plat::err::kInvalidParameter) << "a child list";
  EXPECT_EQ(simple(svdb::kReleaseEnum, list), 0u);
  EXPECT_EQ(simple(svdb::kReleaseEnum, list), plat::err::kInvalidParameter);
  writeField(m, svdb::list_member::kIndex, 0);
  EXPECT_EQ(run(m), plat::err::kInvalidParameter);

  auto a = record(svdb::kEstablishAttributeEnum);
  writeField(a, svdb::establish_attribute_enum::kId, d1);
  writeField(a, svdb::establish_attribute_enum::kSearchMode, 4);
  ASSERT_EQ(run(a), 0u);
  const uint32_t attrs = readField(a, svdb::establish_attribute_enum::kList);
  const uint32_t count = readField(a, svdb::establish_attribute_enum::kCount);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) {
    auto e = record(svdb::kGetEnumAttribute);
    writeField(e, svdb::list_member::kList, attrs);
    writeField(e, svdb::list_member::kIndex, i);
    ASSERT_EQ(run(e), 0u);
    EXPECT_EQ(readField(e, svdb::list_member::kFirstWord), d1);
    ids.push_back(readField(e, plat::field::next(svdb::list_member::kFirstWord, 1)));
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{20, 1000, 1001, 1002, 1003, 1100, 1101, 1204, 1300, 1301, 1306, 1308, 1400,
                                        1401, 1402, 1403, 1404, 1405}));
  EXPECT_EQ(simple(svdb::kReleaseAttributeEnum, attrs), 0u);
}

TEST_F(Ops, WellKnownFoldersAndFolderDepth) {
  uint32_t received = 0, outbox = 0, plain = 0, found = 7;
  ASSERT_EQ(create(257, kRoot, "Plain", &plain), 0u);
  ASSERT_EQ(create(258, kRoot, "Received Faxes", &received), 0u);
  ASSERT_EQ(create(259, kRoot, "Outbox", &outbox), 0u);
  struct Case {
    uint32_t folder, kind, status, id;
  };
  for (const Case& c : std::vector<Case>{{kRoot, 258, 0, received},
                                         {kRoot, 259, 0, outbox},
                                         {kRoot, 262, 0, 0},
                                         {plain, 258, 0, 0},
                                         {plain, 256, 0, kRoot},
                                         {kRoot, 265, 87, 0},
                                         {kRoot, 272, 0, 0}}) {
    EXPECT_EQ(simple(svdb::kGetWellKnownId, c.folder, c.kind, &found, svdb::well_known_id::kFound), c.status) << c.kind;
    EXPECT_EQ(found, c.id) << c.kind;
  }
  uint32_t depth = 9;
  EXPECT_EQ(simple(svdb::kGetFolderDepth, plain, 0, &depth), 0u);
  EXPECT_EQ(depth, 0u);
  uint32_t cur = plain;
  for (int i = 2; i <= 10; ++i)
    ASSERT_EQ(create(257, cur, "L" + std::to_string(i), &cur), 0u) << i;
  EXPECT_EQ(simple(svdb::kGetFolderDepth, kRoot, 0, &depth), 0u);
  EXPECT_EQ(depth, 10u);
  // An eleventh level below the root has no directory.
  EXPECT_EQ(create(257, cur, "L11"), 4313u);
  EXPECT_EQ(children(cur, 0x01).size(), 0u);
}

TEST_F(Ops, UnreadCountOrdersTimesByTheirFields) {
  uint32_t box = 0;
  ASSERT_EQ(create(258, kRoot, "Received Faxes", &box), 0u);
  auto unread = [&](uint32_t* count, std::vector<uint8_t>* newest) {
    auto r = record(svdb::kGetUnreadFaxCount);
    writeField(r, svdb::unread_fax_count::kFolder, box);
    uint32_t rc = run(r);
    *count = readField(r, svdb::unread_fax_count::kCount);
    const auto time = plat::fieldSpan(r, svdb::unread_fax_count::kNewest);
    newest->assign(time.begin(), time.end());
    return rc;
  };
  uint32_t count = 9;
  std::vector<uint8_t> newest;
  ASSERT_EQ(unread(&count, &newest), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(newest, std::vector<uint8_t>(16, 0));

  // Three documents: read in 2049, unread in 2047 and 2048. Compared as bytes, 2047 (FF 07)
  // would pass for newer than 2048 (00 08).
  auto add = [&](const char* n, uint16_t year, uint32_t flag) {
    uint32_t doc = 0, h = 0;
    EXPECT_EQ(create(513, box, n, &doc), 0u);
    EXPECT_EQ(open(doc, 3, 0, &h), 0u);
    svdbserver::SvTime16 t{year, 3, 4, 5, 6, 7, 0, 0};
    auto w = attrRecord(svdb::kWriteAttrStruct, h, 1003);
    writeField(w, attr::kSize, svdb::kTimeFieldSize);
    svdbserver::encodeTime(t, plat::fieldSpan(w, attr::kValue).data());
    EXPECT_EQ(run(w), 0u);
    auto d = attrRecord(svdb::kWriteAttrDword, h, 1404);
    writeField(d, attr::kDword, flag);
    EXPECT_EQ(run(d), 0u);
    EXPECT_EQ(simple(svdb::kCloseObject, h), 0u);
  };
  add("a", 2048, 0);
  add("b", 2047, 0);
  add("c", 2049, 1);
  ASSERT_EQ(unread(&count, &newest), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(svdbserver::decodeTime(newest.data()).year, 2048);
}

TEST_F(Ops, ScanFindsAndRepairsWhatIsMissingOnDisk) {
  uint32_t f = 0, doc = 0;
  ASSERT_EQ(create(257, kRoot, "F", &f), 0u);
  ASSERT_EQ(create(513, f, "x.tif", &doc, writeFile("x", "1").string()), 0u);
  uint32_t found = 9;
  ASSERT_EQ(simple(svdb::kScanDatabase, 0, 0, &found), 0u);
  EXPECT_EQ(found, 0u);
  fs::remove_all(dataDir() / "F");
  ASSERT_EQ(simple(svdb::kScanDatabase, 0, 0, &found), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(children(f, 0x08), std::vector<uint32_t>{doc}) << "without repair nothing changes";
  ASSERT_EQ(simple(svdb::kScanDatabase, 1, 0, &found), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_TRUE(fs::is_directory(dataDir() / "F"));
  EXPECT_EQ(children(f, 0x08).size(), 0u);
  ASSERT_EQ(simple(svdb::kScanDatabase, 0, 0, &found), 0u);
  EXPECT_EQ(found, 0u);
}

// Walks the command table: a record one byte short of its command's size is refused with 87 and
// comes back as sent; a record of the size comes back with its header and every byte from the
// end of its out-fields on as sent, whatever the fields held (zeros or a sentinel).
TEST_F(Ops, EveryCommandChecksItsSizeAndWritesNothingPastItsOutFields) {
  constexpr uint8_t kSentinel = 0xEE;
  for (const svdb::CommandSpec& c : svdb::kCommands) {
    SCOPED_TRACE(c.name);
    if (c.request > svdb::kHeaderSize) {
      std::vector<uint8_t> shortRecord(c.request - 1, kSentinel);
      writeField(shortRecord, svdb::header::kCode, c.code);
      const auto sent = shortRecord;
      EXPECT_EQ(run(shortRecord), plat::err::kInvalidParameter);
      EXPECT_EQ(shortRecord, sent);
    }
    for (uint8_t fill : {uint8_t(0), kSentinel}) {
      std::vector<uint8_t> r(c.request, fill);
      std::fill(r.begin() + c.reply, r.end(), kSentinel);
      writeField(r, svdb::header::kCode, c.code);
      writeField(r, svdb::header::kProcess, 1234);
      const auto sent = r;
      (void)run(r);  // any status: what counts is what the record holds afterwards
      EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + svdb::kHeaderSize),
                std::vector<uint8_t>(sent.begin(), sent.begin() + svdb::kHeaderSize));
      EXPECT_EQ(std::vector<uint8_t>(r.begin() + c.reply, r.end()),
                std::vector<uint8_t>(sent.begin() + c.reply, sent.end()))
          << "fill " << int(fill);
    }
  }
}

// While the store is closed every command that reads or changes it answers 12, before it reads a
// field; the control commands do not need it.
TEST_F(Ops, CommandsThatNeedTheStoreAnswer12WhileItIsClosed) {
  const uint32_t store = ops.store();
  ops.setStore(0);
  for (const svdb::CommandSpec& c : svdb::kCommands) {
    SCOPED_TRACE(c.name);
    auto r = record(c.code);
    if (c.access != svdb::Access::Control) {
      EXPECT_EQ(run(r), plat::err::kInvalidAccess);
    } else if (c.code == svdb::kNothing) {
      EXPECT_EQ(run(r), 0u);
    }
  }
  ops.setStore(store);
}

TEST_F(Ops, MalformedRequestsAndAClosedStore) {
  std::vector<uint8_t> shortRecord(10, 0);
  writeField(shortRecord, svdb::header::kCode, svdb::kCreateObject);
  EXPECT_EQ(run(shortRecord), plat::err::kInvalidParameter);
  auto unknown = record(svdb::kCloseObject);
  writeField(unknown, svdb::header::kCode, svdb::kGetEnumMembers + 1);
  EXPECT_EQ(run(unknown), plat::err::kInvalidFunction);
  std::vector<uint8_t> tiny(4, 0);
  EXPECT_EQ(run(tiny), plat::err::kInvalidFunction);
  std::vector<uint8_t> nothing(8, 0);
  writeField(nothing, svdb::header::kCode, svdb::kNothing);

  EXPECT_EQ(run(nothing), 0u);

  const uint32_t store = ops.store();
  ops.setStore(0);
  EXPECT_EQ(create(257, kRoot, "F"), plat::err::kInvalidAccess);
  ops.setStore(store);
  EXPECT_EQ(create(257, kRoot, "F"), 0u);
}

}  // namespace
