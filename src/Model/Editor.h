#pragma once

#include <QHashFunctions>
#include <QString>

namespace pomarel {

// A known code editor. `bundleID` is the editor's stable identifier, kept as
// the user's stored choice; `name` is shown in menus.
struct Editor {
    QString bundleID;
    QString name;

    bool operator==(const Editor&) const = default;
};

inline size_t qHash(const Editor& editor, size_t seed = 0)
{
    return qHashMulti(seed, editor.bundleID, editor.name);
}

} // namespace pomarel
