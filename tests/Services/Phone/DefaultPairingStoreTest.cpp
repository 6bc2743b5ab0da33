/*
 * Checks how a phone pairing survives saving, restarts, failed writes and damaged files, and that
 * no frame counter is used twice or accepted twice. The pairing record goes to a keyring item and
 * the frame counters to a JSON file. PairedPhone works on both: seal() reserves counters in blocks
 * of 256 and has a block saved before a frame leaves, open() hands back counters that keep() then
 * stores, and markWanted(), a record save and marked(), in that order, raise the limits kept in
 * the record. FlakyStore replaces the real store where a save has to fail.
 */
#include "Platform/SecretService.h"
#include "Services/Phone/DefaultPairingStore.h"
#include "Services/Phone/PairedPhone.h"
#include "Support/HostileFiles.h"
#include "Support/KeyringSession.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;

namespace {

// Each call builds an equal record, so frames sealed with the keys of one copy open under another.
// The 128 key bytes follow a wrapping pattern (byte 37 is 259, stored as 3), and the time has 123
// ms so that rounding to whole seconds would show. The last two members, the marks, start empty.
PairRecord sampleRecord()
{
    QByteArray raw;
    for (int at = 0; at < 128; ++at)
        raw += char(at * 7);
    return {QStringLiteral("pair-1"), QStringLiteral("127.0.0.1:8443"), QStringLiteral("mac-token"),
            *PairKeys::fromRaw(raw), QStringLiteral("Pixel \u2708"),
            QDateTime::fromMSecsSinceEpoch(1765800000123, Qt::UTC), {}, {}};
}

// A Qt message handler is a plain function and cannot capture a local list, so the lines are kept
// here. They stay between uses, and a test has to clear them first.
QStringList& pairingLog()
{
    static QStringList lines;
    return lines;
}

// Messages of other categories are dropped while this handler is installed, since nothing is
// passed on to the previous one.
void keepPairingLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArrayView(context.category) == "pomarel.pairing")
        pairingLog().append(message);
}

// The mask removes the file type bits and leaves the permissions. A path that cannot be read gives
// 0, which matches neither of the modes expected below.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

KeychainItem memoryItem() { return {QStringLiteral("com.tesrok.pomarel.pairing.test"), QStringLiteral("default"), true}; }

