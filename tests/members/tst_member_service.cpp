// Member writes on both roads: a station with its own file and a client station against the
// real main station leave the same rows, and every refusal (the top-up limit included) holds
// on both and writes nothing.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"

#include <QtTest>
#include <cmath>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
// Snapshots cover the log and cash tables as well as members, so a refused call that left only a
// log line or a cash entry would still be noticed.
const QStringList kTables { QStringLiteral("members"), QStringLiteral("operation_logs"),
    QStringLiteral("cash_records") };

// Two members: 张三 (id 1, balance 10) and 李四 (id 2).
void seedMembers()
{
    // Seeding goes straight to DBHelper, which keeps the balance of 10 that the later sum relies
    // on; the same field given to ApiClient::addMember is expected to be ignored.
    DBHelper::addMember(Record { { "name", "张三" }, { "phone", "13800000001" }, { "balance", 10.0 } });
    DBHelper::addMember(Record { { "name", "李四" }, { "phone", "13800000002" } });
}

// A refused call by name: what it raised ("" when it did not raise).
QString raisedBy(const QString& call)
{
    // The keys must match the data row names of refusalsWriteNothing exactly, because the test
    // looks its call up by the current row's tag. The ids inside refer to the seeded members, and
    // 99 is an id that the seed never creates.
    static const QHash<QString, std::function<void()>> calls = {
        { "top-up of 0", [] { run(ApiClient::recharge(1, 0.0)); } },
        { "negative top-up", [] { run(ApiClient::recharge(1, -5.0)); } },
        { "top-up above the limit", [] { run(ApiClient::recharge(1, 100000.01)); } },
        { "top-up not a number", [] { run(ApiClient::recharge(1, std::nan(""))); } },
        { "top-up of an unknown member", [] { run(ApiClient::recharge(99, 50.0)); } },
        { "top-up by an unknown method", [] { run(ApiClient::recharge(1, 50.0, QStringLiteral("会员"))); } },
        { "top-up by an empty method", [] { run(ApiClient::recharge(1, 50.0, QString())); } },
        { "member without a name",
            [] {
                // Two spaces, not an empty string, so the case shows that a blank name counts as
                // missing.
                run(ApiClient::addMember({ { "name", "  " }, { "phone", "139" } }));
            } },
        { "member with a taken phone",
            [] {
                run(ApiClient::addMember({ { "name", "王五" }, { "phone", "13800000001" } }));
            } },
        { "edit onto a taken phone",
            [] {
                // Member 2 takes the phone of member 1, so the clash is with another row and not
                // with its own value.
                run(ApiClient::updateMember(2, { { "phone", "13800000001" } }));
            } },
    };
    try {
        // A name missing from the table yields an empty std::function, whose call throws
        // std::bad_function_call. That is caught below too, so a mistyped row name shows up as a
        // wrong message instead of a crash.
        calls.value(call)();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}
} // namespace

class TstMemberService : public QObject
{
    Q_OBJECT
private slots:
    void writesAgreeOnBothRoads();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
};

