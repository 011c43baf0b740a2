// The handlers of the command table: each reads its arguments from the request record, runs
// its operation and writes its out-fields back into the record.
#include <algorithm>
#include <cstring>

#include "operations.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/win32.h"
#include "store_objects.h"
#include "svdb_fields.h"
#include "svstore.h"

namespace svdbserver {

namespace err = plat::err;
using plat::loadLe32;
using plat::readField;
using plat::writeField;
namespace attr = svdb::typed_attribute;

// Answers with a snapshot: the ids or entries are gathered now into a List under a new number, and
// the member handlers read from that copy until onReleaseList drops it. A failed request returns
// before a number is taken and leaves the out-fields as they came.
uint32_t Operations::onEstablishList(svdb::Command code, std::span<uint8_t> r) {
  const bool children = code == svdb::kEstablishEnum;
  List list;
  list.children = children;
  uint32_t rc = 0;
  if (children) {
    rc = childIdsOf(m_store, readField(r, svdb::establish_enum::kParent),
                    static_cast<uint8_t>(readField(r, svdb::establish_enum::kClass)), &list.values);
  } else {
    namespace ae = svdb::establish_attribute_enum;
    // The enumeration runs on this object's handle, so o has to stay in scope until StMgrEndEnum
    // has been called.
    Obj o(m_store, readField(r, ae::kId), kRead);
    if (o.rc != 0)
      return o.rc;
    StMgrEnum e = nullptr;
    rc = StMgrBeginEnum(m_store, o.h, STMGR_ENUM_SEARCH, 0, static_cast<uint16_t>(readField(r, ae::kSearchMode)),
                        readField(r, ae::kAttribute), readField(r, ae::kKey), &e);
    if (rc == 0) {
      // Each 12-byte entry becomes three consecutive words in the flat values vector, so two
      // entries give six words. This is why the count below divides by 3, and onGetEnumAttribute
      // relies on the same layout.
      rc = walkEnum(m_store, o.h, e, 12, [&](const uint8_t* entry, bool*) -> uint32_t {
        list.values.insert(list.values.end(), {loadLe32(entry), loadLe32(entry + 4), loadLe32(entry + 8)});
        return 0;
      });
      (void)StMgrEndEnum(m_store, o.h, e);  // begun on this handle above, so it is live and ends
    }
  }
  if (rc != 0)
    return rc;
  // The count is 16 bits wide, as the member index is: a longer list answers 65,535, so that a
  // caller's walk over the count reaches every member an index can name.
  const size_t count = std::min<size_t>(children ? list.values.size() : list.values.size() / 3, 0xFFFF);
  // The count has to be worked out before this point, because the move into m_lists takes the
  // values out of the local list.
  const uint32_t value = m_nextList++;
  m_lists.emplace(value, std::move(list));
  writeField(r, children ? svdb::establish_enum::kList : svdb::establish_attribute_enum::kList, value);
  writeField(r, children ? svdb::establish_enum::kCount : svdb::establish_attribute_enum::kCount,
             static_cast<uint16_t>(count));
  return 0;
}

// Works on a handle the caller got from onOpenObject, not on an object id. The value goes into the
// record only once status, type and length have passed, so a refused read leaves the record
// unchanged.
uint32_t Operations::onReadAttr(svdb::Command code, std::span<uint8_t> r) {
  const StMgrHandle h = toHandle(readField(r, attr::kHandle));
  const uint32_t attribute = readField(r, attr::kAttribute), index = readField(r, attr::kIndex);
  uint8_t type = 0;
  uint16_t length = 0;
  switch (code) {
    case svdb::kReadAttrByte:
    case svdb::kReadAttrWord:
    case svdb::kReadAttrDword: {
      const uint16_t width = code == svdb::kReadAttrByte ? 1 : code == svdb::kReadAttrWord ? 2 : 4;
      // The type code is not the width: a dword has type 3 but is four bytes wide, while for bytes
      // and words the two numbers agree.
      const uint8_t want = code == svdb::kReadAttrByte ? 1 : code == svdb::kReadAttrWord ? 2 : 3;
      uint8_t v[4] = {};
      uint32_t rc = StMgrReadAttribute(m_store, h, attribute, index, width, &type, &length, v);
      if (rc != 0)
        return rc;
      // No conversion takes place: a word attribute read with the dword command is refused, not
      // widened.
      if (type != want || length != width)
        return kTypeMismatch;
      const plat::Field value = width == 1 ? attr::kByte : width == 2 ? attr::kWord : attr::kDword;
      std::memcpy(plat::fieldSpan(r, value).data(), v, width);

      return 0;
    }
    case svdb::kReadAttrString:
    case svdb::kReadAttrStruct:
    case svdb::kReadAttrData: {
      // At most the size the record asks for, and never more than its field holds.
      const bool raw = code == svdb::kReadAttrData;
      const uint16_t field = raw ? svdb::kDataFieldSize : svdb::kTextFieldSize;
      const uint16_t size = std::min(static_cast<uint16_t>(readField(r, attr::kSize)), field);
      // The buffer serves all three commands, so kDataFieldSize must not grow beyond
      // kTextFieldSize. It starts zeroed because the text reply copies size bytes even when the
      // stored value is shorter.
      uint8_t buf[svdb::kTextFieldSize] = {};
      uint32_t rc = StMgrReadAttribute(m_store, h, attribute, index, size, &type, &length, buf);
      if (rc != 0)
        return rc;
      // The raw read accepts every type and reports it. The length goes back as the store gave it,
      // while the copy is limited to size: with size 10 and length 25, ten bytes are copied and 25
      // is reported.
      if (raw) {
        writeField(r, attr::kDataType, type);
        writeField(r, attr::kDataLength, length);
        std::memcpy(plat::fieldSpan(r, attr::kData).data(), buf, std::min<size_t>(size, length));
        return 0;
      }
      if (code == svdb::kReadAttrString) {
        if (type != STMGR_TYPE_TEXT)
          return kTypeMismatch;
        // Puts the terminator on the last byte of the text or of the room asked for, whichever
        // comes first. With size 10, length 4 clears buf[3] and length 25 clears buf[9]; length 0
        // clears buf[0]. The guard matters because size - 1 for a size of 0 would become a huge
        // bound, leaving length alone to pick the index.
        if (size > 0)
          buf[std::min<size_t>(size - 1, length ? length - 1 : 0)] = 0;
      } else if (type != STMGR_TYPE_STRUCT || length != size) {
        // A structure is given whole or not at all: the caller must ask for exactly the stored
        // length, as a part of one would be meaningless.
        return kTypeMismatch;
      }
      std::memcpy(plat::fieldSpan(r, attr::kValue).data(), buf, size);
      return 0;
    }
    default:
      // Unreachable: only the rows of the typed reads name this handler.
      return err::kInvalidFunction;
  }
}

// The command code alone fixes the type and, for the numbers, the width handed to the store. The
// handle comes from onOpenObject, as for onReadAttr, and the store's status is returned as it is.
uint32_t Operations::onWriteAttr(svdb::Command code, std::span<uint8_t> r) {
  const StMgrHandle h = toHandle(readField(r, attr::kHandle));
  const uint32_t attribute = readField(r, attr::kAttribute), index = readField(r, attr::kIndex);
  switch (code) {
    case svdb::kWriteAttrByte:
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_BYTE, attribute, index, 1,
                                 plat::fieldSpan(r, attr::kByte).data());
    case svdb::kWriteAttrWord:
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_WORD, attribute, index, 2,
                                 plat::fieldSpan(r, attr::kWord).data());
    case svdb::kWriteAttrDword:
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_DWORD, attribute, index, 4,
                                 plat::fieldSpan(r, attr::kDword).data());
    case svdb::kWriteAttrString: {
      const std::string text(plat::readFieldText(r, attr::kWrittenText));
      // The stored length includes the terminator, so "abc" is written as 4 bytes. The std::string
      // supplies that zero byte, whatever follows the text in the record.
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_TEXT, attribute, index,
                                 static_cast<uint16_t>(text.size() + 1), text.c_str());
    }
    case svdb::kWriteAttrStruct: {
      const auto size = static_cast<uint16_t>(readField(r, attr::kSize));
      // An oversized structure is refused, where the reads cut the size down instead: the store is
      // handed size bytes straight from the field, and a larger size would run past it.
      if (size > svdb::kTextFieldSize)
        return err::kInvalidParameter;
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_STRUCT, attribute, index, size,
                                 plat::fieldSpan(r, attr::kValue).data());
    }
    default:
      // Unreachable: only the rows of the typed writes name this handler.
      return err::kInvalidFunction;
  }
}

