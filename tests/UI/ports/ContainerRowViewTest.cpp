/*
 * Drives a container row against a fake docker command and checks what it shows, asks and sends.
 * The first test is pure text formatting; the second walks a single row through a failed restart,
 * its dismissal and a confirmed stop. A semaphore holds the fake command in flight, so the pending
 * state can be inspected before the result arrives. Confirmations are captured in a variable
 * instead of being shown, and the test decides whether their action runs.
 */
#include "UI/ports/ContainerRowView.h"

#include "Support/PortsTabMonitor.h"
#include "Support/SpawnedGroup.h"
#include "UI/kit/MiniSpinner.h"
#include "UI/kit/SymbolButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

Container postgres()
{
    return {QStringLiteral("3f2a9c1d7b6e"), QStringLiteral("shop-db-1"), QStringLiteral("postgres:16"),
        QStringLiteral("Up 3 hours"), QStringLiteral("shop"), {{5432, 5432}}};
}

} // namespace

TEST(ContainerRowViewTest, DetailsJoinImageAndPublishedPorts)
{
    Container c = postgres();
    // The published port stands before the arrow and the container's own after it, which 8080→80
    // below tells apart; with no ports the separator goes too.
    EXPECT_EQ(ContainerRowView::details(c), QStringLiteral("postgres:16 · :5432→5432"));
    c.image = QStringLiteral("nginx:1.27");
    c.ports = {{8080, 80}, {8443, 443}};
    EXPECT_EQ(ContainerRowView::details(c), QStringLiteral("nginx:1.27 · :8080→80 :8443→443"));
    c.ports = {};
    EXPECT_EQ(ContainerRowView::details(c), QStringLiteral("nginx:1.27"));
}

TEST(ContainerRowViewTest, RestartShowsTheSpinnerAtOnceAndAFailureUntilClicked)
{
    Theme::instance().setReduceMotion(true);
    PortsTabMonitor ports;
    // Starts with no permits, so a command blocks in the fake until the test releases one; each
    // command uses up one permit.
    QSemaphore release;
    // The fake docker runs off the main thread.
    QMutex lock;
    QList<std::pair<DockerScanner::Action, QString>> received;
    // Returns a copy taken under the lock, so the comparisons below work on a list the worker
    // can't change.
    const auto commands = [&] {
        QMutexLocker locked(&lock);
        return received;
    };
    // Records the call first and waits afterwards. The inner scope drops the lock before the wait,
    // as commands() would otherwise block the main thread for as long as the command hangs.
    ports.docker = [&](DockerScanner::Action action, const QString& id) {
        {
            QMutexLocker locked(&lock);
            received.append({action, id});
        }
        release.acquire();
        // False reports a failed command, which is what brings up the error texts checked below.
        return false;
    };
    std::optional<Confirmation> asked;
    ContainerRowView row(*ports.monitor, postgres(), [&](Confirmation c) { asked = std::move(c); });
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.show();
    QApplication::processEvents();

    // Buttons show only under the pointer.
    EXPECT_FALSE(row.actionsShown());
    row.setHovering(true);
    ASSERT_TRUE(row.actionsShown());
    QTest::mouseClick(row.restartButton(), Qt::LeftButton);
    // No question; the spinner stays when the pointer leaves.
    EXPECT_FALSE(asked.has_value());
    row.setHovering(false);
    EXPECT_TRUE(row.spinner()->isVisibleTo(&row));
    EXPECT_EQ(row.spinner()->accessibleName(), QStringLiteral("Stopping"));
    EXPECT_FALSE(row.actionsShown());

    release.release();
    // The result comes from another thread, so the label has to be waited for.
    ASSERT_TRUE(eventually([&] { return row.errorLabel()->isVisibleTo(&row); }));
    EXPECT_EQ(commands(),
        (QList<std::pair<DockerScanner::Action, QString>> {{DockerScanner::Action::restart, postgres().id}}));
    EXPECT_EQ(row.errorLabel()->text(), QStringLiteral("docker restart failed"));
    EXPECT_FALSE(row.spinner()->isVisibleTo(&row));
    // One element for assistive technology, with its state and actions.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name),
        QStringLiteral("shop-db-1, shop, postgres:16 · :5432→5432, Up 3 hours, docker restart failed"));
    EXPECT_EQ(a11y->actionInterface()->actionNames(),
        (QStringList {QStringLiteral("Restart container"), QStringLiteral("Stop container"),
            QStringLiteral("Dismiss the error")}));
    QTest::mouseClick(row.errorLabel(), Qt::LeftButton);
    EXPECT_FALSE(row.errorLabel()->isVisibleTo(&row));
    EXPECT_EQ(ports.monitor->containerState(postgres().id), std::nullopt);

    // Stop asks first; cancelling (not running the action) sends nothing.
    row.setHovering(true);
    QTest::mouseClick(row.stopButton(), Qt::LeftButton);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->title, QStringLiteral("Stop container shop-db-1?"));
    EXPECT_EQ(
        asked->message, QStringLiteral("Runs docker stop. Start it again with docker start or docker compose up."));
    // Still the restart alone: opening the question has sent nothing.
    EXPECT_EQ(commands().size(), 1);
    // The permit is given before the action runs, so this command doesn't hang.
    release.release();
    asked->action();
    // The fake records a command before it finishes, so a count of 2 proves the stop was sent, not
    // that it failed; the error text needs its own wait.
    ASSERT_TRUE(eventually([&] { return commands().size() == 2; }));
    EXPECT_EQ(commands().last().first, DockerScanner::Action::stop);
    ASSERT_TRUE(eventually([&] { return row.errorLabel()->text() == QStringLiteral("docker stop failed"); }));
}
