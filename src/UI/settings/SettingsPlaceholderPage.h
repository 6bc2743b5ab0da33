#pragma once

#include "UI/settings/SettingsPage.h"

namespace pomarel {

// The page of a section whose settings this version does not have yet: the
// section's title and a card saying what it will hold.
class SettingsPlaceholderPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsPlaceholderPage(SettingsTab tab, QWidget* parent = nullptr);
    // What the section will hold.
    static QString description(SettingsTab tab);
};

} // namespace pomarel
