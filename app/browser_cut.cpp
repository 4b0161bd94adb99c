/*
 * Pure text functions behind opening a document with its registered program: cutting the program
 * out of an open command, expanding a leading %SystemRoot%, splitting a program text into words,
 * and reading an XDG Exec= value as an open command. registeredProgram chains two registry
 * look-ups (type name, then that name's open command) into cutProgram and keeps the caller's
 * previous program when no rule matches.
 */
#include "app/browser.h"

namespace vt::browser {

// The rules run in order, so a command holding both ' "%1' and '"%1' is cut at the blank. Example:
// '"C:\a.exe" "%1"' finds ' "%1' at index 10, and left(11) keeps the quoted program with its
// trailing blank.
std::optional<QString> cutProgram(const QString& command) {
    // Each rule gives the 0-based index of the character that the cut keeps last.
    if (qsizetype at = command.indexOf(QStringLiteral(" \"%1")); at >= 0)
        return command.left(at + 1);
    if (qsizetype at = command.indexOf(QStringLiteral(" %1")); at >= 0)
        return command.left(at + 1);
    if (qsizetype at = command.indexOf(QStringLiteral("\"%1")); at >= 0)
        return command.left(at + 1);
    if (qsizetype at = command.indexOf(QStringLiteral("\" \"%")); at >= 0)
        return command.left(at + 1);
    if (qsizetype at = command.indexOf(QStringLiteral(" /")); at >= 0)
        return command.left(at + 1);
    // An empty command, or one with neither %1 nor ' /', matches nothing.
    return std::nullopt;
}

QString registeredProgram(Registry& registry, const QString& documentType,
                          const QString& previous) {
    const QString typeName = registry.defaultValue(documentType);
    const QString command =
        registry.defaultValue(typeName + QStringLiteral("\\shell\\open\\command"));
    // An empty type name is not checked: the command key is still built and looked up, and only an
    // empty or unmatched command falls back to previous.
    return cutProgram(command).value_or(previous);
}

QString expandSystemRoot(const QString& program, const QString& windowsFolder) {
    static const QString root = QStringLiteral("%SystemRoot%");
    // The match is case-sensitive, so "%systemroot%" stays as it is; the rest, backslashes
    // included, is kept: "%SystemRoot%\x.exe" with "/w" gives "/w\x.exe".
    if (program.startsWith(root))
        return windowsFolder + program.mid(root.size());
    return program;
}

QStringList splitCommand(const QString& text) {
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Outside quotes a backslash is an ordinary character.
            if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'"' || text[i + 1] == u'\\'))
                word += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                word += c;
        } else if (c == u'"') {
            // Setting inWord at the opening quote keeps "" as one empty word and joins quoted text
            // to the letters around it: a"b c" gives the single word "ab c".
            quoted = inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

QString execToCommand(const QString& exec) {
    QString out;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        // A lone % at the very end is copied as it is.
        if (exec[i] != u'%' || i + 1 == exec.size()) {
            out += exec[i];
            continue;
        }
        const QChar code = exec[++i];
        // Example: "app %u" becomes "app %1", which cutProgram then cuts at " %1" to "app ".
        if (code == u'u' || code == u'U' || code == u'f' || code == u'F')
            out += QStringLiteral("%1");
        else if (code == u'%')
            out += u'%';
        // %i %c %k and the deprecated codes carry nothing an opened document needs.
    }
    return out;
}

} // namespace vt::browser
