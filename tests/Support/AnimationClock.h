#pragma once

#include <QAnimationDriver>
#include <QApplication>
#include <algorithm>

namespace pomarel::test {

// Drives every Qt animation of the thread from a clock the test moves on,
// so that a test sees an animation at chosen moments of its time and runs
// seconds of animation in no time. While it lives, animations stand still
// between the test's steps. An animation started while the clock stood still
// may first be moved on by the few real milliseconds Qt counts before the
// clock took over.
class AnimationClock : public QAnimationDriver {
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }
    AnimationClock(const AnimationClock&) = delete;
    AnimationClock& operator=(const AnimationClock&) = delete;

    // Moves animation time on by `ms` in steps of at most `frameMs`, handling
    // the events each step brings (an animation that ends may start another).
    void run(int ms, int frameMs = 16)
    {
        QApplication::processEvents();
        for (int left = ms; left > 0; left -= frameMs) {
            m_now += std::min(left, frameMs);
            advance();
            QApplication::processEvents();
        }
    }

    // Time since the driver was last started: Qt adds it to where its own
    // clock stood then.
    qint64 elapsed() const override { return m_now - m_startedAt; }

protected:
    void start() override
    {
        m_startedAt = m_now;
        QAnimationDriver::start();
    }

private:
    qint64 m_now = 0;
    qint64 m_startedAt = 0;
};

} // namespace pomarel::test
