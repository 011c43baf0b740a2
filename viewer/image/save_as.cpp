// Save As: the save dialog's hook and extension, and the saving of the picture in the chosen
// format: one multi-page file, a file per page, or one page cut to the selection.
#include "viewer/save_as.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/ui.h"
#include "viewer/dib_gdi.h"
#include "viewer/progress_dialog.h"
#include "viewer/shell_util.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;
using namespace save_ids;

namespace {

constexpr uint32_t kHelpPairs[] = {kOptions, 721, kCurrentPageOnly, 729, kSplit, 730, 0, 0};

std::string text(const std::string& instance, int id) { return ui::loadString(instance, id).value_or(""); }

std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// The flags of the format of the tag; 0 when no encoder has it.
uint32_t formatFlags(PlugInManager& plugins, PlugInFormatTag tag) {
  int32_t index = 0;
  IepModule* encoder = plugins.FindEncoderByTag(tag, &index);
  if (!encoder || index < 0 || size_t(index) >= encoder->formats().size())
    return 0;
  return encoder->formats()[size_t(index)].flags;
}

// The pieces of a filter text ("description|pattern|..."), and the extension of entry i.
std::vector<std::string> filterPieces(const std::string& filter) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : filter) {
    if (c == '|') {
      out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  return out;
}

std::string extensionOfEntry(const std::vector<std::string>& pieces, int index) {
  const size_t at = size_t(index) * 2 + 1;
  if (index < 0 || at >= pieces.size())
    return {};
  const std::string& pattern = pieces[at];
  const size_t star = pattern.find("*.");
  return star == std::string::npos ? std::string() : pattern.substr(star + 2);
}

// The file title of a path: its last part.
std::string titleOf(const std::string& path) { return std::string(FilePart(path)); }

// The dialog's state, as its hook and extension handler keep it.
class SaveAsDialog {
 public:
  SaveAsDialog(PlugInManager& plugins, SaveAsRequest& request, std::vector<std::string> filter)
      : m_plugins(plugins), m_request(request), m_filter(std::move(filter)) {}

  bool hook(ui::FileDialog& dialog, ui::FileEvent event) {
    ui::Dialog* ext = dialog.extension();
    switch (event) {
      case ui::FileEvent::kInitDone: {
        m_request.severalPages = m_request.image && m_request.image->GetPageCount() > 1;
        const uint32_t flags = formatFlags(m_plugins, m_request.tag());
        m_request.formatHoldsPages = (flags & PLUGIN_ENCODER_MULTI_PAGE) != 0;
        if (ext) {
          (void)ext->enable(kOptions, (flags & PLUGIN_ENCODER_HAS_OPTIONS) != 0);
          (void)ext->enable(kSplit, m_request.severalPages);
          (void)ext->enable(kCurrentPageOnly, m_request.severalPages && m_request.formatHoldsPages);
        }
        CenterWindow(dialog.hwnd(), m_request.owner);
        return true;
      }
      case ui::FileEvent::kTypeChange: {
        const std::string extension = extensionOfEntry(m_filter, dialog.filterIndex());
        int32_t index = 0;
        IepModule* encoder = extension.empty() ? nullptr : m_plugins.FindEncoderByExtension(extension.c_str(), &index);
        const PlugInEncoderFormat* format = encoder && index >= 0 && size_t(index) < encoder->formats().size()
                                                ? &encoder->formats()[size_t(index)]
                                                : nullptr;
        const uint32_t flags = format ? format->flags : 0;
        if (m_request.severalPages && ext) {
          m_request.formatHoldsPages = (flags & PLUGIN_ENCODER_MULTI_PAGE) != 0;
          (void)ext->enable(kSplit, !m_request.formatHoldsPages || !m_request.currentPageOnly);
          (void)ext->enable(kCurrentPageOnly, m_request.formatHoldsPages);
        }
        if (format)
          m_request.setTag(format->tag);
        m_request.options.reset();  // they belong to the previous format
        const std::string spec = dialog.spec().substr(0, 260);
        if (!spec.empty() && !extension.empty())
          dialog.setSpec(ChangeExtension(spec, extension));
        if (ext)
          (void)ext->enable(kOptions, (flags & PLUGIN_ENCODER_HAS_OPTIONS) != 0);
        return true;
      }
      case ui::FileEvent::kFileOk:
        if (dialog.spec().size() > kMaxName) {
          (void)MessageFromStrings(m_request.instance.c_str(), dialog.hwnd(), kNameTooLong, kInvalidName,
                                   plat::mb::kOk);
          return false;
        }
        return true;
      default:
        return true;
    }
  }

  bool extension(ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kHelp) {
      (void)ui::winHelp(d.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpPairs);
      return true;
    }
    if (n.code != ui::Notify::kClicked)
      return false;
    switch (n.id) {
      case kOptions: {
        int32_t index = 0;
        IepModule* encoder = m_plugins.FindEncoderByTag(m_request.tag(), &index);
        if (!encoder || (formatFlags(m_plugins, m_request.tag()) & PLUGIN_ENCODER_HAS_OPTIONS) == 0)
          return true;
        if (!m_request.options)
          m_request.options = LoadEncodeOptions(m_plugins, m_request.registryRoot.c_str(),
                                                m_request.valuePrefix.c_str(), m_request.tag());
        if (!m_request.options || m_request.options->size() < sizeof(PlugInEncodeParams))
          return true;
        auto* params = reinterpret_cast<PlugInEncodeParams*>(m_request.options->data());
        (void)encoder->ShowEncodeParamsDialog(m_request.tag(), uint32_t(uintptr_t(d.hwnd())), params);
        if (params->flags & 1u)
          (void)StoreEncodeOptions(m_request.registryRoot.c_str(), m_request.valuePrefix.c_str(), m_request.tag(),
                                   *m_request.options);
        return true;
      }
      case kSplit:
        m_request.split = !m_request.split;
        (void)d.setCheck(kSplit, m_request.split ? 1 : 0);
        return true;
      case kCurrentPageOnly:
        m_request.currentPageOnly = !m_request.currentPageOnly;
        (void)d.setCheck(kCurrentPageOnly, m_request.currentPageOnly ? 1 : 0);
        (void)d.enable(kSplit, !m_request.currentPageOnly);
        return true;
      default:
        return false;
    }
  }

 private:
  PlugInManager& m_plugins;
  SaveAsRequest& m_request;
  std::vector<std::string> m_filter;
};

