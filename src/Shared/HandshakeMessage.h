#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace pomarel {

// The two messages of the pairing handshake, each the payload of one
// handshake frame, as JSON: the phone's hello
//     {"type":"hello","phonePub":KEY,"name":NAME,"tag":TAG}
// and the desktop's ack {"tag":TAG,"type":"ack"}, bytes in unpadded URL-safe
// Base64. Other keys are ignored.
struct HandshakeMessage {
    enum class Kind { hello, ack };

    // The name a hello without one gets.
    static constexpr QStringView defaultPhoneName {u"iPhone"};
    // The longest name kept, in user-perceived characters.
    static constexpr qsizetype maxNameLength = 64;

    Kind kind = Kind::ack;
    QByteArray phonePublic; // hello: the phone's X25519 key, 32 bytes
    QString name; // hello: the phone's name, made safe to show
    QByteArray tag; // the sender's confirmation tag (its length is checked when verified)

    static HandshakeMessage hello(QByteArray phonePublic, QString name, QByteArray tag);
    static HandshakeMessage ack(QByteArray tag);

    // The message of a handshake payload; nothing for anything else (not
    // JSON, "type" not exactly "hello" or "ack", a "tag" or "phonePub" that
    // is no Base64, a hello whose key is not 32 bytes). A hello's name loses
    // the characters that would change how the text around it shows
    // (controls, bidirectional overrides, line breaks), is trimmed and then
    // cut to its first 64 characters.
    static std::optional<HandshakeMessage> decode(QByteArrayView payload);

    // The message as JSON (keys sorted, optional keys of an ack left out).
    QByteArray encoded() const;

    friend bool operator==(const HandshakeMessage&, const HandshakeMessage&) = default;
};

} // namespace pomarel
