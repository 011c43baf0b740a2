// The frame's commands that hand the current image to the service pieces: printing and its setup,
// Save As, the properties sheet, the photo editors and the file associations.
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/module.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "viewer/descriptions.h"
#include "viewer/file_associations.h"
#include "viewer/folder.h"
#include "viewer/image_properties.h"
#include "viewer/photo_editors.h"
#include "viewer/print.h"
#include "viewer/save_as.h"
#include "viewer/shell_util.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"

namespace viewer {

namespace ui = plat::ui;

// Opens the editor table's popup menu below the frame's toolbar and turns command ids into calls
// on the printing, saving, properties, association and editor services. A command id goes to
// serviceCommand, which looks up the current sequence entry once, checks the options that disable
// a feature, and then passes the frame's window and options to the service. What the user picked
// in a dialog flows back into m_options, and a newly saved picture goes back into the sequence
// through ViewerOpenFiles.
void Viewer::editorsDropDown() {
  const ui::Menu popup = EditorTable::instance().Popup();
  (void)ui::trackPopupMenu(popup, 0, m_hwnd);
}

// Returns true for an id that belongs here even when an option or a missing image stops the work,
// so true means "handled", not "done".
bool Viewer::serviceCommand(int id) {
  const SequenceEntry* current = m_seq.entry(m_seq.current());
  // An empty path stands for "no current entry" in the cases below.
  const std::string currentPath = current ? current->path().string() : std::string();
  switch (id) {
    case cmd::kPrint:
    case cmd::kPrintThumbnails: {
      if (m_options.DisablePrint)
        return true;
      constexpr uint32_t kVkShift = 0x10;
      // The high bit of the key state means the key is down. The nested call passes another id, so
      // this test fails there and the recursion ends after one level; the single print then
      // follows.
      if (id == cmd::kPrint && (plat::ui::getKeyState(kVkShift) & 0x8000) != 0)
        (void)serviceCommand(cmd::kPrintThumbnails);  // with Shift held: the contact sheet first
      PrintRequest request;
      InitPrintRequest(request);
      request.instance = kPicdeskResources;
      request.owner = m_hwnd;
      request.settings = m_options.PrintSetup;
      request.showSetup = m_options.ShowPrintSetup != 0;
      request.caption = viewerProcess().caption;
      // The file's line of its folder's description file, as the folders show it (they name files
      // by their machine paths).
      request.describe = [oem = m_options.OemConvertDesc != 0](const std::string& path) {
        // A file without a description yields an empty string.
        return ReadDescription(WindowsPathOf(path), oem).value_or("");
      };
      std::vector<std::string> files;
      if (id == cmd::kPrint) {
        Image* image = CurrentImage();
        // Returns before the settings are copied back, so m_options.PrintSetup keeps its value
        // here.
        if (!image || currentPath.empty())
          return true;
        request.printMode = print_mode::kSingle;
        request.scale = zoom();
        files.push_back(currentPath);
      } else {
        request.printMode = print_mode::kThumbnails;
        // Takes the sequence in its order and skips positions that have no entry.
        for (size_t i = 0; i < m_seq.count(); ++i)
          if (const SequenceEntry* e = m_seq.entry(int32_t(i)))
            files.push_back(e->path().string());
      }
      (void)PrintImages(m_plugins, request, files);
      // Stored whatever PrintImages returned, so changed settings last beyond this print.
      m_options.PrintSetup = request.settings;
      return true;
    }
    case cmd::kSaveAs: {
      Image* image = CurrentImage();
      if (m_options.DisableFileOps || !image || currentPath.empty())
        return true;
      const std::string source = WindowsPathOf(currentPath);
      SaveAsRequest request;
      request.instance = kPicdeskResources;
      request.owner = m_hwnd;
      request.image = image;
      request.initialFolder = m_options.OpenFolder;
      // Goes in as the source's name and is read back below as the name the picture was saved
      // under.
      request.fileName = source;
      if (!SaveImageAs(m_plugins, request))
        return true;
      // Without a folder in the name the option stays as it was; a longer one is cut to 259
      // characters.
      if (auto folder = FolderOfPath(request.fileName))
        m_options.OpenFolder = folder->substr(0, 259);
      // Saving over the source leaves the sequence as it is and rereads the entry; inserting it
      // would list the same file twice.
      if (plat::equalNoCase(request.fileName, source)) {
        Reload(true);
        return true;
      }
      // The source's description goes with the picture to its new file, which opens after it.
      const bool oem = m_options.OemConvertDesc != 0;
      // An empty or absent description is not written, so it cannot replace one that the target
      // name already has.
      if (auto description = ReadDescription(source, oem); description && !description->empty())
        (void)WriteDescription(request.fileName, description->c_str(), m_options.HiddenDesc != 0, oem);
      const std::string written[] = {request.fileName};
      (void)ViewerOpenFiles(written, 0, Placement::InsertAfter, 0);
      return true;
    }
    case cmd::kPrintSetup:
      if (!m_options.DisablePrint)
        (void)RunPrintSetup(m_plugins, kPicdeskResources, m_hwnd, m_options.PrintSetup);
      return true;
    case cmd::kProperties:
      if (current) {
        // The current entry in its folder, with its size as a listing gives it.
        Ref<VFolder> folder = OpenFolderPath(WindowsPathOf(current->folder), false, m_plugins);
        // Built by hand from the entry; if the size lookup below fails, its result is ignored and
        // the sheet still opens.
        FindData find;
        find.name = current->name;
        const std::string windowsPath = JoinPath(WindowsPathOf(current->folder), current->name);
        (void)FileTimeAndSize(windowsPath, nullptr, &find.size);
        DirTable entries(1, true);
        entries.Add(new DirEntry(folder.get(), find, m_plugins));
        (void)ShowImageProperties(m_plugins, kPicdeskResources, m_hwnd, entries);
      }
      return true;
    case cmd::kAssociations:
      (void)RunFileAssociation({&m_plugins, kPicdeskResources, ProgramPath()}, m_hwnd, assoc_flag::kDialog);
      return true;
    // StartEditor takes a command id, not an index: default editor 2 is passed as
    // kEditorCommandFirst + 2, the same id the range in the default branch accepts. A negative
    // index means there is no default editor.
    case cmd::kEdit:
      // With "/noedit" the editors cannot be started.
      if (!m_options.NoEdit && !currentPath.empty())
        if (const int index = EditorTable::instance().IndexOfDefaultEditor(); index >= 0)
          (void)EditorTable::instance().StartEditor(kEditorCommandFirst + index, currentPath, m_hwnd);
      return true;
    case cmd::kConfigureEditors:
      (void)EditorTable::instance().RunConfigureEditors(m_hwnd);
      return true;
    default:
      // The range is half open: kEditorCommandFirst + kEditorCommandCount itself is no longer an
      // editor.
      if (id >= kEditorCommandFirst && id < kEditorCommandFirst + kEditorCommandCount) {
        if (!m_options.NoEdit && !currentPath.empty())
          (void)EditorTable::instance().StartEditor(id, currentPath, m_hwnd);
        return true;
      }
      return false;
  }
}

}  // namespace viewer