void TstMemberService::writesAgreeOnBothRoads()
{
    TwoRoads roads;
    // Indexed by int(road), so this relies on the two Road values being 0 and 1.
    QStringList byRoad[2];
    for (const Road road : { Road::Local, Road::Client }) {
        // Each road starts again from the same two members, which is what makes ids and rows
        // comparable between them.
        QVERIFY(roads.begin(road, seedMembers));
        const qint64 added = run(ApiClient::addMember(
            { { "name", "王女士" }, { "phone", "13800000005" }, { "level", "金卡会员" } }));
        // The seed used ids 1 and 2, so the first member added here gets 3.
        QCOMPARE(added, 3);
        // A new member starts at nothing, whatever the caller says.
        run(ApiClient::addMember({ { "name", "赵六" }, { "balance", 500.0 }, { "points", 40 } }));
        // The new phone belongs to nobody in the seed, so the duplicate check lets the edit
        // through.
        run(ApiClient::updateMember(added, { { "phone", "13800000003" }, { "level", "银卡会员" } }));
        // Exactly the limit is accepted, while 100000.01 is refused in the other test. Member 1
        // ends at 10 + 100000 = 100010. No method is given, and the booking is expected under 现金.
        run(ApiClient::recharge(1, 100000.0));
        run(ApiClient::recharge(added, 0.5, QStringLiteral("微信")));
        // Added only to be deleted, so both roads also have to agree on what a deletion leaves
        // behind.
        const qint64 gone = run(ApiClient::addMember({ { "name", "临时" } }));
        run(ApiClient::deleteMember(gone));
        byRoad[int(road)] = TwoRoads::tables(kTables);
        roads.end();
    }
    // Once the two snapshots are equal, the content checks below need to look at the local rows
    // only.
    QCOMPARE(byRoad[int(Road::Client)], byRoad[int(Road::Local)]);
    const QStringList& rows = byRoad[int(Road::Local)];
    // value(0) gives an empty string when no row matches, so a lost row fails the check instead of
    // reading out of range. The closing bar keeps "balance=0|" from matching a balance of 0.5.
    QVERIFY2(rows.filter("name=赵六").value(0).contains("balance=0|"), qPrintable(rows.join('\n')));
    QVERIFY2(rows.filter("name=张三").value(0).contains("balance=100010|"), qPrintable(rows.join('\n')));
    QVERIFY2(rows.filter("name=王女士").value(0).contains("balance=0.5|"), qPrintable(rows.join('\n')));
    QVERIFY(rows.filter("name=临时").isEmpty());
    // Each top-up is booked with its method, under the administrator (no one signed in).
    const QStringList book = rows.filter("category=会员充值");
    // This has to come before book[0] and book[1]: a failed QCOMPARE leaves the test, so the
    // indexing below is reached only with two rows.
    QCOMPARE(book.size(), 2);
    // The snapshot text of 100000 is the short form 1e+05, unlike the balance 100010, which is
    // written out in full.
    QVERIFY2(book[0].contains("amount=1e+05|") && book[0].contains("payment_method=现金|")
            && book[0].contains("operator_name=管理员|") && book[0].contains("type=收入"),
        qPrintable(book[0]));
    QVERIFY2(
        book[1].contains("amount=0.5|") && book[1].contains("payment_method=微信|"), qPrintable(book[1]));
}

void TstMemberService::refusalsWriteNothing_data()
{
    // What each road raises: a client station does not send a number JSON cannot carry.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("client");
    const QString limit = QStringLiteral("充值金额必须在0-100000之间");
    const QString unsent = QStringLiteral("请求数据含有无效数字(NaN或无穷大)，未发送");
    // 0, -5 and 100000.01 all meet the same range rule: zero is outside it, the upper limit is
    // inside.
    for (const char* call : { "top-up of 0", "negative top-up", "top-up above the limit" })
        QTest::newRow(call) << limit << limit;
    // The one row where the roads differ: locally the range rule refuses NaN, while the client
    // stops before sending anything.
    QTest::newRow("top-up not a number") << limit << unsent;
    for (const auto& [call, message] : { std::pair { "top-up of an unknown member", "会员不存在" },
             std::pair { "top-up by an unknown method", "参数错误: payment_method" },
             std::pair { "top-up by an empty method", "参数错误: payment_method" },
             std::pair { "member without a name", "会员姓名不能为空" },
             std::pair { "member with a taken phone", "该手机号已存在" },
             std::pair { "edit onto a taken phone", "该手机号已存在" } })
        QTest::newRow(call) << QString::fromUtf8(message) << QString::fromUtf8(message);
}

void TstMemberService::refusalsWriteNothing()
{
    QFETCH(QString, local);
    QFETCH(QString, client);
    // The row name doubles as the key into the table of calls in raisedBy.
    const QString call = QString::fromUtf8(QTest::currentDataTag());
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seedMembers));
        const QStringList before = TwoRoads::tables(kTables);
        const QString raised = raisedBy(call);
        QVERIFY2(raised == (road == Road::Local ? local : client),
            qPrintable(tworoads::roadName(road) + ": " + raised));
        // The right message is not enough: a call that wrote first and raised afterwards would
        // pass the check above and fail here.
        QCOMPARE(TwoRoads::tables(kTables), before);
        roads.end();
    }
}

QTEST_MAIN(TstMemberService)
#include "tst_member_service.moc"
