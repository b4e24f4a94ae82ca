// The CSV export over a real database file: the file format read back by a strict RFC 4180
// reader, numbers by column, formula text guarded, the sliced local export equal to the
// simple one, and failures that leave an earlier file whole.

#include "../client/task_runner.h"
#include "../client/two_roads.h"
#include "../data/db_fixture.h"
#include "core/client/api_client.h"
#include "core/export/csv_export.h"
#include "core/utils/csv_field.h"

#include <QCoroTask>
#include <QFile>
#include <QTcpServer>

namespace
{

// A strict RFC 4180 reader: fields quoted or bare, CR LF between records, none after the
// last; anything else fails the test.
QList<QStringList> readCsv(const QByteArray& bytes, bool* ok)
{
    *ok = false;
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        field.clear();
        if (i < n && text[i] == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n)
                    return {};
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < n && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('\r')) {
                if (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\n'))
                    return {};
                field += text[i++];
            }
        }
        row << field;
        if (i >= n) {
            rows << row;
            *ok = true;
            return rows;
        }
        if (text[i] == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (text[i] == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) {
            i += 2;
            rows << row;
            row.clear();
            if (i >= n)
                return {}; // a line end after the last row
            continue;
        }
        return {};
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

qint64 addOrder(const QVariant& no, const QVariant& table, const QVariant& total, const QVariant& createdAt)
{
    return DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", no }, { "table_name", table }, { "total_amount", total },
            { "payment_method", QStringLiteral("现金") }, { "order_status", QStringLiteral("已完成") },
            { "created_at", createdAt } });
}

} // namespace

class TstCsvExport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fields_data();
    void fields();
    void emptyKindIsHeaderOnly();
    void slicedEqualsSimple_data();
    void slicedEqualsSimple();
    void failedWriteKeepsEarlierFile();
    void clientReadFailureKeepsEarlierFile();

private:
    DbFixture f;
    QString docs() const { return AppPaths::documentsDir(); }
};

void TstCsvExport::init()
{
    f.fresh();
    DBHelper::exec(QStringLiteral("DELETE FROM inventory"));
    DBHelper::exec(QStringLiteral("DELETE FROM members"));
}

void TstCsvExport::cleanup()
{
    ApiServer::resetForTest();
    CsvExport::setSliceRowsForTest(0);
    ApiClient::setMode(QStringLiteral("standalone"));
    ApiClient::setServerUrl({});
    ApiClient::setTimeScaleForTests(1.0);
    f.done();
}

void TstCsvExport::fields_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("phone");
    QTest::addColumn<QVariant>("balance");
    QTest::addColumn<QVariant>("points");
    QTest::addColumn<QStringList>("read"); // what a reader gets back
    QTest::addColumn<QByteArray>("raw"); // the row as written
    const QVariant null = QVariant(QMetaType::fromType<QString>());
    QTest::newRow("comma") << QVariant("张三,李四") << QVariant("138") << QVariant(88) << QVariant(12)
                           << QStringList { "张三,李四", "138", "88.0", "12" }
                           << QByteArray("\"张三,李四\",138,88.0,12");
    QTest::newRow("quote, CR LF, emoji")
        << QVariant("a\"b\r\nc😀") << null << QVariant(0.1) << QVariant(3.0)
        << QStringList { "a\"b\r\nc😀", "", "0.1", "3" } << QByteArray("\"a\"\"b\r\nc😀\",,0.1,3");
    QTest::newRow("formula name, negative amount stays a number")
        << QVariant("=HYPERLINK(\"x\")") << QVariant("+8613800") << QVariant(-5.5) << QVariant(-2)
        << QStringList { "'=HYPERLINK(\"x\")", "'+8613800", "-5.5", "-2" }
        << QByteArray("\"'=HYPERLINK(\"\"x\"\")\",'+8613800,-5.5,-2");
    QTest::newRow("at, tab, dash") << QVariant("@SUM(1)") << QVariant("\t1") << QVariant(1e6) << null
                                   << QStringList { "'@SUM(1)", "'\t1", "1000000.0", "0" }
                                   << QByteArray("'@SUM(1),'\t1,1000000.0,0");
    QTest::newRow("nulls") << null << null << null << null << QStringList { "", "", "0", "0" }
                           << QByteArray(",,0,0");
    QTest::newRow("text in a numeric column")
        << QVariant("x") << QVariant("1") << QVariant("=1+1") << QVariant("abc")
        << QStringList { "x", "1", "'=1+1", "abc" } << QByteArray("x,1,\"'=1+1\",\"abc\"");
    const QString longText(5000, QChar(0x4E2D));
    QTest::newRow("long") << QVariant(longText) << QVariant("") << QVariant(123456.789) << QVariant(7)
                          << QStringList { longText, "", "123456.789", "7" }
                          << (longText + QStringLiteral(",,123456.789,7")).toUtf8();
}

