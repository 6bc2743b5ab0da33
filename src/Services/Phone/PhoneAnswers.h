#pragma once

#include "Platform/Task.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

namespace pomarel {

class AppSettings;
class MobileBridge;

// Answers asks the phone was offered: finds the store that holds the ask
// (screen dialogs, the Codex client, agent plugins, else Claude Code's hook),
// passes the switch, the answer gate and the store's own check, hands the
// answer to the store and sends one answerResult.
class PhoneAnswers : public QObject {
    Q_OBJECT

public:
    PhoneAnswers(MobileBridge& bridge, AppSettings& settings, QObject* parent = nullptr);

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // Answers `answer` with one answerResult.
    Task<void> handle(RelayMessage::Answer answer);

    // The reply log's words for a phone answer, at most 120 characters.
    static QString describe(const RelayMessage::AnswerChoice& choice);

private:
    MobileBridge& m_bridge;
    AppSettings& m_settings;
};

} // namespace pomarel
