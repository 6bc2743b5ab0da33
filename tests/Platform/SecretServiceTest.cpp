// The Secret Service layer when the service on the bus never answers: a
// private session bus where this test owns the service's name and lets every
// call go unanswered, as a hung keyring daemon does.
#include "Platform/SecretService.h"

#include "Support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

constexpr char kMarker[] = "POMAREL_SECRET_SERVICE_TEST_BUS";

// Takes every call to the service's objects and never replies.
class SilentSecretService : public QDBusVirtualObject {
public:
    SilentSecretService()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        registered = bus.registerVirtualObject(
                         QStringLiteral("/org/freedesktop/secrets"), this, QDBusConnection::SubPath)
            && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true; // taken, and left unanswered
    }

    bool registered = false;
    std::atomic<int> calls {0};
};

// Turns the event loop until `condition` holds or ten seconds pass.
bool waitFor(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

// A service that never answers costs one bounded wait, well short of the
// bus's own time-outs; after it, calls fail at once without asking again.
TEST(SecretService, AServiceThatNeverAnswersFailsSoonAndIsNotAskedAgainAtOnce)
{
    POMAREL_RUN_ON_PRIVATE_BUS(kMarker);
    SilentSecretService service;
    ASSERT_TRUE(service.registered);

    const auto started = std::chrono::steady_clock::now();
    const SecretService::Lookup first = SecretService::read(QStringLiteral("svc"), QStringLiteral("acct"));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(first.status, SecretService::Lookup::Failed);
    // The bus would wait 25 s for each unanswered call.
    EXPECT_LT(waited, std::chrono::seconds(20));
    // The call did reach the service.
    EXPECT_TRUE(waitFor([&] { return service.calls.load() > 0; }));

    // Each of these would wait as long again if the service were asked.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(SecretService::read(QStringLiteral("svc"), QStringLiteral("acct")).status,
        SecretService::Lookup::Failed);
    EXPECT_FALSE(SecretService::store(
        QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("label"), QByteArrayLiteral("secret")));
    EXPECT_FALSE(SecretService::clear(QStringLiteral("svc"), QStringLiteral("acct")));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(2));
}

} // namespace
} // namespace pomarel
