// The common dialogs of the window model: open and save (with a caller's template and hook),
// print and print setup, page setup, browse for folder, colour and font. Each is answered by the
// process's script, else by the display's user, else cancelled; each is recorded.
#include <algorithm>

#include "model_state.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::ui {

namespace {

// The next scripted answer of the kind; nothing when none is queued.
std::optional<CommonAnswer> takeAnswer(CommonDialog kind) {
  // Takes the oldest answer of this kind and moves it out, so the caller uses it, and runs its
  // steps, with the model's lock released.
  auto& m = model();
  std::lock_guard g(m.lock);
  auto& q = m.commonAnswers[kind];
  if (q.empty())
    return std::nullopt;
  CommonAnswer a = std::move(q.front());
  q.pop_front();
  return a;
}

void record(CommonDialog kind, bool ok) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.commonLog.emplace_back(kind, ok);
}

// The script's answer, else the display's user's, else none (cancelled); recorded.
std::optional<CommonAnswer> answerOf(const CommonRequest& request) {
  // The lock is taken inside takeAnswer and again inside record, but not held between them, so the
  // display can wait for its user without blocking the model. A scripted refusal is an answer too:
  // the display is then not asked.
  std::optional<CommonAnswer> a = takeAnswer(request.kind);
  if (!a)
    if (FrontEnd* display = frontEnd())
      a = display->commonDialog(request);
  // A refusal becomes an empty optional, so callers have just one case of "cancelled" to test.
  if (a && !a->ok)
    a.reset();
  record(request.kind, a.has_value());
  return a;
}

// "C:\a\b.tif": the folder "C:\a" and the name "b.tif".
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // Splits at the last separator of either kind, which belongs to neither half: "C:\b.tif" gives
  // "C:" and "b.tif", and joinPath puts the separator back. A path that ends in a separator gives
  // an empty name, which pressOk refuses.
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos)
    return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty())
    return name;
  return folder.back() == '\\' || folder.back() == '/' ? folder + name : folder + "\\" + name;
}

// The names of a spec: one name, or several each in double quotes.
std::vector<std::string> namesOf(const std::string& spec) {
  std::vector<std::string> names;
  // Without a quote the whole spec is one name, so "my file.tif" keeps its space.
  if (spec.find('"') == std::string::npos) {
    if (!spec.empty())
      names.push_back(spec);
    return names;
  }
  // Walks from one opening quote to the next: "a.tif" "b.tif" gives two names. An empty pair is
  // skipped, and a quote without a partner ends the scan but keeps the names found so far.
  for (size_t at = spec.find('"'); at != std::string::npos;) {
    const size_t end = spec.find('"', at + 1);
    if (end == std::string::npos)
      break;
    if (end > at + 1)
      names.push_back(spec.substr(at + 1, end - at - 1));
    at = spec.find('"', end + 1);
  }
  return names;
}

}  // namespace

// Answers of one kind are used up in the order they were queued; the kinds do not affect each
// other.
void scriptCommonDialog(CommonDialog kind, CommonAnswer answer) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.commonAnswers[kind].push_back(std::move(answer));
}

// ---- open and save ----

FileDialog::FileDialog(CommonDialog kind, const FileRequest& request)
    : m_kind(kind), m_request(request), m_filterIndex(request.filterIndex) {
  // A title from the request wins over the default for the kind.
  const std::string title = !request.title.empty() ? request.title : kind == CommonDialog::kSave ? "Save As" : "Open";
  m_hwnd = makeModelWindow(title, request.owner, false);
  // A folder in the file name takes precedence over initialDir.
  const auto [folder, name] = splitPath(request.fileName);
  m_folder = folder.empty() ? request.initialDir : folder;
  m_spec = name;
  // Comes after the window, as the template's dialog is created as its child.
  if (request.extension)
    m_extension = Dialog::create(*request.extension, m_hwnd, request.extensionHandler);
}

FileDialog::~FileDialog() {
  m_extension.reset();  // before its owner's window
  if (m_hwnd)
    DestroyWindow(m_hwnd);
}

// Without a hook every event counts as agreed to.
bool FileDialog::notify(FileEvent event) { return !m_request.hook || m_request.hook(*this, event); }