uint32_t Operations::onWaitStore(svdb::Command code, std::span<uint8_t> r) {
  // The store is opened and closed on this same thread, so waiting here cannot see it
  // change; the wait is kept for callers that rely on its length.
  for (int i = 0; i < 30 && m_store == 0; ++i)
    plat::Clock::instance().sleep(500);
  // The status is 0 even if the wait ran out, so a caller learns that there is no store only from
  // a 0 in this field.
  if (code == svdb::kWaitStoreHandle)
    writeField(r, svdb::wait_store::kStore, m_store);
  return 0;
}

uint32_t Operations::onNothing(svdb::Command, std::span<uint8_t>) { return 0; }

uint32_t Operations::onFirstSetup(svdb::Command, std::span<uint8_t>) { return firstSetup(); }

uint32_t Operations::onCreateObject(svdb::Command, std::span<uint8_t> r) {
  namespace c = svdb::create_object;
  // Cleared first so that an id left in the incoming record cannot be taken for the new object's.
  writeField(r, c::kNewId, 0);
  uint32_t id = 0;
  uint32_t rc = createObject(static_cast<uint16_t>(readField(r, c::kType)), readField(r, c::kParent),
                             plat::fieldSpan(r, c::kRecord), &id);
  // Written whatever the status: the answer is 0 unless createObject has set an id.
  writeField(r, c::kNewId, id);
  return rc;
}

