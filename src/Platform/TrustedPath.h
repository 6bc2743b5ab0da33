#pragma once

#include <QString>
#include <optional>

// Whether a path names the same thing for root whatever other users do.
// Root acting in a folder another user may change (own, write, or swap a link
// in) can be made to write or remove what that user names, anywhere.
namespace pomarel::TrustedPath {

// Why the file or folder at `path` is not root's own: walked from "/" one
// component at a time, every component must belong to root, and no folder may
// be writable by group or others, unless it is sticky (as /tmp is: others
// cannot rename or remove root's entries there). A symbolic link on the way is
// followed when root owns it (it sits in a folder only root may change) and
// refused when another user does. The walk ends at the first component that
// does not exist: what root makes there is root's. Nothing when the path is
// root's own; a plain-words reason naming the component otherwise.
std::optional<QString> whyNotRootsOwn(const QString& path);

} // namespace pomarel::TrustedPath
