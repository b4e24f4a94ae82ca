// Printer model, detection, the connection test and the three transports: TCP against a real
// listener, the spooler through recording stand-ins for lp / lpstat, serial through socat.

#include "printer_fixtures.h"

#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/platform/process_runner.h"
#include "core/platform/spooler.h"
#include "core/print/print_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

#include <sys/socket.h>

namespace
{
// Looked up on each call and not kept in a variable: init() and the restart tests call
// PrintService::resetInstance(), and a reference taken before that would still name the earlier
// instance.
PrintService& service()
{
    return PrintService::instance();
}

// The time-outs of the tests that wait one out on purpose.
PrintService::Timeouts fastTimeouts()
{
    PrintService::Timeouts t;
    // spoolerFailures() expects the text "did not finish within 1500 ms", so this number and that
    // pattern change together.
    t.spool = std::chrono::milliseconds(1500);
    t.probe = std::chrono::milliseconds(1000);
    t.connect = std::chrono::milliseconds(1000);
    // The limit that silentPrinterTimesOut() waits out. It is kept apart from connect, so a
    // stalled write ends after 0.4 s although connecting may take a full second.
    t.write = std::chrono::milliseconds(400);
    t.serial = std::chrono::milliseconds(2000);
    t.settle = std::chrono::milliseconds(0);
    return t;
}

// Everyone else's: a job that succeeds must not hit one on a loaded machine (a stand-in lp under
// the sanitizers beside two whole suites took longer than 1.5 s). Only a test that never got
// its answer waits this long.
PrintService::Timeouts generousTimeouts()
{
    PrintService::Timeouts t;
    t.spool = std::chrono::seconds(30);
    t.probe = std::chrono::seconds(20);
    t.connect = std::chrono::seconds(20);
    t.write = std::chrono::seconds(20);
    t.serial = std::chrono::seconds(30);
    t.settle = std::chrono::milliseconds(0);
    return t;
}

// One line outside ASCII and one within it, so the byte comparisons cover both kinds of text.
const QStringList kSample { "打印测试", "line 2" };
} // namespace

// Each test sets a printer on the shared PrintService, runs connect(), printText() or
// printReceipt() to the end with QCoro::waitFor, then looks at what reached the other side.
// Expected bytes come from PrintService::textBytes() and receiptBytes(), so a mismatch points at
// the transport and not at the layout of the text. Time-outs, spooler programs, the serial port
// source and the preferences are set through static calls and outlast a test; Qt Test runs init()
// before each data row, which puts them back.
class TstPrintTransports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void printerInfoFromMap_data();
    void printerInfoFromMap();
    void printerInfoRoundTrip();
    void base64_data();
    void base64();

    void network_data();
    void network();
    void silentPrinterTimesOut();
    void connectByType();

    void spoolerJob_data();
    void spoolerJob();
    void spoolerFailures_data();
    void spoolerFailures();

    void detection_data();
    void detection();

    void serialThroughPty();
    void serialMissingPort();

    void storedPrinterSurvivesRestart();
    void unreadableStoredPrinter_data();
    void unreadableStoredPrinter();

private:
    // A shell script standing in for lp or lpstat, in the temporary folder.
    QString script(const QString& name, const QString& body);
    QString fileText(const QString& name) const;

    QTemporaryDir m_dir;
};

void TstPrintTransports::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the test functions, so none of them builds
    // paths on a folder that was not created.
    QVERIFY(m_dir.isValid());
    AppPaths::setRoot(m_dir.path());
}

void TstPrintTransports::init()
{
    // The path is set before clear(), so that clearing hits the store in the temporary folder and
    // not the one in use before.
    Prefs::setStorePath(m_dir.filePath("prefs.ini"));
    Prefs::clear();
    // Also undoes the fast time-outs that an earlier test may have set.
    PrintService::setTimeouts(generousTimeouts());
    // No ports by default, so the serial ports of the machine do not show up in the detection
    // results.
    PrintService::setSerialPortSource([] { return QStringList {}; });
    Spooler::setPrograms(m_dir.filePath("missing-lp"), m_dir.filePath("missing-lpstat"));
    // Comes after the store is emptied. A new instance takes its printer from the preferences, as
    // storedPrinterSurvivesRestart() shows, so one built before clear() could start with the
    // printer of the previous test.
    PrintService::resetInstance();
}

