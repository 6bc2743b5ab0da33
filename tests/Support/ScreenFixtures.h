#pragma once

#include "Shared/JSONValue.h"

#include <QList>
#include <QString>
#include <optional>

namespace pomarel::test {

// The captured and drawn terminal screens under tests/Services/Asks/screens:
// one folder per agent kind, each screen "<case>.txt" with what is expected
// of it beside it in "<case>.json".
struct ScreenFixture {
    QString name; // "<kind>/<case>"
    QString screen;
    JSONValue expected;
};

// The fixtures of one kind's folder, in name order.
QList<ScreenFixture> screenFixtures(const QString& kind);

} // namespace pomarel::test