// Starts from a record that loads and applies one change, so a refusal can be put down to that
// change.
QByteArray recordJson(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject object = sampleRecord().toJson().toObject();
    change(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A store whose counter and record saves fail on demand.
class FlakyStore final : public PairingStore {
public:
    bool failSaves = false;
    bool failRecordSaves = false;
    // Counts attempts, refused ones included, because it is raised before failSaves is looked at.
    int saves = 0;
    std::optional<PairRecord> loadRecord() override { return record; }
    std::function<RecordRead()> recordReader() const override
    {
        // The returned function reads the store when it is called, not when it is made, so the
        // store must outlive it. It never answers Unavailable.
        return [this] { return record ? RecordRead {RecordRead::State::Found, record} : RecordRead {}; };
    }
    bool saveRecord(const PairRecord& saved) override
    {
        if (failRecordSaves)
            return false;
        record = saved;
        return true;
    }
    std::function<bool(const PairRecord&)> recordWriter() const override
    {
        // recordWriter() is const but its result has to write, hence the cast. Going through
        // saveRecord() means failRecordSaves is checked at the time of the write.
        return [this](const PairRecord& saved) { return const_cast<FlakyStore*>(this)->saveRecord(saved); };
    }
    std::optional<FrameCounters> loadCounters() override { return counters; }
    bool saveCounters(const FrameCounters& saved) override
    {
        ++saves;
        if (failSaves)
            return false;
        counters = saved;
        return true;
    }
    void wipe() override { counters.reset(); }
    std::function<void()> wiper() const override
    {
        return [this] { const_cast<FlakyStore*>(this)->wipe(); };
    }
    // The record is there from the start, so PairedPhone::load() finds a pairing. The counters are
    // absent until a test sets them, and absent is not the same as empty: a phone without counters
    // needs pairing again.
    std::optional<PairRecord> record = sampleRecord();
    std::optional<FrameCounters> counters;
};

} // namespace

TEST(PairRecord, StoredFormAndWhatDoesNotLoad)
{
    const PairRecord record = sampleRecord();
    const QJsonObject json = record.toJson().toObject();
    // Empty marks are left out of the stored form, so neither "reserved" nor "seen" appears here.
    EXPECT_EQ(json.keys(), QStringList({"keys", "macToken", "pairID", "pairedAt", "phoneName", "relayHost"}));
    // 128 bytes are 42 groups of three and two bytes over, which makes 43 groups of four
    // characters, 172 in all, with one "=" at the end.
    EXPECT_EQ(json["keys"].toString().size(), 172);
    EXPECT_TRUE(json["keys"].toString().endsWith(u'='));
    // The time is stored as seconds with a fraction, shifted from the Unix epoch: 1765800000.123
    // becomes 787492800.123.
    EXPECT_DOUBLE_EQ(json["pairedAt"].toDouble(), 1765800000.123 - 978307200.0);
    EXPECT_EQ(PairRecord::fromJson(json), record);

    // 127 bytes also encode to 172 characters, so the length of the text cannot reveal the missing
    // byte; the decoded length has to be checked.
    const QByteArray short127 = QByteArray(127, 'k').toBase64();
    // Each entry spoils one field. Bytes of 0xfb encode to "-" and "_" in the URL-safe alphabet,
    // which the standard one does not have. Channel 256 does not fit the 8-bit channel number, and
    // 18446744073709551616 is 2^64, one more than a counter can hold.
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> change;
    } broken[] = {
        {"no pairedAt", [](QJsonObject& o) { o.remove("pairedAt"); }},
        {"pairedAt text", [](QJsonObject& o) { o["pairedAt"] = "1"; }},
        {"no phoneName", [](QJsonObject& o) { o.remove("phoneName"); }},
        {"macToken null", [](QJsonObject& o) { o["macToken"] = QJsonValue::Null; }},
        {"keys not Base64", [](QJsonObject& o) { o["keys"] = o["keys"].toString().replace(5, 1, "*"); }},
        {"keys of 127 bytes", [short127](QJsonObject& o) { o["keys"] = QString::fromLatin1(short127); }},
        {"keys URL-safe", [](QJsonObject& o) { o["keys"] = QString::fromLatin1(QByteArray(128, char(0xfb)).toBase64(QByteArray::Base64UrlEncoding)); }},
        {"reserved as an array", [](QJsonObject& o) { o["reserved"] = QJsonArray {0, 256}; }},
        {"reserved channel 256", [](QJsonObject& o) { o["reserved"] = QJsonObject {{"256", "1"}}; }},
        {"reserved counter a number", [](QJsonObject& o) { o["reserved"] = QJsonObject {{"0", 256}}; }},
        {"reserved counter past 64 bits", [](QJsonObject& o) { o["reserved"] = QJsonObject {{"0", "18446744073709551616"}}; }},
        {"seen as an array", [](QJsonObject& o) { o["seen"] = QJsonArray {1, 64}; }},
        {"seen counter a number", [](QJsonObject& o) { o["seen"] = QJsonObject {{"1", 64}}; }},
    };
    for (const auto& c : broken)
        EXPECT_FALSE(PairRecord::fromJson(QJsonDocument::fromJson(recordJson(c.change)).object())) << c.name;
    EXPECT_FALSE(PairRecord::fromJson(QJsonValue(QJsonArray())));

    // The marks, exact however large.
    PairRecord marked = record;
    // The second value is the largest 64-bit counter. As a JSON number it would pass through a
    // double and be rounded to 2^64, which is why counters are stored as text.
    marked.reserved = {{0, 512}, {2, 18446744073709551615u}};
    marked.seen = {{1, 64}};
    const QJsonObject markedJson = marked.toJson().toObject();
    EXPECT_EQ(markedJson["reserved"].toObject(), (QJsonObject {{"0", "512"}, {"2", "18446744073709551615"}}));
    EXPECT_EQ(markedJson["seen"].toObject(), (QJsonObject {{"1", "64"}}));
    EXPECT_EQ(PairRecord::fromJson(markedJson), marked);
}

