/*
 * Builds the link frame and runs its edits. Row i of the descriptions model, row i of the
 * destinations model and links_[i] describe the same link, because fillList sets all three from
 * one scan, and every handler indexes them by the current row of List2. Selecting a row copies it
 * into the boxes, and the edit panel changes only the destinations model. Nothing reaches the
 * catalogue until the frame's OK calls saveList, which pairs each scanned link with its shown
 * destination for saveMarks.
 */
#include "links/ui/link_editor.h"

#include "links/store.h"
#include "links/ui/lines_model.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace vt::links {
namespace {

// The text of Command22 also records the panel's state: while it reads kRestore, the link being
// edited points at this computer. command7Click and command22Click branch by comparing against
// these strings, so they must match the texts set on the button.
const QString kToComputer = QStringLiteral("Link to My Computer");
const QString kRestore = QStringLiteral("Restore Original Link");

// Sets the object name and returns the same pointer, so a widget is created, named and stored in
// one expression.
template <class W> W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLineEdit* box(QWidget* parent, const char* name, bool readOnly) {
    auto* e = named(new QLineEdit(parent), name);
    e->setReadOnly(readOnly);
    return e;
}

std::string bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace

LinkEditor::LinkEditor(Shell& shell) : shell_(shell) {
    build();
    shell_.addFrame(frame4_);
}

// Every widget hangs under frame4_, whose parent is the shell's window, so Qt deletes them with
// it; the two models are children of the editor.
void LinkEditor::build() {
    frame4_ = named(new QGroupBox(QStringLiteral("Links in "), shell_.window()), "Frame4");
    auto* grid = new QGridLayout(frame4_);

    // The lists, with the destination of the selected link below them.
    auto* listsArea = listsArea_ = new QWidget(frame4_);
    auto* listsLayout = new QGridLayout(listsArea);
    listsLayout->setContentsMargins(0, 0, 0, 0);
    descriptions_ = new LinesModel(this);
    destinations_ = new LinesModel(this);
    list2_ = named(new QListView(listsArea), "List2");
    list3_ = named(new QListView(listsArea), "List3");
    // Uniform item sizes let the view size rows from one item instead of measuring each.
    // NoEditTriggers keeps rows from being typed into, so lines change only through setLine.
    for (auto [list, model] :
         {std::pair{list2_, descriptions_}, std::pair{list3_, destinations_}}) {
        list->setModel(model);
        list->setUniformItemSizes(true);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    auto* linksLabel = new QLabel(QStringLiteral("Links:"), listsArea);
    linksLabel->setBuddy(list2_);
    auto* destLabel = new QLabel(QStringLiteral("Destinations:"), listsArea);
    destLabel->setBuddy(list3_);
    list2_->setAccessibleName(QStringLiteral("Links"));
    list3_->setAccessibleName(QStringLiteral("Destinations"));
    listsLayout->addWidget(linksLabel, 0, 0);
    listsLayout->addWidget(destLabel, 0, 1);
    listsLayout->addWidget(list2_, 1, 0);
    listsLayout->addWidget(list3_, 1, 1);
    auto* text4Label = new QLabel(QStringLiteral("Destination:"), listsArea);
    text4_ = box(listsArea, "Text4", true);
    text4Label->setBuddy(text4_);
    listsLayout->addWidget(text4Label, 2, 0);
    listsLayout->addWidget(text4_, 3, 0, 1, 2);

    // The edit panel stands on Picture3, over the lists.
    picture3_ = named(new QFrame(frame4_), "Picture3");
    static_cast<QFrame*>(picture3_)->setFrameShape(QFrame::StyledPanel);
    // Without a filled background, the lists sharing the panel's grid cell would show through it.
    picture3_->setAutoFillBackground(true);
    auto* pictureLayout = new QVBoxLayout(picture3_);
    auto* frame6 = named(new QGroupBox(QStringLiteral("Edit Link"), picture3_), "Frame6");
    pictureLayout->addWidget(frame6);
    auto* form = new QFormLayout(frame6);
    text14_ = box(frame6, "Text14", true);
    text13_ = box(frame6, "Text13", true);
    text12_ = box(frame6, "Text12", true);
    form->addRow(QStringLiteral("Link:"), text14_);
    form->addRow(QStringLiteral("Original Destination:"), text13_);
    form->addRow(QStringLiteral("Current Destination:"), text12_);
    auto* types = new QWidget(frame6);
    auto* typesLayout = new QHBoxLayout(types);
    typesLayout->setContentsMargins(0, 0, 0, 0);
    option1_ = named(new QRadioButton(QStringLiteral("HTTP"), types), "Option1");
    option2_ = named(new QRadioButton(QStringLiteral("FTP"), types), "Option2");
    option1_->setChecked(true);
    typesLayout->addWidget(option1_);
    typesLayout->addWidget(option2_);
    auto* typeLabel = new QLabel(QStringLiteral("Link Type:"), frame6);
    typeLabel->setBuddy(option1_);
    form->addRow(typeLabel, types);
    text6_ = box(frame6, "Text6", false);
    text7_ = box(frame6, "Text7", false);
    text9_ = box(frame6, "Text9", false);
    form->addRow(QStringLiteral("Subdirectory:"), text6_);
    form->addRow(QStringLiteral("File:"), text7_);
    form->addRow(QStringLiteral("Port:"), text9_);
    auto* panelButtons = new QHBoxLayout;
    command22_ = named(new QPushButton(kToComputer, frame6), "Command22");
    auto* command7 = named(new QPushButton(QStringLiteral("OK"), frame6), "Command7");
    auto* command20 = named(new QPushButton(QStringLiteral("Cancel"), frame6), "Command20");
    panelButtons->addWidget(command22_);
    panelButtons->addStretch();
    panelButtons->addWidget(command7);
    panelButtons->addWidget(command20);
    form->addRow(panelButtons);
    picture3_->hide();
    // The panel stands where the lists stand: their place is tall enough for it.
    listsArea->setMinimumHeight(picture3_->minimumSizeHint().height());

    grid->addWidget(listsArea, 0, 0);
    grid->addWidget(picture3_, 0, 0); // later in the same cell: drawn over the lists

    auto* buttons = new QHBoxLayout;
    command21_ = named(new QPushButton(QStringLiteral("Edit Link"), frame4_), "Command21");
    auto* command13 = named(new QPushButton(QStringLiteral("OK"), frame4_), "Command13");
    auto* command14 = named(new QPushButton(QStringLiteral("Cancel"), frame4_), "Command14");
    auto* command16 = named(new QPushButton(QStringLiteral("Help"), frame4_), "Command16");
    // Edit Link stays disabled until list2Click has filled the boxes from a chosen row.
    command21_->setEnabled(false);
    buttons->addWidget(command21_);
    buttons->addStretch();
    buttons->addWidget(command13);
    buttons->addWidget(command14);
    buttons->addWidget(command16);
    grid->addLayout(buttons, 1, 0);
    // The subdirectory, file and port boxes start locked and grey; command21Click or
    // command22Click opens them for a link pointed at this computer.
    setOpenMode(false);

    QWidget::setTabOrder(list2_, list3_);
    QWidget::setTabOrder(list3_, text4_);
    QWidget::setTabOrder(text4_, command21_);

    // Both connections run list2Click: currentRowChanged covers moves by keyboard, and clicked
    // covers a click on the row that is already current, which changes no row.
    connect(list2_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { list2Click(); });
    connect(list2_, &QListView::clicked, this, [this] { list2Click(); });
    // The two lists are parallel: they scroll together.
    connect(list2_->verticalScrollBar(), &QScrollBar::valueChanged, list3_->verticalScrollBar(),
            &QScrollBar::setValue);
    // QScrollBar::setValue emits valueChanged only when the value differs, so the two connections
    // settle after one round instead of echoing back and forth.
    connect(list3_->verticalScrollBar(), &QScrollBar::valueChanged, list2_->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(command21_, &QPushButton::clicked, this, [this] { command21Click(); });
    connect(command22_, &QPushButton::clicked, this, [this] { command22Click(); });
    connect(option1_, &QRadioButton::clicked, this, [this] { option1Click(); });
    connect(option2_, &QRadioButton::clicked, this, [this] { option2Click(); });
    connect(command7, &QPushButton::clicked, this, [this] { command7Click(); });
    connect(command20, &QPushButton::clicked, this, [this] { command20Click(); });
    connect(command13, &QPushButton::clicked, this, [this] { command13Click(); });
    connect(command14, &QPushButton::clicked, this, [this] { command14Click(); });
    // In the edit panel Enter in a box is its "OK" and Escape its "Cancel", as in a dialog;
    // with the panel closed Escape is the frame's "Cancel".
    for (QLineEdit* e : {text14_, text13_, text12_, text6_, text7_, text9_})
        connect(e, &QLineEdit::returnPressed, this, [this] { command7Click(); });
    // WidgetWithChildrenShortcut limits Escape to focus inside frame4_, so the key has no effect
    // while another frame of the window has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame4_);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (picture3_->isVisible())
            command20Click();
        else
            command14Click();
    });
    // "Help" has no action.
}

// Open: the type buttons and the port, subdirectory and file boxes can be used and have a white
// background. Closed: they are read-only and grey.
void LinkEditor::setOpenMode(bool open) {
    option1_->setEnabled(open);
    option2_->setEnabled(open);
    const QString sheet = open ? QStringLiteral("QLineEdit { background-color: #FFFFFF; }")
                               : QStringLiteral("QLineEdit { background-color: #E0E0E0; }");
    for (QLineEdit* e : {text9_, text6_, text7_}) {
        e->setReadOnly(!open);
        e->setStyleSheet(sheet);
    }
}

// The panel shares the lists' grid cell, so raise puts it on top. Disabling listsArea_ keeps
// clicks and Tab away from the lists beneath it; hiding the panel enables them again.
void LinkEditor::showPanel(bool shown) {
    listsArea_->setEnabled(!shown);
    picture3_->setVisible(shown);
    if (shown)
        picture3_->raise();
}

// The row of List2's current index, or -1 when no row is current, as right after setLines has
// reset the model.
int LinkEditor::selectedLine() const {
    const QModelIndex i = list2_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

// fileId_ is stored first, also when it is negative, so a later saveList targets the page listed
// now or does nothing. Clearing links_ together with both models keeps the three the same length.
Status LinkEditor::fillList(std::int64_t fileId, const std::string& pageText) {
    fileId_ = fileId;
    command21_->setEnabled(false);
    showPanel(false); // an edit panel left open belongs to the previous list
    if (fileId < 0) {
        links_.clear();
        descriptions_->setLines({});
        destinations_->setLines({});
        return okStatus();
    }
    // The page's rows are read once into a map by LinkStart, not searched once per link.
    SavedLinks saved;
    // A failed read does not stop the listing: saved keeps the rows read before the failure, the
    // links are still scanned and shown, and the status is returned only once both lists are
    // filled.
    const Status status = readSavedLinks(shell_.catalogue(), fileId, saved);
    // The descriptions are built from links_ in its own order, so row i of each model stays link
    // i.
    links_ = scanLinks(pageText);
    std::vector<std::string> descriptions;
    descriptions.reserve(links_.size());
    for (const Link& link : links_)
        descriptions.push_back(link.description);
    descriptions_->setLines(std::move(descriptions));
    destinations_->setLines(shownDestinations(links_, saved));
    return status;
}

// Pairs links_[i] with line i of the destinations model, which relies on fillList having set both
// from one scan. The stored bytes are sent, not the displayed text.
Status LinkEditor::saveList() {
    if (fileId_ < 0)
        return okStatus();
    std::vector<ListedLink> list;
    list.reserve(links_.size());
    for (std::size_t i = 0; i < links_.size(); ++i)
        list.push_back(
            {links_[i].start, links_[i].length, destinations_->line(static_cast<int>(i))});
    // The window repaints during a long save.
    return saveMarks(shell_.catalogue(), fileId_, list, [this] { shell_.doEvents(); });
}

// Copies the chosen row into the boxes: the current destination into text4_ and text12_, the
// description into text14_ and the scanned address into text13_. It then makes the same row
// current in List3. With no current row nothing changes.
void LinkEditor::list2Click() {
    const int k = selectedLine();
    if (k < 0)
        return;
    const QString destination = displayText(destinations_->line(k));
    text4_->setText(destination);
    text12_->setText(destination);
    text14_->setText(displayText(descriptions_->line(k)));
    text13_->setText(displayText(links_[static_cast<std::size_t>(k)].url));
    list3_->setCurrentIndex(destinations_->index(k));
    // The current line is shown selected also when the list made it current on taking the focus.
    list2_->selectionModel()->select(descriptions_->index(k), QItemSelectionModel::ClearAndSelect);
    command21_->setEnabled(true);
}

// Compares the current and original destinations as shown. Example: a link whose destination is
// still its scanned address gives equal texts, so the boxes open locked and the button offers Link
// to My Computer. A link already pointed here differs, so the boxes open for editing and the
// button offers the restore.
void LinkEditor::command21Click() {
    // The boxes keep what they held from the previous edit.
    const bool original = text12_->text() == text13_->text();
    command22_->setText(original ? kToComputer : kRestore);
    setOpenMode(!original);
    showPanel(true);
    text14_->setFocus();
}

// Switching to this computer sets MY_COMPUTER/ with port 80 and HTTP. Switching back copies the
// original into text12_, clears the port and locks the boxes. The list itself changes only on the
// panel's OK.
void LinkEditor::command22Click() {
    if (command22_->text() == kToComputer) {
        command22_->setText(kRestore);
        setOpenMode(true);
        text12_->setText(QStringLiteral("MY_COMPUTER/"));
        text9_->setText(QStringLiteral("80"));
        option1_->setChecked(true);
    } else {
        command22_->setText(kToComputer);
        option1_->setChecked(true);
        setOpenMode(false);
        text12_->setText(text13_->text());
        text9_->clear();
    }
}

// 80 and 21 are the well-known HTTP and FTP ports. They are filled in when the type is chosen, and
// the port box stays editable.
void LinkEditor::option1Click() {
    text9_->setText(QStringLiteral("80"));
}
void LinkEditor::option2Click() {
    text9_->setText(QStringLiteral("21"));
}

// Writes one line of the destinations model. While the button reads kRestore, a destination is
// built from the type and the boxes; otherwise the row goes back to the link's scanned address.
// Either way text4_ is refreshed from the stored bytes. With no current row, only the panel
// closes.
void LinkEditor::command7Click() {
    const int k = selectedLine();
    if (k >= 0) {
        if (command22_->text() == kRestore) {
            const Destination d = buildDestination({option1_->isChecked(), bytes(text9_->text()),
                                                    bytes(text6_->text()), bytes(text7_->text())});
            // The port and subdirectory boxes are refilled from the built destination, so they
            // show what was stored.
            text9_->setText(QString::fromUtf8(d.boxes.port.c_str()));
            text6_->setText(QString::fromUtf8(d.boxes.subdir.c_str()));
            destinations_->setLine(k, d.text);
        } else {
            // The page's own address, as bytes: the shown text may be a decoding of them.
            destinations_->setLine(k, links_[static_cast<std::size_t>(k)].url);
        }
        text4_->setText(displayText(destinations_->line(k)));
    }
    showPanel(false);
    list2_->setFocus();
}

// Cancel of the panel leaves the destinations line as it was; the boxes keep what was typed until
// the next list2Click.
void LinkEditor::command20Click() {
    showPanel(false);
    list2_->setFocus();
}

void LinkEditor::command13Click() {
    // The frame stays disabled while the marks are stored: the save lets pending events run
    // now and then (the window repaints), and no click may start a second save meanwhile.
    frame4_->setEnabled(false);
    Status saved = saveList();
    frame4_->setEnabled(true);
    // After a failed save the message is shown and the frame still moves on to Frame9; the models
    // keep their unsaved lines until the next fillList.
    if (Status s = saved; !s)
        shell_.dialogs().message("The links could not be saved: " + s.error().text, "Vantora");
    shell_.doEvents();
    shell_.showFrame("Frame9");
}

// Leaves for Frame9 without saving; the models keep their edits until fillList replaces them.
void LinkEditor::command14Click() {
    shell_.showFrame("Frame9");
}

} // namespace vt::links