void TstPrintTransports::cleanup()
{
    // connectByType() installs a lambda that holds a local list by reference. cleanup() also runs
    // when a failed check leaves a test early, so no later test calls that lambda after its list
    // is gone.
    ProcessRunner::setInterceptor({});
    // Same reason: the sink of unreadableStoredPrinter() writes to a local list.
    AppLogger::setSink({});
}

// Writes the body behind a #!/bin/sh line and returns the full path, or an empty string if the
// file cannot be opened. Calling it again with the same name replaces the script, which is how the
// rows of detection() reuse "lpstat".
QString TstPrintTransports::script(const QString& name, const QString& body)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Written as UTF-8, so a queue name such as 前台热敏机 in a script's printf comes out as UTF-8
    // bytes.
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    // Closed before anyone runs it: closing flushes the text, and a system can refuse to execute a
    // file that is still open for writing.
    f.close();
    // The script is started by its path, which needs the execute bit.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString TstPrintTransports::fileText(const QString& name) const
{
    QFile f(m_dir.filePath(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<missing>");
}

// ---- model ----

void TstPrintTransports::printerInfoFromMap_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<bool>("raises");
    QTest::addColumn<QVariantMap>("expected"); // toMap of the result

    // A word that names no type falls back to usb without an error. A value of the wrong kind, as
    // in "type a number" below, raises instead.
    QTest::newRow("unknown type, nothing else") << QVariantMap { { "type", "thermal" } } << false
                                                << QVariantMap { { "name", "未知打印机" }, { "type", "usb" },
                                                       { "address", "" }, { "paperWidth", 58 } };
    QTest::newRow("nulls take defaults")
        << QVariantMap { { "name", QVariant() }, { "paperWidth", QVariant() } } << false
        << QVariantMap { { "name", "未知打印机" }, { "type", "usb" }, { "address", "" },
               { "paperWidth", 58 } };
    // JSON does not tell 80 from 80.0, so a whole width may come back as a double and has to be
    // accepted.
    QTest::newRow("whole double counts as integer")
        << QVariantMap { { "name", "P" }, { "type", "windowsDriver" }, { "address", "Q" },
               { "paperWidth", 80.0 } }
        << false
        << QVariantMap { { "name", "P" }, { "type", "windowsDriver" }, { "address", "Q" },
               { "paperWidth", 80 } };
    // Text is refused even though "58" would convert cleanly: the kind of the value counts, not
    // whether it can be turned into a number.
    QTest::newRow("paperWidth as text") << QVariantMap { { "paperWidth", "58" } } << true << QVariantMap {};
    QTest::newRow("paperWidth fractional")
        << QVariantMap { { "paperWidth", 58.5 } } << true << QVariantMap {};
    QTest::newRow("paperWidth bool") << QVariantMap { { "paperWidth", true } } << true << QVariantMap {};
    // A whole number, so the check for fractions lets it pass; it is refused because 1e12 does not
    // fit a 32-bit int.
    QTest::newRow("paperWidth huge") << QVariantMap { { "paperWidth", 1e12 } } << true << QVariantMap {};
    QTest::newRow("name a number") << QVariantMap { { "name", 5 } } << true << QVariantMap {};
    QTest::newRow("type a number") << QVariantMap { { "type", 2 } } << true << QVariantMap {};
    QTest::newRow("address a list") << QVariantMap { { "address", QVariantList { "a" } } } << true
                                    << QVariantMap {};
}

void TstPrintTransports::printerInfoFromMap()
{
    QFETCH(QVariantMap, map);
    QFETCH(bool, raises);
    QFETCH(QVariantMap, expected);
    // Rows that raise leave expected empty, so the test must return before the comparison.
    if (raises) {
        QVERIFY_THROWS_EXCEPTION(AppError, PrinterInfo::fromMap(map));
        return;
    }
    QCOMPARE(PrinterInfo::fromMap(map).toMap(), expected);
}

void TstPrintTransports::printerInfoRoundTrip()
{
    // As the settings screen stores it: JSON of toMap, read back through fromMap.
    for (PrinterType type :
        { PrinterType::usb, PrinterType::serial, PrinterType::network, PrinterType::windowsDriver }) {
        // The name mixes Chinese text, a space and quotes, which JSON must carry unchanged.
        const PrinterInfo p { "打印机 'A'", type, "10.0.0.9:9100", 80 };
        const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(p.toMap())).toJson();
        QCOMPARE(PrinterInfo::fromMap(QJsonDocument::fromJson(json).object().toVariantMap()), p);
    }
    // This word is what a stored printer holds as its type. As an unknown word reads back as usb,
    // renaming it would turn stored windowsDriver printers into usb ones without any error.
    QCOMPARE(PrinterInfo::typeName(PrinterType::windowsDriver), QString("windowsDriver"));
}