TEST(DefaultPairingStore, KeepsTheRecordAndPrivateCountersUntilWiped)
{
    const test::TempHome home;
    // With mask 022 new files would usually get 0644 and folders 0755, so the 0600 and 0700
    // expected below have to come from the store itself.
    const mode_t oldMask = umask(022);
    DefaultPairingStore store(memoryItem(), home.file(QStringLiteral(".local/share/Pomarel/mobile-counters.json")));
    EXPECT_EQ(store.loadRecord(), std::nullopt);
    EXPECT_EQ(store.loadCounters(), std::nullopt);

    ASSERT_TRUE(store.saveRecord(sampleRecord()));
    EXPECT_EQ(store.loadRecord(), sampleRecord());
    EXPECT_TRUE(store.hasRecord());

    // The first frame reserves the first block, saved before it is sealed.
    std::optional<PairedPhone> phone = PairedPhone::load(store);
    ASSERT_TRUE(phone);
    EXPECT_TRUE(phone->needsPairing()); // a record without counters seals nothing
    EXPECT_EQ(std::get<PairedPhone::SealError>(phone->seal(FrameChannel::macToPhone, "x")),
              PairedPhone::SealError::needsPairing);
    // The refused seal must not leave a file behind, or the next load would take the pairing for
    // one with counters.
    EXPECT_FALSE(QFile::exists(store.countersPath()));

    // A phone built straight from a record is a new pairing and may count from the beginning,
    // unlike the one loaded above, whose counters are missing.
    PairedPhone fresh(store, sampleRecord());
    ASSERT_TRUE(std::holds_alternative<QByteArray>(fresh.seal(FrameChannel::macToPhone, "x")));
    QFile file(store.countersPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each list holds channel and counter in turn: channel 0 is reserved up to 256 although one
    // frame has been sealed. The text is compared exactly, so the order of the keys counts too.
    EXPECT_EQ(file.readAll(), R"({"seen":[],"sent":[0,256]})");
    EXPECT_EQ(modeOf(store.countersPath()), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(store.countersPath()).absolutePath()), mode_t(0700));
    umask(oldMask);

    EXPECT_TRUE(fresh.keep({{FrameChannel::phoneToMac, 4}}));
    // The seen counter of channel 1 is added beside the reserved block of channel 0 and does not
    // replace it.
    EXPECT_EQ(store.loadCounters(), (FrameCounters {{{0, 256}}, {{1, 4}}, {}}));

    store.wipe();
    EXPECT_EQ(store.loadRecord(), std::nullopt);
    EXPECT_EQ(store.loadCounters(), std::nullopt);
    EXPECT_FALSE(QFile::exists(store.countersPath()));
    EXPECT_FALSE(PairedPhone::load(store));

    // A folder that cannot be made private is no place for the counters.
    const QString elsewhere = home.file(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    QFile::link(elsewhere, home.file(QStringLiteral("linked")));
    DefaultPairingStore linked(memoryItem(), home.file(QStringLiteral("linked/mobile-counters.json")));
    EXPECT_FALSE(linked.saveCounters(FrameCounters {}));
    // Looks at the target of the link, since a save that followed the link would have put the file
    // there.
    EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/mobile-counters.json")));
}

TEST(DefaultPairingStore, HostileCountersFilesLoadNothing)
{
    const test::TempHome home;
    const QString path = home.file(QStringLiteral(".local/share/Pomarel/mobile-counters.json"));
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        test::makeHostile(path, kind);
        DefaultPairingStore store(memoryItem(), path);
        std::optional<FrameCounters> loaded;
        const qint64 before = test::bytesRead();
        pairingLog().clear();
        // Installed around the load alone and put back straight after, so later messages go where
        // they went before.
        const QtMessageHandler previous = qInstallMessageHandler(keepPairingLog);
        ASSERT_TRUE(test::returnsInTime([&] { loaded = store.loadCounters(); }, path));
        qInstallMessageHandler(previous);
        EXPECT_EQ(loaded, std::nullopt);
        // The limit of 1 MiB is on the bytes read during the load, so a large file must be given
        // up on and not read to its end.
        EXPECT_LT(test::bytesRead() - before, 1024 * 1024);
        // The log says why the phone must be paired again.
        EXPECT_EQ(pairingLog().size(), 1);
        EXPECT_TRUE(pairingLog().value(0).contains(path)) << pairingLog().join(u'\n').toStdString();
    }
}