// Leaves the object open across requests, unlike the handlers that take an id and open it for one
// operation. The caller owns the handle and passes it back to the typed reads and writes, and at
// the end to onCloseObject.
uint32_t Operations::onOpenObject(svdb::Command, std::span<uint8_t> r) {
  namespace o = svdb::open_object;
  const uint32_t id = readField(r, o::kId);
  StMgrHandle h = nullptr;
  uint32_t rc =
      StMgrOpenObject(m_store, &h, STMGR_OPEN_EXISTING, openClassOf(id), id,
                      static_cast<uint8_t>(readField(r, o::kAccess)), static_cast<uint8_t>(readField(r, o::kDeny)));
  writeField(r, o::kHandle, fromHandle(h));
  return rc;
}

uint32_t Operations::onCloseObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t v = readField(r, svdb::one_argument::kValue);
  // A zero handle is refused here and does not reach the store.
  return v == 0 ? err::kInvalidParameter : StMgrCloseObject(m_store, toHandle(v));
}

uint32_t Operations::onDeleteObject(svdb::Command code, std::span<uint8_t> r) {
  return withObject(m_store, readField(r, svdb::one_argument::kValue), kDelete, [&](StMgrHandle h) {
    // Both delete commands open the object the same way, with kDelete; the code only selects which
    // store call removes it.
    return code == svdb::kDeleteObject ? StMgrDeleteObject(m_store, h) : StMgrDeleteObjectDB(m_store, h);
  });
}

uint32_t Operations::onMoveObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t id = readField(r, svdb::move_object::kId), parent = readField(r, svdb::move_object::kParent);
  // The name is checked before the object is opened, so a clash in the new parent ends the request
  // with nothing changed.
  if (uint32_t rc = nameFreeIn(parent, id); rc != 0)
    return rc;
  return withObject(m_store, id, kMove, [&](StMgrHandle h) { return StMgrMoveObject(m_store, h, parent); });
}

