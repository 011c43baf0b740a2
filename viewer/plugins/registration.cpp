// The manager: construction, InitHost, the registration of plug-in files with its progress
// window, the family lists, the fault dialog and the manager's resources.
#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "viewer/plugin_manager.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;

namespace {

constexpr size_t kFolderChars = 260;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A folder of the machine's own files (a host path, as the module layer reports the program's)
// is joined with a slash; a Windows folder with a backslash.
char separatorFor(std::string_view folder) { return !folder.empty() && folder.front() == '/' ? '/' : '\\'; }

// "%s" of a template text replaced once.
std::string formatOne(std::string_view pattern, std::string_view arg) {
  std::string out(pattern);
  // Only the first "%s" is replaced. A text with two of them is filled by two calls, from left to
  // right.
  if (size_t at = out.find("%s"); at != std::string::npos)
    out.replace(at, 2, arg);
  return out;
}

std::string folderOf(std::string_view path) {
  const size_t at = path.find_last_of("\\/");
  // The separator stays on the folder: "C:\app\view.exe" gives "C:\app\". A bare name gives an
  // empty string.
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

// Whether a sorts before b in a family list.
bool sortsBefore(const PlugInModule& a, const PlugInModule& b) {
  // The module's order value decides first and the file name, without regard to case, breaks ties.
  // Two modules equal in both are not before each other, so the later one stays behind.
  if (a.order() != b.order())
    return a.order() < b.order();
  return plat::compareNoCase(a.fileName(), b.fileName()) < 0;
}

}  // namespace

// The "%s" places in these texts are filled when they are used, with the names InitHost has
// stored.
void addPlugInResources(ui::ResourceTable* table) {
  using K = ui::ControlKind;
  table->strings[IDS_ALL_IMAGE_FILES] = "All image files";
  // The position is the status code without its sign: the text at 3 belongs to -3. GetStatusText
  // relies on this order, so a new text may not be put in between.
  const char* texts[] = {"The operation completed successfully.",
                         "An internal error occurred.",
                         "The operation cannot be performed at this time.",
                         "A parameter is invalid.",
                         "The function or feature is not implemented.",
                         "The source data stream is truncated.",
                         "The source data format is not recognised.",
                         "The source data stream is corrupt.",
                         "The bitmap dimensions are too large.",
                         "The specified page does not exist.",
                         "The bitmap could not be created."};
  // The 11 covers success and the codes -1 to -10. It has to match both the array and the range in
  // GetStatusText.
  for (int i = 0; i < 11; ++i)
    table->strings[IDS_PLUGIN_STATUS_FIRST + i] = texts[i];
  table->strings[IDS_PLUGIN_CANCELLED] = "The operation was cancelled.";
  // The first place takes the application and the second the plug-in; OnFault fills them in that
  // order.
  table->strings[IDS_PLUGIN_FAULT_DEBUG] = "%s: The %s plug-in has caused an unhandled exception.\n";
  table->dialogs[IDD_PLUGIN_FAULT] = ui::DialogTemplate{
      kFaultDialogCaption,
      260,
      112,
      "MS Sans Serif",
      8,
      {{K::kIcon, IDC_PLUGIN_ICON, "", 7, 7, 21, 20, 0},
       {K::kStatic, IDC_PLUGIN_PATH, "", 36, 7, 217, 10, ui::cf::kNoPrefix},
       {K::kStatic, IDC_PLUGIN_FAULT_TEXT,
        "%s has detected that this plug-in has committed an unrecoverable error.  Execution of the plug-in code "
        "has been terminated.",
        36, 21, 217, 28, 0},
       {K::kStatic, -1, "Do you want to disable this plug-in to prevent further problems?", 36, 53, 217, 10, 0},
       {K::kCheckBox, IDC_PLUGIN_PERMANENT, "&Permanently disable", 36, 70, 120, 10, 0},
       {K::kButton, ui::kIdOk, "&Yes", 148, 91, 50, 14, ui::cf::kDefault},
       {K::kButton, ui::kIdCancel, "&No", 203, 91, 50, 14, 0}}};
  // The window has no buttons. It only reports, and it goes when HideRegistrationProgress or the
  // manager's destructor drops it.
  table->dialogs[IDD_PLUGIN_REGISTRATION] =
      ui::DialogTemplate{kRegistrationCaption,
                         240,
                         58,
                         "MS Sans Serif",
                         8,
                         {{K::kIcon, IDC_PLUGIN_ICON, "", 7, 7, 21, 20, 0},
                          {K::kStatic, IDC_PLUGIN_REGISTERING, "%s is registering plug-in modules:", 36, 7, 197, 10, 0},
                          {K::kStatic, -1, "Plug-in:", 36, 22, 40, 10, 0},
                          {K::kStatic, IDC_PLUGIN_FILE, "", 80, 22, 153, 10, ui::cf::kNoPrefix},
                          {K::kStatic, -1, "in folder:", 36, 36, 40, 10, 0},
                          {K::kStatic, IDC_PLUGIN_FOLDER, "", 80, 36, 153, 10, ui::cf::kNoPrefix}}};
}

