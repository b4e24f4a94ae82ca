/*
 * Converts between plain strings and the two layers of encoding in a desktop entry: Exec quoting
 * inside, string escapes outside. Writing calls quoteExecArgument() and then escapeString();
 * reading calls parse(), then unescapeString() on the value, then splitExec(). Swapping two steps
 * garbles any path with a backslash, quote or dollar sign. The functions keep no state between
 * calls, and broken input comes back as nullopt from parse() and splitExec().
 */
#include "core/platform/desktop_entry.h"

namespace DesktopEntry
{

namespace
{
// Characters that force an argument into quotes (the reserved ones of the format).
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}
} // namespace

QString quoteExecArgument(const QString& argument)
{
    // An empty argument has to be written as "", or it would vanish between the spaces.
    bool quote = argument.isEmpty();
    QString inner;
    inner.reserve(argument.size() + 8);
    for (const QChar c : argument) {
        if (isReserved(c))
            quote = true;
        // All four are reserved characters too, so a backslash added here always ends up inside
        // quotes.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        // A percent sign is doubled but does not force quotes: 50% becomes 50%% with none around
        // it.
        if (c == QLatin1Char('%'))
            inner += QLatin1Char('%'); // a literal percent, not a field code
        inner += c;
    }
    return quote ? QLatin1Char('"') + inner + QLatin1Char('"') : inner;
}

QString escapeString(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    // One pass over the input, so the backslashes it adds are not themselves escaped again.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescapeString(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default: // not a string escape: left for the Exec quoting
            out += c;
            out += next;
        }
    }
    return out;
}

std::optional<QStringList> splitExec(const QString& exec)
{
    QStringList args;
    QString current;
    // inArgument is kept apart from current so that "" still counts as an argument, though it adds
    // no characters.
    bool inArgument = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // The closing quote ends the quoting, not the argument: "a b"c gives the single
                // argument a bc.
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == exec.size())
                    return std::nullopt;
                // Whatever follows the backslash is taken literally, not just the four characters
                // the writer escapes.
                current += exec.at(++i);
            } else if (c == QLatin1Char('%')) {
                // Two percent signs become one; a single one, as in %U, stays in the text since
                // field codes are not expanded.
                if (i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%'))
                    ++i;
                current += c;
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                args << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%'))
                ++i;
            current += c;
        } else {
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last argument has no blank after it to push it out.
    if (inArgument)
        args << current;
    return args;
}

std::optional<QHash<QString, QString>> parse(const QByteArray& content)
{
    QHash<QString, QString> keys;
    bool inMain = false, seenMain = false;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The trimmed copy only tells what kind of line this is; the key and value are cut from
        // the line itself.
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        if (t.startsWith(QLatin1Char('['))) {
            inMain = t == QLatin1String("[Desktop Entry]");
            // Remembers that the group appeared at all: an empty group gives an empty hash, a
            // missing one nullopt.
            seenMain = seenMain || inMain;
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Also refuses a line that starts with '=', which has no key.
        if (eq <= 0)
            return std::nullopt;
        // Only the first '=' separates, so Exec=a=b gives the value a=b. A repeated key keeps its
        // last value.
        keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (!seenMain)
        return std::nullopt;
    return keys;
}

} // namespace DesktopEntry
