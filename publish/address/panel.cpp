/*
 * Builds the Address settings page as a grid of widgets. load turns conf::Settings into
 * sources::Settings and fills the controls from it, keeping the result in loaded_. shown reads the
 * controls back over a copy of loaded_, so keys the page lacks survive, and store writes that
 * through sources::writeSettings. Each list row carries its Source in kSourceRole: the row order
 * is the try order and the check box marks it enabled. testNow asks the tried sources one by one,
 * each network source on a std::async thread while the event loop keeps running. A one-second
 * timer refreshes the router-events line.
 */
#include "publish/address/panel.h"

#include "publish/sources/sources.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <future>

namespace vt::address {
namespace {
// Holds the Source as an int on each row, so a row keeps its source whatever its caption or
// position.
constexpr int kSourceRole = Qt::UserRole;
}

AddressPanel::AddressPanel(QWidget* parent,
                           std::function<sources::Outcome(const sources::Settings&)> nameSource,
                           std::function<QString()> routerEvents)
    : SettingsPanel(parent), nameSource_(std::move(nameSource)),
      routerEventsText_(std::move(routerEvents)) {
    setObjectName(QStringLiteral("AddressPanel"));
    auto* grid = new QGridLayout(this);

    auto* listLabel = new QLabel(QStringLiteral("&Address sources, tried from the top:"), this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("AddressSources"));
    listLabel->setBuddy(list_);
    up_ = new QPushButton(QStringLiteral("Move &Up"), this);
    up_->setObjectName(QStringLiteral("AddressUp"));
    down_ = new QPushButton(QStringLiteral("Move &Down"), this);
    down_->setObjectName(QStringLiteral("AddressDown"));
    auto* moves = new QVBoxLayout;
    moves->addWidget(up_);
    moves->addWidget(down_);
    moves->addStretch();
    grid->addWidget(listLabel, 0, 0, 1, 2);
    grid->addWidget(list_, 1, 0);
    grid->addLayout(moves, 1, 1);

    auto* echoLabel = new QLabel(QStringLiteral("&Echo address (http:// or https://):"), this);
    echo_ = new QLineEdit(this);
    echo_->setObjectName(QStringLiteral("AddressEcho"));
    echoLabel->setBuddy(echo_);
    grid->addWidget(echoLabel, 2, 0, 1, 2);
    grid->addWidget(echo_, 3, 0, 1, 2);

    ipv6_ = new QCheckBox(QStringLiteral("Use IPv&6"), this);
    ipv6_->setObjectName(QStringLiteral("AddressIPv6"));
    private_ = new QCheckBox(QStringLiteral("Accept &private addresses"), this);
    private_->setObjectName(QStringLiteral("AddressPrivate"));
    react_ = new QCheckBox(QStringLiteral("&Republish at once when the address changes"), this);
    react_->setObjectName(QStringLiteral("AddressReact"));
    grid->addWidget(ipv6_, 4, 0, 1, 2);
    grid->addWidget(private_, 5, 0, 1, 2);
    grid->addWidget(react_, 6, 0, 1, 2);

    test_ = new QPushButton(QStringLiteral("&Test now"), this);
    test_->setObjectName(QStringLiteral("AddressTest"));
    auto* resultsLabel = new QLabel(QStringLiteral("What each source &gave:"), this);
    results_ = new QPlainTextEdit(this);
    results_->setObjectName(QStringLiteral("AddressResults"));
    results_->setReadOnly(true);
    resultsLabel->setBuddy(results_);
    grid->addWidget(test_, 7, 0, 1, 1, Qt::AlignLeft);
    grid->addWidget(resultsLabel, 8, 0, 1, 2);
    grid->addWidget(results_, 9, 0, 1, 2);

    auto* eventsLabel = new QLabel(QStringLiteral("Router e&vents:"), this);
    routerEvents_ = new QLineEdit(this);
    routerEvents_->setObjectName(QStringLiteral("RouterEvents"));
    routerEvents_->setReadOnly(true);
    eventsLabel->setBuddy(routerEvents_);
    auto* events = new QHBoxLayout;
    events->addWidget(eventsLabel);
    events->addWidget(routerEvents_, 1);
    grid->addLayout(events, 10, 0, 1, 2);
    // With no routerEvents callback the line reads "not in use".
    const auto showEvents = [this] {
        routerEvents_->setText(routerEventsText_ ? routerEventsText_()
                                                 : QStringLiteral("not in use"));
    };
    showEvents();
    // Parented to the panel, so it stops when the panel is destroyed.
    auto* refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, showEvents);
    refresh->start(1000);

