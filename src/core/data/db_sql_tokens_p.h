#pragma once

// Splits SQL text the way the engine's tokenizer does, for the few places that must read what
// no pragma tells: the name a CREATE statement gives, a table's CHECK and ON CONFLICT clauses,
// an index's WHERE.
#include <QChar>
#include <QString>

struct SqlToken {
    QString text; // unquoted for a quoted name or literal
    bool word = false; // an identifier, a keyword or a quoted name or literal
    QChar quote; // the opening quote of a quoted token, else null
    int start = 0; // where it begins in the text
    bool bare(const char* keyword) const
    {
        return word && quote.isNull() && text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    }
    bool is(char c) const { return !word && text.size() == 1 && text[0] == QLatin1Char(c); }
    // The token as it could be written again.
    QString spelt() const
    {
        if (quote.isNull())
            return text;
        const QChar close = quote == QLatin1Char('[') ? QLatin1Char(']') : quote;
        QString t = text;
        if (close != QLatin1Char(']'))
            t.replace(close, QString(2, close));
        return quote + t + close;
    }
};

class SqlTokens
{
public:
    explicit SqlTokens(QString sql)
        : m_s(std::move(sql))
    {
    }
    // False at the end of the text or at a quote that is never closed. Comments and blanks
    // are skipped.
    bool next(SqlToken* t)
    {
        skip();
        if (m_i >= m_s.size())
            return false;
        const QChar c = m_s[m_i];
        t->start = m_i;
        QChar close;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('\''))
            close = c;
        else if (c == QLatin1Char('['))
            close = QLatin1Char(']');
        t->quote = QChar();
        if (!close.isNull()) {
            t->text.clear();
            for (++m_i; m_i < m_s.size(); ++m_i) {
                if (m_s[m_i] != close) {
                    t->text += m_s[m_i];
                    continue;
                }
                // A doubled quote stands for itself; brackets have no escape.
                if (close != QLatin1Char(']') && m_i + 1 < m_s.size() && m_s[m_i + 1] == close) {
                    t->text += close;
                    ++m_i;
                    continue;
                }
                ++m_i;
                t->word = true;
                t->quote = c;
                return true;
            }
            return false;
        }
        const int start = m_i;
        while (m_i < m_s.size() && isIdChar(m_s[m_i]))
            ++m_i;
        if (m_i == start)
            ++m_i;
        t->text = m_s.mid(start, m_i - start);
        t->word = m_i > start + 1 || isIdChar(c);
        return true;
    }
    // The text from here on, untouched.
    QString rest() const { return m_s.mid(m_i); }

private:
    static bool isIdChar(QChar c)
    {
        return c.unicode() >= 0x80 || (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_')))
            || c == QLatin1Char('$');
    }
    void skip()
    {
        while (m_i < m_s.size()) {
            if (m_s[m_i].isSpace()) {
                ++m_i;
            } else if (m_s.mid(m_i, 2) == QLatin1String("--")) {
                while (m_i < m_s.size() && m_s[m_i] != QLatin1Char('\n'))
                    ++m_i;
            } else if (m_s.mid(m_i, 2) == QLatin1String("/*")) {
                const int end = m_s.indexOf(QLatin1String("*/"), m_i + 2);
                m_i = end < 0 ? m_s.size() : end + 2;
            } else {
                return;
            }
        }
    }
    QString m_s;
    int m_i = 0;
};

// The engine folds only ASCII letters when it compares names and types.
inline QString asciiLower(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

// Names the engine keeps for itself ("sqlite_...").
inline bool hasReservedName(const QString& name)
{
    return name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}
