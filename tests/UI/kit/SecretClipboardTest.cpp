/*
 * Checks on the application's shared clipboard that a copied secret carries a marker format beside
 * its text, disappears after its timeout, and that clearing it leaves text copied later alone.
 */
#include "UI/kit/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(SecretClipboard, MarksTheSecretAndTakesItOffAgain)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    SecretClipboard::copy(QStringLiteral("rt_secret-1"), std::chrono::milliseconds(200));
    const QMimeData* data = clipboard->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), QStringLiteral("rt_secret-1"));
    EXPECT_EQ(data->data(QLatin1String(SecretClipboard::hintType)), "secret");
    // Polls with the event loop running; the 10 seconds are only a ceiling for the 200 ms timeout
    // on a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text().isEmpty(); }, 10000));

    // Something the user copied since stays.
    SecretClipboard::copy(QStringLiteral("rt_secret-2"));
    clipboard->setText(QStringLiteral("mine"));
    SecretClipboard::clearIfStill(QStringLiteral("rt_secret-2"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("mine"));
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QLatin1String(SecretClipboard::hintType)));
}