// Ignored once the dialog has ended, so an accepted choice cannot change. A bare name keeps the
// current folder: with "C:\a" current, "b.tif" will mean "C:\a\b.tif".
void FileDialog::select(const std::string& path) {
  if (m_ended)
    return;
  auto [folder, name] = splitPath(path);
  if (!folder.empty())
    m_folder = folder;
  // Set before the event is sent, so that the hook sees the new selection.
  m_spec = name;
  (void)notify(FileEvent::kSelChange);  // the hook's answer counts only for kFileOk
}

// Refused when the request does not allow several names. Otherwise it writes them in the quoted
// form that namesOf reads back: a.tif and b.tif become "a.tif" "b.tif".
bool FileDialog::selectMany(const std::string& folder, const std::vector<std::string>& names) {
  if (m_ended || !m_request.multiple || names.empty())
    return false;
  m_folder = folder;
  m_spec.clear();
  for (const auto& name : names)
    m_spec += (m_spec.empty() ? "\"" : " \"") + name + "\"";
  (void)notify(FileEvent::kSelChange);
  return true;
}

bool FileDialog::selectFilter(int index) {
  if (m_ended || index < 0)
    return false;
  m_filterIndex = index;
  (void)notify(FileEvent::kTypeChange);
  return true;
}

// The order of the tests matters: the hook is asked about kFileOk only while the dialog is open
// and has at least one name. A refusal leaves the dialog open, so another name can be selected and
// OK pressed again.
bool FileDialog::pressOk() {
  if (m_ended || namesOf(m_spec).empty() || !notify(FileEvent::kFileOk))
    return false;
  m_ended = m_accepted = true;
  return true;
}

void FileDialog::cancel() { m_ended = true; }

// Empty unless the dialog was accepted. A name with a separator or a colon stands as it is, any
// other is joined to the folder: with "C:\a", the names b.tif and D:\c.tif give C:\a\b.tif and
// D:\c.tif.
std::vector<std::string> FileDialog::chosen() const {
  std::vector<std::string> paths;
  if (!m_accepted)
    return paths;
  for (const auto& name : namesOf(m_spec))
    paths.push_back(name.find_first_of("\\/:") != std::string::npos ? name : joinPath(m_folder, name));
  return paths;
}

// Whoever answers, script or display, works on the same FileDialog, and the result is read from
// its state alone. An accepted dialog has at least one name, so the returned paths are never
// empty.
std::optional<FileAnswer> runFileDialog(CommonDialog kind, const FileRequest& request) {
  if (kind != CommonDialog::kOpen && kind != CommonDialog::kSave) {
    setLastError(err::kInvalidParameter);
    return std::nullopt;
  }
  FileDialog dialog(kind, request);
  // Without a window the call ends before a scripted answer is used up, and nothing is recorded.
  if (!dialog.hwnd())
    return std::nullopt;
  (void)dialog.notify(FileEvent::kInitDone);
  if (std::optional<CommonAnswer> a = takeAnswer(kind)) {
    // The steps may press OK or cancel themselves; the answer's own paths are then skipped by the
    // ended() test below.
    if (a->steps)
      a->steps(dialog);
    if (a->ok && !dialog.ended()) {
      // The list wins; the single path counts only when the list is empty.
      const std::vector<std::string> paths = !a->paths.empty() ? a->paths : std::vector<std::string>{a->path};
      if (paths.size() > 1) {
        // Only the first path's folder is kept, so the paths of one answer should share it.
        std::vector<std::string> names;
        for (const auto& p : paths)
          names.push_back(splitPath(p).second);
        (void)dialog.selectMany(splitPath(paths.front()).first, names);
      } else {
        dialog.select(paths.front());
      }
      // A negative index in the answer leaves the request's filter in place.
      if (a->filterIndex >= 0)
        (void)dialog.selectFilter(a->filterIndex);
      (void)dialog.pressOk();  // refused: the dialog stays open, and is cancelled below
    }
  } else if (FrontEnd* display = frontEnd()) {
    CommonRequest shown{kind, request.owner, request.title, &dialog, {}, {}, 0, std::nullopt};
    (void)display->commonDialog(shown);  // the outcome is the dialog's
  }
  if (!dialog.ended())
    dialog.cancel();  // as by a user who is not there
  // Records the dialog's outcome, not the script's ok: a choice the hook refused is logged as
  // cancelled.
  record(kind, dialog.accepted());
  if (!dialog.accepted())
    return std::nullopt;
  return FileAnswer{dialog.chosen(), dialog.filterIndex()};
}