TEST(NoPairingStore, KeepsNothing)
{
    NoPairingStore store;
    EXPECT_FALSE(store.saveRecord(sampleRecord()));
    EXPECT_FALSE(store.saveCounters(FrameCounters {}));
    EXPECT_EQ(store.loadRecord(), std::nullopt);
    EXPECT_EQ(store.loadCounters(), std::nullopt);
    // So a pairing never gets to send its first frame.
    PairedPhone phone(store, sampleRecord());
    // The refusal is notSaved and not notMarked: a new phone brings its own marks for the first
    // block, so the counters file is what stops it.
    EXPECT_EQ(std::get<PairedPhone::SealError>(phone.seal(FrameChannel::macToPhone, "x")),
              PairedPhone::SealError::notSaved);
}

TEST(PairedPhone, AFailedSaveUsesNothingUpAndAcceptedFramesWaitToBeKept)
{
    FlakyStore store;
    // Empty counters, as opposed to none, make this a pairing that can seal.
    store.counters = FrameCounters {};
    std::optional<PairedPhone> phone = PairedPhone::load(store);
    ASSERT_TRUE(phone);
    phone->marked(*phone->markWanted()); // marked, as the bridge does when it starts
    store.failSaves = true;
    EXPECT_EQ(std::get<PairedPhone::SealError>(phone->seal(FrameChannel::push, "x")), PairedPhone::SealError::notSaved);
    EXPECT_EQ(phone->counters(), FrameCounters {});
    store.failSaves = false;
    const auto frame = phone->seal(FrameChannel::push, "x");
    ASSERT_TRUE(std::holds_alternative<QByteArray>(frame));
    // The first frame that gets out carries counter 1, so the failed attempt before it used up
    // nothing.
    EXPECT_EQ(FrameCodec::peek(std::get<QByteArray>(frame))->second, 1u);
    // One refused attempt and one that worked.
    EXPECT_EQ(store.saves, 2);
    phone->seal(FrameChannel::push, "y"); // within the block: no save
    EXPECT_EQ(store.saves, 2);

    // A phone frame opens without moving the counters until it is kept.
    const PairRecord record = sampleRecord();
    const QByteArray fromPhone = *FrameCodec::seal("hi", FrameChannel::phoneToMac, 3, record.keys, record.pairID);
    const auto opened = phone->open(fromPhone);
    ASSERT_TRUE(std::holds_alternative<PairedPhone::Opened>(opened));
    EXPECT_EQ(std::get<PairedPhone::Opened>(opened).frame.plaintext, "hi");
    // The same frame opens twice because open() does not record it; that is left to keep().
    EXPECT_TRUE(std::holds_alternative<PairedPhone::Opened>(phone->open(fromPhone)));
    store.failSaves = true;
    // The save fails, yet the phone remembers counter 3 from here on, and so the same frame is
    // refused next.
    EXPECT_FALSE(phone->keep(std::get<PairedPhone::Opened>(opened).lastSeen)); // reported, kept in memory
    EXPECT_EQ(std::get<FrameError>(phone->open(fromPhone)), FrameError::replayed);
    // Frames of the desktop's own channels are never taken from the relay.
    const QByteArray echoed = *FrameCodec::seal("hi", FrameChannel::macToPhone, 9, record.keys, record.pairID);
    EXPECT_EQ(std::get<FrameError>(phone->open(echoed)), FrameError::unexpectedChannel);

    // Without counters, every phone frame may be an old one.
    store.counters.reset();
    // The record still loads, so there is a phone. It cannot tell which frames were taken before,
    // and refuses them.
    std::optional<PairedPhone> lost = PairedPhone::load(store);
    ASSERT_TRUE(lost);
    EXPECT_EQ(std::get<FrameError>(lost->open(fromPhone)), FrameError::replayed);
}

