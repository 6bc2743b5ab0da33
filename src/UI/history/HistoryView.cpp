/*
 * Builds the history window's content and keeps it in step with the range, the day and the live
 * figures. load works out the day keys and reads their records in the background; finishLoad
 * merges today's live usage, builds the model, rebuilds the charts and totals, arms the midnight
 * timer and emits loaded. A new range, changed live figures and the timer lead back to load.
 * m_generation decides which result may be shown, and m_loadingToday is the day that the checks
 * for a new day compare with.
 */
#include "UI/history/HistoryView.h"

#include "Model/DayKey.h"
#include "Model/HistoryAxis.h"
#include "Platform/BackgroundTask.h"
#include "Services/Usage/CSVExporter.h"
#include "UI/history/HistoryBarChart.h"
#include "UI/history/HistoryChartCard.h"
#include "UI/history/HistoryHoverState.h"
#include "UI/history/HistoryProjectTable.h"
#include "UI/history/HistorySource.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/FadeIn.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/PanelButton.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/settings/SettingsNote.h"
#include "UI/settings/SettingsSegmented.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pomarel {

// calendar and now keep the defaults of the struct; only the two callbacks that have none are
// filled in. Both may stay empty in an Environment made otherwise, which exportCsv allows for.
HistoryView::Environment HistoryView::Environment::live()
{
    Environment environment;
    environment.pickFile = [](QWidget* parent, const QString& name) -> std::optional<QString> {
        const QString path = QFileDialog::getSaveFileName(parent, tr("Export CSV"), QDir::home().filePath(name),
            tr("Comma-separated values (*.csv)"));
        // The dialog gives an empty path when the user cancels.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    environment.writeCsv = [](const QString& path, const QList<DayAggregate>& days, QString* error) {
        return CSVExporter::write(path, days, error);
    };
    return environment;
}

// The widgets made in the initialiser list get their parents as the layouts and the stack take
// them in. load comes last, because finishLoad fills widgets that have to be in place by then.
HistoryView::HistoryView(HistorySource* source, Environment environment, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_environment(std::move(environment))
    , m_hover(new HistoryHoverState(std::nullopt, this))
    , m_picker(new SettingsSegmented(tr("Range"), {int(HistoryRange::week), int(HistoryRange::month), int(HistoryRange::quarter)},
          [](const QVariant& v) { return HistoryRanges::title(HistoryRange(v.toInt())); }))
    , m_export(new PanelButton(tr("Export CSV…"), {PanelButtonStyle::Kind::secondary, {}, {}}))
    , m_totals(new QLabel)
    , m_error(new SettingsNote(QString(), true))
    , m_main(new QStackedWidget)
    , m_empty(new PanelEmptyState(QStringLiteral("chart.bar"), tr("No usage recorded yet"),
          tr("Pomarel fills in the last 30 days from your agents' logs, then keeps a daily record.")))
    , m_scroll(new ClearScrollArea)
{
    setMinimumSize(620, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 0);
    column->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    QFont titleFont = Typography::title();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.44);
    auto* title = new ThemeLabel(tr("Usage History"), titleFont, Palette::ink);
    AccessibleRole::set(title, QAccessible::Heading);
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(m_picker);
    top->addWidget(m_export);
    header->addLayout(top);
    m_totals->setFont(Typography::value());
    m_totals->setTextFormat(Qt::RichText);
    m_totals->setWordWrap(true);
    m_totals->hide();
    header->addWidget(m_totals);
    column->addLayout(header);
    m_error->hide();
    column->addWidget(m_error);
    // The stack shows the first page added to it, so this blank one stands until the first load
    // chooses between the empty state and the charts.
    m_main->addWidget(new QWidget);
    // The empty state's column sits in the middle of the space under the
    // header, its message right under its title.
    m_emptyPage = new QWidget;
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->addWidget(m_empty, 0, Qt::AlignCenter);
    m_main->addWidget(m_emptyPage);
    m_main->addWidget(m_scroll);
    column->addWidget(m_main, 1);

    m_picker->setSelection(int(m_range));
    connect(m_picker, &SettingsSegmented::chosen, this, [this](const QVariant& v) { setRange(HistoryRange(v.toInt())); });
    connect(m_export, &QAbstractButton::clicked, this, &HistoryView::exportCsv);
    // Scrolling moves the charts under a still pointer: the hover and its card
    // follow what is under it now.
    // Page Up and Page Down scroll the charts wherever the keyboard is in
    // them (the scroll area's own keys); Home and End go to the top and to
    // the end of the project table.
    m_scroll->installEventFilter(this);
    // A chart or the table the keyboard comes to is scrolled into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_scroll->widget() && m_scroll->widget()->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now, 0, 0);
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        for (HistoryBarChart* chart : std::as_const(m_charts))
            chart->followPointer();
    });
    // After midnight the monitor's new figures belong to the new day: the
    // view moves on with them rather than showing them under yesterday.
    connect(source, &HistorySource::usageChanged, this, &HistoryView::liveFiguresChanged);
    connect(source, &HistorySource::waitsChanged, this, &HistoryView::liveFiguresChanged);
    // The colours are written into the HTML of the totals, so a new scheme needs the text made
    // again.
    connect(&Theme::instance(), &Theme::schemeChanged, this, &HistoryView::updateTotals);
    // Single shot, since the wait differs each time: armMidnight works it out anew.
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, &HistoryView::reloadIfDayChanged);
    load();
}

