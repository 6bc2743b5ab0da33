#pragma once

#include "UI/kit/Theme.h"

class QWidget;

namespace pomarel::test {

// Fixes what the history and settings views read from their surroundings, so
// their drawings and texts are the same on every machine: US English, the
// New York time zone, the theme's fonts and the given Reduce Motion setting.
// Call it from a test's SetUp.
void fixViewEnvironment(bool reduceMotion);

// A plain sheet in Palette::panel in the given appearance, to hold views for
// a picture.
QWidget* makeSheet(ColorScheme scheme);

// "light" or "dark".
const char* schemeName(ColorScheme scheme);

} // namespace pomarel::test