void TstPrintTransports::base64_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << "";
    // Lengths of one, two and three bytes cover two padding signs, one and none. Here 0x1b is
    // 00011011, split into 000110 and 110000 after filling with zeros, which gives G and w.
    QTest::newRow("one byte") << QByteArray("\x1b", 1) << "Gw==";
    // The length is passed because the data begins with a NUL, where a plain C string would end.
    QTest::newRow("two bytes") << QByteArray("\x00\xff", 2) << "AP8=";
    // The 24 bits split into 62, 63, 62, 63, the two values whose signs differ between the
    // standard and the URL-safe alphabet.
    QTest::newRow("three bytes, + and /") << QByteArray("\xfb\xff\xbf", 3) << "+/+/";
}

void TstPrintTransports::base64()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(PrintService::base64Encode(bytes), text);
}

// ---- TCP ----

void TstPrintTransports::network_data()
{
    // Rows that must fail have a listener too. It lets network() show that a bad address was
    // turned down before any connection was made, and not that nobody answered.
    QTest::addColumn<QString>("listenOn"); // "v4", "v6", "9100" or "" for none
    QTest::addColumn<QString>("address"); // %1 is the listener's port
    QTest::addColumn<bool>("ok");
    QTest::newRow("explicit port") << "v4"
                                   << "127.0.0.1:%1" << true;
    QTest::newRow("IPv6 in brackets") << "v6"
                                      << "[::1]:%1" << true;
    // The address names no port, so the listener has to sit on 9100 itself.
    QTest::newRow("default port 9100") << "9100"
                                       << "127.0.0.1" << true;
    QTest::newRow("port not a number") << "v4"
                                       << "127.0.0.1:abc" << false;
    QTest::newRow("port 0") << "v4"
                            << "127.0.0.1:0" << false;
    QTest::newRow("port 70000") << "v4"
                                << "127.0.0.1:70000" << false;
    QTest::newRow("port empty") << "v4"
                                << "127.0.0.1:" << false;
    // The port after the sign is the real one, and common number parsers accept a leading plus.
    // Only a check for digits turns this row down.
    QTest::newRow("port signed") << "v4"
                                 << "127.0.0.1:+%1" << false;
    QTest::newRow("no host") << "v4"
                             << ":%1" << false;
    // The colons belong to the host here, so they must not be read as separating a port. IPv6
    // needs the brackets of the row above.
    QTest::newRow("bare IPv6") << "v4"
                               << "::1" << false;
    QTest::newRow("empty address") << "v4"
                                   << "" << false;
}

