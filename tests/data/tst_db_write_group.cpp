// Group commit in the data layer: writes joined in one turn of the loop share one transaction,
// each in its own savepoint; a failing write is taken back alone, a failing commit takes back
// the group; outcomes and after-commit actions come only once the commit has returned.

#include "../waits.h"
#include "db_fixture.h"

#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"
#include "core/utils/app_error.h"

#include <QSqlError>

#include <memory>
#include <vector>

namespace
{

qint64 callsNamed(const QString& name)
{
    return DBHelper::scalar(
        QStringLiteral("SELECT COUNT(*) FROM call_records WHERE table_name = ?"), { name })
        .toLongLong();
}

void writeCall(const QString& name)
{
    DBHelper::createCallRecord(
        { { QStringLiteral("table_name"), name }, { QStringLiteral("status"), QStringLiteral("待处理") } });
}

// Rows of that name as another connection to the file sees them: committed ones only.
qint64 committedCalls(const QString& name)
{
    const QString connection = QStringLiteral("peek");
    qint64 n = -1;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        h.setDatabaseName(DBHelper::dbPath());
        h.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (h.open()) {
            QSqlQuery q(h);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM call_records WHERE table_name = ?"));
            q.addBindValue(name);
            if (q.exec() && q.next())
                n = q.value(0).toLongLong();
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return n;
}

bool waitEnded(const std::vector<std::shared_ptr<DbWriteTicket>>& tickets)
{
    QDeadlineTimer deadline(kSlowWaitMs);
    const auto allEnded = [&] {
        for (const auto& t : tickets)
            if (!t->isEnded())
                return false;
        return true;
    };
    while (!allEnded() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return allEnded();
}

} // namespace

class TestDbWriteGroup : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_db.fresh(); }
    void cleanup()
    {
        DbWriteGroup::setBeforeCommitForTest({});
        DbWriteGroup::flush();
        m_db.done();
    }

    void failingWriteIsTakenBackAlone();
    void failingCommitTakesBackTheGroup_data();
    void failingCommitTakesBackTheGroup();
    void outcomesComeAfterTheCommit();
    void neverCommitsAnOpenTransaction();
    void fullGroupCommitsAtOnce();
    void actionsWaitForTheOutermostCommit_data();
    void actionsWaitForTheOutermostCommit();
    void refusedPartBesideALandedWrite_data();
    void refusedPartBesideALandedWrite();

private:
    DbFixture m_db;
};

void TestDbWriteGroup::failingWriteIsTakenBackAlone()
{
    // The second write fails after it wrote: its row goes, the others commit together.
    const quint64 groupsBefore = DbWriteGroup::groupsCommitted();
    bool failedRan = false;
    std::vector<std::shared_ptr<DbWriteTicket>> tickets;
    tickets.push_back(DbWriteGroup::join([] { writeCall(QStringLiteral("A")); }));
    tickets.push_back(DbWriteGroup::join([&] {
        writeCall(QStringLiteral("B"));
        DbWriteGroup::afterCommit([&] { failedRan = true; });
        throw AppError(QStringLiteral("菜品已售罄"));
    }));
    tickets.push_back(DbWriteGroup::join([] { writeCall(QStringLiteral("C")); }));
    QCOMPARE(DbWriteGroup::waiting(), 3);
    QVERIFY(waitEnded(tickets));

    QVERIFY(tickets[0]->isCommitted());
    QVERIFY(!tickets[1]->isCommitted());
    QVERIFY(!tickets[1]->failedInCommit());
    QVERIFY_THROWS_EXCEPTION(AppError, std::rethrow_exception(tickets[1]->failure()));
    QVERIFY(tickets[2]->isCommitted());
    QCOMPARE(committedCalls(QStringLiteral("A")), 1);
    QCOMPARE(committedCalls(QStringLiteral("B")), 0);
    QCOMPARE(committedCalls(QStringLiteral("C")), 1);
    QVERIFY(!failedRan);
    QCOMPARE(DbWriteGroup::groupsCommitted(), groupsBefore + 1);
    QCOMPARE(DbWriteGroup::lastGroupSize(), 3);
}

void TestDbWriteGroup::failingCommitTakesBackTheGroup_data()
{
    QTest::addColumn<bool>("constraint");
    // The engine refuses the commit itself (a deferred foreign key left broken), or the
    // step before it fails (as a full disk would).
    QTest::newRow("commit refused by the engine") << true;
    QTest::newRow("failure before the commit") << false;
}

