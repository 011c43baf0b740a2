// The move journal: the store's file moves made inside an operation, written down before each
// move and removed once the operation's commit is done, so that a crash at any point leaves a
// moved entry either where it was (the commit did not happen: the move is undone when the store
// opens again) or where the committed records say it is.
//
// The journal is "svdb.moves" beside the record store, replaced whole at each write (written
// to "svdb.moves.new", put on the disk, then renamed over it). Little-endian:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | magic "SVMJ" (0x4A4D5653) |
// | 4 | 4 | token of the operation |
// | 8 | 4 | count n of moves, in the order made |
// | 12 | ... | n times: u16 length, the from path; u16 length, the to path |
//
// The operation writes its token into the root's value kAttrMoveToken in the same commit as
// its records: a journal whose token the store holds belongs to a committed operation.
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/files.h"
#include "store_state.h"
#include "svstore_disk.h"

namespace files = plat::files;
namespace fs = std::filesystem;

namespace stmgr {
namespace {

constexpr uint32_t kJournalMagic = 0x4A4D5653;
constexpr uint32_t kMaxJournalMoves = 1u << 20;
void (*g_stepHook)(svstore::MoveStep) = nullptr;

void step(svstore::MoveStep s) {
  if (g_stepHook)
    g_stepHook(s);
}

fs::path journalFile(const StoreState& s) { return fs::path(s.programFolder) / "svdb.moves"; }

plat::Result<void> writeJournal(const StoreState& s) {
  std::vector<uint8_t> bytes;
  plat::ByteWriter w(bytes);
  w.le32(kJournalMagic).le32(s.moveToken).le32(static_cast<uint32_t>(s.moves.size()));
  for (const auto& m : s.moves)
    w.le16(static_cast<uint16_t>(m.from.size())).text(m.from).le16(static_cast<uint16_t>(m.to.size())).text(m.to);
  const fs::path file = journalFile(s);
  fs::path fresh = file;
  fresh += ".new";
  {
    files::File f =
        SV_TRY(files::open(fresh, files::Access::ReadWrite, files::Share::None, files::Disposition::CreateAlways));
    const size_t written = SV_TRY(f.write(bytes));
    if (written != bytes.size())
      return plat::fail(err::kWriteFault);
    SV_TRY(f.flush());
  }
  return files::move(fresh, file, files::Replace::Yes);
}

struct Journal {
  uint32_t token = 0;
  std::vector<JournalMove> moves;
};

// The journal on disk; nullopt when there is none, an empty journal (token 0) when it cannot be
// read whole.
std::optional<Journal> readJournal(const StoreState& s) {
  const auto bytes = files::readAll(journalFile(s));
  if (!bytes)
    return std::nullopt;
  plat::ByteReader r(*bytes);
  Journal j;
  if (r.le32() != kJournalMagic)
    return Journal{};
  j.token = r.le32();
  const uint32_t n = r.le32();
  for (uint32_t i = 0; r.ok() && i < n && i < kMaxJournalMoves; ++i) {
    JournalMove m;
    const auto from = r.take(r.le16());
    m.from.assign(from.begin(), from.end());
    const auto to = r.take(r.le16());
    m.to.assign(to.begin(), to.end());
    if (r.ok())
      j.moves.push_back(std::move(m));
  }
  if (!r.ok() || j.moves.size() != n)
    return Journal{};
  return j;
}

bool exists(const std::string& path) { return static_cast<bool>(files::entryKind(path)); }

// Puts back, last first, every entry a journaled operation moved and did not commit. False when
// an entry could not be put back (it stays where it is, and the journal stays for the scan).
bool undo(const std::vector<JournalMove>& moves) {
  bool all = true;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it)
    if (exists(it->to) && !exists(it->from) && !svstore::moveEntry(it->to, it->from))
      all = false;
  return all;
}

}  // namespace

plat::Result<void> journaledMove(StoreState& s, const std::string& from, const std::string& to) {
  if (s.operationDepth == 0)
    return svstore::moveEntry(from, to);
  if (s.moves.empty()) {
    s.moveToken = readDword(s, STMGR_ROOT_ID, kAttrMoveToken).value_or(0) + 1;
    if (s.moveToken == 0)
      s.moveToken = 1;
    if (uint32_t rc = writeDword(s, STMGR_ROOT_ID, kAttrMoveToken, 0, s.moveToken); rc != 0)
      return plat::fail(rc);
  }
  s.moves.push_back({from, to});
  if (auto written = writeJournal(s); !written) {
    s.moves.pop_back();
    return written;
  }
  step(svstore::MoveStep::JournalWritten);
  auto moved = svstore::moveEntry(from, to);
  if (!moved) {
    s.moves.pop_back();
    return moved;
  }
  step(svstore::MoveStep::Moved);
  return {};
}

void operationEnded(StoreState& s, bool committed) {
  if (s.moves.empty())
    return;
  if (committed) {
    step(svstore::MoveStep::Committed);
  } else {
    (void)undo(s.moves);  // what cannot be put back stays in the journal for the next open
    s.moves.clear();
    return;
  }
  s.moves.clear();
  (void)files::remove(journalFile(s));  // a journal left behind names a committed token
  step(svstore::MoveStep::JournalRemoved);
}

bool journalLeft(const StoreState& s) { return exists(journalFile(s).string()); }

bool recoverMoves(StoreState& s) {
  const auto journal = readJournal(s);
  if (!journal)
    return true;
  const bool committed = journal->token != 0 && readDword(s, STMGR_ROOT_ID, kAttrMoveToken) == journal->token;
  if (!committed && !undo(journal->moves))
    return false;
  return static_cast<bool>(files::remove(journalFile(s)));
}

}  // namespace stmgr

namespace svstore {

plat::Result<void> moveInStore(uint32_t store, const fs::path& from, const fs::path& to) {
  uint32_t rc = stmgr::onStore(store, [&](stmgr::StoreState& s) -> uint32_t {
    return stmgr::journaledMove(s, from.string(), to.string()).error();
  });
  if (rc == stmgr::err::kInvalidHandle)
    return moveEntry(from, to);
  if (rc != 0)
    return plat::fail(rc);
  return {};
}

void setMoveStepHook(void (*hook)(MoveStep)) { stmgr::g_stepHook = hook; }

}  // namespace svstore
