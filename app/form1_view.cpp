// Form1's controls and their layout. Every control carries its name as objectName; captions
// and texts are the program's own and used exactly.
#include "app/form1.h"
#include "app/icons.h"
#include "app/network_settings.h"
#include "catalogue/store/folders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vt {
namespace {

// Sets the object name from a Latin-1 name and returns the same pointer, still typed as W, so a
// control is made, named and used in one expression. Lookups by name, such as the findChild of the
// collapse icon below, depend on these names.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Makes a named label owned by parent, with its text used exactly as given.
QLabel* label(const char* name, const QString& text, QWidget* parent) {
    return named(new QLabel(text, parent), name);
}

// A value label of the status panel: selectable text. A screen reader reads its text as its
// name, with the caption that labels it (buddy relation) as its description.
QLabel* value(const char* name, QLabel* caption, QWidget* parent) {
    // The value label starts empty. Its accessible description copies the caption's text at this
    // moment, so a caption changed later keeps the old description.
    QLabel* v = label(name, QString(), parent);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The counters later lower this 220-pixel minimum to 40 for their count labels.
    v->setMinimumWidth(220);
    caption->setBuddy(v);
    v->setAccessibleDescription(caption->text());
    return v;
}

// The button has no text of its own, so the tooltip also serves as its accessible name.
// StrongFocus lets it take focus by Tab as well as by click.
QToolButton* iconButton(const char* name, const QIcon& icon, const QString& tip, QWidget* parent) {
    auto* b = named(new QToolButton(parent), name);
    b->setIcon(icon);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace

// Builds every control and layout of the window. Only the two menu actions get connections here.
// Timer1 and Timer2 are created here but not started.
void Form1::buildWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vantora"));
    setWindowIcon(QIcon(icons::product(64)));

    // Menu: File > Network Settings…, E&xit.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    QAction* networkAction = file->addAction(QStringLiteral("&Network Settings…"));
    networkAction->setObjectName(QStringLiteral("mnuFileNetworkSettings"));
    connect(networkAction, &QAction::triggered, this, [this] { showNetworkSettings(); });
    QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
    exitAction->setObjectName(QStringLiteral("mnuFileExit"));
    // Exit goes through shutdownProgram, which runs only once, so triggering it again does nothing
    // more.
    connect(exitAction, &QAction::triggered, this, [this] { shutdownProgram(); });

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(12, 10, 12, 10);
    root->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    // A stretch of 1 gives the top row all spare height, so the settings box and the button row
    // keep their natural height.
    root->addLayout(top, 1);

    // The frame area: the status view and, in the same place, the subsystems' frames.
    auto* area = new QWidget(central);
    area->setObjectName(QStringLiteral("FrameArea"));
    area->setMinimumSize(540, 330);
    // Every widget in the frame area goes into cell 0,0, so they stack in one place. A widget
    // added later lies over the ones added before it.
    frameArea_ = new QGridLayout(area);
    frameArea_->setContentsMargins(0, 0, 0, 0);
    top->addWidget(area, 1);

    // Beneath every frame: what the area shows when no frame is shown (deactivation hides the
    // status view), so the window never shows an empty hole. Frames cover it.
    auto* idle = named(new QGroupBox(QStringLiteral("Status"), area), "IdleView");
    auto* idleLayout = new QVBoxLayout(idle);
    auto* idleText =
        label("IdleText",
              QStringLiteral("Inactive. Press \"Activate\" to keep your pages and files "
                             "in step with this computer, or \"Manage\" to manage them."),
              idle);
    idleText->setWordWrap(true);
    idleText->setAlignment(Qt::AlignCenter);
    idleLayout->addWidget(idleText);
    // The idle view is added first, so it sits at the bottom of the stack under the status view
    // and every frame.
    frameArea_->addWidget(idle, 0, 0);

    auto* frame5 = named(new QGroupBox(QStringLiteral("Status"), area), "Frame5");
    // Filling its background makes the status view opaque, so it covers the idle text beneath it
    // instead of letting it show through.
    frame5->setAutoFillBackground(true);
    frameArea_->addWidget(frame5, 0, 0);
    auto* grid = new QGridLayout(frame5);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    // Only column 1 stretches, so the value labels take the spare width while the captions keep
    // theirs.
    grid->setColumnStretch(1, 1);
    struct Row {
        const char* caption;
        const char* captionText;
        const char* value;
    };
    // Each row holds the caption's name, the caption's text and the value label's name. For
    // example, row 0 puts Label20 at (0,0) and Label28 at (0,1), spanning columns 1 and 2.
    const Row rows[] = {
        {"Label20", "Current Status:", "Label28"}, {"Label21", "Your Current IP:", "Label29"},
        {"Label22", "Your Host Name:", "Label36"}, {"Label23", "Last IP Change:", "Label30"},
        {"Label24", "Last Check:", "Label31"},     {"Label25", "Last Update:", "Label32"},
    };
    // The counters carry on with the same r. After the six rows r is 6, so the first counter sits
    // on row 6 with its list on row 7. The second counter sits on row 8 with its list on row 9,
    // and r ends at 10.
    int r = 0;
    for (const Row& row : rows) {
        QLabel* c = label(row.caption, QString::fromLatin1(row.captionText), frame5);
        grid->addWidget(c, r, 0);
        grid->addWidget(value(row.value, c, frame5), r, 1, 1, 2);
        ++r;
    }
    // The two counters, each with its expand and collapse icon and its list below it.
    struct Counter {
        const char* caption;
        const char* captionText;
        const char* count;
        const char* expand;
        const char* collapse;
        const char* list;
        const char* what;
    };
    const Counter counters[] = {
        {"Label26", "Files Checked:", "Label33", "Image4", "Image3", "List1_0", "files checked"},
        {"Label27", "Files Updated:", "Label34", "Image6", "Image5", "List1_1", "files updated"},
    };
    for (const Counter& c : counters) {
        QLabel* caption = label(c.caption, QString::fromLatin1(c.captionText), frame5);
        QLabel* count = value(c.count, caption, frame5);
        count->setToolTip(QStringLiteral("Click to clear the list when the count is empty"));
        // The expand and collapse icons share one place; where both are shown, the expand
        // icon lies on top.
        auto* icons = new QGridLayout;
        QToolButton* collapse =
            iconButton(c.collapse, icons::collapse(),
                       QStringLiteral("Hide the ") + QString::fromLatin1(c.what), frame5);
        QToolButton* expand =
            iconButton(c.expand, icons::expand(),
                       QStringLiteral("Show the ") + QString::fromLatin1(c.what), frame5);
        // The expand icon is added after the collapse icon into the same cell, so it lies on top.
        // Its filled background hides the collapse icon whenever both are visible.
        expand->setAutoFillBackground(true);
        icons->addWidget(collapse, 0, 0);
        icons->addWidget(expand, 0, 0);
        // This overrides the 220-pixel minimum set in value(), so the count stays narrow and its
        // icons sit close beside it.
        count->setMinimumWidth(40);
        auto* countRow = new QHBoxLayout;
        countRow->addWidget(count);
        countRow->addLayout(icons);
        countRow->addStretch(1);
        grid->addWidget(caption, r, 0);
        grid->addLayout(countRow, r, 1, 1, 2);
        // The list spans all three columns on the row under its count.
        auto* list = named(new QListWidget(frame5), c.list);
        list->setAccessibleName(QString::fromLatin1(c.what));
        grid->addWidget(list, r + 1, 0, 1, 3);
        // Each counter starts collapsed: its list and collapse icon are hidden, and only the
        // expand icon shows.
        list->hide();
        frame5->findChild<QToolButton*>(QString::fromLatin1(c.collapse))->hide();
        r += 2;
    }
    // The stretch goes on row r, which is 10 after both counters, below the last list. It keeps
    // the rows packed at the top of the status view.
    grid->setRowStretch(r, 1);

    // Right column: clock panel, clock settings panel, about panel.
    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    top->addLayout(right);

    auto* clockPanel = named(new QGroupBox(QStringLiteral("Clock"), central), "Frame10");
    auto* cg = new QGridLayout(clockPanel);
    cg->setHorizontalSpacing(10);
    QLabel* local = label("Label37", QStringLiteral("Local Time:"), clockPanel);
    QLabel* gmt = label("Label43", QStringLiteral("GMT:"), clockPanel);
    cg->addWidget(local, 0, 0);
    // Label38 and Label39 both take "Local Time:" as their caption. setBuddy keeps only the last
    // value label, so the caption's buddy ends up as Label39, while both labels get its text as
    // their description. The GMT pair works the same way, ending with Label45.
    cg->addWidget(value("Label38", local, clockPanel), 0, 1);
    cg->addWidget(value("Label39", local, clockPanel), 1, 1);
    cg->addWidget(gmt, 2, 0);
    cg->addWidget(value("Label44", gmt, clockPanel), 2, 1);
    cg->addWidget(value("Label45", gmt, clockPanel), 3, 1);
    auto* clockButton =
        iconButton("Image2", icons::clock(), QStringLiteral("Clock Synchronization"), clockPanel);
    clockButton->setIconSize(QSize(32, 32));
    // The clock button spans rows 0 and 1 in column 2, at the top right of the panel.
    cg->addWidget(clockButton, 0, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
    cg->setColumnStretch(1, 1);
    // Only the GMT caption is hidden here; its two value labels stay visible.
    gmt->hide();
    right->addWidget(clockPanel);

    auto* frame8 = named(new QGroupBox(QStringLiteral("Clock Synchronization"), central), "Frame8");
    auto* fg = new QGridLayout(frame8);
    auto* option9 =
        named(new QRadioButton(QStringLiteral("Synchronize my clock "), frame8), "Option9");
    auto* combo3 = named(new QComboBox(frame8), "Combo3");
    combo3->addItems({QStringLiteral(" Hourly"), QStringLiteral(" Once a Day")});
    // With index -1 no interval is selected until the settings file is applied. There, clock value
    // 1 selects index 0 and clock value 2 selects index 1.
    combo3->setCurrentIndex(-1);
    combo3->setAccessibleName(QStringLiteral("Synchronization interval"));
    auto* option10 =
        named(new QRadioButton(QStringLiteral("Do not synchronize"), frame8), "Option10");
    // "Do not synchronize" is checked by default, which matches the combo box starting out
    // disabled.
    option10->setChecked(true);
    combo3->setEnabled(false);
    fg->addWidget(option9, 0, 0);
    fg->addWidget(combo3, 0, 1);
    fg->addWidget(option10, 1, 0, 1, 2);
    auto* buttons8 = new QHBoxLayout;
    buttons8->addWidget(
        named(new QPushButton(QStringLiteral("Synchronize Now"), frame8), "Command8"));
    buttons8->addStretch();
    buttons8->addWidget(named(new QPushButton(QStringLiteral("OK"), frame8), "Command6"));
    fg->addLayout(buttons8, 2, 0, 1, 2);
    // The clock settings panel starts hidden; the clock panel and the about panel show.
    frame8->hide();
    right->addWidget(frame8);

    auto* about = named(new QGroupBox(QStringLiteral("About"), central), "Frame3");
    auto* ag = new QGridLayout(about);
    auto* picture = label("Image1", QString(), about);
    picture->setPixmap(icons::product(56));
    picture->setAccessibleName(QStringLiteral("Vantora"));
    ag->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    QLabel* product = label("Label48", QStringLiteral("Vantora 1.0"), about);
    QFont bold = product->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    product->setFont(bold);
    ag->addWidget(product, 0, 1);
    QLabel* description =
        label("Label49",
              QStringLiteral("Keeps your pages and files on the web in step with this computer, "
                             "whose Internet address changes."),
              about);
    description->setWordWrap(true);
    ag->addWidget(description, 1, 1);
    QLabel* warning = label(
        "Label50",
        QStringLiteral("Warning: this program is protected by copyright law and international "
                       "treaties."),
        about);
    warning->setWordWrap(true);
    ag->addWidget(warning, 2, 0, 1, 2);
    // The label shows kMakerAddress as its text. It looks like a link only through its style sheet
    // and cursor, not through QLabel's own link handling.
    QLabel* web = label("Label40", QString::fromLatin1(kMakerAddress), about);
    web->setToolTip(QStringLiteral("Open the maker's web site"));
    web->setAccessibleDescription(QStringLiteral("Maker's web site"));
    web->setStyleSheet(QStringLiteral("color: #1c4f9c; text-decoration: underline;"));
    web->setCursor(Qt::PointingHandCursor);
    ag->addWidget(web, 3, 0, 1, 2);
    // The three panels in the right column are capped at 320 pixels wide, so the frame area takes
    // the remaining width.
    about->setMaximumWidth(320);
    clockPanel->setMaximumWidth(320);
    frame8->setMaximumWidth(320);
    right->addWidget(about);
    right->addStretch();

    // Settings: the address form of the updatable links and the four check boxes.
    auto* settings = named(new QGroupBox(QStringLiteral("Options"), central), "Frame12");
    auto* sg = new QGridLayout(settings);
    sg->setHorizontalSpacing(18);
    QLabel* heading =
        label("Label35", QStringLiteral("In the Updatable links to My Computer show:"), settings);
    sg->addWidget(heading, 0, 0, 1, 2);
    auto* option3 = named(new QRadioButton(QStringLiteral("My Host Name"), settings), "Option3");
    auto* option4 = named(new QRadioButton(QStringLiteral("My IP Address"), settings), "Option4");
    // Host name is the default. Applying the settings file checks either Option3 or Option4.
    option3->setChecked(true);
    // The buddy links the heading to the first of its two options.
    heading->setBuddy(option3);
    sg->addWidget(option3, 1, 0);
    sg->addWidget(option4, 2, 0);
    sg->addWidget(named(new QCheckBox(QStringLiteral("I have Cable Modem"), settings), "Check5"), 0,
                  2);
    sg->addWidget(
        named(new QCheckBox(QStringLiteral("Notify me when downloading files "), settings),
              "Check3"),
        1, 2);
    sg->addWidget(named(new QCheckBox(QStringLiteral("Auto View"), settings), "Check2"), 2, 2);
    sg->addWidget(named(new QCheckBox(QStringLiteral("Activate at Startup"), settings), "Check1"),
                  0, 3);
    // The notification window's "Vew in Separate Windows" is mirrored here and read nowhere.
    auto* check4 =
        named(new QCheckBox(QStringLiteral("Vew in Separate Windows"), settings), "Check4");
    // Check4 is made but kept hidden.
    check4->hide();
    sg->setColumnStretch(1, 1);
    sg->setColumnStretch(4, 1);
    root->addWidget(settings);

    // Buttons along the bottom.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(named(new QPushButton(QStringLiteral("Activate"), central), "Command4"));
    bottom->addWidget(named(new QPushButton(QStringLiteral("Manage"), central), "Command1"));
    bottom->addStretch();
    bottom->addWidget(named(new QPushButton(QStringLiteral("Close"), central), "Command2"));
    bottom->addWidget(named(new QPushButton(QStringLiteral("Help"), central), "Command18"));
    // This covers every QPushButton under the central widget that exists at this point. That
    // includes Command8 and Command6 in the clock settings panel, not only the bottom row.
    for (auto* b : central->findChildren<QPushButton*>())
        b->setMinimumWidth(96);
    root->addLayout(bottom);

    // Timers: Timer2 drives the clock display; Timer1 is the activation cycle's.
    timer2_ = named(new QTimer(this), "Timer2");
    auto* timer1 = named(new QTimer(this), "Timer1");
    timer1->setInterval(60000);
}

void Form1::showNetworkSettings() {
    // The window is a local object, and exec blocks until it is closed. It receives parts_, so its
    // panels are the subsystems' own parts.
    NetworkSettings window(this, parts_, catalogue::extensionSettingsPath());
    window.exec();
}

} // namespace vt