const PlugInEncodeParams* paramsOf(const std::unique_ptr<EncodeOptions>& options) {
  return options && options->size() >= sizeof(PlugInEncodeParams)
             ? reinterpret_cast<const PlugInEncodeParams*>(options->data())
             : nullptr;
}

// Every page into one file through a page writer; 0 when written.
int32_t saveAllPages(PlugInManager& plugins, SaveAsRequest& request, const std::string& source,
                     ProgressDialog& progress) {
  Image pages(plugins, hostPath(source).string().c_str());
  if (pages.CountPages() != 0)
    return writer_status::kSourceUnreadable;
  PageWriter writer(plugins);
  int32_t outcome =
      writer.Begin(request.tag(), hostPath(request.fileName).string().c_str(), hostPath(source).string().c_str());
  for (int32_t i = 0; outcome == 0 && i < pages.GetPageCount(); ++i) {
    progress.SetMessage(kLoading);
    (void)pages.SetCurrentPage(i);
    DecodeRequest decode;
    decode.progress = &ProgressDialog::ProgressCallback;
    decode.context = &progress;
    if (!pages.Decode(decode))
      continue;  // a page that does not decode is left out
    BitmapHandle bitmap = pages.GetBitmap(i);
    std::unique_ptr<Dib> dib = bitmap ? CreateDibFromSection(*bitmap) : nullptr;
    pages.ReleasePage(i);
    if (!dib)
      continue;
    progress.SetMessage(kSaving);
    outcome = writer.WritePage(i, 1, dib.get(), nullptr, &ProgressDialog::ProgressCallback, &progress);
  }
  if (outcome == 0)
    outcome = writer.Finish(&ProgressDialog::ProgressCallback, &progress);
  (void)writer.Close();
  return outcome;
}

