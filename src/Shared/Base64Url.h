#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Bytes inside the texts of the pairing: the URL-safe Base64 alphabet ("-"
// and "_" for "+" and "/") without "=" padding.
namespace pomarel::Base64Url {

// 32 bytes give 43 characters.
QString encode(QByteArrayView bytes);

// Reads URL-safe or standard Base64, padded or not, strictly: any character
// outside the alphabets (white space included), a misplaced "=" or a length
// that no padding can complete gives nothing.
std::optional<QByteArray> decode(QStringView text);

} // namespace pomarel::Base64Url
