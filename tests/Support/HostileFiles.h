#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace pomarel::test {

// Files another program could put where Pomarel reads, made to hurt a naive
// reader: one that blocks, never ends, loops, is huge, or is not the text it
// should be.
enum class Hostile {
    fifo, // a FIFO with no writer: a blocking open waits for ever
    deviceLink, // a symbolic link to /dev/zero: never ends
    linkLoop, // a symbolic link to itself
    sparseHuge, // a 10 GiB sparse file of zero bytes, no line feed in it
    noLineEnd, // 4 MiB of text with no line feed
    invalidUtf8, // short, line-ended, but not UTF-8
};

const QList<Hostile>& allHostile();
// A name for test output.
const char* hostileName(Hostile kind);
// Puts a `kind` file at `path`, replacing what was there; its folders are
// made on the way.
void makeHostile(const QString& path, Hostile kind);

// Runs `work` on a thread of its own and tells whether it returned within a
// deadline generous for a slow machine. Work still stuck then in opening or
// reading the FIFO at `fifo` is released (by opening its other end), so that
// a failing test ends instead of hanging.
bool returnsInTime(const std::function<void()>& work, const QString& fifo);

// The bytes this process has read from files and sockets so far
// (/proc/self/io rchar), for telling a reader that reads again from one that
// does not.
qint64 bytesRead();

} // namespace pomarel::test
