#pragma once

#include "UI/kit/ThemeLabel.h"

namespace pomarel {

// A small explanatory line of a settings page (Typography::small, wrapping),
// Palette::muted, or Palette::red for an error.
class SettingsNote : public ThemeLabel {
    Q_OBJECT
public:
    explicit SettingsNote(const QString& text, bool isError = false, QWidget* parent = nullptr);
    bool isError() const { return m_isError; }
    void setError(bool isError);

private:
    bool m_isError;
};

} // namespace pomarel
