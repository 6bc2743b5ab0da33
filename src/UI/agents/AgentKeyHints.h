#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

namespace pomarel {

class KeyHint;

// The key caps of the Agents list in the panel's footer: move and open, or,
// while a filter is set, open and clear. Of its three looks it shows the
// first that fits the width it is given: the hints with their words, the bare
// key caps, or nothing.
class AgentKeyHints : public QWidget {
    Q_OBJECT
public:
    enum class Look { labelled, bare, none };

    struct Hint {
        QString key;
        std::optional<QString> label;
        bool operator==(const Hint&) const = default;
    };

    explicit AgentKeyHints(bool isFiltered = false, QWidget* parent = nullptr);

    // The two hints for a filter state, with their words or without.
    static QList<Hint> hints(bool isFiltered, bool labelled);

    bool isFiltered() const { return m_filtered; }
    void setFiltered(bool filtered);
    Look look() const { return m_look; }
    // The width each look needs.
    int widthFor(Look look) const;
    // The hint views of the look shown.
    QList<KeyHint*> shownHints() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeStrip(bool labelled);
    void rebuild();
    void chooseLook();

    bool m_filtered;
    Look m_look = Look::labelled;
    QWidget* m_labelled = nullptr;
    QWidget* m_bare = nullptr;
};

} // namespace pomarel
