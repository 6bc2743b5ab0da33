#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace pomarel::test {

// Settings files of another program (an agent's settings.json) as a user's
// machine may present them to an installer that edits them.
enum class OddSettings {
    bigNumbers, // numbers a double cannot hold exactly, and number texts a rewrite would respell
    hugeNumber, // a number beyond the range of a double
    invalidUtf8, // a string that is not UTF-8
    readOnly, // mode 0444
    hardLink, // a second name for the file
    symbolicLink, // a link to the real file elsewhere (a dotfile manager's)
    groupMode, // mode 0640, to be kept
    fifo, // a FIFO in its place
    concurrentEdit, // the user saves the file while the installer runs
    nulBytes, // nothing but NUL bytes, which are not white space
    twoObjects, // one JSON object after another
    objectNulsObject, // an object, NUL bytes, and another object
    overCap, // an object padded past 64 MiB (sparse)
};

const QList<OddSettings>& allOddSettings();
const char* oddSettingsName(OddSettings kind);

// One case laid out at `path`.
class OddSettingsFile {
public:
    OddSettingsFile(OddSettings kind, const QString& path);

    // The user's edit for concurrentEdit, to run between the installer's read
    // and its write (once); nothing to do for the other cases.
    void userEdits() const;
    // Checks what the installer left: `applied` is whether it reported
    // success, and `marker` a text its change puts in the file. A refusal
    // must leave everything as it was; a success must keep every value,
    // the file's mode and its links, and the user's edit.
    void expectKept(bool applied, const QByteArray& marker) const;
    // Whether an installer meeting the standard may refuse this case (it
    // must not refuse a file it can change as its owner expects).
    bool mayRefuse() const;

private:
    OddSettings m_kind;
    QString m_path;
    QString m_real; // the file itself (the link's target for symbolicLink)
    QByteArray m_original;
    mutable bool m_edited = false;
};

} // namespace pomarel::test
