#pragma once

#include <QByteArray>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace pomarel {

// The reply side of one held hook connection: whoever took a request from the
// hook socket answers it here, or closes it without an answer so that the
// agent falls back to its own terminal dialog.
//
// Every operation may be called from any thread and never blocks: the work
// runs on the connection's own worker, and the futures finish there. Use
// whenFinished() (Platform/BackgroundTask.h) to get the result on the main
// thread.
class HookReplying {
public:
    virtual ~HookReplying() = default;

    // Writes `reply` as the whole reply and closes the connection; without
    // bytes it closes without a reply. True only when every byte was written
    // (false for no bytes, for more than 1 MiB, when the peer has gone, when
    // the connection was closed already, or when the write failed or stalled).
    virtual QFuture<bool> respond(std::optional<QByteArray> reply) = 0;

    // `handler` is called once, on the connection's worker, if the peer goes
    // away while the connection is held: at once when it has gone already,
    // never when the connection was answered or closed otherwise. A later
    // call replaces an earlier handler.
    virtual void onGone(std::function<void()> handler) = 0;

    // Writes `reply`, ends the writing side, waits for the peer's
    // acknowledgement and closes. True only when the peer acknowledged
    // delivery with {"delivered":true}; ending its side without a word is
    // not an acknowledgement.
    virtual QFuture<bool> deliver(QByteArray reply) = 0;

    // onGone with the handler queued to `context`'s thread; dropped when the
    // context is destroyed first.
    void onGone(QObject* context, std::function<void()> handler)
    {
        onGone([context = QPointer<QObject>(context), handler = std::move(handler)] {
            if (context)
                QMetaObject::invokeMethod(context.data(), handler, Qt::QueuedConnection);
        });
    }
};

} // namespace pomarel