std::optional<std::string> getOpenFileName(const FileRequest& request) {
  auto a = runFileDialog(CommonDialog::kOpen, request);
  // front() is valid here because an accepted dialog has at least one path.
  return a ? std::optional<std::string>(a->paths.front()) : std::nullopt;
}

std::optional<std::string> getSaveFileName(const FileRequest& request) {
  auto a = runFileDialog(CommonDialog::kSave, request);
  return a ? std::optional<std::string>(a->paths.front()) : std::nullopt;
}

// ---- the others ----

std::optional<std::string> browseForFolder(HWND owner, const std::string& title) {
  CommonRequest request{CommonDialog::kBrowseFolder, owner, title, nullptr, {}, {}, 0, std::nullopt};
  auto a = answerOf(request);
  return a ? std::optional<std::string>(a->path) : std::nullopt;
}

std::optional<CommonAnswer> printDialog(const PrintRequest& print, bool setupOnly) {
  CommonRequest request{setupOnly ? CommonDialog::kPrintSetup : CommonDialog::kPrint,
                        print.owner,
                        setupOnly ? "Print Setup" : "Print",
                        nullptr,
                        print,
                        {},
                        0,
                        std::nullopt};
  std::optional<CommonAnswer> a = answerOf(request);
  if (!a)
    return std::nullopt;
  // Sorted because std::clamp is undefined when its lower bound is above the upper one.
  int lo = std::min(print.minPage, print.maxPage), hi = std::max(print.minPage, print.maxPage);
  // Print setup has no page range of its own, so the request's range comes back unclamped.
  if (setupOnly) {
    a->fromPage = print.fromPage;
    a->toPage = print.toPage;
  } else {
    if (a->fromPage == 0 && a->toPage == 0) {  // "All"
      a->fromPage = print.fromPage;
      a->toPage = print.toPage;
    }
    // With pages 1 to 10 allowed, an answer of 3 to 50 becomes 3 to 10.
    a->fromPage = std::clamp(a->fromPage, lo, hi);
    a->toPage = std::clamp(a->toPage, lo, hi);
  }
  if (a->copies < 1)
    a->copies = 1;
  // The selection can be chosen only if the request offered it.
  if (setupOnly || !print.selection)
    a->selection = false;
  return a;
}

std::optional<PageSetup> pageSetupDialog(HWND owner, const PageSetup& initial) {
  CommonRequest request{CommonDialog::kPageSetup, owner, "Page Setup", nullptr, {}, initial, 0, std::nullopt};
  auto a = answerOf(request);
  if (!a)
    return std::nullopt;
  // Margins that leave no paper are refused as the dialog does: the setup stays as it was.
  const PageSetup& p = a->pageSetup;
  // The sums must be strictly less than the paper: a width of 100 with margins of 50 and 50 does
  // not fit. A misfit gives back the initial setup, while a cancelled dialog gives back nothing.
  const bool fits = p.paper.cx > 0 && p.paper.cy > 0 && p.margins.left >= 0 && p.margins.top >= 0 &&
                    p.margins.right >= 0 && p.margins.bottom >= 0 && p.margins.left + p.margins.right < p.paper.cx &&
                    p.margins.top + p.margins.bottom < p.paper.cy;
  return fits ? p : initial;
}

std::optional<gdi::COLORREF> chooseColor(HWND owner, gdi::COLORREF initial) {
  CommonRequest request{CommonDialog::kColor, owner, "Color", nullptr, {}, {}, initial, std::nullopt};
  auto a = answerOf(request);
  // Keeps the three colour bytes and drops the top one: 0x02FF8040 becomes 0xFF8040.
  return a ? std::optional<gdi::COLORREF>(a->color & 0xFFFFFF) : std::nullopt;
}

// The initial font is optional; when given, it is copied into the request.
std::optional<gdi::LogFont> chooseFont(HWND owner, const gdi::LogFont* initial) {
  CommonRequest request{CommonDialog::kFont,
                        owner,
                        "Font",
                        nullptr,
                        {},
                        {},
                        0,
                        initial ? std::optional<gdi::LogFont>(*initial) : std::nullopt};
  auto a = answerOf(request);
  return a ? std::optional<gdi::LogFont>(a->font) : std::nullopt;
}

std::vector<std::pair<CommonDialog, bool>> commonDialogLog() {
  auto& m = model();
  std::lock_guard g(m.lock);
  // The copy is made under the lock, so the caller can read it while other dialogs are recorded.
  return m.commonLog;
}

}  // namespace plat::ui