namespace {

// Writes the marks the phone asks for, as the bridge does off the main thread.
void markAhead(PairedPhone& phone, PairingStore& store)
{
    // The record is saved before the phone is told. The other way round, the phone could use
    // counters above a mark that was never written, and a restart could hand them out again.
    if (const std::optional<PairRecord> wanted = phone.markWanted()) {
        ASSERT_TRUE(store.saveRecord(*wanted));
        phone.marked(*wanted);
    }
}

// `count` frames sealed on `channel`, the marks raised whenever asked.
void sealFrames(PairedPhone& phone, PairingStore& store, int count, FrameChannel channel = FrameChannel::macToPhone)
{
    for (int frame = 0; frame < count; ++frame) {
        auto sealed = phone.seal(channel, "x");
        if (std::holds_alternative<PairedPhone::SealError>(sealed)) {
            // notMarked is the one refusal accepted here. It is answered by raising the marks and
            // sealing again, and the second try must succeed.
            ASSERT_EQ(std::get<PairedPhone::SealError>(sealed), PairedPhone::SealError::notMarked);
            markAhead(phone, store);
            sealed = phone.seal(channel, "x");
        }
        ASSERT_TRUE(std::holds_alternative<QByteArray>(sealed));
        // Raised after each frame as well, so the following block is marked as soon as the current
        // one reaches its mark.
        markAhead(phone, store);
    }
}

// The phone's frame with `counter`, sealed as the phone seals it.
QByteArray phoneFrame(quint64 counter)
{
    const PairRecord record = sampleRecord();
    return *FrameCodec::seal("p", FrameChannel::phoneToMac, counter, record.keys, record.pairID);
}

} // namespace