void TstPrintTransports::network()
{
    QFETCH(QString, listenOn);
    QFETCH(QString, address);
    QFETCH(bool, ok);

    std::unique_ptr<PrinterListener> printer;
    if (listenOn == "v6")
        printer = std::make_unique<PrinterListener>(QHostAddress::LocalHostIPv6);
    else if (listenOn == "9100")
        printer = std::make_unique<PrinterListener>(QHostAddress::LocalHost, 9100);
    else
        printer = std::make_unique<PrinterListener>();
    // Reached when the machine has no IPv6 loopback or another program holds port 9100; neither
    // says anything about the transport.
    if (!printer->listening())
        QSKIP("this machine cannot listen there");
    const QString target = address.contains("%1") ? address.arg(printer->port()) : address;

    service().setPrinter(PrinterInfo { "net", PrinterType::network, target, 58 });
    QCOMPARE(QCoro::waitFor(service().connect()), ok);
    QCOMPARE(service().isConnected(), ok);
    // Announced between connect() and printText(), so the warning has to come from the job. Qt
    // Test also fails the test if an announced message does not arrive.
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^网络打印失败: 打印机(地址|端口)无效"));
    QCOMPARE(QCoro::waitFor(service().printText(kSample)), ok);
    if (ok) {
        // The connection test, then the job.
        QTRY_COMPARE(printer->connections(), 2);
        // The sender can finish before the listener has seen everything, so the state is polled
        // while events are processed and the bytes are compared only afterwards.
        QTRY_VERIFY(printer->done());
        // The data of both connections is compared as a whole, so a stray byte sent by the
        // connection test would show up here.
        COMPARE_BYTES(printer->data(), PrintService::textBytes(kSample));
    } else {
        QCOMPARE(printer->connections(), 0);
    }
}

