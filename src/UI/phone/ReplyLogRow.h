#pragma once

#include "Services/Phone/MobileBridge.h"
#include "UI/settings/SettingsCardRow.h"

namespace pomarel {

class SelectableText;
class SettingsNote;
class ThemeLabel;

// One reply, answer or prompt that came from the phone: the agent's label,
// the text (at most two lines, cut with "…", selectable, whole in its
// tooltip) and why it failed, when it did. Every part is outside text, shown as written. Read by
// assistive technologies as one element.
class ReplyLogRow : public SettingsCardRow {
    Q_OBJECT
public:
    explicit ReplyLogRow(const MobileBridge::ReplyLogEntry& entry, QWidget* parent = nullptr);

    ThemeLabel* label() const { return m_label; }
    SelectableText* text() const { return m_text; }
    SettingsNote* error() const { return m_error; }

    // How many lines of the text show.
    static constexpr int shownLines = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeLabel* m_label;
    SelectableText* m_text;
    SettingsNote* m_error = nullptr;
    QString m_whole;
};

} // namespace pomarel
