// Cards held in their cells after a press: where a view puts them whatever a load brings, how
// they show what the press served, and the hold's end.

#include "core/kitchen/kitchen_holds.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{

const QString kHot = QStringLiteral("热菜间");

KitchenItem item(qint64 id)
{
    KitchenItem i;
    i.id = id;
    i.dishName = QStringLiteral("菜%1").arg(id);
    i.quantity = 1;
    i.status = QStringLiteral("待制作");
    return i;
}

// Order n at the hot station with lines n * 10 + 1 and n * 10 + 2, or those given.
KitchenOrder card(qint64 n, QList<qint64> lines = {})
{
    KitchenOrder c;
    c.orderId = n;
    c.tableName = QStringLiteral("%1号桌").arg(n);
    c.station = kHot;
    if (lines.isEmpty())
        lines = { n * 10 + 1, n * 10 + 2 };
    for (qint64 id : lines)
        c.items << item(id);
    return c;
}

// "order:line line" per card, a served line with a "*".
QStringList shown(const QList<KitchenOrder>& cards)
{
    QStringList out;
    for (const KitchenOrder& c : cards) {
        QStringList lines;
        for (const KitchenItem& i : c.items)
            lines << QString::number(i.id) + (i.status == QStringLiteral("已出餐") ? "*" : "");
        out << QString::number(c.orderId) + ":" + lines.join(' ');
    }
    return out;
}

} // namespace

class TstKitchenHolds : public QObject
{
    Q_OBJECT
private slots:
    void place_data();
    void place();
    void servedCardsTakeNoPress();
    void holdEndsAndStartsAgain();
    void heldFromThePressUntilAnswered();
};

void TstKitchenHolds::place_data()
{
    QTest::addColumn<QList<qint64>>("before"); // card 1's lines served by an earlier press
    QTest::addColumn<QList<qint64>>("served"); // card 1's lines this press served
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qsizetype>("at"); // card 1's cell in the view when pressed
    QTest::addColumn<QStringList>("loaded"); // what a later load finds, in board order
    QTest::addColumn<QStringList>("view");
    using L = QList<qint64>;
    using S = QStringList;
    QTest::newRow("served card keeps its cell") << L {} << L { 11, 12 } << true << qsizetype(0)
                                                << S { "2", "3" } << S { "1:11* 12*", "2:21 22", "3:31 32" };
    QTest::newRow("a load from before the press")
        << L {} << L { 11, 12 } << true << qsizetype(0) << S { "1", "2", "3" }
        << S { "1:11* 12*", "2:21 22", "3:31 32" };
    QTest::newRow("a served dish keeps its row")
        << L {} << L { 11 } << false << qsizetype(0) << S { "1:12", "2" } << S { "1:11* 12", "2:21 22" };
    QTest::newRow("its last dish served: the card stays")
        << L { 11 } << L { 12 } << true << qsizetype(0) << S { "2" } << S { "1:11* 12*", "2:21 22" };
    QTest::newRow("a rushed card keeps its cell")
        << L {} << L {} << false << qsizetype(1) << S { "1", "2", "3" }
        << S { "2:21 22", "1:11 12", "3:31 32" };
    QTest::newRow("fewer cards before it: at the end")
        << L {} << L { 11, 12 } << true << qsizetype(1) << S {} << S { "1:11* 12*" };
}

void TstKitchenHolds::place()
{
    QFETCH(QList<qint64>, before);
    QFETCH(QList<qint64>, served);
    QFETCH(bool, whole);
    QFETCH(qsizetype, at);
    QFETCH(QStringList, loaded);
    QFETCH(QStringList, view);
    KitchenHolds holds(nullptr, 60000);
    KitchenOrder pressed = card(1);
    for (KitchenItem& i : pressed.items)
        if (before.contains(i.id))
            i.status = QStringLiteral("已出餐");
    holds.hold(pressed, served, whole, { { 1, at } });
    // "n" is order n's card as built, "n:a b" the card with those lines only.
    QList<KitchenOrder> cards;
    for (const QString& c : loaded) {
        const QStringList parts = c.split(':');
        QList<qint64> lines;
        for (const QString& id : parts.value(1).split(' ', Qt::SkipEmptyParts))
            lines << id.toLongLong();
        cards << card(parts.first().toLongLong(), lines);
    }
    QCOMPARE(shown(holds.place(1, cards)), view);
}

// A served card is a cell and nothing more: in the view it was pressed in, every line served;
// in a view that did not list it, it is not shown at all.
void TstKitchenHolds::servedCardsTakeNoPress()
{
    KitchenHolds holds(nullptr, 60000);
    holds.hold(card(1), { 11, 12 }, true, { { 1, 0 } });
    const QList<KitchenOrder> here = holds.place(1, { card(2) });
    QVERIFY(KitchenHolds::isServed(here.first()));
    QVERIFY(!KitchenHolds::isServed(here.last()));
    QCOMPARE(shown(holds.place(0, { card(1), card(2) })), QStringList { "2:21 22" });
}

void TstKitchenHolds::holdEndsAndStartsAgain()
{
    KitchenHolds holds(nullptr, 300);
    QSignalSpy released(&holds, &KitchenHolds::released);
    holds.hold(card(1), { 11 }, false, { { 1, 1 } });
    // A second press on the card before the hold ends: one hold, its lines added, its place kept.
    holds.hold(card(1), { 12 }, true, { { 1, 0 } });
    QCOMPARE(shown(holds.place(1, { card(2) })), (QStringList { "2:21 22", "1:11* 12*" }));
    QVERIFY(released.wait(20000));
    QVERIFY(holds.isEmpty());
    QCOMPARE(shown(holds.place(1, { card(2) })), QStringList { "2:21 22" });
    QTest::qWait(400); // the first press's time has passed too
    QCOMPARE(released.size(), 1);
}

// A press holds its card from the moment it goes out, however long its answer takes; a refused
// press takes back what it showed served, and a card with no press left goes at once.
void TstKitchenHolds::heldFromThePressUntilAnswered()
{
    KitchenHolds holds(nullptr, 50);
    QSignalSpy released(&holds, &KitchenHolds::released);
    const quint64 first = holds.press(card(1), { 11 }, false, { { 1, 0 } });
    const quint64 second = holds.press(card(1), { 12 }, false, { { 1, 0 } });
    QTest::qWait(300); // many times the hold: no answer yet, so it stays
    QCOMPARE(released.size(), 0);
    QCOMPARE(shown(holds.place(1, { card(2) })), (QStringList { "1:11* 12*", "2:21 22" }));
    holds.answered(second, false);
    QCOMPARE(shown(holds.place(1, { card(2), card(1) })), (QStringList { "1:11* 12", "2:21 22" }));
    QCOMPARE(released.size(), 0);
    holds.answered(first, true);
    QVERIFY(released.wait(20000));
    QVERIFY(holds.isEmpty());

    const quint64 refused = holds.press(card(1), { 11, 12 }, true, { { 1, 0 } });
    holds.answered(refused, false);
    QVERIFY(holds.isEmpty());
    QCOMPARE(released.size(), 2);
    QCOMPARE(shown(holds.place(1, { card(2), card(1) })), (QStringList { "2:21 22", "1:11 12" }));
}

QTEST_GUILESS_MAIN(TstKitchenHolds)
#include "tst_kitchen_holds.moc"
