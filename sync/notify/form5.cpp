#include "sync/notify/form5.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace vt::notify {

namespace {

template <class T> T* named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

QString documentType(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot) : path;
}

Form5::Form5(Shell& shell) : QWidget(nullptr, Qt::Window), shell_(shell) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Vantora - Location Changed"));

    auto* frame = named(new QGroupBox(this), "Frame1");
    auto* grid = new QVBoxLayout(frame);
    auto* label1 = named(new QLabel(QStringLiteral("Location"), frame), "Label1");
    grid->addWidget(label1);
    label2_ = named(new QLabel(frame), "Label2");
    label2_->setCursor(Qt::PointingHandCursor);
    label2_->setFocusPolicy(Qt::StrongFocus);
    label2_->setToolTip(QStringLiteral("Open the location in the web browser"));
    // A screen reader reads each value's own text as its name; what it is comes with it as
    // the description and, where a caption stands above it, as the caption's relation.
    label2_->setAccessibleDescription(QStringLiteral("Changed location"));
    label1->setBuddy(label2_);
    label2_->installEventFilter(this);
    grid->addWidget(label2_);
    auto* label3 = named(
        new QLabel(QStringLiteral("has changed and has been saved to your hard drive as"), frame),
        "Label3");
    grid->addWidget(label3);
    label4_ = named(new QLabel(frame), "Label4");
    label4_->setAccessibleDescription(QStringLiteral("Saved copy"));
    label3->setBuddy(label4_);
    label4_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label4_);
    label5_ = named(new QLabel(frame), "Label5");
    label5_->setAccessibleDescription(QStringLiteral("Saved at"));
    grid->addWidget(label5_);
    // An address or a path is shown as it is, never read as markup: "<b>" in a file name stays
    // visible, so the user sees the very file that View File opens and Delete File removes.
    for (QLabel* label : {label2_, label4_, label5_})
        label->setTextFormat(Qt::PlainText);

    auto* buttons = new QHBoxLayout;
    command2_ = named(new QPushButton(QStringLiteral("View File"), frame), "Command2");
    auto* command3 = named(new QPushButton(QStringLiteral("Delete File"), frame), "Command3");
    command1_ = named(new QPushButton(QStringLiteral("Close"), frame), "Command1");
    buttons->addWidget(command2_);
    buttons->addWidget(command3);
    buttons->addWidget(command1_);
    grid->addLayout(buttons);
    auto* boxes = new QHBoxLayout;
    check1_ = named(new QCheckBox(QStringLiteral("Auto View"), frame), "Check1");
    check2_ = named(new QCheckBox(QStringLiteral("Vew in Separate Windows"), frame), "Check2");
    boxes->addWidget(check1_);
    boxes->addWidget(check2_);
    grid->addLayout(boxes);

    auto* root = new QVBoxLayout(this);
    root->addWidget(frame);

    // The main window's "Auto View" as it stands when this window is first made.
    if (auto* mainAutoView = shell_.control<QCheckBox>("Check2"))
        check1_->setChecked(mainAutoView->isChecked());

    setTabOrder(label2_, command2_);
    setTabOrder(command2_, command3);
    setTabOrder(command3, command1_);
    setTabOrder(command1_, check1_);
    setTabOrder(check1_, check2_);

    connect(command2_, &QPushButton::clicked, this, [this] { command2Click(); });
    connect(command3, &QPushButton::clicked, this, [this] { command3Click(); });
    connect(command1_, &QPushButton::clicked, this, [this] { command1Click(); });
    // The two boxes copy a user's choice into the main window (whose own handlers then run).
    connect(check1_, &QCheckBox::clicked, this,
            [this](bool on) { shell_.setValue("Check2", on ? 1 : 0); });
    connect(check2_, &QCheckBox::clicked, this,
            [this](bool on) { shell_.setValue("Check4", on ? 1 : 0); });
}

void Form5::setChange(const QString& when, const QString& webSite, const QString& localPath) {
    label5_->setText(when);
    label2_->setText(webSite);
    label4_->setText(localPath);
}

void Form5::setAutoView(bool on) {
    check1_->setChecked(on);
}

void Form5::viewFile() {
    show();
    raise();
    formActivate();
    auto* autoView = shell_.control<QCheckBox>("Check2");
    if (autoView && autoView->checkState() == Qt::Checked)
        command2Click();
}

void Form5::formActivate() {
    command2_->setFocus();
    if (label4_->text().isEmpty() || label2_->text().isEmpty())
        hide();
}

void Form5::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        formActivate();
}

bool Form5::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label2_) {
        const bool click = event->type() == QEvent::MouseButtonRelease &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        bool key = false;
        if (event->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(event)->key();
            key = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space;
        }
        if (click || key) {
            label2Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form5::command2Click() {
    const QString path = label4_->text();
    if (path.isEmpty() || label2_->text().isEmpty())
        return;
    // A file that vanished reads as empty: nothing is opened.
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= 1)
        return;
    ProgramState& st = shell_.state();
    st.documentType = documentType(path);
    shell_.openWithRegisteredProgram();
    // A viewer that cannot be started is not reported.
    st.browserTask = shell_.startBrowser(path);
    shell_.doEvents();
    command1_->setFocus();
}

void Form5::command3Click() {
    const QString path = label4_->text();
    const std::string question = "Are you sure you want to delete '" + path.toStdString() + "' ?";
    if (!shell_.dialogs().askYesNo(question, "Vantora"))
        return;
    // A file that cannot be deleted is not reported.
    QFile::remove(path);
    hide();
}

void Form5::command1Click() {
    hide();
}

void Form5::label2Click() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ProgramState& st = shell_.state();
    st.documentType = QStringLiteral(".html");
    shell_.openWithRegisteredProgram();
    // A browser that cannot be started is not reported; its task is not kept.
    (void)shell_.startBrowser(label2_->text());
    shell_.waitSeconds(5);
    QGuiApplication::restoreOverrideCursor();
}

} // namespace vt::notify
