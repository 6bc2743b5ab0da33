#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace pomarel::test {

// A private home for one test: HOME and the XDG folders point inside a fresh
// temporary folder for the life of the object, and are put back afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes `contents` to `relative`, creating folders on the way.
    void write(const QString& relative, const QByteArray& contents) const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
    QList<QByteArray> m_unset;
};

} // namespace pomarel::test