HistoryView::~HistoryView() = default;

void HistoryView::setRange(HistoryRange range)
{
    if (range == m_range)
        return;
    // The range is stored before the picker is set, so a call back from the picker with the same
    // range would end at the check above.
    m_range = range;
    m_picker->setSelection(int(range));
    load();
    // The new range's charts come in with the theme's move (at once under
    // Reduce Motion).
    const quint64 generation = m_generation;
    connect(this, &HistoryView::loaded, this, [this, generation] {
        if (generation == m_generation && m_main->currentWidget() == m_scroll && m_scroll->widget())
            fadeIn(m_scroll->widget(), Motion::move);
    }, Qt::SingleShotConnection);
}

void HistoryView::load()
{
    const Calendar calendar = m_environment.calendar();
    const QList<QDateTime> axis = HistoryAxis::days(m_range, m_environment.now(), calendar);
    // Without days nothing changes: the generation stays, and so does the content on show.
    if (axis.isEmpty())
        return;
    QStringList keys;
    for (const QDateTime& day : DayKey::days(axis.first(), axis.last(), calendar))
        keys.append(calendar.dayKey(day));
    // Counting up outdates a read still on its way: its result fails the comparison below and is
    // dropped, whichever read ends first.
    const quint64 generation = ++m_generation;
    const HistoryRange range = m_range;
    const QDateTime today = axis.last();
    m_loading = true;
    // Set when the load starts, not when it is shown, so a further notice on the same new day does
    // not start the read again.
    m_loadingToday = today;
    // The day files are read away from the main thread; only the latest
    // load's records are shown.
    const UsageHistoryStore store = m_source->history();
    // The store and the keys are captured by value, so the background read touches neither the
    // view nor m_source.
    const QFuture<QList<DayAggregate>> reading = runInBackground([store, keys] { return store.records(keys); });
    // The calendar and today travel with the read, so its records are matched to the day they were
    // asked for even when midnight passes meanwhile.
    whenFinished(reading, this, [this, generation, calendar, range, today](QList<DayAggregate> records) {
        if (generation == m_generation)
            finishLoad(std::move(records), calendar, range, today);
    });
}

// The order matters: rebuildContent and updateTotals read m_model, so it is built before them, and
// m_loading is cleared before loaded is emitted, so a listener finds the load finished.
void HistoryView::finishLoad(QList<DayAggregate> records, const Calendar& calendar, HistoryRange range, const QDateTime& today)
{
    // Today's figures come from the monitor while they are today's: a
    // snapshot taken before midnight stays yesterday's.
    const QString todayKey = calendar.dayKey(today);
    m_showsLive = false;
    if (const auto usage = m_source->usage(); usage && usage->day == todayKey) {
        m_showsLive = true;
        QList<DayAggregate::Wait> waits;
        for (const WaitTotal& wait : m_source->waitsToday())
            waits.append({wait.label, wait.seconds});
        // The day file may already hold a record of today. It gives way to the live one, or the
        // day would be there twice; without live usage it stays.
        records.removeIf([&](const DayAggregate& r) { return r.day == todayKey; });
        records.append(DayAggregate(todayKey, usage->byKey, waits, false));
    }
    m_model = HistoryModel::build(records, range, today, tr("Other"), calendar);
    rebuildContent(HistoryChartScene::scenes(*m_model, calendar, QLocale()));
    updateTotals();
    armMidnight();
    m_loading = false;
    Q_EMIT loaded();
}

