#include "Platform/SecretService.h"

#include "Platform/SharedLibrary.h"

#include <QLoggingCategory>
#include <atomic>
#include <chrono>
#include <future>
#include <libsecret/secret.h>

Q_LOGGING_CATEGORY(lcSecrets, "pomarel.secrets")

namespace pomarel::SecretService {

namespace {

// libsecret, loaded on the first call (only the account, the phone link and
// the settings that hold keys use the Secret Service), with the GLib calls
// made on its objects.
struct Library {
    SharedLibrary library {"libsecret-1.so.0"};
    template <typename Function> Function* function(const char* name)
    {
        return library.function<Function>(name);
    }
#define POMAREL_SECRET_FUNCTION(name) decltype(::name)* name = function<decltype(::name)>(#name)
    POMAREL_SECRET_FUNCTION(secret_service_get_sync);
    POMAREL_SECRET_FUNCTION(secret_service_get_session_algorithms);
    POMAREL_SECRET_FUNCTION(secret_service_search_sync);
    POMAREL_SECRET_FUNCTION(secret_service_store_sync);
    POMAREL_SECRET_FUNCTION(secret_service_clear_sync);
    POMAREL_SECRET_FUNCTION(secret_item_get_locked);
    POMAREL_SECRET_FUNCTION(secret_item_get_secret);
    POMAREL_SECRET_FUNCTION(secret_value_new);
    POMAREL_SECRET_FUNCTION(secret_value_get);
    POMAREL_SECRET_FUNCTION(secret_value_unref);
    POMAREL_SECRET_FUNCTION(g_hash_table_new_full);
    POMAREL_SECRET_FUNCTION(g_hash_table_insert);
    POMAREL_SECRET_FUNCTION(g_hash_table_unref);
    POMAREL_SECRET_FUNCTION(g_str_hash);
    POMAREL_SECRET_FUNCTION(g_str_equal);
    POMAREL_SECRET_FUNCTION(g_strdup);
    POMAREL_SECRET_FUNCTION(g_free);
    POMAREL_SECRET_FUNCTION(g_error_free);
    POMAREL_SECRET_FUNCTION(g_list_free_full);
    POMAREL_SECRET_FUNCTION(g_object_unref);
    POMAREL_SECRET_FUNCTION(g_cancellable_new);
    POMAREL_SECRET_FUNCTION(g_cancellable_cancel);
#undef POMAREL_SECRET_FUNCTION
};

Library& lib()
{
    static Library loaded;
    return loaded;
}

// The attributes of an item: exactly "service" and "account". No schema-name
// attribute is added, so an item is the same item whichever program stored it
// with these two attributes, and a store replaces it.
GHashTable* attributes(const QString& service, const QString& account)
{
    Library& g = lib();
    GHashTable* table = g.g_hash_table_new_full(g.g_str_hash, g.g_str_equal, g.g_free, g.g_free);
    g.g_hash_table_insert(table, g.g_strdup("service"), g.g_strdup(service.toUtf8().constData()));
    g.g_hash_table_insert(table, g.g_strdup("account"), g.g_strdup(account.toUtf8().constData()));
    return table;
}

// Logs why a call failed (the message never holds the secret) and frees it.
void report(const char* what, GError* error)
{
    if (!error)
        return;
    qCDebug(lcSecrets).noquote() << what << "failed:" << QString::fromUtf8(error->message);
    lib().g_error_free(error);
}

// The Secret Service with a session open (libsecret shares one proxy per
// process); nothing when it cannot be reached or would move secrets in clear.
// The caller unrefs it.
::SecretService* openService(GCancellable* cancellable)
{
    Library& secret = lib();
    GError* error = nullptr;
    ::SecretService* service = secret.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    report("connect", error);
    if (!service)
        return nullptr;
    const gchar* algorithm = secret.secret_service_get_session_algorithms(service);
    if (!algorithm || qstrcmp(algorithm, "plain") == 0) {
        qCWarning(lcSecrets) << "the Secret Service offers no encrypted session; secrets are not sent to it";
        secret.g_object_unref(service);
        return nullptr;
    }
    return service;
}

// How long a caller waits for the Secret Service. A running keyring answers
// in milliseconds; one that hangs (a stuck daemon, a D-Bus activation that
// never completes) would otherwise hold the caller, often the main thread,
// for the bus's own time-outs.
constexpr std::chrono::milliseconds answerLimit {3000};
// After a call ran out of time the service counts as unreachable for this
// long, so later calls fail at once instead of waiting again.
std::atomic<std::chrono::milliseconds::rep> quietAfterTimeout {std::chrono::milliseconds(std::chrono::seconds(30)).count()};

std::atomic<std::chrono::steady_clock::rep> unreachableUntil {0};

// Runs `call` (which passes the cancellable to every libsecret call it
// makes) on a thread of its own and waits at most `answerLimit` for it; then
// it is cancelled and `failed` is the answer. While the service counts as
// unreachable, or without libsecret, nothing is sent and `failed` is the
// answer at once.
template <typename Result, typename Call> Result bounded(const char* what, Result failed, Call call)
{
    using Clock = std::chrono::steady_clock;
    Library& g = lib();
    if (!g.library.available()) {
        qCDebug(lcSecrets).noquote() << what << "failed: the Secret Service cannot be used:" << g.library.error();
        return failed;
    }
    if (Clock::now().time_since_epoch().count() < unreachableUntil.load()) {
        qCDebug(lcSecrets) << what << "skipped: the Secret Service did not answer a moment ago";
        return failed;
    }
    GCancellable* cancellable = g.g_cancellable_new();
    std::future<Result> answer = std::async(std::launch::async, [call, cancellable] { return call(cancellable); });
    if (answer.wait_for(answerLimit) == std::future_status::timeout) {
        g.g_cancellable_cancel(cancellable);
        const std::chrono::milliseconds quiet(quietAfterTimeout.load());
        unreachableUntil.store((Clock::now() + quiet).time_since_epoch().count());
        qCWarning(lcSecrets) << what << "timed out: the Secret Service did not answer within"
                             << answerLimit.count() << "ms; it counts as unreachable for" << quiet.count() << "ms";
        // The cancelled call ends promptly; its answer is not used.
        answer.wait();
        g.g_object_unref(cancellable);
        return failed;
    }
    Result result = answer.get();
    g.g_object_unref(cancellable);
    return result;
}

} // namespace

Lookup read(const QString& service, const QString& account)
{
    return bounded("lookup", Lookup {Lookup::Failed, {}}, [service, account](GCancellable* cancellable) -> Lookup {
        Library& secret = lib();
        ::SecretService* secrets = openService(cancellable);
        if (!secrets)
            return {Lookup::Failed, {}};
        GHashTable* query = attributes(service, account);
        GError* error = nullptr;
        // Locked items are listed but not unlocked: unlocking would prompt and
        // block this thread until someone answers.
        GList* items = secret.secret_service_search_sync(secrets, nullptr, query,
            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, &error);
        secret.g_hash_table_unref(query);
        secret.g_object_unref(secrets);
        if (error) {
            report("lookup", error);
            return {Lookup::Failed, {}};
        }
        Lookup found {items ? Lookup::Failed : Lookup::Missing, {}};
        for (GList* node = items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            SecretValue* value = secret.secret_item_get_locked(item) ? nullptr : secret.secret_item_get_secret(item);
            if (!value)
                continue;
            gsize length = 0;
            const gchar* bytes = secret.secret_value_get(value, &length);
            found = {Lookup::Found, QByteArray(bytes, qsizetype(length))};
            secret.secret_value_unref(value);
            break;
        }
        secret.g_list_free_full(items, secret.g_object_unref);
        return found;
    });
}

std::optional<QByteArray> lookup(const QString& service, const QString& account)
{
    Lookup found = read(service, account);
    if (found.status != Lookup::Found)
        return std::nullopt;
    return std::move(found.secret);
}

void setQuietAfterTimeout(std::chrono::milliseconds quiet)
{
    quietAfterTimeout.store(quiet.count());
}

std::optional<QString> sessionAlgorithm()
{
    return bounded("connect", std::optional<QString> {}, [](GCancellable* cancellable) -> std::optional<QString> {
        Library& secret = lib();
        GError* error = nullptr;
        ::SecretService* service = secret.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
        report("connect", error);
        if (!service)
            return std::nullopt;
        const gchar* algorithm = secret.secret_service_get_session_algorithms(service);
        std::optional<QString> name;
        if (algorithm)
            name = QString::fromUtf8(algorithm);
        secret.g_object_unref(service);
        return name;
    });
}

bool store(const QString& service, const QString& account, const QString& label, const QByteArray& secret)
{
    if (secret.contains('\0'))
        return false;
    return bounded("store", false, [service, account, label, secret](GCancellable* cancellable) {
        Library& g = lib();
        ::SecretService* secrets = openService(cancellable);
        if (!secrets)
            return false;
        GHashTable* query = attributes(service, account);
        SecretValue* value = g.secret_value_new(secret.constData(), secret.size(), "text/plain");
        GError* error = nullptr;
        // The Secret Service replaces an item with the same attributes in the
        // same collection as part of this one call.
        const gboolean stored = g.secret_service_store_sync(secrets, nullptr, query, SECRET_COLLECTION_DEFAULT,
            label.toUtf8().constData(), value, cancellable, &error);
        g.secret_value_unref(value);
        g.g_hash_table_unref(query);
        g.g_object_unref(secrets);
        report("store", error);
        return bool(stored);
    });
}

bool clear(const QString& service, const QString& account)
{
    return bounded("clear", false, [service, account](GCancellable* cancellable) {
        Library& secret = lib();
        ::SecretService* secrets = openService(cancellable);
        if (!secrets)
            return false;
        GHashTable* query = attributes(service, account);
        GError* error = nullptr;
        secret.secret_service_clear_sync(secrets, nullptr, query, cancellable, &error);
        secret.g_hash_table_unref(query);
        secret.g_object_unref(secrets);
        const bool asked = !error;
        report("clear", error);
        return asked;
    });
}

} // namespace pomarel::SecretService
