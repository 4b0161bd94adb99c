/*
 * Keeps the catalogue key in the desktop keyring through qtkeychain jobs, each run to its end by
 * runJob inside a local event loop. read, write and remove are the plain keyring operations, all
 * under the service "vantora" and the entry "catalogue key". place joins them with the key file:
 * reading falls back to the file, and writing falls back to it when the keyring refuses. moveKey
 * moves the key between the two places, writing and checking the destination before it removes the
 * source. cataloguePassword picks the place from the setting.
 */
#include "catalogue/store/keyring.h"
#include "outside/log/log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>
#include <unistd.h>

namespace vt::catalogue::keyring {

namespace {

const QString kService = QStringLiteral("vantora");
const QString kKey = QStringLiteral("catalogue key");
// A keyring that does not answer within this time counts as unreachable.
constexpr int kWaitMs = 30000;

// Runs job to its end while events run.
void runJob(QKeychain::Job& job) {
    // The job lives on the caller's stack, so it must not delete itself once it finishes.
    job.setAutoDelete(false);
    job.setKey(kKey);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // Ends the wait when the keyring gives no answer within kWaitMs, so a call never blocks for
    // ever.
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

Error keyringError(const QKeychain::Job& job, const char* what) {
    return fail(std::string("cannot ") + what +
                " the catalogue key in your keyring: " + job.errorString().toStdString());
}

} // namespace

bool chosen(const conf::Settings& settings) {
    return settings.getBool("catalogue", "keyring", false);
}

void choose(conf::Settings& settings, bool on) {
    settings.setBool("catalogue", "keyring", on);
}

Result<std::optional<std::string>> read() {
    QKeychain::ReadPasswordJob job(kService);
    runJob(job);
    if (job.error() == QKeychain::EntryNotFound)
        return std::optional<std::string>();
    if (job.error() != QKeychain::NoError)
        return keyringError(job, "read");
    const std::string key = job.textData().toStdString();
    // An empty entry reads as no key at all, the same as a missing one.
    if (key.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(key);
}

Status write(const std::string& key) {
    QKeychain::WritePasswordJob job(kService);
    job.setTextData(QString::fromStdString(key));
    runJob(job);
    if (job.error() != QKeychain::NoError)
        return keyringError(job, "keep");
    return okStatus();
}

Status remove() {
    QKeychain::DeletePasswordJob job(kService);
    runJob(job);
    // A missing entry is not a failure, since there is nothing to remove.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return keyringError(job, "remove");
    return okStatus();
}

KeyPlace place() {
    return KeyPlace{"your keyring (service \"vantora\", \"catalogue key\") and the key file '" +
                        keyFilePath() + "'",
                    []() -> Result<std::optional<std::string>> {
                        auto key = read();
                        if (key && key.value())
                            return key;
                        // Not moved yet, or the keyring cannot be reached: the key file may
                        // still hold it.
                        auto file = readKeyFile();
                        // The keyring's error is returned only when the key file holds no key
                        // either. A key in the file wins over an unreachable keyring, and the
                        // file's own error wins over the keyring's.
                        if (!key && file && !file.value())
                            return key.error();
                        return file;
                    },
                    [](const std::string& key) {
                        // A keyring that cannot keep it leaves the key in the key file: the
                        // catalogue must never be sealed with a key that is kept nowhere.
                        Status st = write(key);
                        if (st)
                            return st;
                        log::warning("catalogue.keyring.unavailable",
                                     {{"reason", st.error().text}, {"kept", keyFilePath()}});
                        return writeKeyFile(key);
                    },
                    "your keyring (service \"vantora\", \"catalogue key\")"};
}

KeyPlace placeFor(const conf::Settings& settings) {
    return chosen(settings) ? place() : keyFilePlace();
}

Status moveKey(bool toKeyring) {
    if (toKeyring) {
        auto key = readKeyFile();
        if (!key)
            return key.error();
        // No key file means nothing to move, and that counts as success.
        if (!key.value())
            return okStatus();
        if (auto st = write(*key.value()); !st)
            return st;
        auto back = read();
        if (!back)
            return back.error();
        // The key is read back and compared, so the key file is unlinked only once the keyring is
        // known to hold the same key.
        if (back.value() != key.value())
            return fail("the keyring did not keep the catalogue key; it stays in the key file '" +
                        keyFilePath() + "'");
        if (::unlink(keyFilePath().c_str()) != 0)
            return fail("the catalogue key is in your keyring, but the key file '" + keyFilePath() +
                        "' could not be removed");
        return okStatus();
    }
    auto key = read();
    if (!key)
        return key.error();
    if (!key.value())
        return okStatus();
    auto existing = readKeyFile();
    if (!existing)
        return existing.error();
    if (!existing.value()) {
        if (auto st = writeKeyFile(*key.value()); !st)
            return st;
    } else if (existing.value() != key.value()) {
        return fail("the key file '" + keyFilePath() +
                    "' holds another key than your keyring: both are kept, move one away");
    }
    // Reached only when the key file holds the keyring's key, whether it was written just now or
    // was already there.
    return remove();
}

Result<std::string> cataloguePassword(const conf::Settings& settings) {
    // Without the keyring choice, the store's own password lookup decides.
    if (!chosen(settings))
        return catalogue::cataloguePassword();
    auto key = place().read();
    if (!key)
        return key.error();
    // When neither the keyring nor the key file holds a key, the built-in password is used.
    return key.value() ? *key.value() : defaultPassword();
}

} // namespace vt::catalogue::keyring
