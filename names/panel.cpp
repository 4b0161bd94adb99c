/*
 * Builds the "Names" settings page and the dialog that edits one entry. NameDialog puts the
 * controls for all three methods into one form, and methodChanged shows only the rows that the
 * chosen method (and, for templates, the chosen verb) needs. name() reads the controls back over a
 * copy of the entry the dialog was opened with, and accept keeps the dialog open until check
 * passes. NamesPanel mirrors Part: refresh redraws from part_.names() and part_.lines(), and each
 * add, replace or remove builds a whole new list and hands it to Part::setNames through save.
 * Part::changed triggers refresh again after saves and background runs.
 */
#include "names/panel.h"

#include "names/store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vt::names {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A text box with its caption as buddy, added to the form.
QLineEdit* textRow(QFormLayout* form, QWidget* parent, const QString& caption, const char* name,
                   const std::string& value) {
    auto* edit = new QLineEdit(q(value), parent);
    edit->setObjectName(QLatin1String(name));
    auto* label = new QLabel(caption, parent);
    label->setBuddy(edit);
    form->addRow(label, edit);
    return edit;
}

// Works like textRow, for a bounded number: the caption is the spin box's buddy so its mnemonic
// moves focus there, and the object name lets the control be found by name.
QSpinBox* numberRow(QFormLayout* form, QWidget* parent, const QString& caption, const char* name,
                    int low, int high, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(low, high);
    spin->setValue(value);
    auto* label = new QLabel(caption, parent);
    label->setBuddy(spin);
    form->addRow(label, spin);
    return spin;
}

// Items keep the given order, so callers can map indexes to values, as the method and verb combos
// do.
QComboBox* choiceRow(QFormLayout* form, QWidget* parent, const QString& caption, const char* name,
                     const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    auto* label = new QLabel(caption, parent);
    label->setBuddy(box);
    form->addRow(label, box);
    return box;
}

// Lists the families the entry carries, e.g. "IPv4, IPv6" for both and an empty text for neither.
QString familiesText(const Name& n) {
    QStringList f;
    if (n.ipv4)
        f << QStringLiteral("IPv4");
    if (n.ipv6)
        f << QStringLiteral("IPv6");
    return f.join(QStringLiteral(", "));
}

// These texts serve both as the list's method column and as the method combo's items.
QString methodText(Method m) {
    switch (m) {
    case Method::Dns:
        return QStringLiteral("DNS update");
    case Method::Http:
        return QStringLiteral("HTTP update protocol");
    case Method::Template:
        return QStringLiteral("URL template");
    }
    return {};
}

} // namespace