uint32_t Operations::onCopyObject(svdb::Command, std::span<uint8_t> r) {
  namespace c = svdb::copy_object;
  const uint32_t id = readField(r, c::kId), target = readField(r, c::kTarget);
  writeField(r, c::kNewId, 0);
  uint32_t parent = 0;
  // The parent itself is not used afterwards; the call makes a source whose parent cannot be read
  // fail before anything is copied.
  if (uint32_t rc = parentOf(id, &parent); rc != 0)
    return rc;
  uint32_t cur = target;
  // Climbs from the target towards the root and refuses if it meets the source, since a tree
  // copied into itself would grow while it is being walked. For source 7 and target 9, with 9
  // inside 8 and 8 inside 7, cur runs 9, 8, 7 and the copy is refused. kMaxWalk keeps a loop among
  // the parents from holding the thread forever.
  for (int i = 0; cur != 0 && i < kMaxWalk; ++i) {
    if (cur == id)
      return err::kInvalidParameter;
    if (cur == STMGR_ROOT_ID)
      break;
    if (uint32_t rc = parentOf(cur, &cur); rc != 0)
      return rc;
  }
  if (uint32_t rc = nameFreeIn(target, id); rc != 0)
    return rc;
  uint32_t copy = 0;
  uint32_t rc = copyOne(id, target, &copy);
  // Stored before the children are copied, so if copyChildren fails the caller gets the error
  // together with the id of the incomplete copy.
  writeField(r, c::kNewId, copy);
  if (rc == 0 && readField(r, c::kWithChildren) != 0)
    rc = copyChildren(id, copy, 0);
  return rc;
}

uint32_t Operations::onRenameObject(svdb::Command, std::span<uint8_t> r) {
  return renameObject(readField(r, svdb::rename_object::kId),
                      std::string(plat::readFieldText(r, svdb::rename_object::kName)));
}

uint32_t Operations::onReadAttribute(svdb::Command, std::span<uint8_t> r) {
  // readRecord fills the field inside the request record directly, so there is nothing to copy
  // back.
  return readRecord(readField(r, svdb::read_attribute::kId), plat::fieldSpan(r, svdb::read_attribute::kRecord));
}

uint32_t Operations::onWriteAttribute(svdb::Command, std::span<uint8_t> r) {
  namespace w = svdb::write_attribute;
  Obj o(m_store, readField(r, w::kId), kWrite);
  if (o.rc != 0)
    return o.rc;
  uint16_t type = 0;
  // The type comes from the stored object, not from the record the caller sent, so a wrong type in
  // the request does not decide how writeRecord treats it.
  if (uint32_t rc = readStoredType(m_store, o.h, &type); rc != 0)
    return rc;
  return writeRecord(o.h, type, plat::fieldSpan(r, w::kRecord), readField(r, w::kTouch) != 0);
}

uint32_t Operations::onReleaseList(svdb::Command code, std::span<uint8_t> r) {
  const uint32_t v = readField(r, svdb::one_argument::kValue);
  // The flag tells the two kinds of list apart, true for child ids and false for attribute
  // entries. A number of the other kind is refused, so each list must be released with the command
  // matching the one that made it.
  if (!findList(v, code == svdb::kReleaseEnum))
    return err::kInvalidParameter;
  m_lists.erase(v);
  return 0;
}

uint32_t Operations::onGetEnumMember(svdb::Command, std::span<uint8_t> r) {
  List* l = findList(readField(r, svdb::list_member::kList), true);
  const uint32_t i = readField(r, svdb::list_member::kIndex);
  // The index counts from 0 and is unsigned, so this one test covers the range; an empty list
  // refuses every index.
  if (!l || i >= l->values.size())
    return err::kInvalidParameter;
  writeField(r, svdb::list_member::kFirstWord, l->values[i]);
  return 0;
}

