// A crash at each step of an operation that moves a file: storing a document's file, renaming
// a document and moving it to another folder. The server is killed (its process ends at once)
// at each step of the move and of the commit; when the store opens again, the file is where it
// was with the records of before, or in the store with the records of after, and the scan finds
// nothing left to repair.
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "ops_fixture.h"
#include "svstore_disk.h"
#include "svtest/child_process.h"

namespace {

namespace fs = std::filesystem;
using svdbtest::kRoot;
using svstore::MoveStep;

enum class Op { Store, Rename, Move };

MoveStep g_crashAt = MoveStep::JournalWritten;

std::vector<uint8_t> request(uint32_t code) {
  std::vector<uint8_t> r(svdb::recordSize(code), 0);
  plat::writeField(r, svdb::header::kCode, code);
  plat::writeField(r, svdb::header::kProcess, 1234);
  return r;
}

// The child: opens the store as the server does and runs one operation, ending the process at
// the step named by args[1]. args: operation, step, object or folder id, target id or name,
// file path.
SV_CHILD(crash_during_move) {
  uint32_t store = 0;
  if (StMgrInitialize(&store) != 0)
    return 2;
  svdbserver::Operations ops;
  ops.setStore(store);
  g_crashAt = static_cast<MoveStep>(std::stoi(args.at(1)));
  svstore::setMoveStepHook([](MoveStep step) {
    if (step == g_crashAt)
      _exit(0);
  });
  const auto op = static_cast<Op>(std::stoi(args.at(0)));
  const auto id = static_cast<uint32_t>(std::stoul(args.at(2)));
  std::vector<uint8_t> r;
  if (op == Op::Store) {
    r = request(svdb::kCreateObject);
    plat::writeField(r, svdb::create_object::kType, svdb::kTypeDocument);
    plat::writeField(r, svdb::create_object::kParent, id);
    const auto object = plat::fieldSpan(r, svdb::create_object::kRecord);
    plat::writeField(object, svdb::object_record::kType, svdb::kTypeDocument);
    plat::writeFieldText(object, svdb::object_record::kName, "fax.tif");
    plat::writeFieldText(object, svdb::object_record::kDocumentPath, args.at(4));
  } else if (op == Op::Rename) {
    r = request(svdb::kRenameObject);
    plat::writeField(r, svdb::rename_object::kId, id);
    plat::writeFieldText(r, svdb::rename_object::kName, args.at(3));
  } else {
    r = request(svdb::kMoveObject);
    plat::writeField(r, svdb::move_object::kId, id);
    plat::writeField(r, svdb::move_object::kParent, static_cast<uint32_t>(std::stoul(args.at(3))));
  }
  return ops.dispatch(r) == 0 ? 3 : 4;  // never reached when the step came
}

class CrashDuringMove : public svdbtest::OpsTest, public ::testing::WithParamInterface<std::tuple<Op, MoveStep>> {};

TEST_P(CrashDuringMove, LeavesTheFileWhereItWasOrInTheStore) {
  const auto [op, step] = GetParam();
  uint32_t a = 0, b = 0, doc = 0;
  ASSERT_EQ(create(257, kRoot, "A", &a), 0u);
  ASSERT_EQ(create(257, kRoot, "B", &b), 0u);
  const fs::path outside = writeFile("scan.tif", "page");
  if (op != Op::Store) {
    ASSERT_EQ(create(513, a, "old.tif", &doc, outside.string()), 0u);
  }
  StMgrShutdown();

  std::vector<std::string> args{std::to_string(static_cast<int>(op)), std::to_string(static_cast<int>(step))};
  if (op == Op::Store)
    args.insert(args.end(), {std::to_string(a), "", outside.string()});
  else if (op == Op::Rename)
    args.insert(args.end(), {std::to_string(doc), "new.tif"});
  else
    args.insert(args.end(), {std::to_string(doc), std::to_string(b)});
  auto child = svtest::ChildProcess::start("crash_during_move", args);
  ASSERT_EQ(child.wait(60000), 0) << "the child ends at the step";

  uint32_t store = 0;
  ASSERT_EQ(StMgrInitialize(&store), 0u);
  ops.setStore(store);
  // Up to the move the commit has not happened: everything is as before. From the commit on,
  // everything is as after, though the journal may still be there when the crash came.
  const bool after = step == MoveStep::Committed || step == MoveStep::JournalRemoved;
  const fs::path before = op == Op::Store ? outside : dataDir() / "A" / "old.tif";
  const fs::path moved = op == Op::Store    ? dataDir() / "A" / "fax.tif"
                         : op == Op::Rename ? dataDir() / "A" / "new.tif"
                                            : dataDir() / "B" / "old.tif";
  EXPECT_EQ(fs::exists(before), !after);
  EXPECT_EQ(fs::exists(moved), after);
  EXPECT_EQ(slurp(after ? moved : before), "page");
  const std::vector<uint32_t> inA = children(a, STMGR_CLASS_DOCUMENT), inB = children(b, STMGR_CLASS_DOCUMENT);
  if (op == Op::Store) {
    ASSERT_EQ(inA.size(), after ? 1u : 0u);
    if (after) {
      EXPECT_EQ(path(inA[0]), moved.string());
    }
  } else {
    EXPECT_EQ(path(doc), (after ? moved : before).string());
    EXPECT_EQ(inA.size(), op == Op::Move && after ? 0u : 1u);
    EXPECT_EQ(inB.size(), op == Op::Move && after ? 1u : 0u);
  }
  uint32_t found = 9;
  ASSERT_EQ(simple(svdb::kScanDatabase, 0, 0, &found), 0u);
  EXPECT_EQ(found, 0u);
}

INSTANTIATE_TEST_SUITE_P(EachStep, CrashDuringMove,
                         ::testing::Combine(::testing::Values(Op::Store, Op::Rename, Op::Move),
                                            ::testing::Values(MoveStep::JournalWritten, MoveStep::Moved,
                                                              MoveStep::Committed, MoveStep::JournalRemoved)));

}  // namespace
