#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace pomarel {

// Copies, once, the settings and data files of the product Pomarel replaces
// (Tolvane) into Pomarel's own, never overwriting anything Pomarel already
// has, then marks the import done under "legacyImport.done". Runs at start
// before the settings store reads anything; an import with a file that could
// not be copied stays undone and runs again at the next start. Inert mode
// imports nothing.
struct LegacyImport {
    // The earlier product's settings; nothing when it has none.
    std::function<std::optional<QVariantMap>()> legacySettings;
    // Pomarel's standard settings (none in inert mode).
    QSettings* defaults = nullptr;
    // The earlier product's data folder and Pomarel's.
    QString legacyDirectory;
    QString directory;

    // The importer over the earlier product's XDG places
    // ($XDG_CONFIG_HOME/Tolvane/Tolvane.conf, $XDG_DATA_HOME/Tolvane) and
    // Pomarel's standard settings and data folder.
    LegacyImport();

    void run() const;

    // Copies every regular file below `legacyDirectory` to the same relative
    // place below `directory` unless something exists there; new folders are
    // made 0700 and new files 0600. Each copy appears whole or not at all.
    // Links, empty folders and other kinds of file are not recreated. True
    // when nothing failed.
    bool copyMissingFiles() const;
};

} // namespace pomarel