    // Tab order follows the layout, top to bottom.
    QWidget* order[] = {list_,    up_,    down_, echo_,    ipv6_,
                        private_, react_, test_, results_, routerEvents_};
    // Links each widget to the next: ten widgets give nine calls, from list_ through
    // routerEvents_.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(up_, &QPushButton::clicked, this, [this] { move(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { move(1); });
    connect(test_, &QPushButton::clicked, this, [this] { (void)testNow(); });
    // The controls show what readSettings makes of an empty conf::Settings until the window calls
    // load with real settings.
    load(conf::Settings{});
}

QString AddressPanel::title() const {
    return QStringLiteral("Address");
}

void AddressPanel::load(const conf::Settings& settings) {
    // Kept so shown() can carry over keys the page does not show.
    loaded_ = sources::readSettings(settings);
    list_->clear();
    for (sources::Source s : loaded_.order) {
        auto* item = new QListWidgetItem(QString::fromStdString(sources::sourceCaption(s)), list_);
        item->setData(kSourceRole, static_cast<int>(s));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(loaded_.isEnabled(s) ? Qt::Checked : Qt::Unchecked);
    }
    // Gives Move Up and Move Down a row to act on. With no rows the current row stays -1, and
    // move() ignores it.
    list_->setCurrentRow(0);
    echo_->setText(QString::fromStdString(loaded_.echoUrl));
    ipv6_->setChecked(loaded_.useIPv6);
    private_->setChecked(loaded_.acceptPrivate);
    react_->setChecked(loaded_.reactToChanges);
}

// order is rebuilt from every row top to bottom. enabled takes only the ticked rows, in the same
// order.
sources::Settings AddressPanel::shown() const {
    sources::Settings s = loaded_;
    s.order.clear();
    s.enabled.clear();
    for (int i = 0; i < list_->count(); ++i) {
        const auto source = static_cast<sources::Source>(list_->item(i)->data(kSourceRole).toInt());
        s.order.push_back(source);
        if (list_->item(i)->checkState() == Qt::Checked)
            s.enabled.push_back(source);
    }
    s.echoUrl = echo_->text().trimmed().toStdString();
    s.useIPv6 = ipv6_->isChecked();
    s.acceptPrivate = private_->isChecked();
    s.reactToChanges = react_->isChecked();
    return s;
}

void AddressPanel::store(conf::Settings& settings) const {
    sources::writeSettings(shown(), settings);
}

// For example, with 5 rows the item at row 2 moved by -1 is taken out and inserted at row 1. Row 0
// by -1 or row 4 by +1 falls outside 0..4 and does nothing. The selection follows the item, so
// repeated clicks keep moving it.
void AddressPanel::move(int by) {
    const int row = list_->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= list_->count())
        return;
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(to, item);
    list_->setCurrentRow(to);
}

// Tests what the controls show now, stored or not. The button stays disabled while sources are
// asked, so the events processed during the waits cannot start a second run.
QStringList AddressPanel::testNow() {
    const sources::Settings settings = shown();
    QStringList lines;
    results_->setPlainText(QStringLiteral("Asking . . ."));
    test_->setEnabled(false);
    // processEvents can let the window close and delete the panel. After each wait alive is
    // checked, and the method returns before touching any member.
    QPointer<AddressPanel> alive(this);
    for (sources::Source s : settings.tried()) {
        // Stays "not asked" when the name source has no callback.
        sources::Outcome outcome{s, {}, "not asked"};
        if (s == sources::Source::Name) {
            if (nameSource_)
                outcome = nameSource_(settings);
        } else {
            // The window keeps answering while a source waits for the network.
            auto result =
                std::async(std::launch::async, [s, settings] { return sources::ask(s, settings); });
            // Waits in 20 ms steps and handles up to 20 ms of events between them.
            while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            outcome = result.get();
            if (!alive)
                return lines;
        }
        // Shows the address, or the reason when the source gave no address.
        lines << QString::fromStdString(
            sources::sourceCaption(s) + ": " +
            (outcome.address.empty() ? outcome.reason : outcome.address));
        // Rewritten after each source, so earlier results show while later ones are still asked.
        results_->setPlainText(lines.join(QLatin1Char('\n')));
    }
    // tried() gave no source.
    if (lines.isEmpty())
        results_->setPlainText(QStringLiteral("No source is ticked."));
    test_->setEnabled(true);
    return lines;
}

} // namespace vt::address
