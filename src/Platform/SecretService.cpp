#include "Platform/SecretService.h"

#include <QLoggingCategory>
#include <libsecret/secret.h>

Q_LOGGING_CATEGORY(lcSecrets, "pomarel.secrets")

namespace pomarel::SecretService {

namespace {

// The attributes of an item: exactly "service" and "account". No schema-name
// attribute is added, so an item is the same item whichever program stored it
// with these two attributes, and a store replaces it.
GHashTable* attributes(const QString& service, const QString& account)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return table;
}

// Logs why a call failed (the message never holds the secret) and frees it.
void report(const char* what, GError* error)
{
    if (!error)
        return;
    qCDebug(lcSecrets).noquote() << what << "failed:" << QString::fromUtf8(error->message);
    g_error_free(error);
}

} // namespace

std::optional<QByteArray> lookup(const QString& service, const QString& account)
{
    GHashTable* query = attributes(service, account);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(nullptr, nullptr, query, nullptr, &error);
    g_hash_table_unref(query);
    report("lookup", error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray secret(bytes, qsizetype(length));
    secret_value_unref(value);
    return secret;
}

bool store(const QString& service, const QString& account, const QString& label, const QByteArray& secret)
{
    if (secret.contains('\0'))
        return false;
    GHashTable* query = attributes(service, account);
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    // The Secret Service replaces an item with the same attributes in the
    // same collection as part of this one call.
    const gboolean stored = secret_service_store_sync(
        nullptr, nullptr, query, SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(query);
    report("store", error);
    return stored;
}

bool clear(const QString& service, const QString& account)
{
    GHashTable* query = attributes(service, account);
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, nullptr, query, nullptr, &error);
    g_hash_table_unref(query);
    const bool asked = !error;
    report("clear", error);
    return asked;
}

} // namespace pomarel::SecretService
