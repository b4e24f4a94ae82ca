// The program's end: a client station in its own process (client_station_fixture) is ended
// while its push stream is open and its requests wait on the main station: by a quit (what
// closing the window does) or by TERM or INT, which the program takes the same way. After its
// application object has gone, no thread of a network manager is left running, and it exits
// with status 0 (a sanitizer build turns a report into a failed exit).

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace
{

// A main station that opens every event stream and answers nothing else: the station's
// requests stay under way for as long as the test wants.
class HoldingStation : public QObject
{
public:
    HoldingStation()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto head = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    if (head->contains("\r\n\r\n"))
                        return;
                    head->append(socket->readAll());
                    if (!head->contains("\r\n\r\n"))
                        return;
                    const QByteArray line = head->left(head->indexOf("\r\n"));
                    m_requests << line;
                    if (line.startsWith("GET /api/events "))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                      "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    bool received(const QByteArray& path) const
    {
        for (const QByteArray& line : m_requests)
            if (line.contains(' ' + path))
                return true;
        return false;
    }

private:
    QTcpServer m_server;
    QList<QByteArray> m_requests;
};

// The value of the next line "<key>=<value>" the process prints, waiting as long as it takes
// under the sanitizers on a busy machine.
QString nextValue(QProcess& process, const QString& key)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(key + QLatin1Char('=')))
                return line.mid(key.size() + 1);
        }
        if (process.state() == QProcess::NotRunning && !process.canReadLine())
            break;
        // The main station that the process talks to lives on this event loop.
        QTest::qWait(20);
    }
    return QStringLiteral("<none>");
}

// The network managers' threads among the names listed (the kernel keeps 15 characters).
qsizetype networkThreads(const QString& names)
{
    qsizetype n = 0;
    for (const QString& name : names.split(QLatin1Char('|')))
        n += name.startsWith(QLatin1String("QNetworkAccessM")) ? 1 : 0;
    return n;
}

} // namespace

class TstProgramEnd : public QObject
{
    Q_OBJECT
private slots:
    void clientStationEndsItsNetworkThreads_data();
    void clientStationEndsItsNetworkThreads();
    void stopSignalDuringTheEnd_data();
    void stopSignalDuringTheEnd();
};

void TstProgramEnd::clientStationEndsItsNetworkThreads_data()
{
    QTest::addColumn<int>("stopSignal"); // 0: the quit command
    QTest::newRow("quit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TstProgramEnd::clientStationEndsItsNetworkThreads()
{
    QFETCH(int, stopSignal);
    HoldingStation main;
    QVERIFY(main.listen());
    QTemporaryDir folder;
    QProcess station;
    station.setProcessChannelMode(QProcess::SeparateChannels);
    station.start(QCoreApplication::applicationDirPath() + QStringLiteral("/client_station_fixture"),
        { main.url(), folder.path() });
    QVERIFY2(station.waitForStarted(60000), qPrintable(station.errorString()));

    // Stream open, reads and the update check waiting on the main station.
    QCOMPARE(nextValue(station, QStringLiteral("stream")), QStringLiteral("up"));
    QTRY_VERIFY_WITH_TIMEOUT(
        main.received("/api/tables") && main.received("/api/order") && main.received("/api/check-update"),
        60000);
    station.write("threads\n");
    const QString before = nextValue(station, QStringLiteral("threads"));
    // One thread per manager in use: the data client's, the push stream's, the update check's.
    QVERIFY2(networkThreads(before) == 3, qPrintable(before));

    if (stopSignal == 0)
        station.write("quit\n");
    else
        QCOMPARE(::kill(pid_t(station.processId()), stopSignal), 0);
    const QString after = nextValue(station, QStringLiteral("threads"));
    QVERIFY2(station.state() == QProcess::NotRunning || station.waitForFinished(60000),
        "the station did not exit");
    const QByteArray errors = station.readAllStandardError();
    QVERIFY2(after != QStringLiteral("<none>"), errors.constData());
    QVERIFY2(networkThreads(after) == 0, qPrintable(after));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QVERIFY2(station.exitCode() == 0, errors.constData());
}

void TstProgramEnd::stopSignalDuringTheEnd_data()
{
    QTest::addColumn<int>("firstStop"); // 0: the quit command (what closing the window does)
    QTest::addColumn<int>("signalDuringEnd");
    QTest::addColumn<bool>("endsInOrder"); // else at once, by the signal
    // The first stop signal gets the ordered end, also when a closed window began it.
    QTest::newRow("quit, then TERM") << 0 << int(SIGTERM) << true;
    QTest::newRow("quit, then INT") << 0 << int(SIGINT) << true;
    // A second stop signal ends it at once.
    QTest::newRow("TERM, then TERM") << int(SIGTERM) << int(SIGTERM) << false;
    QTest::newRow("INT, then TERM") << int(SIGINT) << int(SIGTERM) << false;
}

void TstProgramEnd::stopSignalDuringTheEnd()
{
    QFETCH(int, firstStop);
    QFETCH(int, signalDuringEnd);
    QFETCH(bool, endsInOrder);
    HoldingStation main;
    QVERIFY(main.listen());
    QTemporaryDir folder;
    QProcess station;
    station.setProcessChannelMode(QProcess::SeparateChannels);
    station.start(QCoreApplication::applicationDirPath() + QStringLiteral("/client_station_fixture"),
        { main.url(), folder.path() });
    QVERIFY2(station.waitForStarted(60000), qPrintable(station.errorString()));
    QCOMPARE(nextValue(station, QStringLiteral("stream")), QStringLiteral("up"));
    station.write("hold-end\n");
    QCOMPARE(nextValue(station, QStringLiteral("hold")), QStringLiteral("set"));

    if (firstStop == 0)
        station.write("quit\n");
    else
        QCOMPARE(::kill(pid_t(station.processId()), firstStop), 0);
    QCOMPARE(nextValue(station, QStringLiteral("end")), QStringLiteral("held"));
    QCOMPARE(::kill(pid_t(station.processId()), signalDuringEnd), 0);
    station.write("go\n");
    QVERIFY2(station.state() == QProcess::NotRunning || station.waitForFinished(60000),
        "the station did not exit");
    const QByteArray errors = station.readAllStandardError();
    if (endsInOrder) {
        QCOMPARE(station.exitStatus(), QProcess::NormalExit);
        QVERIFY2(station.exitCode() == 0, errors.constData());
        // What follows the end ran: its last line.
        QVERIFY2(station.readAllStandardOutput().contains("threads="), errors.constData());
    } else {
        QCOMPARE(station.exitStatus(), QProcess::CrashExit);
        QCOMPARE(station.exitCode(), signalDuringEnd);
    }
}

QTEST_GUILESS_MAIN(TstProgramEnd)
#include "tst_program_end.moc"
