#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace pomarel::ForeignFile {

// Reading files that other programs or the user can replace (agents' session
// files and transcripts, another app's status file, our own history and
// settings, which a user may have turned into a link). Such a file may be
// anything by the time it is read: a FIFO whose open would wait for a writer,
// a device that never ends, a link loop, something huge or a line that never
// ends. These readers open without blocking, check through the open
// descriptor that it is a regular file, read only up to a cap in bounded
// slices, and give nothing instead of failing. A file passed over is logged
// once (category pomarel.files), not on every pass.

// A modification time, nanoseconds since 1970.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// What tells one state of a file from the next: its modification time, and
// its size and identity besides, because file times have the coarse
// resolution of the kernel's clock tick and two writes within one tick share
// a time. A default stamp (the distant past) stands for "unknown".
struct Stamp {
    Time modifiedAt = Time::min();
    qint64 size = -1;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Stamp&) const = default;
};

// The names of the entries of `directory` (hidden ones too, without "." and
// ".."), in the order the system lists them; empty when it cannot be listed.
QStringList entryNames(const QString& directory);
// As entryNames, for the open folder `folder` (which stays open).
QStringList entryNamesAt(int folder);

// `path` with every symbolic link resolved (realpath); nothing when it does
// not exist.
std::optional<QString> resolved(const QString& path);

// The stamp of `path` (following a symbolic link); nothing when the file does
// not exist or cannot be examined.
std::optional<Stamp> stamp(const QString& path);

// When `path` (following a symbolic link) was made, where the file system
// keeps that, else when it was last modified; nothing when it cannot be
// examined.
std::optional<Time> createdAt(const QString& path);

// Whether a symbolic link as the file itself (its last path component) is
// followed. Where a program keeps a file of its own, a link there is someone
// else's doing and is refused.
enum class Links { follow, refuse };

// The whole contents of `path` when it is a regular file of at most
// `maxBytes` bytes; nothing for a missing or unreadable file, anything that
// is not a regular file, a link when links are refused, or a larger file (not
// read at all when its size already says so).
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, Links links = Links::follow);

// As readRegularFile, for `name` in the open folder `folder` (shown as
// `shownAs` in the log), never following a link, with the file's status in
// `status`.
std::optional<QByteArray> readRegularFileAt(
    int folder, const QString& name, qint64 maxBytes, struct stat* status, const QString& shownAs);

// A descriptor of `path` open for reading, for a reader that keeps the file
// open (to read it at several offsets, or to see where it is), when it is a
// regular file, with its status in `status`; -1 for a missing or unreadable
// file, anything that is not a regular file or a link when links are
// refused. The caller closes it and bounds what it reads.
int openRegular(const QString& path, Links links, struct stat* status = nullptr);

// At most the first `maxBytes` bytes of `path` when it is a regular file,
// however large the file; nothing for a missing or unreadable file, anything
// that is not a regular file or a link when links are refused.
std::optional<QByteArray> readRegularPrefix(const QString& path, qint64 maxBytes, Links links = Links::follow);

// At most `maxBytes` bytes of `path` from `offset` on (fewer at its end)
// when it is a regular file; nothing for a missing or unreadable file,
// anything that is not a regular file or a link when links are refused.
std::optional<QByteArray> readRegularRange(
    const QString& path, quint64 offset, qint64 maxBytes, Links links = Links::follow);

// What is at a path, for a writer deciding whether it may replace it.
enum class Kind {
    missing, // nothing there (a link to nothing included)
    regular, // a regular file, or a link to one
    other, // a FIFO, device, folder, socket, link loop or what cannot be examined
};
Kind kind(const QString& path);

// Where a reader following a file of lines as it grows stands: whole lines
// before `offset` have been read; the bytes from `offset` up to `scanned`
// hold no line feed (a line still being written, or one too long to read),
// so they are not searched again. `head` tells a file rewritten in place
// from one that grew. A default position is the start of the file.
struct LinePosition {
    quint64 offset = 0;
    quint64 scanned = 0;
    quint64 device = 0;
    quint64 inode = 0;
    quint64 head = 0; // a hash of the first bytes up to `offset`, at most headBytes of them
    bool operator==(const LinePosition&) const = default;
};

// The whole lines read by one call of appendedLines().
struct AppendedLines {
    QByteArray data; // whole lines, each with its line feed; empty when none
    quint64 start = 0; // the file offset of data's first byte
    LinePosition next; // where the next call goes on
    bool restarted = false; // the file was replaced, shrank or was rewritten: read from its start
    bool skipped = false; // a line longer than a slice was passed over unread
    bool more = false; // whole lines may follow at once: call again
};

// The bytes of a file's start that tell a rewrite from growth.
constexpr qint64 headBytes = 256;

// The whole lines of the regular file `path` after `after`, at most
// `sliceBytes` of them. A line longer than a slice is passed over (searched
// for its end in slices, keeping nothing); the unterminated end of the file
// is searched once and then only what was added to it, at most
// `searchBytes` a call, so a line with no end costs one read of its bytes in
// all however often it is asked for. With `readBytes` (less than a slice),
// a call reads that much and hands over its whole lines, reading on up to a
// slice only for a line longer than that: a reader going through a large
// file holds a small buffer at a time, yet passes over the same lines.
// Nothing when `path` is missing, unreadable, not a regular file, or a link
// when links are refused.
std::optional<AppendedLines> appendedLines(const QString& path, const LinePosition& after, qint64 sliceBytes,
    qint64 searchBytes = 64 * 1024 * 1024, Links links = Links::refuse, qint64 readBytes = 0);
// The same calls one after another on one opening of the file, as far as it
// reached when opened, handing each to `take` until one has no more after it
// or `take` says stop; returns the position after the last. Nothing when the
// file cannot be opened as appendedLines() would.
std::optional<LinePosition> forEachAppended(const QString& path, const LinePosition& after, qint64 sliceBytes,
    qint64 searchBytes, Links links, qint64 readBytes, const std::function<bool(const AppendedLines&)>& take);

} // namespace pomarel::ForeignFile
