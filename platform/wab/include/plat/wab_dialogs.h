// The address book's own dialogs, shared by the personal address book (plat/wab.h) and the mail
// system's address book over the same files: an entry's properties (Details, and the second step
// of NewEntry), the choice of a new entry's kind, and the address book from which recipients are
// picked (Address). They work on the address book through its interfaces only, and hand out
// buffers of the address book's allocator.
#pragma once

#include "plat/mapi.h"
#include "plat/window.h"

namespace plat::wab::dialogs {

using mapi::ADRLIST;
using mapi::ADRPARM;
using mapi::ENTRYID;
using mapi::HRESULT;
using mapi::IAddrBook;

// The entry's properties (a mail user's name, e-mail address and fax numbers; a list's name and
// members); OK writes what was changed. S_OK, MAPI_E_USER_CANCEL, or the failure of opening the
// entry (MAPI_E_NO_SUPPORT for a container).
HRESULT details(IAddrBook& book, HWND owner, uint32_t cb, ENTRYID* id);

// A new entry in `container` (none: the personal address book) from `templateId` (none: the
// kind chosen in the "New Entry" dialog), filled in its properties and saved; its id in a new
// buffer of the allocator. MAPI_E_USER_CANCEL when either dialog is cancelled.
HRESULT newEntry(IAddrBook& book, HWND owner, uint32_t cbContainer, ENTRYID* container, uint32_t cbTemplate,
                 ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId);

// The recipients picked from the address book's containers, starting from those of *list (which
// may be null), in the wells the parameters ask for (none, or no wells: one "To" well): each
// well's button and list carry its title, and the caller's recipients stand in the well of their
// recipient type. On OK *list is freed and replaced by the chosen recipients, well by well (each
// new one with its name, entry id, object type, address type, e-mail address when it has one,
// and the PR_RECIPIENT_TYPE of its well), in a new list of the allocator. MAPI_E_USER_CANCEL
// leaves *list as it was; wide strings (MAPI_UNICODE), a modeless dialog (DIALOG_SDI) and more
// than six wells are refused before anything is shown.
HRESULT address(IAddrBook& book, HWND owner, const ADRPARM* parameters, ADRLIST** list);

}  // namespace plat::wab::dialogs