uint32_t Operations::onGetEnumMembers(svdb::Command, std::span<uint8_t> r) {
  namespace m = svdb::enum_members;
  List* l = findList(readField(r, m::kList), true);
  const size_t first = readField(r, m::kFirst);
  if (!l || first >= l->values.size())
    return err::kInvalidParameter;
  // The test above ensures first is below the size, so the subtraction cannot wrap. Ten members
  // read from position 8 give at most 2, however many are wanted, and a request for 0 succeeds
  // with none.
  const size_t n = std::min({static_cast<size_t>(readField(r, m::kWanted)), m::kMaxMembers, l->values.size() - first});
  writeField(r, m::kGiven, static_cast<uint16_t>(n));
  for (size_t k = 0; k < n; ++k)
    writeField(r, plat::field::next(m::kFirstId, k), l->values[first + k]);
  return 0;
}

uint32_t Operations::onGetEnumAttribute(svdb::Command, std::span<uint8_t> r) {
  constexpr size_t words = svdb::list_member::kAttributeEntryWords;
  List* l = findList(readField(r, svdb::list_member::kList), false);
  const size_t i = readField(r, svdb::list_member::kIndex);
  // Only the first word of the entry is tested, which is enough while the list holds whole
  // entries. kAttributeEntryWords must therefore equal the three words onEstablishList stores: two
  // entries make six words, so index 1 reads words 3 to 5 and index 2 is refused.
  if (!l || i * words >= l->values.size())
    return err::kInvalidParameter;
  for (size_t k = 0; k < words; ++k)
    writeField(r, plat::field::next(svdb::list_member::kFirstWord, k), l->values[words * i + k]);
  return 0;
}

uint32_t Operations::onGetObjectType(svdb::Command, std::span<uint8_t> r) {
  uint16_t type = 0;
  uint32_t rc = readType(readField(r, svdb::object_type::kId), &type);
  // Written on failure too, as 0 unless readType has set it.
  writeField(r, svdb::object_type::kType, type);
  return rc;
}

uint32_t Operations::onGetObjectText(svdb::Command code, std::span<uint8_t> r) {
  namespace t = svdb::object_text;
  const bool key = code == svdb::kGetDeviceKey;
  const auto text = plat::fieldSpan(r, key ? t::kKey : t::kName);
  const uint16_t size =
      std::min<uint16_t>(static_cast<uint16_t>(readField(r, t::kSize)), static_cast<uint16_t>(text.size()));
  // Clears the whole field first, so a failed read answers with an empty text and not with
  // leftovers of the request.
  std::fill(text.begin(), text.end(), 0);
  return withObject(m_store, readField(r, t::kId), kRead, [&](StMgrHandle h) {
    uint8_t buf[svdb::kNameFieldSize] = {};
    // One byte less than size is requested, so the last byte copied stays zero and a cut text is
    // still terminated: size 5 takes at most four characters. A size of 0 reads and copies
    // nothing.
    uint32_t rc = StMgrReadAttribute(m_store, h, key ? STMGR_ATTR_DEVICE_KEY : STMGR_ATTR_NAME, 0,
                                     size > 0 ? uint16_t(size - 1) : 0, nullptr, nullptr, buf);
    if (rc == 0)
      std::memcpy(text.data(), buf, size);
    return rc;
  });
}

uint32_t Operations::onGetParent(svdb::Command, std::span<uint8_t> r) {
  uint32_t parent = 0;
  uint32_t rc = parentOf(readField(r, svdb::argument_and_answer::kArgument), &parent);
  writeField(r, svdb::argument_and_answer::kAnswer, parent);
  return rc;
}

uint32_t Operations::onGetPathName(svdb::Command, std::span<uint8_t> r) {
  namespace t = svdb::object_text;
  // The limit is also the size of buf, so neither the store's write nor the copy can pass its end.
  // Unlike onGetObjectText, a failure here leaves the name field as it came.
  const uint16_t size = std::min<uint16_t>(static_cast<uint16_t>(readField(r, t::kSize)), svdb::kNameFieldSize);
  return withObject(m_store, readField(r, t::kId), kRead, [&](StMgrHandle h) {
    char buf[svdb::kNameFieldSize] = {};
    uint32_t rc = StMgrGetPathName(m_store, h, size, buf);
    if (rc == 0)
      std::memcpy(plat::fieldSpan(r, t::kName).data(), buf, size);
    return rc;
  });
}

