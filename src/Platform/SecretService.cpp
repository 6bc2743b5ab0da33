#include "Platform/SecretService.h"

#include <QLoggingCategory>
#include <libsecret/secret.h>

Q_LOGGING_CATEGORY(lcSecrets, "pomarel.secrets")

namespace pomarel::SecretService {

namespace {

// Items carry only "service" and "account" (no schema-name attribute), so
// they match items that other tools store with the same two attributes.
const SecretSchema* schema()
{
    static const SecretSchema value = [] {
        SecretSchema s {};
        s.name = "com.tesrok.pomarel.GenericPassword";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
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
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
        service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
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
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    const gboolean stored
        = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value,
            nullptr, &error, "service", service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
    secret_value_unref(value);
    report("store", error);
    return stored;
}

bool clear(const QString& service, const QString& account)
{
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.toUtf8().constData(), "account",
        account.toUtf8().constData(), nullptr);
    const bool asked = !error;
    report("clear", error);
    return asked;
}

} // namespace pomarel::SecretService
