// Start at sign-in through the XDG autostart entry: the Exec quoting and the folder it starts
// in (Path) read back by our own parser and by desktop-file-validate, the state the entry
// stands for, and the stored flag.

#include "core/platform/autostart_service.h"
#include "core/platform/desktop_entry.h"
#include "core/platform/prefs.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs init and cleanup around each data row, so a row never sees the entry or flag left
// by another, though the service and the settings are reached through static calls.
class TstAutostartService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void execRoundTrip_data();
    void execRoundTrip();
    void controlCharactersRefused_data();
    void controlCharactersRefused();
    void state_data();
    void state();
    void enableOverwrites();
    void disable_data();
    void disable();
    void folderIsAFile();

private:
    QString entryText() const;
    void writeEntry(const QByteArray& content) const;

    // Held by pointer so init can put a new folder in its place for the next row; destroying it
    // deletes the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstAutostartService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    // The folder is only named here, not made, so enableAutoStart has to create it itself;
    // writeEntry makes it for the tests that start from an existing entry.
    AutostartService::setAutostartDir(m_dir->filePath("config/autostart"));
    AutostartService::setExecutablePath({});
}

void TstAutostartService::cleanup()
{
    AutostartService::setAutostartDir({});
    AutostartService::setExecutablePath({});
    m_dir.reset();
}

// Gives an empty string when the entry can't be opened, so a missing file shows up as a failed
// comparison in the caller.
QString TstAutostartService::entryText() const
{
    QFile f(AutostartService::entryPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TstAutostartService::writeEntry(const QByteArray& content) const
{
    QDir().mkpath(AutostartService::autostartDir());
    QFile f(AutostartService::entryPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The text reaches the disk when f is destroyed on return, before the caller asks the service
    // to read it.
    f.write(content);
}

// Exec goes through two layers, quoting of the argument and then escaping of the whole value,
// while Path gets only the second. The C++ literals add one more layer of backslashes on top of
// what the file holds.
void TstAutostartService::execRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("execLine"); // as written in the file
    QTest::addColumn<QString>("pathLine"); // the folder it starts in, as written
    QTest::newRow("plain") << "/opt/orvanta/orvanta"
                           << "Exec=/opt/orvanta/orvanta"
                           << "Path=/opt/orvanta";
    // Blanks would split the Exec argument, so it is quoted; Path is a single value and stays
    // bare.
    QTest::newRow("blanks") << "/home/li lei/拓岚 饭店/orvanta"
                            << "Exec=\"/home/li lei/拓岚 饭店/orvanta\""
                            << "Path=/home/li lei/拓岚 饭店";
    // Quoting turns the quote mark into backslash and quote, then the value escaping doubles that
    // backslash, so the file holds two backslashes before the mark.
    QTest::newRow("quote") << "/tmp/a\"b/orvanta"
                           << "Exec=\"/tmp/a\\\\\"b/orvanta\""
                           << "Path=/tmp/a\"b";
    QTest::newRow("dollar") << "/tmp/$HOME/orvanta"
                            << "Exec=\"/tmp/\\\\$HOME/orvanta\""
                            << "Path=/tmp/$HOME";
    // A percent sign starts a field code in Exec and is doubled there, without needing quotes;
    // Path has no field codes and keeps one.
    QTest::newRow("percent") << "/tmp/100%/orvanta"
                             << "Exec=/tmp/100%%/orvanta"
                             << "Path=/tmp/100%";
    // One backslash becomes two by quoting and four by value escaping in Exec; Path, escaped once,
    // has two.
    QTest::newRow("backslash") << "/tmp/a\\b/orvanta"
                               << "Exec=\"/tmp/a\\\\\\\\b/orvanta\""
                               << "Path=/tmp/a\\\\b";
    QTest::newRow("backtick") << "/tmp/`x`/orvanta"
                              << "Exec=\"/tmp/\\\\`x\\\\`/orvanta\""
                              << "Path=/tmp/`x`";
    QTest::newRow("all together") << "/srv/my \"shop\" $1 100% a\\b/orvanta"
                                  << "Exec=\"/srv/my \\\\\"shop\\\\\" \\\\$1 100%% a\\\\\\\\b/orvanta\""
                                  << "Path=/srv/my \"shop\" $1 100% a\\\\b";
}

void TstAutostartService::execRoundTrip()
{
    QFETCH(QString, path);
    QFETCH(QString, execLine);
    QFETCH(QString, pathLine);
    AutostartService::setExecutablePath(path);
    QVERIFY(QCoro::waitFor(AutostartService::enableAutoStart()));
    const QString text = entryText();
    // Splitting first makes this a match of a complete line, so extra text after the expected
    // value would fail.
    QVERIFY2(text.split('\n').contains(execLine), qPrintable(text));
    QVERIFY2(text.split('\n').contains(pathLine), qPrintable(text));
    // Read back, the folder it starts in is the program's own.
    const auto keys = DesktopEntry::parse(text.toUtf8());
    QVERIFY(keys);
    // The parser hands back the value still escaped, hence unescapeString. QFileInfo cuts the last
    // part off the path as text, so the program need not exist.
    QCOMPARE(DesktopEntry::unescapeString(keys->value("Path")), QFileInfo(path).path());
    QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\nName=拓岚饭店管理系统\n"));
    QCOMPARE(AutostartService::executableOf(text.toUtf8()), path);
    QVERIFY(QCoro::waitFor(AutostartService::isAutoStartEnabled()));
    QCOMPARE(Prefs::getBool("autostart_enabled"), true);

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // The skip comes after our own checks, so those still count where the validator is missing.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
    QProcess p;
    p.start(validator, { AutostartService::entryPath() });
    QVERIFY(p.waitForFinished(10000));
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    // Warnings from the validator are let through; a non-zero exit code or the word error in its
    // output is not.
    QVERIFY2(p.exitCode() == 0 && !out.contains("error"), out.constData());
}

void TstAutostartService::controlCharactersRefused_data()
{
    QTest::addColumn<QString>("path");
    // Written raw, this line feed would end the Exec line and begin a second one.
    QTest::newRow("line break") << "/tmp/a\nExec=/bin/evil";
    QTest::newRow("return") << "/tmp/a\rb";
    QTest::newRow("tab") << "/tmp/a\tb";
    // The blank ends the hex escape; without it the b would be taken as a further hex digit.
    QTest::newRow("escape") << "/tmp/a\x1b b";
}

void TstAutostartService::controlCharactersRefused()
{
    QFETCH(QString, path);
    AutostartService::setExecutablePath(path);
    // Must stand before the call, and the test fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^设置开机自启失败: "));
    QCOMPARE(QCoro::waitFor(AutostartService::enableAutoStart()), false);
    QVERIFY(!QFile::exists(AutostartService::entryPath()));
    // The refusal has to be stored, not just left unset: contains shows the key is there, and the
    // default of true below can't be mistaken for the stored false.
    QVERIFY(Prefs::contains("autostart_enabled"));
    QCOMPARE(Prefs::getBool("autostart_enabled", true), false);
}

// The entry decides the state, not the program it names: an Exec pointing at another copy still
// counts as enabled, while Hidden=true counts as disabled.
void TstAutostartService::state_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no entry") << QByteArray() << false;
    QTest::newRow("another copy elsewhere")
        << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=\"/other place/orvanta\"\n") << true;
    QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=/a\nHidden=true\n")
                            << false;
    QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nExec=/a\nHidden=false\n") << true;
    QTest::newRow("not an entry") << QByteArray("garbage without groups\n") << false;
}

