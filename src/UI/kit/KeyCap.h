#pragma once

#include <QWidget>

namespace pomarel {

// A keyboard key drawn as a small outlined cap: the key text in
// Typography::key and Palette::ink2, inset 4 pt, in a 4 pt rounded 1 pt
// Palette::line outline. Fixed at its ideal size.
class KeyCap : public QWidget {
    Q_OBJECT
public:
    explicit KeyCap(const QString& key, QWidget* parent = nullptr);
    QString key() const { return m_key; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_key;
};

} // namespace pomarel