uint32_t Operations::onCheckName(svdb::Command, std::span<uint8_t> r) {
  uint32_t id = 0;
  uint32_t rc = nameCheck(readField(r, svdb::check_name::kParent),
                          std::string(plat::readFieldText(r, svdb::check_name::kName)), &id);
  // The id goes back whatever the status, so one that nameCheck gives along with an error still
  // reaches the caller.
  writeField(r, svdb::check_name::kId, id);
  return rc;
}

uint32_t Operations::onGetWellKnownId(svdb::Command, std::span<uint8_t> r) {
  namespace w = svdb::well_known_id;
  const uint32_t kind = readField(r, w::kKind);
  writeField(r, w::kFound, 0);
  // The accepted kinds are 256 to 264 and 272. Apart from 256, the number doubles as the object
  // type looked for among the children, so a new kind has to be allowed here as well.
  if (!((kind >= 256 && kind <= 264) || kind == 272))
    return err::kInvalidParameter;
  // The root has a fixed id, so it is answered without opening the object named in the request.
  if (kind == 256) {
    writeField(r, w::kFound, STMGR_ROOT_ID);
    return 0;
  }
  Obj o(m_store, readField(r, w::kId), kRead);
  if (o.rc != 0)
    return o.rc;
  uint32_t found = 0;
  uint32_t rc = forEachChild(m_store, o.h, [&](uint32_t child, bool* stop) -> uint32_t {
    uint16_t type = 0;
    if (uint32_t t = readType(child, &type); t != 0)
      return t;
    if (type == kind) {
      found = child;
      *stop = true;
    }
    return 0;
  });
  // Finding no child of that kind is not an error: the caller gets status 0 with a found id of 0
  // and must test the id.
  if (rc == err::kNoMatch)
    rc = 0;
  writeField(r, w::kFound, rc == 0 ? found : 0);
  return rc;
}

uint32_t Operations::onGetFolderDepth(svdb::Command, std::span<uint8_t> r) {
  uint32_t depth = 0;
  uint32_t rc = folderDepth(readField(r, svdb::argument_and_answer::kArgument), 0, &depth);
  // A depth counted only in part before a failure is replaced by 0.
  writeField(r, svdb::argument_and_answer::kAnswer, rc == 0 ? depth : 0);
  return rc;
}

uint32_t Operations::onScanDatabase(svdb::Command, std::span<uint8_t> r) {
  uint32_t found = 0;
  uint32_t rc = StMgrScanDatabase(m_store, readField(r, svdb::argument_and_answer::kArgument), &found);
  writeField(r, svdb::argument_and_answer::kAnswer, found);
  return rc;
}

uint32_t Operations::onEnableNotify(svdb::Command, std::span<uint8_t> r) {
  // The store handle is not passed, unlike in the other store calls here, so the setting is not
  // tied to m_store.
  return StMgrEnableNotify(readField(r, svdb::one_argument::kValue));
}

uint32_t Operations::onGetUnreadFaxCount(svdb::Command, std::span<uint8_t> r) {
  uint32_t count = 0;
  uint8_t newest[16];
  uint32_t rc = unreadCount(readField(r, svdb::unread_fax_count::kFolder), &count, newest);
  // newest starts uninitialised, so both answers are cleared on failure; otherwise stray stack
  // bytes or a partial count would be copied into the reply. The kNewest field must hold all 16
  // bytes.
  if (rc != 0) {
    count = 0;
    std::memset(newest, 0, sizeof newest);
  }
  writeField(r, svdb::unread_fax_count::kCount, count);
  std::memcpy(plat::fieldSpan(r, svdb::unread_fax_count::kNewest).data(), newest, sizeof newest);

  return rc;
}

}  // namespace svdbserver