PlugInManager::PlugInManager() {
  // The plug-in key comes first: the cache keys are opened as its children, and the exception
  // setting below is read from it.
  m_pluginKey.OpenPair(plat::HKEY_CURRENT_USER, plat::HKEY_LOCAL_MACHINE, plat::HKEY_LOCAL_MACHINE,
                       plat::HKEY_CURRENT_USER, kPlugInKey);
  for (PlugInFamily f : kFamilyOrder)
    m_cacheKeys[size_t(f)].OpenChild(m_pluginKey, familySpec(f).cacheKey);
  std::strcpy(m_hostBlock.makerName, "Keldan");
  m_hostBlock.flag = 1;
  // A missing value, or one longer than a byte, leaves the default.
  uint8_t handle = 1;
  uint32_t size = 1;
  // A stored 0 makes PlugInModule::call run plug-in functions without the fault guard.
  if (m_pluginKey.QueryValue("HandleExceptions", &handle, &size) == plat::err::kSuccess && size == 1)
    m_handleExceptions = handle;
}

PlugInManager::~PlugInManager() {
  m_progress.reset();
  for (auto& k : m_cacheKeys)
    k.Close();
  m_pluginKey.Close();
  // m_all holds plain pointers into the lists, so it is emptied before the modules are destroyed.
  m_all.clear();
  for (PlugInFamily f : {PlugInFamily::Pxp, PlugInFamily::Iep, PlugInFamily::Idp, PlugInFamily::Dcp, PlugInFamily::Cxp,
                         PlugInFamily::Amp}) {
    auto& list = m_lists[size_t(f)];
    // Each module's destructor may call its plug-in's Free function and write a debug line, so
    // this runs here, while the manager's members still exist.
    for (auto& m : list)
      m.reset();
    list.clear();
    m_views[size_t(f)].clear();
  }
}

// Returns a copy made under the lock, so the caller can read it while other threads add lines.
std::vector<std::string> PlugInManager::debugLines() const {
  std::lock_guard g(m_debugLock);
  return m_debug;
}

void PlugInManager::debugOut(std::string line) {
  std::lock_guard g(m_debugLock);
  m_debug.push_back(std::move(line));
}

std::span<PlugInModule* const> PlugInManager::modules(PlugInFamily family) const { return m_views[size_t(family)]; }

// Has to run before plug-ins are registered: Load passes the host block to <P>_Init, and
// RegisterPlugIn puts m_folder in front of names it does not find as given.
void PlugInManager::InitHost(const PlugInHostParams& params) {
  auto copyName = [](char(&to)[36], const char* from) {
    // The field is cleared and at most 35 characters are copied, so the name always ends in a NUL.
    // A null name gives an empty one.
    std::memset(to, 0, sizeof to);
    if (from)
      std::strncpy(to, from, sizeof to - 1);
  };
  copyName(m_hostBlock.makerName, params.makerName);
  copyName(m_hostBlock.applicationName, params.applicationName);
  m_hostBlock.flag = params.flag ? 1 : 0;
  m_resources = params.module ? params.module : "";
  m_quietFaults = params.quietFaults;

  char program[kFolderChars] = {};
  plat::GetModuleFileName(nullptr, program, sizeof program);
  // The program's own folder is the default. A PIFolder value that is not empty replaces it.
  m_folder = folderOf(program);
  // One byte more than the query may fill, so a value of full length still ends in a NUL.
  char folder[kFolderChars + 1] = {};
  uint32_t size = kFolderChars;
  if (m_pluginKey.QueryValue("PIFolder", reinterpret_cast<uint8_t*>(folder), &size) == plat::err::kSuccess && folder[0])
    m_folder = folder;
  // RegisterPlugIn appends the file name directly, so the folder must end in a separator.
  if (m_folder.empty() || !isSeparator(m_folder.back()))
    m_folder += separatorFor(m_folder);
}

