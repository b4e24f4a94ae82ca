#pragma once

// Shared by the printing tests: a network printer stand-in and a readable way to write the
// ESC/POS bytes a test expects.

#include "../waits.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A network printer: a real TCP listener on a loopback address that keeps every byte it gets.
class PrinterListener : public QObject
{
public:
    explicit PrinterListener(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
    {
        m_ok = m_server.listen(address, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++m_connections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { m_data += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    m_data += s->readAll();
                    ++m_closed;
                    s->deleteLater();
                });
            }
        });
    }
    bool listening() const { return m_ok; }
    quint16 port() const { return m_server.serverPort(); }
    // "127.0.0.1:<port>" (or "[::1]:<port>").
    QString address() const
    {
        const QHostAddress a = m_server.serverAddress();
        const QString host
            = a.protocol() == QAbstractSocket::IPv6Protocol ? "[" + a.toString() + "]" : a.toString();
        return host + ":" + QString::number(port());
    }
    const QByteArray& data() const { return m_data; }
    int connections() const { return m_connections; }
    // Every connection the printer took has been closed by the sender.
    bool done() const { return m_connections > 0 && m_closed == m_connections; }

private:
    QTcpServer m_server;
    bool m_ok = false;
    QByteArray m_data;
    int m_connections = 0;
    int m_closed = 0;
};

// GBK bytes from the system's iconv, independent of the encoder under test.
inline QByteArray iconvGbk(const QString& text)
{
    static QHash<QString, QByteArray> cache;
    if (auto it = cache.constFind(text); it != cache.cend())
        return *it;
    QProcess p;
    p.start("iconv", { "-f", "UTF-8", "-t", "GBK" });
    p.write(text.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(kSlowWaitMs);
    const QByteArray out = p.readAllStandardOutput();
    cache.insert(text, out);
    return out;
}

// Expected bytes written as tokens joined by "|":
//   @ init   P<dots> position   A0/A1/A2 justification   E0/E1 bold   U0/U1 underline
//   S00/S11 size   &<text> FS & + GBK   .<text> FS . + Latin-1   LF   CUT (feed 3, 5 LF, cut)
//   #<hex> raw bytes
inline QByteArray escpos(const QString& spec)
{
    QByteArray out;
    auto add = [&](std::initializer_list<int> bytes) {
        for (int b : bytes)
            out.append(char(b));
    };
    for (const QString& tok : spec.split('|')) {
        if (tok == "@")
            add({ 0x1B, 0x40 });
        else if (tok == "LF")
            add({ 0x0A });
        else if (tok == "CUT")
            add({ 0x1B, 0x64, 0x03, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x30 });
        else if (tok.startsWith('P')) {
            const int dots = tok.mid(1).toInt();
            add({ 0x1B, 0x24, dots & 0xFF, dots >> 8 });
        } else if (tok.startsWith('A'))
            add({ 0x1B, 0x61, 0x30 + tok.mid(1).toInt() });
        else if (tok.startsWith('E'))
            add({ 0x1B, 0x45, tok.mid(1).toInt() });
        else if (tok.startsWith('U'))
            add({ 0x1B, 0x2D, tok.mid(1).toInt() });
        else if (tok.startsWith('S'))
            add({ 0x1D, 0x21, tok.mid(1).toInt(nullptr, 16) });
        else if (tok.startsWith('&')) {
            add({ 0x1C, 0x26 });
            out += iconvGbk(tok.mid(1));
        } else if (tok.startsWith('.')) {
            add({ 0x1C, 0x2E });
            out += tok.mid(1).toLatin1();
        } else if (tok.startsWith('#'))
            out += QByteArray::fromHex(tok.mid(1).toLatin1());
        else
            qFatal("bad token %s", qPrintable(tok));
    }
    return out;
}

// Bytes as spaced hex.
inline QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

// Empty when equal, else where the streams part, with the bytes around it.
inline QByteArray firstDifference(const QByteArray& got, const QByteArray& expected)
{
    if (got == expected)
        return {};
    qsizetype i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
        ++i;
    const qsizetype from = qMax<qsizetype>(0, i - 12);
    return "sizes " + QByteArray::number(got.size()) + " / " + QByteArray::number(expected.size())
        + ", first difference at " + QByteArray::number(i) + "\n   got:      " + hex(got.mid(from, 40))
        + "\n   expected: " + hex(expected.mid(from, 40));
}
#define COMPARE_BYTES(got, expected)                                                                         \
    QVERIFY2(firstDifference(got, expected).isEmpty(), firstDifference(got, expected).constData())

// The text a printer puts on paper from ESC/POS bytes, one entry per printed line: commands
// dropped, GBK and Latin-1 runs decoded, the columns of a row joined by " | ". Decoded apart
// from the builder, so a test can read a ticket as a person would.
inline QStringList printedLines(const QByteArray& bytes)
{
    QStringList lines;
    QString line;
    QByteArray run;
    bool chinese = false;
    auto flush = [&] {
        if (run.isEmpty())
            return;
        if (chinese) {
            QStringDecoder gbk("GBK");
            line += gbk.decode(run);
        } else {
            line += QString::fromLatin1(run);
        }
        run.clear();
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const char next = i + 1 < bytes.size() ? bytes[i + 1] : char(0);
        if (c == 0x1B && next == 0x40) { // initialise
            i += 1;
        } else if (c == 0x1B && next == 0x24) { // a column's position
            flush();
            if (!line.isEmpty())
                line += QStringLiteral(" | ");
            i += 3;
        } else if ((c == 0x1B && (next == 0x61 || next == 0x45 || next == 0x2D || next == 0x64))
            || (c == 0x1D && (next == 0x21 || next == 0x56))) {
            flush();
            i += 2;
        } else if (c == 0x1C && (next == 0x26 || next == 0x2E)) {
            flush();
            chinese = next == 0x26;
            i += 1;
        } else if (c == 0x0A) {
            flush();
            lines << line;
            line.clear();
        } else {
            run += c;
        }
    }
    flush();
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// The lines of a ticket or receipt from its header row ("菜品 | 数量 | 小计") up to its
// payment line: what it lists and the amounts it names.
inline QStringList billLines(const QStringList& printed)
{
    const qsizetype from = printed.indexOf(QStringLiteral("菜品 | 数量 | 小计"));
    if (from < 0)
        return {};
    QStringList out;
    for (qsizetype i = from + 1; i < printed.size(); ++i) {
        if (printed[i].startsWith(QStringLiteral("--------")))
            break;
        out << printed[i];
    }
    return out;
}
