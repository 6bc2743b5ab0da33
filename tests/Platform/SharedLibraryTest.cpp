#include "Platform/SharedLibrary.h"

#include <gtest/gtest.h>
#include <qrencode.h>

namespace pomarel {
namespace {

// A library that is not installed is unavailable, says why in plain words and
// hands out no function to call.
TEST(SharedLibrary, MissingLibraryIsUnavailableWithItsReason)
{
    SharedLibrary missing("libpomarel-no-such-library.so.7");
    EXPECT_EQ(missing.function<void()>("anything"), nullptr);
    EXPECT_FALSE(missing.available());
    EXPECT_TRUE(missing.error().startsWith(QStringLiteral("libpomarel-no-such-library.so.7 is not installed")))
        << missing.error().toStdString();
}

// An installed library hands out working functions; one that lacks a
// function asked for becomes unavailable and names it, and stays so however
// many functions are found after it.
TEST(SharedLibrary, ResolvesFunctionsAndNamesAMissingOne)
{
    SharedLibrary qr("libqrencode.so.4");
    ASSERT_TRUE(qr.available()) << qr.error().toStdString();
    auto* encode = qr.function<decltype(QRcode_encodeString)>("QRcode_encodeString");
    auto* release = qr.function<decltype(QRcode_free)>("QRcode_free");
    ASSERT_NE(encode, nullptr);
    ASSERT_NE(release, nullptr);
    QRcode* code = encode("pomarel", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->version, 1);
    release(code);
    EXPECT_TRUE(qr.available());

    EXPECT_EQ(qr.function<void()>("QRcode_no_such_function"), nullptr);
    EXPECT_NE(qr.function<decltype(QRcode_free)>("QRcode_free"), nullptr);
    EXPECT_FALSE(qr.available());
    EXPECT_TRUE(qr.error().contains(QStringLiteral("QRcode_no_such_function"))) << qr.error().toStdString();
}

} // namespace
} // namespace pomarel
