// The personal address book's file: one SQLite file per address book with its containers,
// contacts and distribution lists. New files are owner-only. A file that is not an address book
// or whose pages fail the check is refused as a whole (kFileCorrupt) before anything is read.
//
// Tables of the file:
//   wab_meta    (key TEXT PRIMARY KEY, value TEXT)        "format" = "svwab 1"
//   wab_entry   (id INTEGER PRIMARY KEY, parent INTEGER,  the container holding it (0: none)
//                type INTEGER,                            4 container, 6 contact, 8 list
//                name TEXT NOT NULL, email TEXT, business_fax TEXT, home_fax TEXT)
//   wab_member  (list INTEGER, member INTEGER, PRIMARY KEY (list, member))
// Entry 1 is the top container "Contacts", made with the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/result.h"

namespace plat::wab {

inline constexpr uint32_t kContainer = 4;
inline constexpr uint32_t kContact = 6;
inline constexpr uint32_t kList = 8;
inline constexpr int64_t kTopContainer = 1;

struct Entry {
  int64_t id = 0;
  int64_t parent = 0;
  uint32_t type = kContact;
  std::string name;
  std::string email;
  std::string businessFax;
  std::string homeFax;
};

// The entry id the address book hands out: 16 bytes.
//   0  4  "SVWB"
//   4  4  type, little-endian
//   8  8  entry number, little-endian
inline constexpr size_t kEntryIdSize = 16;
std::vector<uint8_t> entryId(int64_t id, uint32_t type);
// The entry number and type of an id of this shape; nullopt for any other bytes.
std::optional<std::pair<int64_t, uint32_t>> parseEntryId(std::span<const uint8_t> id);

class Store {
 public:
  // Opens the address book at `path`; a missing file is made (owner-only, with the top
  // container) when `create`, else kFileNotFound. A damaged file: kFileCorrupt.
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& path, bool create);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A new entry (its id filled in); the parent must be a container.
  Result<int64_t> add(const Entry& entry);
  // Many contacts in one commit.
  Result<void> addMany(const std::vector<Entry>& entries);
  Result<Entry> get(int64_t id) const;
  Result<void> update(const Entry& entry);
  // Removes an entry and its memberships (a container with entries in it: kDirNotEmpty).
  Result<void> remove(int64_t id);
  // The entries whose parent is `container`, by name and then number, starting after `after`
  // entries, at most `limit` of them.
  Result<std::vector<Entry>> children(int64_t container, size_t after, size_t limit) const;
  // The same order, the entries after the one of `name` and `id` (a cursor that need not skip).
  Result<std::vector<Entry>> childrenAfter(int64_t container, const std::string& name, int64_t id, size_t limit) const;
  Result<size_t> childCount(int64_t container) const;
  Result<void> addMember(int64_t list, int64_t member);
  Result<std::vector<int64_t>> members(int64_t list) const;
  // Takes `member` out of `list` (kNotFound when it is not in it); the entry stays.
  Result<void> removeMember(int64_t list, int64_t member);
  // A copy of contact or list `id` in `container` (a list with its members), in one commit; its
  // number. A container is not copied (kInvalidParameter).
  Result<int64_t> copy(int64_t id, int64_t container);

 private:
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace plat::wab