// The keyring's marks, raised a block ahead of the counters file, decide
// after a restart: a counters file put back from a copy, from this block or
// an older one, neither hands out a counter already used nor lets a phone
// frame already taken in again.
TEST(DefaultPairingStore, ACountersFilePutBackLowersNothing)
{
    const test::TempHome home;
    DefaultPairingStore store(memoryItem(), home.file(QStringLiteral(".local/share/Pomarel/mobile-counters.json")));
    PairedPhone phone(store, sampleRecord());
    // The new phone's record already carries its first marks, and saving it puts them in the
    // keyring before the first frame is sealed.
    ASSERT_TRUE(store.saveRecord(phone.record()));
    EXPECT_EQ(phone.record().reserved, (std::map<quint8, quint64> {{0, 256}, {2, 256}}));
    EXPECT_EQ(phone.record().seen, (std::map<quint8, quint64> {{1, PairedPhone::seenWindow}}));
    sealFrames(phone, store, 1);
    // The next block is marked while this one is used.
    EXPECT_EQ(store.loadRecord()->reserved, (std::map<quint8, quint64> {{0, 512}, {2, 256}}));
    // Opens a phone frame and keeps it, so its counter is used up in memory and in the file.
    const auto take = [&phone](quint64 counter) {
        auto opened = phone.open(phoneFrame(counter));
        ASSERT_TRUE(std::holds_alternative<PairedPhone::Opened>(opened)) << counter;
        ASSERT_TRUE(phone.keep(std::get<PairedPhone::Opened>(opened).lastSeen));
    };
    take(1);
    // This copy knows channel 0 up to 256 and phone frame 1. What follows goes past both, which
    // makes the copy out of date.
    const QString backup = home.file(QStringLiteral("backup.json"));
    ASSERT_TRUE(QFile::copy(store.countersPath(), backup));
    sealFrames(phone, store, 300);
    take(2);
    take(3);
    // 301 frames have been sealed by now. They passed 256, so the block up to 512 is in use and
    // the mark stands one block above it, at 768.
    EXPECT_EQ(store.loadRecord()->reserved, (std::map<quint8, quint64> {{0, 768}, {2, 256}}));

    struct Case {
        const char* name;
        bool putBack;
    };
    // The unchanged file has to come first, because the second case overwrites it with the copy.
    for (const Case& c : {Case {"the file as it is", false}, Case {"the file put back", true}}) {
        if (c.putBack) {
            ASSERT_TRUE(QFile::remove(store.countersPath()) && QFile::copy(backup, store.countersPath()));
        }
        std::optional<PairedPhone> restarted = PairedPhone::load(store);
        ASSERT_TRUE(restarted && !restarted->needsPairing()) << c.name;
        // Frames 2 and 3 came in the window of the phone's mark: none of it
        // is taken again.
        for (const quint64 counter : {quint64(2), quint64(3), PairedPhone::seenWindow})
            EXPECT_EQ(std::get<FrameError>(restarted->open(phoneFrame(counter))), FrameError::replayed) << c.name;
        // Frame 65 lies above the mark. It is not treated as a replay but has to wait until the
        // mark has been raised.
        EXPECT_TRUE(std::holds_alternative<PairedPhone::Unmarked>(restarted->open(phoneFrame(65)))) << c.name;
        // Counting goes on above everything marked, once marked further.
        EXPECT_EQ(std::get<PairedPhone::SealError>(restarted->seal(FrameChannel::macToPhone, "x")),
                  PairedPhone::SealError::notMarked) << c.name;
        const std::optional<PairRecord> wanted = restarted->markWanted();
        ASSERT_TRUE(wanted) << c.name;
        restarted->marked(*wanted); // not saved: each case starts from the same keyring
        EXPECT_TRUE(std::holds_alternative<PairedPhone::Opened>(restarted->open(phoneFrame(65)))) << c.name;
        // Counting resumes after the mark of 768 in both cases, not after the 512 or 256 the files
        // hold. The counters between 301 and 769 are skipped, which costs nothing but numbers.
        EXPECT_EQ(FrameCodec::peek(std::get<QByteArray>(restarted->seal(FrameChannel::macToPhone, "x")))->second, 769u)
            << c.name;
    }

    // A stop settles the phone's mark at the last frame taken: after the
    // restart the phone's next frame is taken once marked ahead.
    const std::optional<PairRecord> settled = phone.markSettled();
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->seen, (std::map<quint8, quint64> {{1, 3}}));
    ASSERT_TRUE(store.saveRecord(*settled));
    ASSERT_TRUE(QFile::remove(store.countersPath()) && QFile::copy(backup, store.countersPath()));
    std::optional<PairedPhone> settledStart = PairedPhone::load(store);
    ASSERT_TRUE(settledStart);
    // The file put back knows of frame 1 at most, so it is the settled mark in the record that
    // refuses frame 3.
    EXPECT_EQ(std::get<FrameError>(settledStart->open(phoneFrame(3))), FrameError::replayed);
    markAhead(*settledStart, store);
    EXPECT_TRUE(std::holds_alternative<PairedPhone::Opened>(settledStart->open(phoneFrame(4))));

    // A pairing saved before the marks were kept has none, and loads as it did.
    ASSERT_TRUE(store.saveRecord(sampleRecord()));
    EXPECT_FALSE(PairedPhone::load(store)->needsPairing());
}

