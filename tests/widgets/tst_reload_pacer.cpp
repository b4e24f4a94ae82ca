// Reloads through a burst: the debounce as the shortest wait, a longest wait from the first
// request, a gap between reloads, and always one reload after the last request.

#include "app/widgets/reload_pacer.h"

#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

class TstReloadPacer : public QObject
{
    Q_OBJECT
private slots:
    void steadyBurst_data();
    void steadyBurst();
    void quietRequestWaitsItsDebounce();
    void atOnceAndDebouncedEachReload();
    void gapFollowsCost_data();
    void gapFollowsCost();
    void costlyReloadsSpreadOut_data();
    void costlyReloadsSpreadOut();
};

void TstReloadPacer::steadyBurst_data()
{
    QTest::addColumn<int>("quietMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("kitchen's debounce") << 200;
    QTest::newRow("home's debounce") << 500;
}

// Requests every 20 ms for 2 s: without a longest wait a debounce would put the reload off
// to the end; with it the screen follows on the way, never two reloads within the gap.
void TstReloadPacer::steadyBurst()
{
    QFETCH(int, quietMs);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> runs;
    QObject screen;
    auto* pacer = new ReloadPacer([&] { runs << clock.elapsed(); }, &screen);
    qint64 lastRequest = 0;
    while (clock.elapsed() < 2000) {
        lastRequest = clock.elapsed();
        pacer->request(quietMs);
        QTest::qWait(20);
    }
    QTRY_VERIFY(!pacer->isPending());
    QTest::qWait(ReloadPacer::kLongestMs + 100);
    const auto duringBurst
        = std::count_if(runs.cbegin(), runs.cend(), [&](qint64 at) { return at < lastRequest; });
    QVERIFY2(duringBurst >= 2, qPrintable(QString::number(duringBurst)));
    // The final state: one reload after the last request, then none.
    QCOMPARE(runs.size(), duringBurst + 1);
    for (qsizetype i = 1; i < runs.size(); ++i)
        QVERIFY2(runs[i] - runs[i - 1] >= ReloadPacer::kGapMs - 2, // whole milliseconds either side
            qPrintable(QStringLiteral("%1 → %2").arg(runs[i - 1]).arg(runs[i])));
}

// A lone request waits its debounce, and a screen gone with a reload pending runs nothing.
void TstReloadPacer::quietRequestWaitsItsDebounce()
{
    int runs = 0;
    auto screen = std::make_unique<QObject>();
    auto* pacer = new ReloadPacer([&] { ++runs; }, screen.get());
    QElapsedTimer clock;
    clock.start();
    pacer->request(300);
    QTRY_COMPARE(runs, 1);
    QVERIFY(clock.elapsed() >= 300);
    pacer->request(100);
    QVERIFY(pacer->isPending());
    screen.reset();
    QTest::qWait(ReloadPacer::kLongestMs + 100);
    QCOMPARE(runs, 1);
}

// An at-once request does not answer a debounced one made just before it: the debounce still
// gives its own reload, a gap later.
void TstReloadPacer::atOnceAndDebouncedEachReload()
{
    QElapsedTimer clock;
    clock.start();
    QList<qint64> runs;
    QObject screen;
    auto* pacer = new ReloadPacer([&] { runs << clock.elapsed(); }, &screen);
    pacer->request(300);
    pacer->request(0);
    QTRY_COMPARE(runs.size(), 1);
    QTRY_COMPARE(runs.size(), 2);
    QVERIFY(runs[1] >= 300);
    QVERIFY(runs[1] - runs[0] >= ReloadPacer::kGapMs - 2);
    QTest::qWait(ReloadPacer::kLongestMs + 100);
    QCOMPARE(runs.size(), 2);
}

void TstReloadPacer::gapFollowsCost_data()
{
    QTest::addColumn<qint64>("costMs");
    QTest::addColumn<qint64>("nextMs"); // the earliest next start, the reload having started at 1000
    QTest::newRow("free: the gap") << qint64(0) << qint64(1000 + ReloadPacer::kGapMs);
    QTest::newRow("cheap: still the gap") << qint64(40) << qint64(1000 + ReloadPacer::kGapMs);
    QTest::newRow("four times its cost after it") << qint64(100) << qint64(1000 + 100 + 400);
    QTest::newRow("capped from its start") << qint64(400) << qint64(1000 + ReloadPacer::kLongestGapMs);
    QTest::newRow("longer than the cap: at its end") << qint64(2000) << qint64(1000 + 2000);
}

// The screen's share of the loop: a reload that took c waits 4 c after its end, at least the
// gap from its start, and the next follows at most the longest gap after its start (at once
// after a reload longer than that).
void TstReloadPacer::gapFollowsCost()
{
    QFETCH(qint64, costMs);
    QFETCH(qint64, nextMs);
    QCOMPARE(ReloadPacer::nextEarliest(1000, 1000 + costMs, ReloadPacer::kGapMs), nextMs);
}

void TstReloadPacer::costlyReloadsSpreadOut_data()
{
    QTest::addColumn<bool>("toldLater");
    QTest::newRow("measured by the pacer") << false;
    QTest::newRow("told by the screen") << true;
}

// A steady stream of requests against a reload that holds the loop 80 ms (measured on the
// running clock, so never less): reloads start at least 80 + 4 x 80 ms apart (less the few per
// cent a timer here may wake early; without the cost they would be 250 ms apart), and the last
// request is still followed by one.
void TstReloadPacer::costlyReloadsSpreadOut()
{
    QFETCH(bool, toldLater);
    constexpr qint64 kCost = 80;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> runs;
    QObject screen;
    ReloadPacer* pacer = nullptr;
    pacer = new ReloadPacer(
        [&] {
            const qint64 start = clock.elapsed();
            runs << start;
            if (toldLater) {
                // The screen's work runs on a later turn and tells its cost when done.
                QTimer::singleShot(0, &screen, [&] {
                    QElapsedTimer held;
                    held.start();
                    while (held.elapsed() < kCost) { }
                    pacer->reloadTook(held.elapsed());
                });
                return;
            }
            while (clock.elapsed() - start < kCost) { }
        },
        &screen);
    qint64 lastRequest = 0;
    while (clock.elapsed() < 2500) {
        lastRequest = clock.elapsed();
        pacer->request(0);
        QTest::qWait(20);
    }
    QTRY_VERIFY(!pacer->isPending());
    QTest::qWait(ReloadPacer::kLongestGapMs + 2 * kCost + 100);
    QVERIFY2(runs.size() >= 2, qPrintable(QString::number(runs.size())));
    QVERIFY(runs.last() >= lastRequest);
    for (qsizetype i = 1; i < runs.size(); ++i)
        QVERIFY2(runs[i] - runs[i - 1] >= (1 + ReloadPacer::kCostShare) * kCost * 97 / 100 - 2,
            qPrintable(QStringLiteral("%1 → %2").arg(runs[i - 1]).arg(runs[i])));
}

QTEST_GUILESS_MAIN(TstReloadPacer)
#include "tst_reload_pacer.moc"
