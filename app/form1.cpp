// Form1's Shell services, dispatching to the subsystems' parts, and the status display's
// click handlers.
#include "app/form1.h"
#include "app/status_rules.h"
#include "shell/clickable.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace vt {

// Shows the panel beneath the frames only while no frame is shown: behind a frame it is
// neither seen nor read out by a screen reader.
class IdleFollower : public QObject {
  public:
    // Owned by the idle panel, so it lives exactly as long as that panel.
    IdleFollower(QGridLayout* area, QWidget* idle) : QObject(idle), area_(area), idle_(idle) {}
    void watch(QWidget* frame) {
        frame->installEventFilter(this);
        update();
    }

  protected:
    // Always returns false: the frame still receives every event, and only its show and hide
    // within the parent trigger a recount.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent)
            update();
        return false;
    }

  private:
    void update() {
        // isHidden rather than isVisible, so the answer does not depend on whether the whole
        // window is shown yet; any non-idle widget left unhidden counts as a frame.
        bool framed = false;
        for (int i = 0; i < area_->count(); ++i)
            if (QWidget* w = area_->itemAt(i)->widget(); w && w != idle_ && !w->isHidden())
                framed = true;
        idle_->setVisible(!framed);
    }
    QGridLayout* area_;
    QWidget* idle_;
};

// Empty dependencies get working defaults (XDG registry, process tasks, quitting the event loop),
// so tests can inject their own. buildWindow must come first, because the idle follower and
// connectHandlers look controls up by name. wire runs last, so the parts see a finished window.
Form1::Form1(Dependencies deps, QWidget* parent)
    : QMainWindow(parent), catalogue_(std::move(deps.catalogue)), dialogs_(std::move(deps.dialogs)),
      dialer_(std::move(deps.dialer)), registry_(std::move(deps.registry)),
      tasks_(std::move(deps.tasks)), compactorPath_(std::move(deps.compactorPath)),
      endProgram_(std::move(deps.endProgram)) {
    state_.windowsFolder = deps.folders.windowsFolder;
    state_.tempFolder = deps.folders.tempFolder;
    state_.startFolder = deps.folders.startFolder;
    state_.systemFolder = deps.folders.systemFolder;
    if (!registry_)
        registry_ = std::make_unique<browser::XdgRegistry>();
    if (!tasks_)
        tasks_ = std::make_unique<browser::ProcessTasks>();
    if (!endProgram_)
        endProgram_ = [] { QCoreApplication::exit(0); };
    buildWindow();
    idle_ = new IdleFollower(frameArea_, control<QWidget>("IdleView"));
    idle_->watch(control<QWidget>("Frame5"));
    connectHandlers();
    if (deps.wire)
        deps.wire(*this, parts_);
}

Form1::~Form1() = default;

// --- Shell --------------------------------------------------------------------------------

bool Form1::isActive() {
    // The active state is read from Command4's caption, so it is only as current as the code that
    // renames that button.
    return control<QPushButton>("Command4")->text() == QStringLiteral("Deactivate");
}

void Form1::waitSeconds(int seconds) {
    // A nested event loop: the window keeps painting and handling clicks during the wait, and
    // handlers may run inside it.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

void Form1::doEvents() {
    QCoreApplication::processEvents();
}

void Form1::updateTitle() {
    setWindowTitle(status::caption(isMinimized(), state_.isOnline, state_.currentIP));
}

void Form1::openWithRegisteredProgram() {
    state_.browserProgram =
        browser::registeredProgram(*registry_, state_.documentType, state_.browserProgram);
}

// The configured program is expanded, split into words and started with the trimmed argument
// appended; 0 when no program is set, else the task number from tasks_.
double Form1::startBrowser(const QString& argument) {
    const QStringList words = browser::splitCommand(
        browser::expandSystemRoot(state_.browserProgram, state_.windowsFolder));
    if (words.isEmpty())
        return 0;
    QStringList arguments = words.mid(1);
    arguments << argument.trimmed();
    return tasks_->start(words.first(), arguments);
}

void Form1::openAddress(const QString& address) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    state_.documentType = QStringLiteral(".html");
    openWithRegisteredProgram();
    // From here on a failed start is ignored: the next click tries again.
    if (state_.browserTask > 0 && tasks_->activate(state_.browserTask)) {
        // The browser started earlier was brought forward, so neither a second start nor the wait
        // is needed.
        QApplication::restoreOverrideCursor();
        return;
    }
    // A failed start (0) keeps the previous browserTask.
    if (const double task = startBrowser(address); task > 0)
        state_.browserTask = task;
    // The wait cursor stays three seconds while the browser comes up; events still run meanwhile.
    waitSeconds(3);
    QApplication::restoreOverrideCursor();
}

