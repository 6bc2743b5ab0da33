#include "Services/Account/AccountError.h"

#include "Shared/JSONValue.h"

namespace pomarel {

AccountError AccountError::fromAnswer(int status, const QByteArray& body)
{
    if (status == 401)
        return {Kind::Unauthorized, status, {}, {}};
    if (status >= 500)
        return {};
    return {Kind::Refused, status, errorCode(body).value_or(QStringLiteral("http_%1").arg(status)), {}};
}

std::optional<QString> AccountError::errorCode(const QByteArray& body)
{
    const std::optional<JSONValue> json = JSONValue::parse(body);
    if (!json)
        return std::nullopt;
    return json->stringMember(u"error");
}

} // namespace pomarel
