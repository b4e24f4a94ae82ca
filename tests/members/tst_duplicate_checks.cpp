// The phone and name checks on a file written before they existed, where two members share a
// phone and two employees a name: on both roads an edit that keeps the row's own value (as the
// edit dialogs send every field) is written, and only a change onto another row's value is
// refused, writing nothing.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"

#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
// Members 1 and 2 share a phone, member 3 has its own; employees 2 (seeded) and 5 are both
// "收银员".
void seedSharedValues()
{
    DBHelper::exec(
        QStringLiteral("INSERT INTO members (name, phone) VALUES "
                       "('张三', '13800000001'), ('张三妻', '13800000001'), ('李四', '13800000003')"));
    DBHelper::exec(QStringLiteral(
        "INSERT INTO employees (name, role, phone, status) VALUES ('收银员', 'cashier', '', 'active')"));
}
} // namespace

class TstDuplicateChecks : public QObject
{
    Q_OBJECT
private slots:
    void editsOfSharedValues_data();
    void editsOfSharedValues();
};

void TstDuplicateChecks::editsOfSharedValues_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<Record>("fields");
    QTest::addColumn<QString>("refusal"); // empty: written

    QTest::newRow("member keeps a shared phone")
        << "members" << qint64(1)
        << Record { { "name", "张三丰" }, { "phone", "13800000001" }, { "level", "金卡会员" } } << "";
    QTest::newRow("the other member keeps it too")
        << "members" << qint64(2) << Record { { "name", "张三妻" }, { "phone", "13800000001" } } << "";
    QTest::newRow("member changes to a shared phone")
        << "members" << qint64(3) << Record { { "name", "李四" }, { "phone", "13800000001" } }
        << "该手机号已存在";
    QTest::newRow("member leaves a shared phone for a taken one")
        << "members" << qint64(1) << Record { { "phone", "13800000003" } } << "该手机号已存在";
    QTest::newRow("employee keeps a shared name")
        << "employees" << qint64(2)
        << Record { { "name", "收银员" }, { "role", "waiter" }, { "phone", "13900000002" } } << "";
    QTest::newRow("the newer employee keeps it too")
        << "employees" << qint64(5) << Record { { "name", "收银员" }, { "status", "disabled" } } << "";
    QTest::newRow("employee renamed onto a shared name")
        << "employees" << qint64(3) << Record { { "name", "收银员" }, { "role", "waiter" } }
        << "该姓名已存在";
}

void TstDuplicateChecks::editsOfSharedValues()
{
    QFETCH(QString, table);
    QFETCH(qint64, id);
    QFETCH(Record, fields);
    QFETCH(QString, refusal);
    const QStringList tables { table, QStringLiteral("operation_logs") };
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seedSharedValues));
        const QStringList before = TwoRoads::tables(tables);
        QString raised;
        try {
            if (table == QLatin1String("members"))
                run(ApiClient::updateMember(id, fields));
            else
                run(ApiClient::updateEmployee(id, fields));
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what());
        }
        const QString where = tworoads::roadName(road) + QStringLiteral(": ");
        QVERIFY2(raised == refusal, qPrintable(where + raised));
        if (!refusal.isEmpty()) {
            QCOMPARE(TwoRoads::tables(tables), before);
        } else {
            const Record row
                = DBHelper::queryOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), { id });
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                QVERIFY2(
                    row.value(it.key()).toString() == it.value().toString(), qPrintable(where + it.key()));
        }
        roads.end();
    }
}

QTEST_MAIN(TstDuplicateChecks)
#include "tst_duplicate_checks.moc"