// Sets a control as a click would. For check boxes, 0, 1 or 2 maps to unchecked, checked or grey,
// and the handler runs only if the value changed. For other buttons a nonzero value checks the
// button and runs its handler even when it was already checked. An unknown name does nothing.
void Form1::setValue(const char* name, int value) {
    auto* button = control<QAbstractButton>(name);
    if (!button)
        return;
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        const int before = checkValue(name);
        box->setCheckState(value == 2   ? Qt::PartiallyChecked
                           : value == 1 ? Qt::Checked
                                        : Qt::Unchecked);
        // The tristate mode lasts only while the box shows grey, so a later user click toggles
        // between checked and unchecked.
        if (value != 2)
            box->setTristate(false);
        if (checkValue(name) != before)
            click(box);
        return;
    }
    if (value) {
        button->setChecked(true);
        click(button);
    } else {
        // An option button is cleared by selecting another; clearing alone needs the group off.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

// The named control must be a check box: 0 unchecked, 1 checked, 2 grey.
int Form1::checkValue(const char* name) {
    auto* box = control<QCheckBox>(name);
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

namespace {
// The widgets inside a container that can take the focus, in tab order.
QList<QWidget*> focusChainIn(QWidget* container) {
    QList<QWidget*> out;
    // Goes once around the window's focus chain starting after the container and keeps only its
    // descendants; widgets that hand focus to a proxy or take no focus are left out.
    for (QWidget* w = container->nextInFocusChain(); w != container; w = w->nextInFocusChain()) {
        if (!container->isAncestorOf(w))
            continue;
        if (w->focusPolicy() != Qt::NoFocus && !w->focusProxy())
            out << w;
    }
    return out;
}
} // namespace

namespace {
// The panel beneath the frames is not a frame: it shows when no frame does (IdleFollower).
bool isIdleView(const QWidget* w) {
    return w->objectName() == QLatin1String("IdleView");
}
} // namespace

// Hides every frame but the named one, leaving IdleView to IdleFollower, and then places the
// keyboard focus. The first pass finds the frame and whether the focus sits in a frame about to be
// hidden; the hiding comes second, so that test still sees the old layout. An unknown name hides
// every frame.
void Form1::showFrame(const char* name) {
    const QString wanted = QString::fromLatin1(name);
    QWidget* before = focusWidget();
    QWidget* shown = nullptr;
    bool focusHidden = false;
    for (int i = 0; i < frameArea_->count(); ++i)
        if (QWidget* w = frameArea_->itemAt(i)->widget()) {
            const bool on = w->objectName() == wanted;
            if (on)
                shown = w;
            else if (before && w->isAncestorOf(before))
                focusHidden = true;
        }
    for (int i = 0; i < frameArea_->count(); ++i)
        if (QWidget* w = frameArea_->itemAt(i)->widget(); w && w != shown && !isIdleView(w))
            w->hide();
    if (!shown) {
        // Nothing stands in the area: the keyboard goes to "Manage" rather than nowhere.
        if (focusHidden)
            control<QWidget>("Command1")->setFocus(Qt::OtherFocusReason);
        return;
    }
    shown->show();
    // The keyboard focus follows the frame: its first control takes it, so that a focus left in
    // a hidden frame does not fall on whatever comes next in the window. Back on the status
    // view, "Manage" (the way back to the files) takes it.
    if (before && shown->isAncestorOf(before))
        return;
    // Frame5 is the status view: the focus moves to Command1 only when it was lost in a hidden
    // frame or there was none.
    if (shown->objectName() == QLatin1String("Frame5")) {
        if (focusHidden || !before)
            control<QWidget>("Command1")->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The first control in tab order that is shown, enabled and reachable by Tab takes the focus;
    // a frame with none leaves the focus as it is.
    for (QWidget* w : focusChainIn(shown))
        if (w->isVisibleTo(shown) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void Form1::addFrame(QWidget* frame) {
    // Every frame shares cell 0,0 of the area and starts hidden until showFrame picks it; the
    // filled background covers whatever lies beneath.
    frame->setParent(frameArea_->parentWidget());
    frame->setAutoFillBackground(true);
    frameArea_->addWidget(frame, 0, 0);
    frame->hide();
    idle_->watch(frame);
    // The frame area is as tall as its tallest frame needs: no frame is squeezed when shown,
    // and the window keeps one size whichever frame it shows.
    QWidget* area = frameArea_->parentWidget();
    // The minimum only grows: from 200 a frame needing 340 raises it to 340, and a later one
    // needing 300 leaves it at 340.
    area->setMinimumHeight(std::max(area->minimumHeight(), frame->minimumSizeHint().height()));
}

namespace {
// A part's hook runs only if wire set it; an empty hook makes the Shell service do nothing.
template <class F, class... A> void run(const F& hook, A&&... args) {
    if (hook)
        hook(std::forward<A>(args)...);
}
} // namespace

void Form1::detectAddress() {
    run(parts_.detectAddress);
}
void Form1::syncClock() {
    run(parts_.syncClock);
}
void Form1::checkIP() {
    run(parts_.checkIP);
}
void Form1::checkTextFiles() {
    run(parts_.checkTextFiles);
}
void Form1::activateClicked() {
    run(parts_.activateClicked);
}
void Form1::refreshFileList() {
    run(parts_.refreshFileList);
}
void Form1::unloadHiddenForms() {
    run(parts_.unloadHiddenForms);
}
void Form1::fillLinkList(std::int64_t fileId, const std::string& pageText) {
    run(parts_.fillLinkList, fileId, pageText);
}

// --- Events and click handlers --------------------------------------------------------------

void Form1::onClick(QAbstractButton* button, std::function<void()> handler) {
    // The handler is kept by button, so setValue can run it through click without a signal.
    handlers_.insert(button, std::move(handler));
    connect(button, &QAbstractButton::clicked, this, [this, button] {
        // A user's click never leaves a box in the grey state that only the settings give.
        if (auto* box = qobject_cast<QCheckBox*>(button);
            box && box->isTristate() && box->checkState() != Qt::PartiallyChecked)
            box->setTristate(false);
        click(button);
    });
}

// A button with no handler, or an empty one, does nothing.
void Form1::click(QAbstractButton* button) {
    if (auto it = handlers_.find(button); it != handlers_.end() && *it)
        (*it)();
}

void Form1::connectHandlers() {
    auto button = [this](const char* name) { return control<QAbstractButton>(name); };
    onClick(button("Command4"), [this] { activateClicked(); });
    onClick(button("Command1"), [this] { command1Click(); });
    onClick(button("Command2"), [this] { shutdownProgram(); });
    onClick(button("Command18"), [] {}); // "Help" has no action
    onClick(button("Command8"), [this] { syncClock(); });
    onClick(button("Command6"), [this] { command6Click(); });
    onClick(button("Image2"), [this] { image2Click(); });
    onClick(button("Image4"), [this] { listIcon(0, true); });
    onClick(button("Image3"), [this] { listIcon(0, false); });
    onClick(button("Image6"), [this] { listIcon(1, true); });
    onClick(button("Image5"), [this] { listIcon(1, false); });
    // Check1, Check4 and Check5 have no action, but registering them still gives them the tristate
    // reset on a user's click.
    onClick(button("Check1"), [] {});
    onClick(button("Check2"), [this] { check2Click(); });
    onClick(button("Check3"), [this] { check3Click(); });
    onClick(button("Check4"), [] {});
    onClick(button("Check5"), [] {});
    onClick(button("Option3"), [this] { option3Click(); });
    // Option3 and Option4 share the handler.
    onClick(button("Option4"), [this] { option3Click(); });
    onClick(button("Option9"), [this] { option9Click(); });
    onClick(button("Option10"), [this] { option10Click(); });
    onLabelClick(control<QLabel>("Label33"), [this] { counterClick(0); });
    onLabelClick(control<QLabel>("Label34"), [this] { counterClick(1); });
    onLabelClick(control<QLabel>("Label40"), [this] { label40Click(); });
    for (int i = 0; i < 2; ++i) {
        auto* list = control<QListWidget>(i == 0 ? "List1_0" : "List1_1");
        // Both a click and activation from the keyboard open the item.
        connect(list, &QListWidget::itemClicked, this, [this, i] { list1Click(i); });
        connect(list, &QListWidget::itemActivated, this, [this, i] { list1Click(i); });
    }
    connect(timer2_, &QTimer::timeout, this, [this] { timer2Timer(); });
}

void Form1::command1Click() {
    // While active the button reads "Minimize"; otherwise the file manager fills its list.
    if (control<QPushButton>("Command1")->text() == QStringLiteral("Minimize"))
        showMinimized();
    else
        refreshFileList();
}

void Form1::check2Click() {
    // The part receives the box's new value, 0, 1 or 2.
    run(parts_.autoViewChanged, checkValue("Check2"));
}

void Form1::check3Click() {
    // Unchecking also unchecks Check2 through setValue, which runs check2Click if Check2 changed;
    // checking starts address detection; grey does neither.
    const int v = checkValue("Check3");
    if (v == 0)
        setValue("Check2", 0);
    else if (v == 1)
        detectAddress();
}

void Form1::option3Click() {
    // Every page counts as out of date for the next cycle (nothing to do before the first).
    for (auto& [fileId, current] : state_.pageCurrent)
        current = false;
}

void Form1::option9Click() {
    control<QComboBox>("Combo3")->setEnabled(true);
    // Label29 holds the address; with none, there is nothing to synchronise yet.
    if (!control<QLabel>("Label29")->text().isEmpty())
        syncClock();
}

void Form1::option10Click() {
    control<QComboBox>("Combo3")->setEnabled(false);
}

void Form1::image2Click() {
    // Synchronize is only offered once an address is known.
    control<QPushButton>("Command8")->setEnabled(!control<QLabel>("Label29")->text().isEmpty());
    control<QGroupBox>("Frame3")->hide();
    control<QGroupBox>("Frame8")->show();
    control<QWidget>("Option9")->setFocus();
}

void Form1::command6Click() {
    control<QGroupBox>("Frame8")->hide();
    control<QGroupBox>("Frame3")->show();
    control<QWidget>("Image2")->setFocus();
}

// Opening a list hides the other list's caption, counter and icons, and closing shows them again.
// The focus moves to the icon left visible, so it never stays on a hidden one. The list number
// must be 0 or 1.
void Form1::listIcon(int list, bool open) {
    struct Names {
        const char *caption, *count, *expand, *collapse, *list;
    };
    static const Names names[] = {{"Label26", "Label33", "Image4", "Image3", "List1_0"},
                                  {"Label27", "Label34", "Image6", "Image5", "List1_1"}};
    const Names& own = names[list];
    const Names& other = names[1 - list];
    for (const char* n : {other.caption, other.count, other.expand, other.collapse})
        control<QWidget>(n)->setVisible(!open);
    control<QWidget>(own.expand)->setVisible(!open);
    control<QWidget>(own.collapse)->setVisible(open);
    control<QWidget>(own.list)->setVisible(open);
    control<QWidget>(open ? own.collapse : own.expand)->setFocus();
}

void Form1::counterClick(int list) {
    // An empty counter means nothing is left to count, so a click empties the list too.
    if (control<QLabel>(list == 0 ? "Label33" : "Label34")->text().isEmpty())
        control<QListWidget>(list == 0 ? "List1_0" : "List1_1")->clear();
}

void Form1::list1Click(int index) {
    auto* list = control<QListWidget>(index == 0 ? "List1_0" : "List1_1");
    QListWidgetItem* item = list->currentItem();
    if (list->count() == 0 || !item || !item->text().startsWith(QStringLiteral("http://")))
        return;
    openAddress(item->text());
}

void Form1::label40Click() {
    // The leading space is removed again by the trim in startBrowser.
    openAddress(QStringLiteral(" ") + QString::fromLatin1(kMakerAddress));
}

void Form1::timer2Timer() {
    const QDateTime now = QDateTime::currentDateTime();
    const QTime time = now.time();
    auto* gmtCaption = control<QLabel>("Label43");
    if (!state_.gmtDate.isEmpty()) {
        // gmtDate is expected in ISO form; text that does not parse is shown as stored.
        const QDate gmt = QDate::fromString(state_.gmtDate, Qt::ISODate);
        control<QLabel>("Label44")->setText(gmt.isValid() ? status::longDate(gmt) : state_.gmtDate);
        control<QLabel>("Label45")->setText(
            status::shiftedTime(time, state_.clockCorrection + state_.gmtOffset));
        gmtCaption->show();
    } else {
        control<QLabel>("Label44")->clear();
        gmtCaption->hide();
    }
    control<QLabel>("Label38")->setText(status::longDate(now.date()));
    control<QLabel>("Label39")->setText(status::shiftedTime(time, state_.clockCorrection));
    // resetFlags turns the hourly and daily sync flags back on or off from the corrected time,
    // whether an address is known and whether the program is active; both are stored back
    // together.
    const auto flags =
        status::resetFlags({state_.hourSyncDone, state_.daySyncDone}, time, state_.clockCorrection,
                           !control<QLabel>("Label29")->text().isEmpty(), isActive());
    state_.hourSyncDone = flags.hourDone;
    state_.daySyncDone = flags.dayDone;
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing the window takes the same path as the Close button, and the close is always
    // accepted.
    shutdownProgram();
    event->accept();
}

void Form1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The caption depends on the minimised state, so it is redone after every state change.
    if (event->type() == QEvent::WindowStateChange)
        updateTitle();
}

void Form1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The caption is also redone after every resize.
    updateTitle();
}

} // namespace vt
