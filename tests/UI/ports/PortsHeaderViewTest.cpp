/*
 * Feeds a ports header one summary after another and checks its headline, details and cleanup
 * button. Without orphans it calmly counts the dev servers; a single orphan is enough to turn it
 * urgent and make it count those left behind instead. The button appears when there is something
 * to clean up, and a click on it calls the function given to the constructor.
 */
#include "UI/ports/PortsHeaderView.h"

#include "UI/kit/PanelButton.h"
#include "UI/kit/Theme.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(PortsHeaderViewTest, CalmUntilSomethingIsOrphaned)
{
    Theme::instance().setReduceMotion(true);
    int requests = 0;
    PortsHeaderView header([&] { ++requests; });
    struct Case {
        PortsSummary summary;
        bool urgent;
        QString headline;
        QStringList details;
        QString button; // empty: no button
    };
    // Lets a case read as one row of numbers: dev servers, their memory, orphaned, idle.
    const auto summary = [](int dev, quint64 memory, int orphaned, int idle) {
        PortsSummary s;
        s.devServers = dev;
        s.devMemoryBytes = memory;
        s.orphaned = orphaned;
        s.idle = idle;
        return s;
    };
    // The button counts orphaned and idle together, so 2 and 1 give "Clean up (3)". The urgent
    // headline counts the orphaned alone: 2 left behind out of 4 dev servers.
    const Case cases[] = {
        {summary(0, 0, 0, 0), false, QStringLiteral("0 dev servers · 0 kB RAM"), {}, {}},
        {summary(1, 0, 0, 0), false, QStringLiteral("1 dev server · 0 kB RAM"), {}, {}},
        {summary(3, 0, 0, 2), false, QStringLiteral("3 dev servers · 0 kB RAM"), {QStringLiteral("· 2 idle")},
            QStringLiteral("Clean up (2)")},
        {summary(4, 0, 2, 1), true, QStringLiteral("2 dev servers left behind"),
            {QStringLiteral("2 orphaned"), QStringLiteral("1 idle")}, QStringLiteral("Clean up (3)")},
        {summary(4, 0, 3, 0), true, QStringLiteral("3 dev servers left behind"), {QStringLiteral("3 orphaned")},
            QStringLiteral("Clean up (3)")},
    };
    // One header serves all cases, so setSummary() must also replace what the case before it left.
    for (const Case& c : cases) {
        header.setSummary(c.summary);
        EXPECT_EQ(header.isUrgent(), c.urgent);
        EXPECT_EQ(header.headline(), c.headline);
        EXPECT_EQ(header.details(), c.details);
        // There is no button when nothing is left over, so the pointer is checked before its text
        // is read.
        EXPECT_EQ(header.cleanupButton() ? header.cleanupButton()->text() : QString(), c.button);
    }
    // The urgent button is the filled one; it asks the panel for the overlay.
    EXPECT_EQ(header.cleanupButton()->style().kind, PanelButtonStyle::Kind::primary);
    QTest::mouseClick(header.cleanupButton(), Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    // Memory in the locale's memory style.
    header.setSummary(summary(1, 3u << 20, 0, 0));
    EXPECT_TRUE(header.headline().endsWith(QStringLiteral(" RAM")));
    EXPECT_FALSE(header.headline().contains(QStringLiteral("0 kB")));
}
