#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The small part of the freedesktop.org desktop entry format the station writes and reads:
// one group of key=value lines, string-level escapes, and the quoting of the Exec key.
namespace DesktopEntry
{

// One argument of an Exec value: quoted when it holds anything beyond plain characters,
// with '"', '`', '$' and '\' escaped inside the quotes and '%' doubled. Not yet escaped for
// the string level (see escapeString).
QString quoteExecArgument(const QString& argument);
// The string-level escapes of a value: '\' doubled, line breaks, tabs and returns written
// as \n, \t and \r.
QString escapeString(const QString& value);
QString unescapeString(const QString& value);
// The arguments of an Exec value that has already been unescaped at the string level;
// nullopt when the quoting is broken.
std::optional<QStringList> splitExec(const QString& exec);

// The keys of the group "[Desktop Entry]" as written (values not unescaped); other groups,
// comments and blank lines are skipped. A line without '=' in that group makes it invalid.
std::optional<QHash<QString, QString>> parse(const QByteArray& content);

} // namespace DesktopEntry