// Creates the progress window but keeps it hidden; showProgressFor brings it up for the first
// plug-in that really has to be loaded. When every plug-in is found in the cache, no window
// appears. The manager keeps ownership, and 0 means that there is no window.
plat::HWND PlugInManager::ShowRegistrationProgress(plat::HWND parent) {
  m_progress.reset();
  const ui::ResourceTable* table = ui::resourcesOf(m_resources);
  if (!table)
    return 0;
  const auto it = table->dialogs.find(IDD_PLUGIN_REGISTRATION);
  if (it == table->dialogs.end())
    return 0;
  ui::DialogTemplate tmpl = it->second;
  m_progress = ui::Dialog::create(tmpl, parent, [](ui::Dialog&, const ui::Notification&) { return false; });
  if (!m_progress)
    return 0;
  const plat::HWND hwnd = m_progress->hwnd();
  ui::showWindow(hwnd, ui::sw::kHide);
  const auto size = m_progress->pixelSize();
  ui::setWindowPos(hwnd, 0, 0, size.cx, size.cy, ui::swp::kNoZOrder);
  CenterWindow(hwnd, parent);
  // Disabled, so that it takes no input while plug-ins load.
  ui::enableWindow(hwnd, false);
  m_progress->setText(IDC_PLUGIN_REGISTERING,
                      formatOne(m_progress->text(IDC_PLUGIN_REGISTERING), m_hostBlock.applicationName));
  return hwnd;
}

void PlugInManager::HideRegistrationProgress() { m_progress.reset(); }

void PlugInManager::showProgressFor(const PlugInModule& module) {
  if (!m_progress)
    return;
  // Shown without being activated, so the focus stays where the user has it.
  ui::showWindow(m_progress->hwnd(), ui::sw::kShowNa);
  m_progress->setText(IDC_PLUGIN_FILE, std::string(module.fileName()));
  m_progress->setText(IDC_PLUGIN_FOLDER, FolderOfPath(module.path()).value_or(""));
}

// Separators at the join are reduced to one: folder "C:\plug\" and name "\a.dll" give
// "C:\plug\a.dll".
bool PlugInManager::RegisterPlugInFile(uint32_t familyMask, const char* fileName, const char* folder) {
  if (!fileName)
    return false;
  std::string path = folder ? folder : "";
  while (!path.empty() && isSeparator(path.back()))
    path.pop_back();
  std::string_view name = fileName;
  while (!name.empty() && isSeparator(name.front()))
    name.remove_prefix(1);
  path += separatorFor(path);
  path += name;
  return RegisterPlugIn(familyMask, path.c_str());
}

// Sets up one candidate for each family in the mask, takes its description from the cache or else
// by loading it, and keeps those that prove to be plug-ins of their family. The result is true
// when at least one was kept.
bool PlugInManager::RegisterPlugIn(uint32_t familyMask, const char* fileName) {
  if (!fileName || !*fileName)
    return false;
  std::string path;
  const bool hasFolder = std::strpbrk(fileName, "\\/") != nullptr;
  // A name with a folder is taken as it stands only if the library is found there. Otherwise
  // "sub\a.dll" is looked for below m_folder, as a bare name is.
  if (hasFolder && plat::LibraryFound(fileName))
    path = fileName;
  else
    path = m_folder + fileName;

  // The file's size and last-write time identify its version in the cache. A file that cannot
  // be opened gives zeros; its load then decides.
  uint32_t fileSize = 0;
  PlugInFileTime fileTime;
  if (const std::string file = plat::LibraryFilePath(path.c_str()); !file.empty()) {
    // Sharing for reading and writing lets the open succeed while another program has the file
    // open for writing.
    auto f = plat::files::open(file, plat::files::Access::Read, plat::files::Share::ReadWrite,
                               plat::files::Disposition::OpenExisting);
    if (f) {
      if (auto s = f->size())
        fileSize = uint32_t(*s);
      // The 64-bit time is split into its low and high halves, in that order.
      if (auto t = f->times())
        fileTime = {uint32_t(uint64_t(t->lastWrite)), uint32_t(uint64_t(t->lastWrite) >> 32)};
    }
  }

  std::vector<std::unique_ptr<PlugInModule>> created;
  for (PlugInFamily f : kFamilyOrder) {
    if (!(familyMask & familySpec(f).maskBit))
      continue;
    auto module = MakePlugInModule(*this, f, path, fileSize, fileTime);
    // With a cache hit the library is not touched now; the first call that needs it loads it.
    if (!module->LoadInfoCache(cacheKey(f))) {
      showProgressFor(*module);
      const int32_t result = module->Load();
      // A missing entry point is a settled answer about this file, so it is recorded like a
      // success. After the other failures nothing is written.
      if (result == load_result::kOk || result == load_result::kMissingEntry)
        (void)module->SaveInfoCache(cacheKey(f));  // a failed write only costs a load next run
    }
    created.push_back(std::move(module));
  }
  bool kept = false;
  for (auto& module : created) {
    // Kept only as a plug-in of the family whose information is known: a failed
    // <P>_GetPlugInInfo leaves flag 1 without information, and gives no module.
    if (!(module->flags() & module_flag::kInitialised) || !module->described())
      continue;
    // The plain pointer is taken before the move, because module is empty afterwards. m_all keeps
    // the order of registration, while the family lists are sorted.
    PlugInModule* raw = module.get();
    m_all.push_back(raw);
    insert(std::move(module));
    (void)raw->Free();  // the plug-in's answer changes nothing here
    kept = true;
  }
  return kept;
}

