#pragma once

// Every name written into SQL text goes through here: in double quotes, an embedded double quote
// doubled, so that a name a file brought (a column, a table) is read as that one name.
#include <QLatin1Char>
#include <QLatin1String>
#include <QString>

inline QString quotedName(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}
