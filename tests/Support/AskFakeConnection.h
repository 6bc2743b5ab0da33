#pragma once

#include "Services/Hooks/HookReplying.h"

#include <QList>
#include <optional>

namespace pomarel::test {

// A held hook connection that records what it was told: every reply written
// (none for a close without a reply), and the gone handler, which a test can
// call as if the peer had gone.
class AskFakeConnection final : public HookReplying {
public:
    QFuture<bool> respond(std::optional<QByteArray> reply) override
    {
        replies.append(reply);
        return QtFuture::makeReadyFuture(reply.has_value() && writes);
    }
    void onGone(std::function<void()> handler) override { gone = std::move(handler); }
    using HookReplying::onGone;
    QFuture<bool> deliver(QByteArray reply) override
    {
        replies.append(reply);
        return QtFuture::makeReadyFuture(writes);
    }

    bool writes = true; // what respond and deliver report
    QList<std::optional<QByteArray>> replies;
    std::function<void()> gone;
};

} // namespace pomarel::test
