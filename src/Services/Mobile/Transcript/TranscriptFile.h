#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// Reads a JSON-lines transcript by byte offsets, from the end backwards, so
// that the last lines of a large file cost only what they hold. The file is
// opened once, without following a link at its last component and without
// blocking, and must be a regular file; every read goes through that one
// descriptor, so a file replaced meanwhile is not mixed in. Not for sharing
// between threads.
class TranscriptFile {
public:
    struct Line {
        quint64 offset = 0; // where the line starts
        QByteArray data; // without the line feed
        friend bool operator==(const Line&, const Line&) = default;
    };

    struct State {
        quint64 size = 0;
        quint64 identity = 0; // changes when the file is replaced
        friend bool operator==(const State&, const State&) = default;
    };

    explicit TranscriptFile(const QString& path);
    ~TranscriptFile();
    TranscriptFile(const TranscriptFile&) = delete;
    TranscriptFile& operator=(const TranscriptFile&) = delete;

    const QString& path() const { return m_path; }
    // The size and identity of the file as opened; nothing when it could not
    // be opened or is not a regular file.
    std::optional<State> state() const;
    // The offset just past the last line feed (a partly written last line is
    // not counted); 0 when the file is empty or unreadable.
    quint64 end() const;
    // Up to `count` whole lines ending at or before `before`, oldest first;
    // empty on failure.
    QList<Line> lines(quint64 before, int count) const;

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace pomarel
