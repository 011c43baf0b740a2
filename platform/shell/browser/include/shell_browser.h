// The machine's shell browser: a window of the user interface model with a folder tree, an
// address line, a status line and a view pane that hosts a folder's IShellView, the browser
// side (IShellBrowser) of the views it hosts, and the menus a view merges into its own.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plat/shell_namespace.h"
#include "plat/ui_model.h"

namespace shellbrowser {

using namespace plat::shell::ns;

// Control ids of the browser's window.
inline constexpr int kIdTree = 100;
inline constexpr int kIdAddress = 101;
inline constexpr int kIdPane = 102;
inline constexpr int kIdStatus = 103;
inline constexpr char kCaption[] = "Exploring";

class Browser final : public IShellBrowser {
 public:
  // Makes the window on the calling thread (which must have initialised COM) and fills the tree
  // with the desktop's folders.
  static std::unique_ptr<Browser> open();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  plat::ui::Dialog& window() { return *m_dialog; }
  // Shows the folder named (as the tree and the address line name it). False when there is no
  // such folder or its extension failed; the status line then says why and the browser stays
  // on the folder it showed.
  bool browseTo(const std::string& name);
  // The view shown now (null for none), and the menu the browser shows: its own or the one the
  // active view handed over.
  IShellView* view() const { return m_view; }
  const plat::ui::Menu& menu() const { return m_activeMenu; }
  // Ends the view and lets go of the folder: the extension holds nothing of the browser after.
  void close();
  uint32_t references() const { return m_refs; }

  // IUnknown: the browser is owned by its program; its count only tells who holds it.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  // IOleWindow
  HRESULT GetWindow(HWND* out) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return plat::com::E_NOTIMPL; }
  // IShellBrowser
  HRESULT InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) override;
  HRESULT SetMenuSB(HMENU shared, void* reserved, HWND activeObject) override;
  HRESULT RemoveMenusSB(HMENU shared) override;
  HRESULT SetStatusTextSB(const char16_t* text) override;
  HRESULT EnableModelessSB(BOOL) override { return plat::com::S_OK; }
  HRESULT TranslateAcceleratorSB(MSG*, uint16_t) override { return plat::com::S_FALSE; }
  HRESULT BrowseObject(const ITEMIDLIST* pidl, UINT flags) override;
  HRESULT GetViewStateStream(uint32_t, IUnknown** out) override;
  HRESULT GetControlWindow(UINT id, HWND* out) override;
  HRESULT SendControlMsg(UINT id, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  HRESULT QueryActiveShellView(IShellView** out) override;
  HRESULT OnViewWindowActive(IShellView*) override { return plat::com::S_OK; }
  HRESULT SetToolbarItems(void*, UINT, UINT) override { return plat::com::S_OK; }

 private:
  Browser() = default;
  struct Folder {
    std::string name;
    std::vector<uint8_t> list;  // absolute, with its terminator
    int treeItem = 0;
  };
  void fillTree();
  void addSubFolders(const Folder& parent, IShellFolder* folder);
  bool show(const Folder& folder);
  void endView();
  void status(const std::string& text);
  // The shell's notices: a folder shown that was renamed is shown again under its new list.
  void watchChanges();
  void onChange(uintptr_t change, uint32_t processId);
  void followRename();

  std::atomic<uint32_t> m_refs{1};
  std::unique_ptr<plat::ui::Dialog> m_dialog;
  IShellFolder* m_desktop = nullptr;
  std::vector<Folder> m_folders;
  std::set<int> m_expanded;  // the roots whose folders the tree shows
  IShellFolder* m_folder = nullptr;
  IShellView* m_view = nullptr;
  HWND m_viewWindow = 0;
  plat::ui::Menu m_ownMenu;
  plat::ui::Menu m_activeMenu;
  bool m_inSelChange = false;
  HWND m_notifyWindow = 0;
  uint32_t m_notifyId = 0;
  std::vector<uint8_t> m_renamedFrom, m_renamedTo;
};

}  // namespace shellbrowser
