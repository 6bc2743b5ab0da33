#pragma once

#include <QString>

namespace pomarel::FileManager {

// Shows a folder in the desktop's file manager: through the file manager's
// D-Bus interface (org.freedesktop.FileManager1.ShowFolders), else by opening
// the folder's file URL with the desktop's default handler. The folder goes
// as one URL, never through a shell. False, and nothing opened, when the path
// is not an existing directory (it may have gone since it was listed).
bool showFolder(const QString& folder);

} // namespace pomarel::FileManager