void TestDbWriteGroup::failingCommitTakesBackTheGroup()
{
    QFETCH(bool, constraint);
    DbWriteGroup::setBeforeCommitForTest([constraint] {
        if (!constraint)
            throw AppError(QStringLiteral("disk I/O error"));
        DBHelper::exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
        DBHelper::exec(QStringLiteral("INSERT INTO dish_specs (dish_id, spec_name) VALUES (987654, 'x')"));
    });
    int actions = 0;
    std::vector<std::shared_ptr<DbWriteTicket>> tickets;
    for (const QString& name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") })
        tickets.push_back(DbWriteGroup::join([&actions, name] {
            writeCall(name);
            DbWriteGroup::afterCommit([&actions] { ++actions; });
        }));
    QVERIFY(waitEnded(tickets));
    for (const auto& t : tickets) {
        QVERIFY(!t->isCommitted());
        QVERIFY(t->failedInCommit());
    }
    QCOMPARE(actions, 0);
    QVERIFY(!DbWrites::inTransaction());
    for (const QString& name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }) {
        QCOMPARE(callsNamed(name), 0);
        QCOMPARE(committedCalls(name), 0);
    }

    // The next group is sound again.
    DbWriteGroup::setBeforeCommitForTest({});
    tickets = { DbWriteGroup::join([] { writeCall(QStringLiteral("D")); }) };
    QVERIFY(waitEnded(tickets));
    QVERIFY(tickets[0]->isCommitted());
    QCOMPARE(committedCalls(QStringLiteral("D")), 1);
}

void TestDbWriteGroup::outcomesComeAfterTheCommit()
{
    // What a write hears and what it does after its commit happen when another connection
    // already sees its row; outside a group an action runs at once.
    qint64 seenByAction = -1;
    qint64 seenAtEnd = -1;
    auto ticket = DbWriteGroup::join([&] {
        writeCall(QStringLiteral("E"));
        DbWriteGroup::afterCommit([&] { seenByAction = committedCalls(QStringLiteral("E")); });
    });
    QObject::connect(
        ticket.get(), &DbWriteTicket::ended, [&] { seenAtEnd = committedCalls(QStringLiteral("E")); });
    QVERIFY(!ticket->isEnded());
    QCOMPARE(committedCalls(QStringLiteral("E")), 0);
    QVERIFY(waitEnded({ ticket }));
    QCOMPARE(seenByAction, 1);
    QCOMPARE(seenAtEnd, 1);

    bool ranNow = false;
    DbWriteGroup::afterCommit([&] { ranNow = true; });
    QVERIFY(ranNow);
}

void TestDbWriteGroup::neverCommitsAnOpenTransaction()
{
    // A screen holds a transaction while the loop turns (a nested loop inside it): the group
    // waits, neither commits the screen's half-done work nor joins it, and follows after.
    auto screen = std::make_unique<DBHelper::Transaction>();
    writeCall(QStringLiteral("screen"));
    auto ticket = DbWriteGroup::join([] { writeCall(QStringLiteral("phone")); });
    QTest::qWait(30);
    QVERIFY(!ticket->isEnded());
    QCOMPARE(committedCalls(QStringLiteral("screen")), 0);
    screen.reset(); // the screen gives up: rolled back
    QVERIFY(waitEnded({ ticket }));
    QVERIFY(ticket->isCommitted());
    QCOMPARE(committedCalls(QStringLiteral("phone")), 1);
    QCOMPARE(committedCalls(QStringLiteral("screen")), 0);
}

void TestDbWriteGroup::fullGroupCommitsAtOnce()
{
    std::vector<std::shared_ptr<DbWriteTicket>> tickets;
    for (int i = 0; i < DbWriteGroup::kMaxGroupSize - 1; ++i)
        tickets.push_back(DbWriteGroup::join([] { writeCall(QStringLiteral("F")); }));
    QCOMPARE(DbWriteGroup::waiting(), DbWriteGroup::kMaxGroupSize - 1);
    QVERIFY(!tickets.back()->isEnded());
    tickets.push_back(DbWriteGroup::join([] { writeCall(QStringLiteral("F")); }));
    // The bound is reached: written before join returns, the loop not turned.
    QCOMPARE(DbWriteGroup::waiting(), 0);
    QVERIFY(tickets.front()->isCommitted());
    QCOMPARE(DbWriteGroup::lastGroupSize(), DbWriteGroup::kMaxGroupSize);
    QCOMPARE(committedCalls(QStringLiteral("F")), DbWriteGroup::kMaxGroupSize);
}

void TestDbWriteGroup::actionsWaitForTheOutermostCommit_data()
{
    QTest::addColumn<bool>("innerCommits"); // a savepoint inside the transaction
    QTest::addColumn<bool>("outerCommits");
    QTest::addColumn<bool>("commitRefused"); // by the engine, at the outer COMMIT
    QTest::addColumn<QStringList>("ran");
    QTest::newRow("both commit") << true << true << false << QStringList { "outer", "inner" };
    QTest::newRow("savepoint taken back") << false << true << false << QStringList { "outer" };
    QTest::newRow("transaction taken back") << true << false << false << QStringList {};
    QTest::newRow("commit refused by the engine") << true << true << true << QStringList {};
}

