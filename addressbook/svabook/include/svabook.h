// svabook, the address book library the suite's programs load by name ("svabook.DLL"): it binds
// svabcore at run time, wraps an opened profile in a handle, and shows the address book dialogs.
// Every export runs inside the export guard; statuses are the address book's 32-bit codes.
//
// The records that leave the library keep their byte layouts below; each text field is
// zero-terminated and zero-padded, and at most width - 1 characters are written into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svabcore.h"

namespace svabook {

// One field of a flat record: its offset and width in bytes.
struct Field {
  size_t offset;
  size_t width;
};

// UABRecipientRecord, 509 bytes: a recipient chosen in the selection dialog (and the contact
// CreateContact takes).
namespace recip {
inline constexpr size_t kSize = 509;
inline constexpr Field kName{0, 88};
inline constexpr Field kFax{88, 121};
inline constexpr Field kCompany{209, 64};
inline constexpr Field kDepartment{273, 44};
inline constexpr Field kEmail{317, 96};
inline constexpr Field kTelephone{413, 48};
inline constexpr Field kFaxExtra1{461, 24};
inline constexpr Field kFaxExtra2{485, 24};
}  // namespace recip

// UABContainerRecord, 77 bytes: one container of the tree, in walk order.
namespace contrec {
inline constexpr size_t kSize = 77;
inline constexpr Field kName{0, 65};
inline constexpr Field kReference{65, 4};  // passed back to GetABRecipList
inline constexpr Field kLevel{69, 4};      // 1 top-level, 2 below another
inline constexpr Field kDepth{73, 4};      // 0 top-level, n levels below one
}  // namespace contrec

// UABSDRecipRecord, 315 bytes: one entry of a container.
namespace sdrec {
inline constexpr size_t kSize = 315;
inline constexpr Field kKind{0, 4};  // 2 container, 3 distribution list, 4 mail user, 0 blank
inline constexpr Field kSecond{4, 4};
inline constexpr Field kName{8, 65};
inline constexpr Field kBusinessFax{73, 121};
inline constexpr Field kHomeFax{194, 121};
}  // namespace sdrec

// Entry kinds of the browser and of the lists.
inline constexpr uint32_t kKindContainer = 2;
inline constexpr uint32_t kKindDistList = 3;
inline constexpr uint32_t kKindMailUser = 4;

// The "Setup Windows Address Book" dialog and its controls.
inline constexpr int kSetupDialog = 129;
inline constexpr int kSetupList = 1001;
inline constexpr int kSetupCreateNew = 1004;
inline constexpr int kSetupSelectExisting = 1005;

// "Select Recipient from Address Book" (103) and "Select Recipient Fax Number" (104).
inline constexpr int kRecipDialog = 103;
inline constexpr int kFaxChoiceDialog = 104;
inline constexpr int kSearchEdit = 1020;
inline constexpr int kTree = 1021;
inline constexpr int kList = 1022;
inline constexpr int kInfoBox = 1040;
inline constexpr int kRecipCount = 1041;
inline constexpr int kRecipList = 1042;
inline constexpr int kAddButton = 1043;
inline constexpr int kRemoveButton = 1044;
inline constexpr int kRecipLabel = 1064;
inline constexpr int kChoiceBoth = 1060;
inline constexpr int kChoiceHome = 1061;
inline constexpr int kChoiceBusiness = 1062;

// "Address Book" (105) and "New Entry" (106).
inline constexpr int kBookDialog = 105;
inline constexpr int kNewEntryDialog = 106;
inline constexpr int kNewButton = 1030;
inline constexpr int kPropertiesButton = 1003;
inline constexpr int kDeleteButton = 1031;
inline constexpr int kUpperLine = 1065;
inline constexpr int kLowerLine = 1066;
inline constexpr int kNewEntryList = 1052;

// CreateContact flags.
inline constexpr uint32_t kContactHomeFax = 0x1;
inline constexpr uint32_t kContactShowDetails = 0x2;

}  // namespace svabook

// UABServiceSpec: one service CreateProfile adds. The configuration is a property value whose
// 8-bit string is handed to the service when it is created (null: none). Host-sized pointer.
struct UABServiceSpec {
  char serviceName[32];
  uint32_t flags;  // bit 0: not removable, bit 1: settings not changeable
  uint32_t reserved;
  const svab::SPropValue* configuration;
};

struct UABHandle;

extern "C" {

// A new handle on the profile, or null; with no usable profile the "Setup Windows Address Book"
// dialog may set one up. Null at once, last result 1, while that dialog is open anywhere.
UABHandle* OpenAddressBook(svab::UIParam parent, const char* profileName, uint32_t flags);
// Frees a valid handle, ignores anything else; always 1.
int32_t CloseAddressBook(UABHandle* handle);
// The handle's last result, or the process-wide one for null or an invalid handle.
svab::HRESULT GetLastUABError(UABHandle* handle);

// The recipient selection. records: word 0 the capacity, words 1.. pointers to 509-byte
// records; *count on entry the records already filled, after OK the records written. 1 when the
// dialog ran (OK or Cancel), 0 without a handle.
int32_t DisplayRecipSelect(UABHandle* handle, svab::UIParam parent, uint32_t* count, uintptr_t* records);
// The Address Book dialog; 1 when it ran or an open one was brought forward, 0 without a handle.
int32_t DisplayAddressBook(UABHandle* handle, svab::UIParam parent);
// A contact in the personal address book from a 509-byte record; a status.
svab::HRESULT CreateContact(UABHandle* handle, svab::UIParam parent, const uint8_t* record, uint32_t flags);

// A named profile with `count` services; 1 or 0.
int32_t CreateProfile(const char* profileName, uint32_t count, const UABServiceSpec* services);
// The profile's services in svabcore's editor; 1 on success or a cancel, 0 on failure.
int32_t DisplayAdminProfiles(svab::UIParam parent, const char* profileName);

// The process's container-list instance over an open handle; 1 when it has a container list.
int32_t CreateSDInstance(UABHandle* handle);
void DestroySDInstance();
// records: the address of the caller's buffer pointer (null: count only).
int32_t GetABContainerList(uint8_t** records, uint32_t* count);
int32_t GetABRecipList(uint32_t containerReference, uint8_t** records, uint32_t* count);

}  // extern "C"

// The parameter block of the Windows Address Book library's "WABOpen", which creates the file it
// names: WABOpen(&addressBook, &wabObject, &param, 0), 0 on success; both objects are released.
struct WabParam {
  uint32_t size;  // 16
  uint32_t window;
  const char* fileName;
  uint32_t flags;
};
using WABOpenFn = svab::HRESULT (*)(svab::IAddrBook** addressBook, svab::IUnknown** wabObject, WabParam* param,
                                    uint32_t reserved);
