#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pomarel::ForeignFile {

// Reading files that other programs write (agents' session files, another
// app's status file). Such a file may be anything by the time it is read: a
// FIFO whose open would wait for a writer, a device, or something huge. These
// readers only ever read regular files up to a size cap, open them without
// blocking, and give nothing instead of failing.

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

// The whole contents of `path` when it is a regular file (following a
// symbolic link) of at most `maxBytes` bytes; nothing for a missing or
// unreadable file, anything that is not a regular file, or a larger file.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// At most the first `maxBytes` bytes of `path` when it is a regular file
// (following a symbolic link), however large the file; nothing for a missing
// or unreadable file or anything that is not a regular file.
std::optional<QByteArray> readRegularPrefix(const QString& path, qint64 maxBytes);

// A regular file held open to be read a bounded piece at a time, at chosen
// offsets: for files that only grow (transcripts), where each look reads what
// was appended since the last. The pieces all come from the one file that was
// opened, whatever is put in its place meanwhile.
class Pieces {
public:
    // `path` opened without blocking when it is a regular file itself (a
    // symbolic link is refused); nothing otherwise.
    static std::optional<Pieces> open(const QString& path);

    Pieces(Pieces&& other) noexcept;
    Pieces& operator=(Pieces&& other) noexcept;
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    ~Pieces();

    // The file's stamp when it was opened.
    const Stamp& stamp() const { return m_stamp; }
    // Up to `length` bytes at `offset` into `into` (fewer at the end of the
    // file); the count read, or -1 when the read failed.
    qint64 readAt(char* into, qint64 length, quint64 offset) const;

private:
    Pieces(int fd, Stamp stamp);

    int m_fd = -1;
    Stamp m_stamp;
};

} // namespace pomarel::ForeignFile
