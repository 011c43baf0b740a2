// svhub4: the desktop manager's in-process server, the shell namespace extension that shows the
// document database as the folder "My Sorvana" on the desktop.
#pragma once

#include <cstdint>

#include "plat/com.h"

// The namespace's one class id, {7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}.
inline constexpr plat::com::CLSID kSvhub4Clsid = {
    0x7D2E9C51, 0x4A38, 0x43F1, {0xB6, 0xD7, 0x2E, 0x5F, 0x81, 0xC3, 0xA9, 0x40}};

// The extension's private window messages; its views are windows of class "SVHUB4NSClass".
inline constexpr uint32_t SVHUB4_REFRESH_MSG = 0x700;       // posted: wParam id, lParam unread count or -1
inline constexpr uint32_t SVHUB4_VERB_MSG = 0x701;          // sent: wParam the verb text
inline constexpr uint32_t SVHUB4_NEWFAX_FRONT_MSG = 0x703;  // posted to the new-fax dialog
inline constexpr uint32_t SVHUB4_DELETING_MSG = 0x704;      // sent: wParam the id about to be deleted
inline constexpr uint32_t SVHUB4_LEAVE_MSG = 0x705;         // posted: the namespace was unregistered
inline constexpr char kSvhub4ViewClass[] = "SVHUB4NSClass";

extern "C" {
// The class factory of kSvhub4Clsid (*out null first); CLASS_E_CLASSNOTAVAILABLE for any other
// class id, E_OUTOFMEMORY.
plat::com::HRESULT DllGetClassObject(const plat::com::CLSID& clsid, const plat::com::IID& iid, void** out);
// S_OK when no object of the extension lives, else S_FALSE.
plat::com::HRESULT DllCanUnloadNow();
// Registers the class, the desktop entry, the approval, the data folder's desktop.ini and the
// folder skeleton in the database, then tells the shell; S_OK or SELFREG_E_CLASS at the first
// step that fails (steps done stay done). Repeatable.
plat::com::HRESULT DllRegisterServer();
// Removes every key, value and file registration wrote (not the "CLSID" value of the root's key
// nor the Options keys); S_OK, or E_UNEXPECTED when a removal failed for a reason other than
// absence (removal always runs to the end).
plat::com::HRESULT DllUnregisterServer();
// Tells the open views of every Explorer window that the database object `id` changed (0: a
// plain refresh of every Explorer window), and decides on the new-fax notice.
void UpdateSvhub4ViewWindow(uint32_t id);
}
