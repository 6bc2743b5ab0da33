/*
 * Keeps a pairing in two places, the record behind a keyring item and the frame counters in a file
 * of their own. Reading, writing and wiping the stored pairing are also offered as functions to
 * run later; these carry copies of what they need, so MobileBridge can run them in order on its
 * keyring thread. The counters are loaded and saved directly on the calling thread.
 */
#include "Services/Phone/DefaultPairingStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace pomarel {

namespace {

Q_LOGGING_CATEGORY(logPairing, "pomarel.pairing")

// The counters file is a few dozen bytes; anything much larger is not it.
constexpr qint64 maxCountersSize = 64 * 1024;

} // namespace

DefaultPairingStore::DefaultPairingStore()
    : DefaultPairingStore(KeychainItem {QStringLiteral("com.tesrok.pomarel.pairing"), QStringLiteral("default"),
                                        SecretStores::isTestHost()},
                          XdgPaths::appSupport() + QStringLiteral("/mobile-counters.json"))
{
}

DefaultPairingStore::DefaultPairingStore(KeychainItem item, QString countersPath)
    : m_item(std::move(item))
    , m_countersPath(std::move(countersPath))
{
}

std::optional<PairRecord> DefaultPairingStore::loadRecord() { return m_item.load<PairRecord>(); }

std::function<PairingStore::RecordRead()> DefaultPairingStore::recordReader() const
{
    // Captures a copy of the item rather than `this`, so the function stays valid after the store
    // is gone. Its result carries a state, by which MobileBridge tells a keyring that did not
    // answer from one without a record.
    return [item = m_item] { return item.read<PairRecord>(); };
}

bool DefaultPairingStore::saveRecord(const PairRecord& record) { return m_item.save(record); }

std::function<bool(const PairRecord&)> DefaultPairingStore::recordWriter() const
{
    return [item = m_item](const PairRecord& record) { return item.save(record); };
}

// Gives nothing both for a missing file and for one that can't be read or decoded; only the latter
// is logged, since a missing file is normal before the first pairing.
std::optional<FrameCounters> DefaultPairingStore::loadCounters()
{
    const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(m_countersPath, maxCountersSize);
    std::optional<FrameCounters> counters = bytes ? FrameCounters::decode(*bytes) : std::nullopt;
    // Without its counters the pairing cannot go on: say why.
    if (!counters && ForeignFile::kind(m_countersPath) != ForeignFile::Kind::missing) {
        qCWarning(logPairing).noquote() << "The phone link's frame counters in" << m_countersPath
                                        << "are not counters Pomarel wrote (too large, not a regular file, unreadable "
                                           "or not their JSON); pair the phone again";
    }
    return counters;
}

bool DefaultPairingStore::saveCounters(const FrameCounters& counters)
{
    QString error;
    // The folder must exist before the file can be written. When creating it fails, the write is
    // not tried and `error` keeps the folder's reason.
    if (!XdgPaths::ensurePrivateDir(QFileInfo(m_countersPath).absolutePath(), &error)
        || !AtomicFile::write(m_countersPath, counters.encoded(), &error, 0600)) {
        qCWarning(logPairing).noquote() << "The phone link's frame counters were not saved:" << error;
        // After a false, a counter newly reserved in these counters must not be used: the
        // reservation is not known to be on disk.
        return false;
    }
    return true;
}

void DefaultPairingStore::wipe()
{
    wiper()();
}

std::function<void()> DefaultPairingStore::wiper() const
{
    // The record goes first: a stop between the two steps leaves counters without a record, not a
    // record that has lost its counters.
    return [item = m_item, countersPath = m_countersPath] {
        item.deleteItem();
        QFile::remove(countersPath);
    };
}

} // namespace pomarel