// Page by page: the current page, or every page to a file of its own; 0 when written, 1 when a
// page could not be read (told already).
int32_t savePages(PlugInManager& plugins, SaveAsRequest& request, const std::string& source, ProgressDialog& progress) {
  const std::string chosen = request.fileName;
  std::string output = chosen;
  int32_t result = 0;
  for (int32_t b = 0;; ++b) {
    progress.SetMessage((text(request.instance, kLoading) + " " + titleOf(source)).c_str());
    Image page(plugins, hostPath(source).string().c_str());
    (void)page.LoadInfo();
    const int32_t count = page.GetPageCount();
    const int32_t index = request.split ? b : request.image->GetCurrentPage();
    (void)page.SetCurrentPage(index);
    DecodeRequest decode;
    decode.progress = &ProgressDialog::ProgressCallback;
    decode.context = &progress;
    BitmapHandle section = page.Decode(decode) ? page.DetachBitmap(index) : nullptr;
    if (section && request.selection) {
      const plat::gdi::Rect& s = *request.selection;
      if (auto part = CopyBitmapPart(*section, s.left, s.top, s.width(), s.height()))
        section = std::make_shared<plat::gdi::Bitmap>(std::move(*part));
    }
    if (!section || !section->valid()) {
      progress.Hide();
      (void)MessageFromStrings(request.instance.c_str(), request.owner, kCannotLoad, kSaveFailed, plat::mb::kOk);
      return 1;
    }
    output = request.split ? SplitPageName(chosen, b) : chosen;
    progress.SetMessage((text(request.instance, kSaving) + " " + titleOf(output)).c_str());
    progress.SetProgress(0, 100);
    if (!request.options)
      request.options =
          LoadEncodeOptions(plugins, request.registryRoot.c_str(), request.valuePrefix.c_str(), request.tag());
    result = SaveDibSection(plugins, *section, request.tag(), paramsOf(request.options),
                            hostPath(output).string().c_str(), &ProgressDialog::ProgressCallback, &progress);
    if (result != 0 || !request.split || request.currentPageOnly || b + 1 >= count)
      break;
  }
  request.fileName = output;
  return result;
}

}  // namespace

std::string SplitPageName(const std::string& chosen, int32_t page) {
  const size_t dot = chosen.rfind('.');
  const std::string stem = dot == std::string::npos ? chosen : chosen.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : chosen.substr(dot);
  char number[16];
  std::snprintf(number, sizeof number, "-%04d", int(page + 1));
  return stem + number + extension;
}

