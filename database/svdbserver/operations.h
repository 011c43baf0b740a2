// The database operations: what the server does for each command of a request record.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "plat/result.h"
#include "svdb_commands.h"

namespace svdbserver {

// The server's handlers of the command table (svdb_commands.h), on the store it is given.
class Operations final : private svdb::CommandHandlers {
 public:
  // store is the value StMgrInitialize gave, 0 while the store is closed.
  void setStore(uint32_t store) { m_store = store; }
  uint32_t store() const { return m_store; }

  // Performs the command at the start of the record (which holds at least the 8-byte header)
  // and writes its out-fields into the record. Returns the status; 1 for an unknown code, 87
  // for a record shorter than its command's size, 12 while the store is closed.
  uint32_t dispatch(std::span<uint8_t> record);
  // Creates the root's first attributes when the store has none.
  uint32_t firstSetup();

 private:
  struct List {
    bool children = false;  // child list (4-byte ids) or attribute list (12-byte entries)
    std::vector<uint32_t> values;
  };

  // The handlers, one or more rows of the table each.
  uint32_t onWaitStore(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onNothing(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onFirstSetup(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onCreateObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onOpenObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onCloseObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onDeleteObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onMoveObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onCopyObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onRenameObject(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onReadAttribute(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onWriteAttribute(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onReadAttr(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onWriteAttr(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onEstablishList(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onReleaseList(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetEnumMember(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetEnumAttribute(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetObjectType(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetObjectText(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetParent(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetPathName(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onCheckName(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetWellKnownId(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetFolderDepth(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onScanDatabase(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onEnableNotify(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetUnreadFaxCount(svdb::Command code, std::span<uint8_t> r) override;
  uint32_t onGetEnumMembers(svdb::Command code, std::span<uint8_t> r) override;

  // What a copy gives the create besides the record: the whole name (the record holds at most
  // 127 characters of it) and, for a document, the file to store, whatever its path's length.
  struct CopiedParts {
    std::string name;
    std::string file;
  };
  uint32_t createObject(uint16_t type, uint32_t parent, std::span<const uint8_t> record, uint32_t* newId,
                        const CopiedParts* copied = nullptr);
  // Writes the record's attributes; wholeName, when given, is written as the name instead of the
  // record's name field.
  uint32_t writeRecord(void* handle, uint16_t storedType, std::span<const uint8_t> record, bool touch,
                       const std::string* wholeName = nullptr);
  uint32_t readRecord(uint32_t id, std::span<uint8_t> out);
  uint32_t nameCheck(uint32_t parent, const std::string& name, uint32_t* id);
  // Whether a child of parent has the name; a parent that cannot be searched has none.
  bool nameTaken(uint32_t parent, const std::string& name);
  // 0 when the name of `id` is free in parent, 183 when it is taken, else the read's failure.
  uint32_t nameFreeIn(uint32_t parent, uint32_t id);
  uint32_t readType(uint32_t id, uint16_t* type);
  plat::Result<std::string> readName(uint32_t id);
  uint32_t parentOf(uint32_t id, uint32_t* parent);
  // Copies a stored file to a new temporary file of the machine; its path.
  plat::Result<std::string> copyToTemporary(const std::string& stored);
  uint32_t copyOne(uint32_t id, uint32_t target, uint32_t* newId);
  uint32_t copyChildren(uint32_t from, uint32_t to, int depth);
  uint32_t folderDepth(uint32_t id, uint32_t level, uint32_t* deepest);
  uint32_t unreadCount(uint32_t folder, uint32_t* count, uint8_t newest[16]);
  uint32_t renameObject(uint32_t id, const std::string& name);
  List* findList(uint32_t value, bool children);

  uint32_t m_store = 0;
  std::map<uint32_t, List> m_lists;
  uint32_t m_nextList = 0x4C490001;
  uint32_t m_copyCounter = 0;
};

}  // namespace svdbserver