void TstCsvExport::fields()
{
    QFETCH(QVariant, name);
    QFETCH(QVariant, phone);
    QFETCH(QVariant, balance);
    QFETCH(QVariant, points);
    QFETCH(QStringList, read);
    QFETCH(QByteArray, raw);
    const Record member { { "name", name }, { "phone", phone }, { "balance", balance }, { "points", points },
        { "level", QStringLiteral("金卡") }, { "created_at", QStringLiteral("2026-12-14T12:00:00") } };
    const QByteArray line = CsvExport::row(CsvExport::Kind::Members, member);
    QCOMPARE(line, raw + ",金卡,2026-12-14T12:00:00");
    bool ok = false;
    const auto rows = readCsv(CsvExport::build(CsvExport::Kind::Members, { member, member }), &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0), (QStringList { "姓名", "手机", "余额", "积分", "等级", "注册时间" }));
    QCOMPARE(rows.at(1), read + QStringList({ "金卡", "2026-12-14T12:00:00" }));
    QCOMPARE(rows.at(2), rows.at(1));
}

void TstCsvExport::emptyKindIsHeaderOnly()
{
    QDir(docs()).removeRecursively(); // a missing documents folder is made
    const QString path = run(CsvExport::exportKind(CsvExport::Kind::Members));
    QCOMPARE(path, docs() + QStringLiteral("/members_20261214.csv"));
    QCOMPARE(fileBytes(path), QByteArray("姓名,手机,余额,积分,等级,注册时间"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(docs()).entryList(QDir::Files), QStringList(QStringLiteral("members_20261214.csv")));
}

void TstCsvExport::slicedEqualsSimple_data()
{
    QTest::addColumn<int>("slice");
    QTest::addColumn<bool>("client"); // a client station reading pages of that size from its main station
    QTest::newRow("slices of 1") << 1 << false;
    QTest::newRow("slices of 2") << 2 << false;
    QTest::newRow("slices of 3") << 3 << false;
    QTest::newRow("one slice") << 0 << false;
    QTest::newRow("client, pages of 1") << 1 << true;
    QTest::newRow("client, pages of 4") << 4 << true;
    QTest::newRow("client, one page") << 0 << true;
}

void TstCsvExport::slicedEqualsSimple()
{
    QFETCH(int, slice);
    QFETCH(bool, client);
    DBHelper::exec(QStringLiteral("DELETE FROM orders"));
    const QString same = QStringLiteral("2026-12-14T10:00:00");
    addOrder("N1", "A1", 88, same);
    addOrder("N2", QVariant(), 10.5, same);
    addOrder("N3", "-A3", QVariant(), QVariant()); // a null created_at goes last
    addOrder("N4", "A4", 1, QStringLiteral("2026-12-14T11:00:00"));
    addOrder("N5", "A5", 2, same);
    addOrder("N6", "A6", 3, QVariant());
    for (int i = 0; i < 5; ++i)
        DBHelper::insert(
            QStringLiteral("members"), { { "name", QStringLiteral("M%1").arg(i) }, { "balance", i * 1.5 } });
    for (int i = 0; i < 4; ++i)
        DBHelper::insert(
            QStringLiteral("inventory"), { { "name", QStringLiteral("I%1").arg(i) }, { "quantity", i } });
    CsvExport::setSliceRowsForTest(slice);
    if (client)
        QVERIFY(tworoads::startMainStation(tworoads::Road::Client));
    const struct {
        CsvExport::Kind kind;
        RecordList all;
    } kinds[] = { { CsvExport::Kind::Orders, DBHelper::getOrders() },
        { CsvExport::Kind::Members, DBHelper::getMembers() },
        { CsvExport::Kind::Inventory, DBHelper::getInventory() } };
    for (const auto& k : kinds) {
        const QString path = run(CsvExport::exportKind(k.kind));
        QCOMPARE(fileBytes(path), CsvExport::build(k.kind, k.all));
    }
    bool ok = false;
    const auto rows = readCsv(fileBytes(docs() + QStringLiteral("/orders_20261214.csv")), &ok);
    QVERIFY(ok);
    QStringList order;
    for (const QStringList& r : rows.mid(1))
        order << r.first();
    QCOMPARE(order, (QStringList { "N4", "N5", "N2", "N1", "N6", "N3" }));
    QCOMPARE(rows.at(3).mid(1, 2), (QStringList { "", "10.5" }));
    QCOMPARE(rows.at(4).mid(1, 2), (QStringList { "A1", "88.0" }));
    QCOMPARE(rows.at(6).mid(1, 2), (QStringList { "'-A3", "0" }));
}

void TstCsvExport::failedWriteKeepsEarlierFile()
{
    const QString path = run(CsvExport::exportKind(CsvExport::Kind::Inventory));
    const QByteArray before = fileBytes(path);
    DBHelper::insert(QStringLiteral("inventory"), { { "name", QStringLiteral("新") }, { "quantity", 1 } });
    // A read that fails midway: the earlier file stays byte for byte, no temporary file.
    DBHelper::exec(QStringLiteral("ALTER TABLE inventory RENAME TO inventory_away"));
    bool raised = false;
    try {
        run(CsvExport::exportKind(CsvExport::Kind::Inventory));
    } catch (const std::exception&) {
        raised = true;
    }
    QVERIFY(raised);
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(docs()).entryList(QDir::Files), QStringList(QStringLiteral("inventory_20261214.csv")));
    DBHelper::exec(QStringLiteral("ALTER TABLE inventory_away RENAME TO inventory"));
    // A documents "folder" that is a file: the reason rises.
    const QString blocked = QDir(docs()).filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    AppPaths::setDocumentsDir(blocked);
    QString error;
    try {
        run(CsvExport::exportKind(CsvExport::Kind::Inventory));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains(blocked), qPrintable(error));
}

void TstCsvExport::clientReadFailureKeepsEarlierFile()
{
    DBHelper::insert(QStringLiteral("members"), { { "name", QStringLiteral("老客") }, { "balance", 9.0 } });
    const QString path = run(CsvExport::exportKind(CsvExport::Kind::Members));
    const QByteArray before = fileBytes(path);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    ApiClient::setTimeScaleForTests(0.01);
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed));
    for (const CsvExport::Kind kind :
        { CsvExport::Kind::Orders, CsvExport::Kind::Members, CsvExport::Kind::Inventory }) {
        bool raised = false;
        try {
            run(CsvExport::exportKind(kind));
        } catch (const std::exception&) {
            raised = true;
        }
        QVERIFY(raised);
    }
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(QDir(docs()).entryList(QDir::Files), QStringList(QStringLiteral("members_20261214.csv")));
}

QTEST_MAIN(TstCsvExport)
#include "tst_csv_export.moc"