int SaveImageAs(PlugInManager& plugins, SaveAsRequest& request) {
  request.options.reset();
  const char* instance = request.instance.c_str();
  if (request.image && request.image->HasAudio() &&
      MessageFromStrings(instance, request.owner, kAudio, kTitle, plat::mb::kOkCancel) != plat::idc::kOk)
    return 0;
  if (request.tag() != 0 && !plugins.FindEncoderByTag(request.tag(), nullptr))
    request.setTag(0);
  if (request.tag() == 0) {
    const PlugInFormatTag own = request.image ? request.image->GetFormatTag() : 0;
    request.setTag(own != 0 && plugins.FindEncoderByTag(own, nullptr) ? own : kJpgTag);
  }
  std::string filter;
  const int32_t index = plugins.BuildSaveFilter(instance, filter, request.tag());
  while (!filter.empty() && filter.back() == '\0')
    filter.pop_back();
  std::replace(filter.begin(), filter.end(), '\0', '|');
  if (!filter.empty())
    filter += '|';
  const std::string source =
      request.image && request.image->source() ? request.image->source()->GetName(nullptr) : std::string();

  ui::FileRequest dialog;
  dialog.owner = request.owner;
  dialog.title = text(request.instance, kTitle);
  dialog.filter = filter;
  dialog.initialDir = request.initialFolder;
  dialog.fileName = request.fileName.substr(0, 259);
  dialog.filterIndex = index;
  SaveAsDialog state(plugins, request, filterPieces(filter));
  if (const ui::ResourceTable* r = ui::resourcesOf(request.instance); r && r->dialogs.count(kTemplate))
    dialog.extension = r->dialogs.at(kTemplate);
  dialog.extensionHandler = [&state](ui::Dialog& d, const ui::Notification& n) { return state.extension(d, n); };
  dialog.hook = [&state](ui::FileDialog& d, ui::FileEvent e) { return state.hook(d, e); };
  const auto answer = ui::runFileDialog(ui::CommonDialog::kSave, dialog);
  if (!answer || answer->paths.empty())
    return 0;
  request.fileName = answer->paths.front().substr(0, 259);

  const ui::HCURSOR previous = ui::setCursor(ui::kIdcWait);
  ProgressDialog progress;
  (void)progress.Create(instance, request.owner, 500);
  int32_t result = 0;
  if (request.image) {
    const bool oneFile = request.severalPages && request.formatHoldsPages && !request.split && !request.currentPageOnly;
    result = oneFile ? saveAllPages(plugins, request, source, progress) : savePages(plugins, request, source, progress);
    if (result == 1 && !oneFile) {  // a page that could not be read, told already
      progress.Close();
      (void)ui::setCursor(previous == ui::kIdcWait ? ui::kIdcArrow : previous);
      return 0;
    }
  } else if (request.dib) {
    progress.SetMessage((text(request.instance, kSaving) + " " + titleOf(request.fileName)).c_str());
    request.options =
        LoadEncodeOptions(plugins, request.registryRoot.c_str(), request.valuePrefix.c_str(), request.tag());
    result = SaveDib(plugins, *request.dib, request.tag(), paramsOf(request.options),
                     hostPath(request.fileName).string().c_str(), &ProgressDialog::ProgressCallback, &progress);
  } else {
    result = writer_status::kMissingArgument;
  }
  progress.Hide();
  (void)ui::setCursor(previous == ui::kIdcWait ? ui::kIdcArrow : previous);
  if (result == 0) {
    progress.Close();
    return 1;
  }
  (void)plat::files::remove(hostPath(request.fileName));
  if (!progress.cancelled())
    (void)MessageFromStrings(instance, request.owner, kCannotWrite, kSaveFailed, plat::mb::kOk);
  progress.Close();
  return 0;
}

void addSaveAsResources(ui::ResourceTable* table) {
  auto& s = table->strings;
  s[kCannotWrite] = "Can't write output file.";
  s[kSaveFailed] = "Save failed";
  s[kCannotLoad] = "Could not load image.";
  s[kTitle] = "Save image as";
  s[kLoading] = "Loading";
  s[kSaving] = "Saving";
  s[kAudio] =
      "This image contains embedded audio.\nIf you save it, then the audio will not be preserved.\nDo you want to "
      "continue?";
  s[kNameTooLong] = "The filename you entered is too long.\n Please enter a shorter filename";
  s[kInvalidName] = "Invalid Filename";
  using K = ui::ControlKind;
  table->dialogs[kTemplate] = ui::DialogTemplate{
      "",
      280,
      40,
      "MS Sans Serif",
      8,
      {{K::kButton, kOptions, "&Options...", 6, 4, 60, 14, 0},
       {K::kCheckBox, kSplit, "Save &each page as a separate image", 74, 4, 200, 10, 0},
       {K::kCheckBox, kCurrentPageOnly, "Save only the &currently selected page", 74, 20, 200, 10, 0}}};
  if (!table->dialogs.count(IDD_PROGRESS))
    addProgressResources(table);
}

}  // namespace viewer