// before_ keeps the entry as it was opened, so name() can carry over whatever no control shows.
NameDialog::NameDialog(QWidget* parent, const Name& name) : QDialog(parent), before_(name) {
    setObjectName(QStringLiteral("NameDialog"));
    setWindowTitle(name.host.empty() ? QStringLiteral("Add a Name")
                                     : QStringLiteral("Edit a Name"));
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);
    host_ = textRow(form_, this, QStringLiteral("&Host name:"), "NameHost", name.host);
    ipv4_ = new QCheckBox(QStringLiteral("IPv&4 (A record)"), this);
    ipv4_->setObjectName(QStringLiteral("NameIPv4"));
    ipv4_->setChecked(name.ipv4);
    ipv6_ = new QCheckBox(QStringLiteral("IPv&6 (AAAA record)"), this);
    ipv6_->setObjectName(QStringLiteral("NameIPv6"));
    ipv6_->setChecked(name.ipv6);
    form_->addRow(ipv4_);
    form_->addRow(ipv6_);
    // TTL is limited to 1 to 86400 seconds (one day).
    ttl_ = numberRow(form_, this, QStringLiteral("&TTL (seconds):"), "NameTtl", 1, 86400, name.ttl);
    method_ = choiceRow(
        form_, this, QStringLiteral("&Update by:"), "NameMethod",
        {methodText(Method::Dns), methodText(Method::Http), methodText(Method::Template)});
    // The combo index is the Method value cast to int, so the items must stay in the enum's order.
    method_->setCurrentIndex(static_cast<int>(name.method));
    // DNS update
    server_ = textRow(form_, this, QStringLiteral("&Server (the zone's primary):"), "NameServer",
                      name.server);
    port_ = numberRow(form_, this, QStringLiteral("&Port:"), "NamePort", 1, 65535, name.port);
    zone_ = textRow(form_, this, QStringLiteral("&Zone (empty: asked from the server):"),
                    "NameZone", name.zone);
    keyName_ = textRow(form_, this, QStringLiteral("&Key name:"), "NameKeyName", name.keyName);
    algorithm_ = choiceRow(form_, this, QStringLiteral("&Algorithm:"), "NameAlgorithm",
                           {kAlgorithms[0], kAlgorithms[1], kAlgorithms[2]});
    // If the stored algorithm matches no item, the selection stays on the first item.
    algorithm_->setCurrentText(q(name.algorithm));
    // The stored secret is never put into the control; the field always starts empty.
    secret_ = textRow(form_, this, QStringLiteral("S&ecret (base64):"), "NameSecret", {});
    // HTTP: the protocol and the template
    url_ = textRow(form_, this, QStringLiteral("Add&ress:"), "NameUrl", name.url);
    verb_ = choiceRow(form_, this, QStringLiteral("&Request:"), "NameVerb",
                      {QStringLiteral("GET"), QStringLiteral("POST")});
    verb_->setCurrentIndex(name.post ? 1 : 0);
    body_ = textRow(form_, this, QStringLiteral("&Body (POST):"), "NameBody", name.body);
    user_ = textRow(form_, this, QStringLiteral("User na&me:"), "NameUser", name.user);
    password_ = textRow(form_, this, QStringLiteral("Pass&word:"), "NamePassword", {});
    successText_ =
        textRow(form_, this, QStringLiteral("Success te&xt:"), "NameSuccessText", name.successText);
    successStatus_ = numberRow(form_, this, QStringLiteral("Success stat&us (0: any 2xx):"),
                               "NameSuccessStatus", 0, 599, name.successStatus);
    // Both secret fields are masked, and when a secret is stored their placeholder says that
    // leaving them empty keeps it.
    for (QLineEdit* s : {secret_, password_}) {
        s->setEchoMode(QLineEdit::Password);
        if (!name.secret.empty())
            s->setPlaceholderText(QStringLiteral("(unchanged)"));
    }
    url_->setToolTip(QStringLiteral(
        "The service's address (https://...), or the URL template with {name}, {address}, "
        "{user} and {password}"));
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("NameProblem"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both combos drive methodChanged, since the body row depends on the verb as well as on the
    // method.
    connect(method_, &QComboBox::currentIndexChanged, this, &NameDialog::methodChanged);
    connect(verb_, &QComboBox::currentIndexChanged, this, &NameDialog::methodChanged);
    methodChanged();
}

// DNS rows show only for DNS, the address and credential rows show for both HTTP methods, and the
// verb and success rows show only for templates.
void NameDialog::methodChanged() {
    const auto m = static_cast<Method>(method_->currentIndex());
    const bool dns = m == Method::Dns, tmpl = m == Method::Template;
    for (QWidget* w :
         std::initializer_list<QWidget*>{server_, port_, zone_, keyName_, algorithm_, secret_})
        form_->setRowVisible(w, dns);
    for (QWidget* w : std::initializer_list<QWidget*>{url_, user_, password_})
        form_->setRowVisible(w, !dns);
    for (QWidget* w : std::initializer_list<QWidget*>{verb_, successText_, successStatus_})
        form_->setRowVisible(w, tmpl);
    // The body row needs both the template method and POST (verb index 1).
    form_->setRowVisible(body_, tmpl && verb_->currentIndex() == 1);
    url_->setPlaceholderText(
        tmpl ? QStringLiteral("https://dyn.example.net/update?host={name}&ip={address}")
             : QStringLiteral("https://dyn.example.net"));
}

