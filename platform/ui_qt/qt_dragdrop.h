// Drops of the display on the dialog windows of the front end: what a person drags from another
// program onto a window of the suite reaches the window's drop target (platform/ole).
#pragma once

#include <QMimeData>
#include <QPoint>
#include <optional>

#include "plat/window.h"

namespace plat::ui::qt {

// Whether a drag can be dropped on a dialog window: a list of local files.
bool acceptsDrag(const QMimeData* mime);
// Drops the files on the dialog's window as a CF_HDROP list (their Windows paths where they lie
// on a drive of the machine, else as they stand), at the point of the client area; the target's
// effect as Qt's action, or nullopt when the window has no target or it refused.
std::optional<Qt::DropAction> dropOnDialog(HWND window, const QMimeData* mime, QPoint at, Qt::KeyboardModifiers keys);

}  // namespace plat::ui::qt