// The list is already sorted, so moving the new module forward until its predecessor sorts first
// is enough. Every lookup walks the lists in this order, which decides who wins when two plug-ins
// know the same format.
void PlugInManager::insert(std::unique_ptr<PlugInModule> module) {
  auto& list = m_lists[size_t(module->family())];
  list.push_back(std::move(module));
  for (size_t i = list.size() - 1; i > 0 && sortsBefore(*list[i], *list[i - 1]); --i)
    std::swap(list[i], list[i - 1]);
  // The family is read from the list because module was moved from above. Refilling the view makes
  // spans handed out earlier by modules() invalid.
  auto& view = m_views[size_t(list.back()->family())];
  view.clear();
  for (auto& m : list)
    view.push_back(m.get());
}

int32_t PlugInManager::LoadPlugInByName(const char* fileName) {
  if (!fileName)
    return -1;
  bool any = false;
  // A file can serve several families, so the loop does not stop at the first match. One
  // successful load is enough for 0.
  for (PlugInModule* m : m_all)
    if (plat::equalNoCase(m->fileName(), fileName) && m->Load() == load_result::kOk)
      any = true;
  return any ? 0 : -1;
}

void PlugInManager::SaveInfoCaches(uint32_t familyMask) {
  for (PlugInFamily f : kFamilyOrder) {
    if (!(familyMask & familySpec(f).maskBit))
      continue;
    for (PlugInModule* m : m_views[size_t(f)])
      (void)m->SaveInfoCache(cacheKey(f));  // a failed write leaves the value of the last run
  }
}

// Called by PlugInModule::call after a plug-in function has faulted. In quiet mode it only writes
// a debug line and the module stays enabled; otherwise the user decides in a dialog. Without the
// dialog's resource nothing changes.
void PlugInManager::OnFault(PlugInModule& module) {
  if (m_quietFaults) {
    std::string pattern = ui::loadString(m_resources, IDS_PLUGIN_FAULT_DEBUG).value_or("");
    std::string line = formatOne(pattern, m_hostBlock.applicationName);
    line = formatOne(line, module.fileName());
    debugOut(std::move(line));
    return;
  }
  const ui::ResourceTable* table = ui::resourcesOf(m_resources);
  const auto it = table ? table->dialogs.find(IDD_PLUGIN_FAULT) : decltype(table->dialogs.end()){};
  // The null test has to come first: without a table the iterator has no container and may not be
  // compared.
  if (!table || it == table->dialogs.end())
    return;
  bool yes = false, permanently = false;
  auto dialog = ui::Dialog::create(it->second, 0, [&](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit) {
      d.setText(IDC_PLUGIN_PATH, module.path());
      d.setText(IDC_PLUGIN_FAULT_TEXT, formatOne(d.text(IDC_PLUGIN_FAULT_TEXT), m_hostBlock.applicationName));
      const auto size = d.pixelSize();
      ui::setWindowPos(d.hwnd(), 0, 0, size.cx, size.cy, ui::swp::kNoZOrder);
      CenterWindow(d.hwnd(), 0);
      return true;
    }
    if (n.code == ui::Notify::kClicked && n.id == ui::kIdOk) {
      yes = true;
      // The check box is read before the dialog is ended, while its control still exists.
      permanently = d.checked(IDC_PLUGIN_PERMANENT) == 1;
      d.end(1);
      return true;
    }
    if (n.code == ui::Notify::kClicked && n.id == ui::kIdCancel) {
      d.end(0);
      return true;
    }
    return false;
  });
  if (!dialog)
    return;
  (void)dialog->runModal();  // the choice is what the handler recorded
  dialog.reset();
  if (!yes)
    return;
  // The flag is cleared before Free, so the guarded call stops at its first test and the code that
  // has just faulted is not entered again. The library stays loaded.
  module.setFlags(module.flags() & ~module_flag::kEnabled);
  (void)module.Free();  // returns the disabled code at once now
  // Without the tick the module is disabled only in memory. With it, the cache records of all
  // families are written again, not just this module's.
  if (permanently)
    SaveInfoCaches(kAllFamilies);
}

}  // namespace viewer