// Starts from before_, so any field without a control, and the secret when its field is left
// empty, come through unchanged.
Name NameDialog::name() const {
    Name n = before_;
    n.host = host_->text().trimmed().toStdString();
    // A fully qualified name loses its trailing dots: "home.example.org." becomes
    // "home.example.org".
    while (!n.host.empty() && n.host.back() == '.')
        n.host.pop_back();
    n.ipv4 = ipv4_->isChecked();
    n.ipv6 = ipv6_->isChecked();
    n.ttl = ttl_->value();
    n.method = static_cast<Method>(method_->currentIndex());
    n.server = server_->text().trimmed().toStdString();
    n.port = port_->value();
    n.zone = zone_->text().trimmed().toStdString();
    n.keyName = keyName_->text().trimmed().toStdString();
    n.algorithm = algorithm_->currentText().toStdString();
    n.url = url_->text().trimmed().toStdString();
    // The user name is taken as typed, without trimming.
    n.user = user_->text().toStdString();
    n.post = verb_->currentIndex() == 1;
    // A GET entry keeps no body.
    n.body = n.post ? body_->text().toStdString() : std::string();
    n.successText = successText_->text().toStdString();
    n.successStatus = successStatus_->value();
    // DNS reads the Secret field and the HTTP methods read the Password field; a DNS secret is
    // trimmed, while a password is kept as typed. Example: an entry switched from DNS to template
    // with the password left empty ends up with no secret, while the same method with an empty
    // field keeps the old secret.
    const QLineEdit* secret = n.method == Method::Dns ? secret_ : password_;
    // The secret of another method is not carried over into this one.
    if (!secret->text().isEmpty())
        n.secret = n.method == Method::Dns ? secret->text().trimmed().toStdString()
                                           : secret->text().toStdString();
    else if (n.method != before_.method)
        n.secret.clear();
    return n;
}

// Validates the entry that name() would return; on failure the reason shows under the form and the
// dialog stays open.
void NameDialog::accept() {
    if (Status s = check(name()); !s) {
        problem_->setText(q(s.error().text));
        problem_->show();
        return;
    }
    QDialog::accept();
}

NamesPanel::NamesPanel(QWidget* parent, Part& part) : SettingsPanel(parent), part_(part) {
    setObjectName(QStringLiteral("NamesPanel"));
    auto* layout = new QVBoxLayout(this);
    auto* listLabel =
        new QLabel(QStringLiteral("&Names that follow this computer's address:"), this);
    // The columns are host, families, method and the last result per family. Rows are in names_
    // order, which the row-based actions rely on.
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("NamesList"));
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Carries"),
                            QStringLiteral("Updated by"), QStringLiteral("Last result")});
    list_->setRootIsDecorated(false);
    list_->setWordWrap(true);
    list_->header()->setStretchLastSection(true);
    listLabel->setBuddy(list_);
    layout->addWidget(listLabel);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("&Add…"), this);
    add_->setObjectName(QStringLiteral("NamesAdd"));
    edit_ = new QPushButton(QStringLiteral("&Edit…"), this);
    edit_->setObjectName(QStringLiteral("NamesEdit"));
    remove_ = new QPushButton(QStringLiteral("&Remove"), this);
    remove_->setObjectName(QStringLiteral("NamesRemove"));
    update_ = new QPushButton(QStringLiteral("&Update now"), this);
    update_->setObjectName(QStringLiteral("NamesUpdateNow"));
    for (QPushButton* b : {add_, edit_, remove_, update_})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    ipv6_ = new QLabel(this);
    ipv6_->setObjectName(QStringLiteral("NamesIPv6"));
    ipv6_->setWordWrap(true);
    ipv6_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ipv6_->hide();
    layout->addWidget(ipv6_);
    auto* refreshRow = new QFormLayout;
    // The range is 0 to 8760 hours (one year); the box shows 0 until load sets the stored value.
    refresh_ =
        numberRow(refreshRow, this,
                  QStringLiteral("Send an unchanged address again after (&hours, 0: never):"),
                  "NamesRefresh", 0, 24 * 365, 0);
    layout->addLayout(refreshRow);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("NamesProblem"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);

    // edit treats any row outside the list, including -1 for no selection, as adding a new entry.
    connect(add_, &QPushButton::clicked, this, [this] { edit(-1); });
    connect(edit_, &QPushButton::clicked, this, [this] { edit(list_->currentIndex().row()); });
    connect(list_, &QTreeWidget::itemActivated, this,
            [this] { edit(list_->currentIndex().row()); });
    connect(remove_, &QPushButton::clicked, this, [this] { remove(list_->currentIndex().row()); });
    connect(update_, &QPushButton::clicked, this, [this] { part_.updateNow(); });
    // Saves and background runs redraw the list through this connection.
    connect(&part_, &Part::changed, this, &NamesPanel::refresh);
    refresh();
}