// A counter above the record's mark is not used until the mark is written,
// and the mark that cannot be written uses up nothing either.
TEST(PairedPhone, ACounterAboveTheMarkWaitsForIt)
{
    FlakyStore store;
    // The counters are there but the sample record has no marks, so even the first counter is
    // above what is allowed.
    store.counters = FrameCounters {};
    std::optional<PairedPhone> phone = PairedPhone::load(store);
    ASSERT_TRUE(phone);
    EXPECT_EQ(std::get<PairedPhone::SealError>(phone->seal(FrameChannel::push, "x")), PairedPhone::SealError::notMarked);
    EXPECT_EQ(phone->counters(), FrameCounters {});
    // The mark is checked before a block is reserved, so no save was tried.
    EXPECT_EQ(store.saves, 0);
    const std::optional<PairRecord> wanted = phone->markWanted();
    ASSERT_TRUE(wanted);
    // Both sending channels get a mark, although only push was asked to seal.
    EXPECT_EQ(wanted->reserved, (std::map<quint8, quint64> {{0, 256}, {2, 256}}));
    EXPECT_EQ(wanted->seen, (std::map<quint8, quint64> {{1, PairedPhone::seenWindow}}));
    store.failRecordSaves = true;
    EXPECT_FALSE(store.recordWriter()(*wanted));
    // The write failed and marked() was not called, so the phone goes on refusing.
    EXPECT_EQ(std::get<PairedPhone::SealError>(phone->seal(FrameChannel::push, "x")), PairedPhone::SealError::notMarked);
    store.failRecordSaves = false;
    ASSERT_TRUE(store.recordWriter()(*wanted));
    phone->marked(*wanted);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(phone->seal(FrameChannel::push, "x")));
    // Only the channel that sealed a frame reserves a block in the counters; the mark of channel 0
    // stays unused.
    EXPECT_EQ(store.counters->sent, (std::map<quint8, quint64> {{2, 256}}));
    EXPECT_EQ(store.record->reserved, (std::map<quint8, quint64> {{0, 256}, {2, 256}}));
    // The block in use reached the mark: the next is wanted, a block ahead.
    EXPECT_EQ(phone->markWanted()->reserved, (std::map<quint8, quint64> {{0, 256}, {2, 512}}));
}

TEST(DefaultPairingStore, KeepsTheRecordInARealSecretService)
{
    // Outside a keyring session the test runs itself again inside one and passes on that result.
    // The inner run skips this block and does the real work.
    if (!test::insideKeyringSession()) {
        test::TempHome home;
        const test::KeyringRun run = test::runCurrentTestInKeyringSession();
        if (run.result == test::KeyringRun::Unavailable)
            GTEST_SKIP() << "No private Secret Service could start: " << run.output.toStdString();
        EXPECT_EQ(run.result, test::KeyringRun::Passed) << run.output.toStdString();
        return;
    }
    DefaultPairingStore store;
    ASSERT_FALSE(store.item().usesMemory());
    EXPECT_EQ(store.loadRecord(), std::nullopt);
    ASSERT_TRUE(store.saveRecord(sampleRecord()));
    EXPECT_EQ(store.loadRecord(), sampleRecord());
    PairRecord other = sampleRecord();
    other.phoneName = QStringLiteral("Other");
    // A second save replaces the record under the same item, as the next load shows.
    ASSERT_TRUE(store.saveRecord(other));
    EXPECT_EQ(store.loadRecord(), other);
    ASSERT_TRUE(store.saveCounters(FrameCounters {{{0, 256}}, {}, {}}));

    // A keyring that does not answer (stopped) is not one without the
    // pairing; once it answers again the pairing is there.
    using State = PairingStore::RecordRead::State;
    EXPECT_EQ(store.recordReader()(), (PairingStore::RecordRead {State::Found, other}));
    const std::optional<qint64> daemon = test::keyringDaemonPid();
    ASSERT_TRUE(daemon);
    SecretService::setQuietAfterTimeout(std::chrono::milliseconds(0));
    ASSERT_EQ(::kill(pid_t(*daemon), SIGSTOP), 0);
    // The answer is kept and compared later, so that the daemon is set going again before an
    // expectation about the answer can end the test.
    const PairingStore::RecordRead unanswered = store.recordReader()();
    ASSERT_EQ(::kill(pid_t(*daemon), SIGCONT), 0);
    // Unavailable has to differ from the empty answer that follows the wipe below; otherwise a
    // keyring that is merely slow would look like a lost pairing.
    EXPECT_EQ(unanswered, (PairingStore::RecordRead {State::Unavailable, std::nullopt}));
    EXPECT_EQ(store.recordReader()(), (PairingStore::RecordRead {State::Found, other}));

    store.wipe();
    EXPECT_EQ(store.loadRecord(), std::nullopt);
    EXPECT_EQ(store.loadCounters(), std::nullopt);
    EXPECT_EQ(store.recordReader()(), PairingStore::RecordRead {});
}