void TstAutostartService::state()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enabled);
    if (!content.isEmpty())
        writeEntry(content);
    QCOMPARE(QCoro::waitFor(AutostartService::isAutoStartEnabled()), enabled);
}

void TstAutostartService::enableOverwrites()
{
    // Starts from an entry that counts as disabled, to show that enabling replaces the whole file
    // and does not carry the old Hidden key over.
    writeEntry("[Desktop Entry]\nType=Application\nName=x\nExec=/old/orvanta\nHidden=true\n");
    AutostartService::setExecutablePath("/new/orvanta");
    QVERIFY(QCoro::waitFor(AutostartService::enableAutoStart()));
    QCOMPARE(AutostartService::executableOf(entryText().toUtf8()), QString("/new/orvanta"));
    QVERIFY(!entryText().contains("Hidden"));
    QVERIFY(QCoro::waitFor(AutostartService::isAutoStartEnabled()));
}

void TstAutostartService::disable_data()
{
    QTest::addColumn<bool>("entryExists");
    QTest::newRow("entry removed") << true;
    QTest::newRow("no entry: refused") << false;
}

void TstAutostartService::disable()
{
    QFETCH(bool, entryExists);
    // Set to true first, so the false read below proves that disabling turned it off, also in the
    // row where there is no entry to remove and the call returns false.
    Prefs::setBool("autostart_enabled", true);
    if (entryExists)
        writeEntry(AutostartService::entryContent("/opt/orvanta"));
    QCOMPARE(QCoro::waitFor(AutostartService::disableAutoStart()), entryExists);
    QVERIFY(!QFile::exists(AutostartService::entryPath()));
    QCOMPARE(Prefs::getBool("autostart_enabled", true), false);
    QCOMPARE(QCoro::waitFor(AutostartService::isAutoStartEnabled()), false);
}

void TstAutostartService::folderIsAFile()
{
    // Where the folder should be, a file: the entry cannot be written.
    QDir().mkpath(m_dir->filePath("config"));
    // A plain file in the folder's place blocks the write even when the tests run as root, which
    // taking away permissions would not.
    QFile blocker(m_dir->filePath("config/autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartService::setExecutablePath("/opt/orvanta");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^设置开机自启失败: "));
    QCOMPARE(QCoro::waitFor(AutostartService::enableAutoStart()), false);
    QCOMPARE(Prefs::getBool("autostart_enabled", true), false);
    QCOMPARE(QCoro::waitFor(AutostartService::isAutoStartEnabled()), false);
}

QTEST_GUILESS_MAIN(TstAutostartService)
#include "tst_autostart_service.moc"
