// The photo editors: the process-wide table of external programs (display name and program path)
// with one default editor, kept in the registry, shown as a submenu with the programs' icons, and
// maintained in dialogs 194 "Configure Photo Editors" and 195 "Configure Photo Editor". An editor
// is started on the current image and left running.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "plat/window.h"

namespace viewer {

inline constexpr const char* kEditorsKey = "Software\\Tarvex\\Sorvana4\\Editors";  // under HKLM (string 40014)
inline constexpr int kEditorCommandFirst = 33000, kEditorCommandCount = 100;
inline constexpr int kConfigureEditorsCommand = 20513;
inline constexpr int IDR_EDITORS_MENU = 20202, IDD_CONFIGURE_EDITORS = 194, IDD_CONFIGURE_EDITOR = 195;
namespace editor_ctl {
inline constexpr int kEdit = 3, kAdd = 4, kSetDefault = 6, kNameEdit = 107, kRemove = 127, kList = 1099, kIcon = 1105,
                     kBrowse = 1106, kLocation = 1107;
}
namespace editor_ids {
inline constexpr int kBrowseTitle = 269, kBrowseFilter = 270, kPrompt = 271, kDuplicate = 602, kColumn = 603;
}

struct PhotoEditor {
  std::string path;                               // up to 259 characters
  std::string name;                               // up to 199 characters
  std::shared_ptr<const plat::gdi::Bitmap> icon;  // the program's small icon; none when it has none
};

// What draws the editors' icons beside their menu items (a viewer window's menu manager): the
// icon strip, one SM_CXSMICON-wide cell per command of ids.
class EditorMenuManager {
 public:
  virtual ~EditorMenuManager() = default;
  virtual void SetEditorIcons(const plat::gdi::Bitmap& strip, std::span<const int> ids) = 0;
};

// How an editor is started: ShellExecute's arguments; its answer is ignored.
using EditorLauncher = std::function<void(plat::HWND owner, const std::string& verb, const std::string& file,
                                          const std::string& parameters, const std::string& directory, int show)>;

class EditorTable {
 public:
  static EditorTable& instance();

  void LoadEditors(const std::string& instance);
  void SaveEditors();
  void SortEditors();
  bool AddEditor(PhotoEditor* entry);
  bool RemoveEditor(PhotoEditor* entry);
  std::optional<std::string> GetEditorPath(int commandId) const;
  PhotoEditor* GetEditor(int index) const;
  int IndexOfEditor(const PhotoEditor* entry) const;
  int IndexOfDefaultEditor() const;
  bool SetDefaultEditor(int index);
  PhotoEditor* defaultEditor() const { return m_default; }
  size_t count() const;
  // A new entry that the table keeps allocated until the process ends.
  PhotoEditor* NewEntry();

  void AddMenuManager(EditorMenuManager* manager);
  void RemoveMenuManager(EditorMenuManager* manager);
  // The editors popup (the first submenu of menu 20202) as it stands.
  plat::ui::Menu Popup() const;

  // Starts the editor of the command on the image: ShellExecute "open" with the image path in
  // double quotes and the image's folder as working directory.
  bool StartEditor(int commandId, const std::string& imagePath, plat::HWND owner) const;
  void SetLauncher(EditorLauncher launcher) { m_launcher = std::move(launcher); }
  // The name a browsed program gets: its "FileDescription" (set by the program; none: the title).
  void SetDescriber(std::function<std::string(const std::string&)> describe) { m_describe = std::move(describe); }
  const std::function<std::string(const std::string&)>& describer() const { return m_describe; }
  const std::string& resources() const { return m_instance; }

  // Runs dialog 194 over the owner; OK saves the table.
  bool RunConfigureEditors(plat::HWND owner);
  // Runs dialog 195 on one entry; true for OK.
  bool RunConfigureEditor(plat::HWND owner, PhotoEditor& entry);

 private:
  void rebuildMenu();
  void rebuildMenuLocked(EditorMenuManager* only);

  mutable std::recursive_mutex m_lock;
  std::string m_instance;
  std::vector<PhotoEditor*> m_entries;
  std::vector<std::unique_ptr<PhotoEditor>> m_owned;
  std::vector<EditorMenuManager*> m_managers;
  PhotoEditor* m_default = nullptr;
  std::vector<plat::ui::MenuItem> m_menu;  // menu 20202
  EditorLauncher m_launcher;
  std::function<std::string(const std::string&)> m_describe;
};

void addEditorResources(plat::ui::ResourceTable* table);

}  // namespace viewer