void TstPrintTransports::silentPrinterTimesOut()
{
    // A printer that takes the connection but never reads: the kernel completes the handshake,
    // nobody accepts, and a small receive buffer fills at once.
    QTcpServer silent;
    // Set on the listening socket before a client arrives, because a connection takes its receive
    // buffer size from there.
    const int small = 4096;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ::setsockopt(int(silent.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // waitFor() keeps the event loop turning, and the server would otherwise accept the connection
    // from it.
    silent.pauseAccepting();
    PrintService::setTimeouts(fastTimeouts());

    service().setPrinter(PrinterInfo {
        "silent", PrinterType::network, "127.0.0.1:" + QString::number(silent.serverPort()), 58 });
    // The pattern names the write time-out, so a failure to connect would not satisfy the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^网络打印失败: 写入超时"));
    // A small job would fit into the buffers of the two sockets and count as written, although
    // nobody reads it.
    const QStringList big(2000, QString(4000, 'A')); // 8 MB, more than any socket buffers
    QVERIFY(!QCoro::waitFor(service().printText(big)));
}

void TstPrintTransports::connectByType()
{
    QStringList ran;
    // Only records the program. The empty optional lets the call go on to the real runner, so the
    // list shows what would have been started.
    ProcessRunner::setInterceptor([&](const QString& program, const QStringList&, const QByteArray&) {
        ran << program;
        return std::optional<ProcessResult> {};
    });

    // No printer: false.
    service().setPrinter(std::nullopt);
    QVERIFY(!QCoro::waitFor(service().connect()));
    QVERIFY(!service().isConnected());

    // Spooler printers are not probed: true, and nothing was run.
    for (PrinterType type : { PrinterType::usb, PrinterType::windowsDriver }) {
        service().setPrinter(PrinterInfo { "Q", type, "Q", 80 });
        // On the second pass this also shows that setPrinter() dropped the true left by the first
        // one.
        QVERIFY(!service().isConnected());
        QVERIFY(QCoro::waitFor(service().connect()));
        QVERIFY(service().isConnected());
    }
    QCOMPARE(ran, QStringList {});

    // setPrinter clears the flag; a closed port fails the test.
    PrinterListener printer;
    service().setPrinter(PrinterInfo { "net", PrinterType::network, printer.address(), 58 });
    QVERIFY(QCoro::waitFor(service().connect()));
    // Waits for the listener before looking at its data; otherwise an empty result could just mean
    // that nothing had arrived yet.
    QTRY_VERIFY(printer.done());
    QCOMPARE(printer.data(), QByteArray()); // the test sends nothing
    quint16 closedPort = 0;
    {
        // Lets the system pick a free port, then closes the server at the end of the block, which
        // leaves a port number where nobody listens.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        closedPort = gone.serverPort();
    }
    service().setPrinter(
        PrinterInfo { "gone", PrinterType::network, "127.0.0.1:" + QString::number(closedPort), 58 });
    // The previous printer was connected, so a flag carried over from it would be seen in the next
    // check.
    QVERIFY(!QCoro::waitFor(service().connect()));
    QVERIFY(!service().isConnected());
}

// ---- spooler ----

void TstPrintTransports::spoolerJob_data()
{
    // Both types are expected to take the same route: the test compares against one argument list,
    // whichever type the row names.
    QTest::addColumn<PrinterType>("type");
    QTest::newRow("windowsDriver") << PrinterType::windowsDriver;
    QTest::newRow("usb") << PrinterType::usb;
}

void TstPrintTransports::spoolerJob()
{
    QFETCH(PrinterType, type);
    const QString lp = script("lp",
        "dir=$(dirname \"$0\")\n"
        ": > \"$dir/lp.args\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/lp.args\"; done\n"
        "cat > \"$dir/lp.stdin\"\n"
        "echo 'request id is q-1 (0 file(s))'");
    Spooler::setPrograms(lp, {});
    // A quote, spaces and a shell character in the queue name arrive as one argument.
    const QString queue = "Kitchen 'A' $HOME 58";
    service().setPrinter(PrinterInfo { queue, type, queue, 58 });
    const QVariantMap order { { "order_no", "K-1" }, { "payment_method", "后厨单" },
        { "items", QVariantList { QVariantMap { { "dish_name", "鱼" }, { "subtotal", 10 } } } } };
    QVERIFY(QCoro::waitFor(service().printReceipt(order)));
    // The raw option tells the spooler to pass the data on unfiltered; the printer commands in it
    // would not survive being treated as a document. A queue name split at its spaces or with
    // $HOME expanded would give more or different lines here.
    QCOMPARE(fileText("lp.args").split('\n', Qt::SkipEmptyParts),
        QStringList({ "-d", queue, "-o", "raw", "-t", "OrvantaReceipt" }));
    // Read as raw bytes and not through fileText(), whose UTF-8 decoding would change bytes that
    // are not valid UTF-8.
    QFile in(m_dir.filePath("lp.stdin"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    COMPARE_BYTES(in.readAll(), PrintService::receiptBytes(order));
}

void TstPrintTransports::spoolerFailures_data()
{
    QTest::addColumn<QString>("body"); // empty: no lp at all
    QTest::addColumn<QString>("line"); // expected console line, empty for none
    // Reads all of its input before it exits, so the failure comes from exit code 1 and not from a
    // broken pipe. No console line is announced for this row.
    QTest::newRow("queue refuses")
        << "cat > /dev/null; echo 'lp: The printer or class does not exist.' >&2; exit 1"
        << "";
    // exec replaces the shell with sleep, so the kill hits the sleeping process itself and no
    // child stays behind holding the output pipe.
    QTest::newRow("stuck lp is killed") << "exec sleep 30"
                                        << "^Windows驱动打印失败: .* did not finish within 1500 ms";
    QTest::newRow("no lp installed") << ""
                                     << "^Windows驱动打印失败: .* could not be started";
}

void TstPrintTransports::spoolerFailures()
{
    QFETCH(QString, body);
    QFETCH(QString, line);
    PrintService::setTimeouts(fastTimeouts());
    // An empty body stands for a missing program, so a path that is never created is used. The
    // failing script has its own name and leaves the one from spoolerJob() alone.
    Spooler::setPrograms(body.isEmpty() ? m_dir.filePath("no-such-lp") : script("lp-fail", body), {});
    service().setPrinter(PrinterInfo { "Q", PrinterType::windowsDriver, "Q", 58 });
    if (!line.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));
    QVERIFY(!QCoro::waitFor(service().printText(kSample)));
}

// ---- detection ----

void TstPrintTransports::detection_data()
{
    QTest::addColumn<QString>("lpstat"); // script body; empty: no lpstat
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("expected"); // name|type|address|width
    // The entry for typing an address by hand. It is expected last in all rows, with or without
    // spooler, so the user can still set up a network printer when nothing is found.
    const QString manual = "网络打印机(手动输入IP)|network||58";
    // The doubled backslashes reach the shell as \r and \n, which its printf turns into real line
    // ends. The output then has a carriage return, an empty line and blanks around pos58: names
    // are trimmed and the empty line gives no entry. The expected width is 80 for EPSON TM-T88 and
    // 58 for the other queues.
    QTest::newRow("queues, ports, manual last")
        << "printf 'XP-58C\\r\\n\\n  pos58 \\nEPSON TM-T88\\n前台热敏机\\n'"
        << QStringList { "ttyUSB0", "ttyS1" }
        << QStringList { "XP-58C|windowsDriver|XP-58C|58", "pos58|windowsDriver|pos58|58",
               "EPSON TM-T88|windowsDriver|EPSON TM-T88|80", "前台热敏机|windowsDriver|前台热敏机|58",
               "USB串口 ttyUSB0 (ESC/POS)|serial|ttyUSB0|58", "USB串口 ttyS1 (ESC/POS)|serial|ttyS1|58",
               manual };
    QTest::newRow("no lpstat keeps the rest")
        << "" << QStringList { "ttyUSB0" }
        << QStringList { "USB串口 ttyUSB0 (ESC/POS)|serial|ttyUSB0|58", manual };
    // lpstat starts but ends with code 1. Detection logs it and still returns the rest of the
    // list, as it does when the program is missing.
    QTest::newRow("scheduler down") << "echo 'lpstat: Scheduler is not running.' >&2; exit 1"
                                    << QStringList {} << QStringList { manual };
}

void TstPrintTransports::detection()
{
    QFETCH(QString, lpstat);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, expected);
    Spooler::setPrograms({}, lpstat.isEmpty() ? m_dir.filePath("no-such-lpstat") : script("lpstat", lpstat));
    // Captures the list by value, because the source stays installed after this function returns,
    // until init() replaces it.
    PrintService::setSerialPortSource([ports] { return ports; });
    // Decides from the script text whether a warning is due. A new failing row has to contain
    // "exit 1" or this condition must be widened; with "exit 2" the message would not be
    // announced.
    if (lpstat.isEmpty() || lpstat.contains("exit 1"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^检测打印机失败: "));
    QStringList got;
    // Each printer becomes one line such as "pos58|windowsDriver|pos58|58", so a single comparison
    // covers all fields and the order of the list.
    for (const PrinterInfo& p : QCoro::waitFor(service().detectPrinters()))
        got << QStringList { p.name, PrinterInfo::typeName(p.type), p.address, QString::number(p.paperWidth) }
                   .join('|');
    QCOMPARE(got, expected);
}

// ---- serial ----

void TstPrintTransports::serialThroughPty()
{
    const QString socat = QStandardPaths::findExecutable("socat");
    if (socat.isEmpty())
        QSKIP("socat is not installed");
    const QString printerEnd = m_dir.filePath("tty-printer");
    const QString hostEnd = m_dir.filePath("tty-host");
    QProcess pair;
    // Two pseudo terminals joined by socat: what is written to one comes out of the other. raw and
    // echo=0 keep the terminal layer from translating line ends or sending bytes back, either of
    // which would spoil the byte comparison.
    pair.start(socat, { "pty,raw,echo=0,link=" + hostEnd, "pty,raw,echo=0,link=" + printerEnd });
    QVERIFY(pair.waitForStarted());
    // A started process has not necessarily made its links yet, so both are awaited before a port
    // is opened.
    QTRY_VERIFY(QFile::exists(printerEnd) && QFile::exists(hostEnd));

    // The test reads the printer's end of the pair.
    QSerialPort reader;
    reader.setPortName(printerEnd);
    QVERIFY2(reader.open(QIODevice::ReadOnly), qPrintable(reader.errorString()));
    QByteArray got;
    // Filled from the event loop while waitFor() runs. The context object is this, which is what
    // the disconnect further down matches on.
    connect(&reader, &QSerialPort::readyRead, this, [&] { got += reader.readAll(); });

    service().setPrinter(PrinterInfo { "USB串口", PrinterType::serial, hostEnd, 58 });
    QVERIFY(QCoro::waitFor(service().connect()));
    QVERIFY(service().isConnected());
    QVERIFY(QCoro::waitFor(service().printText(kSample)));
    const QByteArray expected = PrintService::textBytes(kSample);
    // Bytes may still be on their way through socat when the job ends. The size is awaited first,
    // then the content is compared once.
    QTRY_COMPARE(got.size(), expected.size());
    COMPARE_BYTES(got, expected);

    // A printer that stops taking bytes: the job ends by the time-out, not never.
    disconnect(&reader, nullptr, this, nullptr);
    // With nobody reading, QSerialPort stops fetching once its one-byte buffer is full. The
    // terminal buffers then fill, socat can pass nothing on, and the writer stalls.
    reader.setReadBufferSize(1);
    PrintService::Timeouts t = fastTimeouts();
    // Shorter than the 2000 ms of fastTimeouts(), since this part is certain to wait it out.
    t.serial = std::chrono::milliseconds(300);
    PrintService::setTimeouts(t);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^串口打印失败: 写入超时"));
    // 250 lines of 4000 characters make a million bytes, far more than the buffers between the two
    // ends take in.
    QVERIFY(!QCoro::waitFor(service().printText(QStringList(250, QString(4000, 'A')))));

    reader.close();
    // Ends socat and gives it up to three seconds, so that the QProcess is not destroyed while its
    // program still runs.
    pair.terminate();
    pair.waitForFinished(3000);
}

void TstPrintTransports::serialMissingPort()
{
    service().setPrinter(PrinterInfo { "USB串口", PrinterType::serial, m_dir.filePath("no-such-tty"), 58 });
    QVERIFY(!QCoro::waitFor(service().connect()));
    // Announced only after connect(), so it is the print job that has to log the failure.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^串口打印失败: "));
    QVERIFY(!QCoro::waitFor(service().printText(kSample)));
}

// ---- restart ----

void TstPrintTransports::storedPrinterSurvivesRestart()
{
    PrinterListener printer;
    const PrinterInfo chosen { "前台", PrinterType::network, printer.address(), 80 };
    // Written straight to the preference in the form checked by printerInfoRoundTrip(), without
    // going through setPrinter(). Key and format are therefore part of what this test holds fixed.
    Prefs::setString("printer_info", QJsonDocument(QJsonObject::fromVariantMap(chosen.toMap())).toJson());
    PrintService::resetInstance(); // as after a restart

    QCOMPARE(service().currentPrinter(), std::optional<PrinterInfo>(chosen));
    // A restored printer starts as not connected, yet the job below goes through: printing does
    // not need a connect() first.
    QVERIFY(!service().isConnected());
    QVERIFY(QCoro::waitFor(service().printText(kSample)));
    QTRY_VERIFY(printer.done());
    COMPARE_BYTES(printer.data(), PrintService::textBytes(kSample));
}

void TstPrintTransports::unreadableStoredPrinter_data()
{
    QTest::addColumn<QString>("stored");
    // Three stages of failure: this text does not parse, the next one parses to an array, and the
    // last is an object that fromMap() refuses for its textual width.
    QTest::newRow("not JSON") << "{name: P";
    QTest::newRow("not an object") << "[1, 2]";
    QTest::newRow("wrong kind") << R"({"name": "P", "type": "network", "paperWidth": "58"})";
}

void TstPrintTransports::unreadableStoredPrinter()
{
    QFETCH(QString, stored);
    QStringList logged;
    // Installed before the reset, so it catches the message whether the store is read when the
    // instance is made or when the printer is first asked for.
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) { logged << text; });
    Prefs::setString("printer_info", stored);
    PrintService::resetInstance();
    QCOMPARE(service().currentPrinter(), std::nullopt);
    // Exactly one entry: the failure is reported, and not repeated on the way to currentPrinter().
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().startsWith("已保存的打印机无法读取"));
    QVERIFY(!QCoro::waitFor(service().printText(kSample)));
}

// Supplies the application object that sockets, processes and waitFor() need for their event loop.
QTEST_MAIN(TstPrintTransports)
#include "tst_print_transports.moc"
