// The desktop manager's own windows: the object property sheets, the "New Fax Received" notice,
// the name entry dialog and the Options dialog, each behind one plain entry function that the
// view, the context menu and the refresh notice call.
#pragma once

#include <cstdint>
#include <string>

#include "item_ids.h"
#include "plat/com.h"
#include "plat/window.h"

namespace svhub4::surface {

class CShellFolder;

// The strings, dialogs, icons and bitmaps of these windows, added once to the extension's table
// (component "svhub4"; what the table already holds is kept).
void ensureDialogResources();

// ---- object property sheets ----

// What a sheet reads of the parent folder of its object: its absolute item id list (whose path
// text is the location) and the folder holding the stored files. None for the namespace root.
struct SheetFolder {
  ItemIdList absolute;
  std::string directory;
};

// Runs the property sheet of one object (its id list, the last element describing it) modally
// on the calling thread: the page for its item kind, the single-instance handshake through the
// mutex "_Properties_<id>_" and the event "_Ev_Properties_<id>_". The sheet's result: IDOK,
// IDCANCEL, 0 when the object has no page or another sheet shows it, -1 when it cannot be made.
intptr_t runObjectProperties(const ItemIdList& object, const SheetFolder* folder, const std::string& title);

// The Properties command of a menu: starts the sheet of the current item (or, with none, of the
// folder itself) on a worker thread holding the folder, and waits up to 10 s for the sheet to
// signal that it is up. `outsideView`: the item is relative to the folder and is joined to it.
plat::com::HRESULT showObjectProperties(plat::HWND owner, CShellFolder* folder, const ItemIdList& current,
                                        bool outsideView);

// ---- the new-fax notice ----

struct NewFaxAnswer {
  intptr_t result = -1;        // the dialog's result (-1: it could not be shown)
  bool dontShowAgain = false;  // "&Don't show this again." was ticked
};
// Shows "New Fax Received" modally with its animation; the caller holds "_SV_NewFax_".
NewFaxAnswer showNewFaxMessage(plat::HWND parent);

// ---- name entry ----

struct NameRequest {
  std::string title;           // the window title (a rename: string 412)
  std::string prompt;          // the text above the box (a rename: string 225)
  std::string name;            // in: the current name; out, on IDOK: the name entered
  int lengthLimit = -1;        // the longest name accepted, extension included; -1: no limit
  bool keepExtension = false;  // the extension is shown beside the box and kept
};
// IDOK with request.name replaced; IDCANCEL (or -1) leaves it as it was.
intptr_t askName(plat::HWND owner, NameRequest& request);
// The rename's request for an item of that kind and name: at most 127 characters, a document's
// extension kept.
NameRequest renameRequest(uint32_t itemKind, const std::string& name);

// ---- options ----

// The Options command: "Sorvana Suite Options" under the single-instance tool "_SV_Options_";
// a second request brings the open one to the front and answers 0. The dialog's result, or -1
// when it could not be shown.
intptr_t showOptions(plat::HWND owner);

}  // namespace svhub4::surface
