// One load at a time: triggers during a load give exactly one more load.

#include "app/widgets/load_gate.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <stdexcept>

// Holds each load until the test lets it end.
class Release : public QObject
{
    Q_OBJECT
signals:
    void go();
};

class TstLoadGate : public QObject
{
    Q_OBJECT
private slots:
    void overlappingTriggers_data();
    void overlappingTriggers();
    void failedLoadDoesNotWedge();
    void burstSharesOneLoad();
    void gateGoneDuringLoad();
};

namespace
{
struct Counts {
    int started = 0;
    int ended = 0;
    int atOnce = 0;
    int mostAtOnce = 0;
};

// Waits for the gate's loads to end, and records that they did.
QCoro::Task<void> waitUntilDone(const LoadGate* gate, std::shared_ptr<bool> done)
{
    co_await gate->untilDone();
    *done = true;
}

std::function<QCoro::Task<void>()> heldLoad(Counts* c, Release* release)
{
    return [c, release]() -> QCoro::Task<void> {
        ++c->started;
        c->mostAtOnce = qMax(c->mostAtOnce, ++c->atOnce);
        co_await qCoro(release, &Release::go);
        --c->atOnce;
        ++c->ended;
    };
}
} // namespace

void TstLoadGate::overlappingTriggers_data()
{
    QTest::addColumn<int>("triggersDuring");
    QTest::addColumn<int>("loads");
    QTest::newRow("none") << 0 << 1;
    QTest::newRow("one") << 1 << 2;
    QTest::newRow("five") << 5 << 2;
}

void TstLoadGate::overlappingTriggers()
{
    QFETCH(int, triggersDuring);
    QFETCH(int, loads);
    QObject screen;
    Release release;
    Counts c;
    auto* gate = new LoadGate(heldLoad(&c, &release), &screen);
    QSignalSpy finished(gate, &LoadGate::finished);

    gate->trigger();
    QCOMPARE(c.started, 1);
    QVERIFY(gate->isLoading());
    auto done = std::make_shared<bool>(false);
    waitUntilDone(gate, done);
    for (int i = 0; i < triggersDuring; ++i)
        gate->trigger();
    QCOMPARE(c.started, 1); // never two at once
    emit release.go();
    QTRY_COMPARE(c.ended, 1);
    QCOMPARE(c.started, loads);
    QCOMPARE(finished.count(), loads == 1 ? 1 : 0);
    QCOMPARE(*done, loads == 1); // the wait covers the load owed, too
    emit release.go(); // ends the extra load, if any
    QTRY_COMPARE(c.ended, loads);
    QVERIFY(*done);
    QCOMPARE(c.started, loads);
    QCOMPARE(c.mostAtOnce, 1);
    QVERIFY(!gate->isLoading());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(gate->loadsStarted(), loads);

    // Idle again: the next trigger loads at once.
    gate->trigger();
    QCOMPARE(c.started, loads + 1);
    emit release.go();
    QTRY_VERIFY(!gate->isLoading());
    QCOMPARE(finished.count(), 2);
}

void TstLoadGate::failedLoadDoesNotWedge()
{
    QObject screen;
    int calls = 0;
    LoadGate gate(
        [&calls]() -> QCoro::Task<void> {
            ++calls;
            throw std::runtime_error("主站不可达");
            co_return;
        },
        &screen);
    gate.trigger();
    QCOMPARE(calls, 1);
    QVERIFY(!gate.isLoading());
    gate.trigger();
    QCOMPARE(calls, 2);
}

void TstLoadGate::burstSharesOneLoad()
{
    QObject screen;
    int calls = 0;
    auto* gate = new LoadGate(
        [&calls]() -> QCoro::Task<void> {
            ++calls;
            co_return;
        },
        &screen);
    QSignalSpy finished(gate, &LoadGate::finished);
    for (int i = 0; i < 4; ++i)
        gate->triggerSoon();
    QCOMPARE(calls, 0);
    QVERIFY(gate->isLoading());
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(calls, 1);
}

void TstLoadGate::gateGoneDuringLoad()
{
    Release release;
    Counts c;
    auto screen = std::make_unique<QObject>();
    auto* gate = new LoadGate(heldLoad(&c, &release), screen.get());
    gate->trigger();
    gate->trigger();
    auto done = std::make_shared<bool>(false);
    waitUntilDone(gate, done);
    screen.reset(); // the screen closed while its load waited
    QVERIFY(!*done);
    emit release.go();
    QTRY_COMPARE(c.ended, 1);
    QVERIFY(*done); // a wait on the gone gate ends with its load
    QTest::qWait(20);
    QCOMPARE(c.started, 1); // no load after the gate is gone
}

QTEST_MAIN(TstLoadGate)
#include "tst_load_gate.moc"
