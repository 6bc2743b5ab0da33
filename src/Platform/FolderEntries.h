#pragma once

#include <cerrno>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace pomarel {

// Calls `each(const dirent64&)` for every entry of the open folder
// descriptor `folder`, from its present position to the end, reading the
// entries in batches into `buffer`: the caller sizes it and keeps it, so a
// walk made at every pass allocates nothing. An error ends the walk as the
// end does (an interrupted read is made again).
template <typename Each>
void forEachFolderEntry(int folder, std::vector<char>& buffer, Each&& each)
{
    for (;;) {
        const ssize_t got = ::getdents64(folder, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            each(*entry);
        }
    }
}

} // namespace pomarel