QString NamesPanel::title() const {
    return QStringLiteral("Names");
}

// The stored duration is cut to whole hours: 90 minutes shows as 1.
void NamesPanel::load(const conf::Settings& settings) {
    refresh_->setValue(static_cast<int>(
        std::chrono::duration_cast<std::chrono::hours>(readSettings(settings).refresh).count()));
}

// Reads the stored settings first, so fields this page does not show keep their values.
void NamesPanel::store(conf::Settings& settings) const {
    Settings s = readSettings(settings);
    s.refresh = std::chrono::hours(refresh_->value());
    writeSettings(s, settings);
}

// names_ is kept as the copy that row numbers refer to; add, replace and remove build on it.
void NamesPanel::refresh() {
    names_ = part_.names();
    // Taken before clear() drops the selection, so the same row can be selected again.
    const int current = list_->currentIndex().row();
    list_->clear();
    const std::vector<Line> lines = part_.lines();
    for (const Name& n : names_) {
        QStringList results;
        // A name's results are matched by id, one line per family that has text, so a name
        // carrying both families may show two lines.
        for (const Line& l : lines)
            if (l.name.id == n.id && !l.text.empty())
                results << q(familyText(l.family) + ": " + l.text);
        auto* item = new QTreeWidgetItem(
            list_, {q(n.host), familiesText(n), methodText(n.method), results.join(u'\n')});
        item->setToolTip(3, results.join(u'\n'));
    }
    // The old row is clamped into the new list: row 3, after a removal from four rows, selects row
    // 2, and no earlier selection (-1) selects row 0.
    if (!names_.empty())
        list_->setCurrentItem(list_->topLevelItem(std::clamp(current, 0, int(names_.size()) - 1)));
    const bool any = !names_.empty();
    edit_->setEnabled(any);
    remove_->setEnabled(any);
    update_->setEnabled(any);
    ipv6_->setText(QStringLiteral("IPv6 address: ") + q(part_.ipv6Reason()));
    // The IPv6 note shows only when Part has a reason to report.
    ipv6_->setVisible(!part_.ipv6Reason().empty());
    if (!part_.loadError().empty()) {
        problem_->setText(q(part_.loadError()));
        problem_->show();
    }
}

// Part writes the whole list. On failure the reason shows, and names_ and the list stay as they
// were.
bool NamesPanel::save(std::vector<Name> names) {
    if (Status s = part_.setNames(std::move(names)); !s) {
        problem_->setText(QStringLiteral("The names could not be saved: ") + q(s.error().text));
        problem_->show();
        return false;
    }
    problem_->hide();
    refresh();
    return true;
}

// The new entry goes through edited against an empty entry, with two newId() values, before it is
// appended.
bool NamesPanel::add(const Name& name) {
    std::vector<Name> next = names_;
    next.push_back(edited(Name{}, name, newId(), newId()));
    return save(std::move(next));
}

// A row outside names_ returns false without touching the problem label.
bool NamesPanel::replace(int row, const Name& name) {
    if (row < 0 || row >= static_cast<int>(names_.size()))
        return false;
    std::vector<Name> next = names_;
    next[row] = edited(names_[row], name, newId(), newId());
    return save(std::move(next));
}

// Removes by position in names_, so the row must come from the list as currently shown.
bool NamesPanel::remove(int row) {
    if (row < 0 || row >= static_cast<int>(names_.size()))
        return false;
    std::vector<Name> next = names_;
    next.erase(next.begin() + row);
    return save(std::move(next));
}

// Reopens the dialog, with the user's input still in it, each time the save fails, and stops when
// the save succeeds or the dialog is cancelled.
void NamesPanel::edit(int row) {
    const bool adding = row < 0 || row >= static_cast<int>(names_.size());
    NameDialog dialog(this, adding ? Name{} : names_[row]);
    while (dialog.exec() == QDialog::Accepted) {
        if (adding ? add(dialog.name()) : replace(row, dialog.name()))
            return;
    }
}

} // namespace vt::names
