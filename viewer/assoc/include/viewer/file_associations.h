// The viewer's file associations: the file types it can open (the extensions of its archive and
// decoder plug-ins), how each is associated today, the choice in dialog 1016 "Image file types"
// (or by rule from the command line), the "picdesk.<ext>" classes written under HKEY_CLASSES_ROOT
// with the previous class kept in "UndoClass", and the removal of every association.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/ui_model.h"
#include "plat/window.h"
#include "viewer/plugin_manager.h"

namespace viewer {

inline constexpr int IDD_FILE_TYPES = 1016;
namespace assoc_ctl {
inline constexpr int kList = 453, kSelectAll = 306, kRemoveAll = 307, kIcon = 117;
}
inline constexpr const char* kAssocSheetCaption = "File Association Sorvana Viewer";  // string 244
inline constexpr const char* kFileAssociationsValue = "FileAssociations";
// Flags of a run: show the dialog, take unused types, take every decoder type.
namespace assoc_flag {
inline constexpr uint32_t kDialog = 0x1, kUnused = 0x2, kAll = 0x4;
}

struct FileType {
  std::string extension;
  std::optional<std::string> program;
  uint32_t fromPlugIn = 0, registered = 0, associated = 0, namesViewer = 0, selected = 0, imageFormat = 0,
           archiveFormat = 0;
};

// The process-wide table, sorted by extension without regard to case.
class FileTypeTable {
 public:
  static FileTypeTable& instance();
  void clear() { m_entries.clear(); }
  FileType* find(const std::string& extension);
  FileType& add(const std::string& extension);  // the entry, made in its sorted place when missing
  const std::vector<std::unique_ptr<FileType>>& entries() const { return m_entries; }

 private:
  std::vector<std::unique_ptr<FileType>> m_entries;
};

// What a run needs: the plug-ins, the viewer's resources and its program path.
struct AssocContext {
  PlugInManager* plugins = nullptr;
  std::string instance;
  std::string viewerPath;  // the full module path of the viewer ("...\\picdesk.exe")
};

// Builds the table from the plug-ins and HKEY_CLASSES_ROOT.
void CollectFileTypes(const AssocContext& context);
// 1 applied, 0 cancelled in the dialog.
int RunFileAssociation(const AssocContext& context, plat::HWND owner, uint32_t flags);
// Removes every association of the viewer and restores the previous classes.
void RemoveFileAssociations(const AssocContext& context);

void addAssociationResources(plat::ui::ResourceTable* table);

}  // namespace viewer