// Outside a group an action waits for the outermost transaction: it runs once the COMMIT has
// returned (another connection sees the write), and goes with a savepoint or a transaction
// taken back.
void TestDbWriteGroup::actionsWaitForTheOutermostCommit()
{
    QFETCH(bool, innerCommits);
    QFETCH(bool, outerCommits);
    QFETCH(bool, commitRefused);
    QFETCH(QStringList, ran);
    QStringList actions;
    bool seenInTransaction = false;
    const auto action = [&](const QString& name) {
        return [&, name] {
            actions << name;
            seenInTransaction = seenInTransaction || DbWrites::inTransaction();
            QCOMPARE(committedCalls(name), 1);
        };
    };
    {
        DBHelper::Transaction outer;
        writeCall(QStringLiteral("outer"));
        DbWriteGroup::afterCommit(action(QStringLiteral("outer")));
        {
            DBHelper::Transaction inner;
            writeCall(QStringLiteral("inner"));
            DbWriteGroup::afterCommit(action(QStringLiteral("inner")));
            if (innerCommits)
                inner.commit();
        }
        if (commitRefused) {
            DBHelper::exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
            DBHelper::exec(
                QStringLiteral("INSERT INTO dish_specs (dish_id, spec_name) VALUES (987654, 'x')"));
        }
        QCOMPARE(actions, QStringList());
        if (outerCommits) {
            if (commitRefused)
                QVERIFY_THROWS_EXCEPTION(std::exception, outer.commit());
            else
                outer.commit();
        }
    }
    QCOMPARE(actions, ran);
    QVERIFY(!seenInTransaction);
    QVERIFY(!DbWrites::inTransaction());
    // Nothing waits on from this transaction for the next one.
    {
        DBHelper::Transaction next;
        writeCall(QStringLiteral("next"));
        next.commit();
    }
    QCOMPARE(actions, ran);
}

void TestDbWriteGroup::refusedPartBesideALandedWrite_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("part answers false") << 0;
    QTest::newRow("part throws, the write goes on") << 1;
    QTest::newRow("own savepoint left uncommitted, the write goes on") << 2;
}

// One group: a write whose first step is taken back beside one that lands. Each landed step
// is announced after the group's commit, the taken-back one never.
void TestDbWriteGroup::refusedPartBesideALandedWrite()
{
    QFETCH(int, how);
    const quint64 groupsBefore = DbWriteGroup::groupsCommitted();
    QStringList actions;
    std::vector<std::shared_ptr<DbWriteTicket>> tickets;
    tickets.push_back(DbWriteGroup::join([&actions, how] {
        const auto refused = [&actions] {
            writeCall(QStringLiteral("refused"));
            DbWriteGroup::afterCommit([&actions] { actions << QStringLiteral("refused"); });
        };
        try {
            if (how == 0) {
                DbWriteGroup::runPart([&] {
                    refused();
                    return false;
                });
            } else if (how == 1) {
                DbWriteGroup::runPart([&]() -> bool {
                    refused();
                    throw AppError(QStringLiteral("已被拒绝"));
                });
            } else {
                DBHelper::Transaction own;
                refused();
                throw AppError(QStringLiteral("已被拒绝"));
            }
        } catch (const AppError&) {
        }
        writeCall(QStringLiteral("kept"));
        DbWriteGroup::afterCommit([&actions] { actions << QStringLiteral("kept"); });
    }));
    tickets.push_back(DbWriteGroup::join([&actions] {
        writeCall(QStringLiteral("other"));
        DbWriteGroup::afterCommit([&actions] { actions << QStringLiteral("other"); });
    }));
    QVERIFY(waitEnded(tickets));
    QVERIFY(tickets[0]->isCommitted());
    QVERIFY(tickets[1]->isCommitted());
    QCOMPARE(DbWriteGroup::groupsCommitted(), groupsBefore + 1);
    QCOMPARE(DbWriteGroup::lastGroupSize(), 2);
    QCOMPARE(actions, (QStringList { "kept", "other" }));
    QCOMPARE(committedCalls(QStringLiteral("refused")), 0);
    QCOMPARE(committedCalls(QStringLiteral("kept")), 1);
    QCOMPARE(committedCalls(QStringLiteral("other")), 1);
}

QTEST_GUILESS_MAIN(TestDbWriteGroup)
#include "tst_db_write_group.moc"