void HistoryView::rebuildContent(const HistoryChartScene::Set& scenes)
{
    // The list and m_table hold plain pointers into the old content, so they are cleared before
    // that content is replaced.
    m_charts.clear();
    m_table = nullptr;
    if (m_model->isEmpty()) {
        // A blank widget takes the place of the former charts, which would otherwise stay in the
        // hidden scroll area.
        m_scroll->setContent(new QWidget);
        m_main->setCurrentWidget(m_emptyPage);
        return;
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(12);
    for (const HistoryChartScene* scene : {&scenes.cost, &scenes.tokens}) {
        auto* chart = new HistoryBarChart(*scene, m_hover);
        m_charts.append(chart);
        column->addWidget(new HistoryChartCard(scene->title, scene->total, scene->legend, chart));
    }
    // The wait chart is made only when its scene exists, so m_charts holds two or three charts:
    // cost, tokens, then waits.
    if (scenes.waits) {
        auto* chart = new HistoryBarChart(*scenes.waits, m_hover);
        m_charts.append(chart);
        column->addWidget(new HistoryChartCard(scenes.waits->title, scenes.waits->total, scenes.waits->legend, chart));
    }
    auto* projects = new QVBoxLayout;
    projects->setSpacing(6);
    auto* label = new QWidget;
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(12, 0, 12, 0);
    labelRow->addWidget(new SectionLabel(tr("Projects"), false));
    projects->addWidget(label);
    m_table = new HistoryProjectTable(*m_model);
    projects->addWidget(m_table);
    column->addLayout(projects);
    column->addStretch(1);
    // The charts share one hover state. It is cleared before the new body comes in, since a
    // hovered day of the former range may have no place in the new one.
    m_hover->setHover(std::nullopt);
    m_scroll->setContent(body);
    m_main->setCurrentWidget(m_scroll);
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QScrollBar* bar = m_scroll->verticalScrollBar();
        if (key->key() == Qt::Key_Home || key->key() == Qt::Key_End) {
            bar->setValue(key->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
            // Returning true keeps the key from the scroll area; the other keys go on to its own
            // handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::panel.resolve(this));
}

QString HistoryView::totalsText() const
{
    return m_model ? m_model->totals.text() : QString();
}

bool HistoryView::showsEmptyState() const
{
    return m_main->currentWidget() == m_emptyPage;
}

QWidget* HistoryView::exportButton() const
{
    return m_export;
}

void HistoryView::updateTotals()
{
    // There is no model until the first load has finished.
    if (!m_model) {
        m_totals->hide();
        return;
    }
    QString html;
    for (const HistoryTotals::Part& part : m_model->totals.parts()) {
        const DynamicColor& color = part.emphasis == HistoryTotals::Emphasis::figure ? Palette::ink
            : part.emphasis == HistoryTotals::Emphasis::waiting                     ? Palette::amberText
                                                                                    : Palette::muted;
        // pre-wrap keeps the spaces at the ends of a part, and escaping shows characters such as <
        // and & as text. Both values go in with one arg call, so a percent sign in the text is not
        // taken for a place marker.
        html += QStringLiteral("<span style=\"color:%1; white-space:pre-wrap\">%2</span>")
                    .arg(color.resolve(this).name(), part.text.toHtmlEscaped());
    }
    m_totals->setText(html);
    // The label's text is markup, so the accessible name gets the plain text.
    m_totals->setAccessibleName(m_model->totals.text());
    m_totals->show();
}

void HistoryView::exportCsv()
{
    if (!m_model)
        return;
    const QList<DayAggregate>& days = m_model->days;
    // Only keys that name real days reach the proposed file name.
    const QString first = days.isEmpty() ? QString() : DayKey::canonical(days.first().day).value_or(QString());
    const QString last = days.isEmpty() ? QString() : DayKey::canonical(days.last().day).value_or(QString());
    const QString name = QStringLiteral("pomarel-usage-%1-%2.csv").arg(first, last);
    const std::optional<QString> path = m_environment.pickFile ? m_environment.pickFile(this, name) : std::nullopt;
    // A cancelled dialog leaves an error from an earlier export on show, as nothing was tried
    // since.
    if (!path)
        return;
    QString error;
    // An unset writeCsv counts as a failure and ends in the general message below. A success
    // clears the error of an earlier try.
    if (m_environment.writeCsv && m_environment.writeCsv(*path, days, &error)) {
        m_exportError.reset();
        m_error->hide();
        return;
    }
    m_exportError = error.isEmpty() ? tr("The file could not be written.") : error;
    m_error->setText(*m_exportError);
    m_error->show();
}

void HistoryView::reloadIfDayChanged()
{
    const Calendar calendar = m_environment.calendar();
    // This relies on the last day of the axis being given as the start of that day, as startOfDay
    // gives it.
    if (calendar.startOfDay(m_environment.now()) != m_loadingToday)
        load();
    else
        armMidnight();
}

void HistoryView::liveFiguresChanged()
{
    const Calendar calendar = m_environment.calendar();
    const QDateTime today = calendar.startOfDay(m_environment.now());
    const auto usage = m_source->usage();
    // A new day reloads even during a load, since that load ends on the old day. On the same day a
    // running load is left alone, because finishLoad asks for the usage itself, and once live
    // figures are shown further notices start no reload.
    if (today != m_loadingToday || (!m_loading && !m_showsLive && usage && usage->day == calendar.dayKey(today)))
        load();
}

void HistoryView::armMidnight()
{
    const Calendar calendar = m_environment.calendar();
    const QDateTime now = m_environment.now();
    // Going by the calendar instead of adding 24 hours finds the right midnight on days when the
    // clocks change.
    const QDateTime next = calendar.startOfDay(calendar.addingDays(now, 1));
    const qint64 ms = now.msecsTo(next);
    // A day is never longer than 25 hours; a clock that says otherwise is
    // checked again within the hour.
    m_midnight.start(int(std::clamp<qint64>(ms + 500, 1000, 3'600'000)));
}

} // namespace pomarel
