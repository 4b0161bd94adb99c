/*
 * Builds the settings page that says where the catalogue key is kept, and moves the key when the
 * choice changes. load copies the stored choice into kept_ and ticks the box to match. store
 * compares the box with kept_ and calls move_ only on a change, then always writes kept_ back. So
 * a failed move leaves the old choice both on the page and in the settings. An empty move given to
 * the constructor falls back to keyring::moveKey.
 */
#include "catalogue/store/key_panel.h"
#include "catalogue/store/keyring.h"
#include "outside/log/log.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vt::catalogue {

KeyPanel::KeyPanel(QWidget* parent, std::function<Status(bool)> move)
    : SettingsPanel(parent), move_(move ? std::move(move) : keyring::moveKey) {
    setObjectName(QStringLiteral("CataloguePanel"));
    keyring_ = new QCheckBox(QStringLiteral("Keep the catalogue key in my keyring"), this);
    keyring_->setObjectName(QStringLiteral("CatalogueKeyring"));
    auto* help = new QLabel(
        QStringLiteral("Without its key the catalogue cannot be opened: back up the key file "
                       "%1 together with the catalogue, or keep the key in your keyring.")
            .arg(QString::fromStdString(keyFilePath())),
        this);
    help->setObjectName(QStringLiteral("CatalogueKeyHelp"));
    help->setWordWrap(true);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("CatalogueKeyNote"));
    note_->setWordWrap(true);
    note_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(keyring_);
    layout->addWidget(help);
    layout->addWidget(note_);
    layout->addStretch();
}

QString KeyPanel::title() const {
    return QStringLiteral("Catalogue");
}

void KeyPanel::load(const conf::Settings& settings) {
    kept_ = keyring::chosen(settings);
    keyring_->setChecked(kept_);
}

void KeyPanel::store(conf::Settings& settings) const {
    const bool wanted = keyring_->isChecked();
    // Only a changed box calls move_: pressing OK with the box unchanged moves nothing.
    if (wanted != kept_) {
        if (Status moved = move_(wanted); moved) {
            // kept_ is mutable because store is const; from here on it follows the key's new
            // place.
            kept_ = wanted;
            note_->hide();
        } else {
            // The key stays where it is, and so does the choice that says where.
            log::error("catalogue.key.move", {{"reason", moved.error().text}});
            note_->setText(QStringLiteral("The key was not moved: %1")
                               .arg(QString::fromStdString(moved.error().text)));
            note_->show();
            // Setting the box back makes the page show where the key really is.
            keyring_->setChecked(kept_);
        }
    }
    // This runs on success, failure and no change alike, always writing kept_ rather than the box.
    keyring::choose(settings, kept_);
}

} // namespace vt::catalogue
