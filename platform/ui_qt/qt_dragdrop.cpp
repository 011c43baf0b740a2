// Drops of the display on the front end's dialog windows, handed to the OLE layer's drop targets.
#include "qt_dragdrop.h"

#include <QUrl>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/ole.h"

namespace plat::ui::qt {
namespace {

namespace fs = std::filesystem;
namespace ole = plat::ole;

// The Windows path of a host file: "X:\..." on a drive of the machine, "C:\WINDOWS\..." in its
// Windows folder, else the host path, which the machine takes as it stands.
std::string windowsPathOf(const fs::path& host) {
  const Machine& machine = Machine::current();
  const auto below = [](const fs::path& file, const fs::path& folder) -> std::optional<fs::path> {
    // lexically_relative compares the paths as text, so the file need not exist. It gives an empty
    // path when one side is absolute and the other relative, and a path starting with ".." when
    // the file lies outside the folder; both mean "not below".
    const fs::path relative = file.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..")
      return std::nullopt;
    return relative;
  };
  const auto backslashed = [](const fs::path& relative) {
    std::string out;
    for (const auto& part : relative) {
      if (!out.empty())
        out += '\\';
      out += part.string();
    }
    return out;
  };
  const fs::path file = host.lexically_normal();
  // The Windows folder is tested before the drives, so a file in it gets its C:\WINDOWS name even
  // if that folder also lies below the drives folder.
  if (auto rest = below(file, machine.windowsDir()))
    return "C:\\WINDOWS\\" + backslashed(*rest);
  // With a drives folder /m, the file /m/c/docs/a.txt leaves c/docs/a.txt; its first part is one
  // letter, so the result is C:\docs\a.txt. A longer first part falls through to the host path.
  if (auto rest = below(file, machine.drivesDir())) {
    const std::string drive = rest->begin()->string();
    if (drive.size() == 1 && std::isalpha(static_cast<unsigned char>(drive[0])))
      return std::string(1, static_cast<char>(std::toupper(drive[0]))) + ":\\" +
             backslashed(rest->lexically_relative(drive));
  }
  return file.string();
}

}  // namespace

bool acceptsDrag(const QMimeData* mime) {
  if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
    return false;
  // One remote URL refuses the whole drag: the files are dropped together or not at all.
  for (const QUrl& url : mime->urls())
    if (!url.isLocalFile())
      return false;
  return true;
}

std::optional<Qt::DropAction> dropOnDialog(HWND window, const QMimeData* mime, QPoint at, Qt::KeyboardModifiers keys) {
  if (!acceptsDrag(mime))
    return std::nullopt;
  std::vector<std::string> files;
  for (const QUrl& url : mime->urls())
    files.push_back(windowsPathOf(fs::path(url.toLocalFile().toStdString())));
  const ole::HDROP list = ole::makeDropFiles(files, {at.x(), at.y()});
  if (!list)
    return std::nullopt;
  // The bytes are read before DragFinish releases the list, so these two lines must keep their
  // order.
  std::vector<ole::FormatData> formats{{ole::CF_HDROP, ole::globalBytes(list)}};
  ole::DragFinish(list);
  uint32_t keyState = 0;
  if (keys & Qt::ShiftModifier)
    keyState |= mk::kShift;
  if (keys & Qt::ControlModifier)
    keyState |= mk::kControl;
  uint32_t effect = ole::DROPEFFECT_NONE;
  const auto hr = ole::dropOnWindow(window, std::move(formats), {at.x(), at.y()}, keyState,
                                    ole::DROPEFFECT_COPY | ole::DROPEFFECT_MOVE | ole::DROPEFFECT_LINK, &effect);
  if (hr != ole::DRAGDROP_S_DROP)
    return std::nullopt;
  // Move is tested before copy, so a target that reports both bits gives MoveAction.
  if (effect & ole::DROPEFFECT_MOVE)
    return Qt::MoveAction;
  if (effect & ole::DROPEFFECT_COPY)
    return Qt::CopyAction;
  return Qt::LinkAction;
}

}  // namespace plat::ui::qt
