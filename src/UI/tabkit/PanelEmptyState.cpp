/*
 * Stacks a painted symbol, a title and, when given, a message in one centred column, and gathers
 * the texts into the accessible name of the whole widget. The symbol is measured once at
 * construction, while its colour is resolved at each paint.
 */
#include "UI/tabkit/PanelEmptyState.h"

#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {
// The symbol at Typography::emptyGlyph in Palette::faint.
class EmptyGlyph : public QWidget {
public:
    explicit EmptyGlyph(const QString& symbol)
        : m_symbol(symbol)
    {
        const QSizeF s = Symbol::size(symbol, Typography::emptyGlyph());
        // Rounded up because widget sizes are whole numbers: a symbol 30.2 wide gets 31, where
        // rounding down would leave it too little room.
        setFixedSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Symbol::draw(painter, m_symbol, QRectF(rect()), Typography::emptyGlyph(), Palette::faint.resolve(this));
    }

private:
    QString m_symbol;
};
} // namespace

PanelEmptyState::PanelEmptyState(
    const QString& symbol, const QString& title, std::optional<QString> message, QWidget* parent)
    : QWidget(parent)
    , m_title(new ThemeLabel(title, Typography::heading(), Palette::ink2))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(340);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(new EmptyGlyph(symbol), 0, Qt::AlignHCenter);
    m_title->setWrapping(true);
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(m_title);
    // The name is the title alone, or the title, a line break and the message, so "No ports" with
    // "Start one" is named in two lines.
    QString name = m_title->text();
    if (message) {
        m_message = new ThemeLabel({}, Typography::body(), Palette::muted);
        m_message->setWrapping(true);
        m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_message->setText(*message);
        layout->addWidget(m_message);
        name += u'\n' + m_message->text();
    }
    setAccessibleName(name);
}

} // namespace pomarel
