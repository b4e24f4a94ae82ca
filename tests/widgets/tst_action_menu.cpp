// The card menu: each entry shows its icon, a destructive entry reads in the error colour and
// the others in the text colour, and pressing an entry closes the menu and runs it once.

#include "app/pos/pos_icons.h"
#include "app/shell/theme.h"
#include "app/widgets/action_menu.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TstActionMenu : public QObject
{
    Q_OBJECT
private slots:
    // Applied once before the tests, as entries() compares the button's palette with the theme's
    // colours.
    void initTestCase() { Theme::apply(*qApp); }
    void entries_data();
    void entries();
    void pressRunsOnceAndCloses();
};

void TstActionMenu::entries_data()
{
    QTest::addColumn<bool>("danger");
    QTest::addColumn<QColor>("textColor");
    QTest::newRow("edit") << false << Theme::kText;
    QTest::newRow("delete") << true << Theme::kError;
}

void TstActionMenu::entries()
{
    QFETCH(bool, danger);
    QFETCH(QColor, textColor);
    QWidget host;
    auto* menu = new ActionMenu(&host);
    // Both rows use the same icon in the error colour, so the difference in text colour has to
    // come from the danger flag.
    QAction* a = menu->addEntry(QStringLiteral("entry"), QStringLiteral("删除"),
        PosIcons::icon(PosIcons::Kind::Delete, Theme::kError), danger);
    QCOMPARE(a->objectName(), QStringLiteral("entry"));
    QCOMPARE(a->text(), QStringLiteral("删除"));
    // The button is found by the entry's name with "_button" added, while the plain name belongs
    // to the action.
    auto* b = menu->findChild<QPushButton*>(QStringLiteral("entry_button"));
    QVERIFY(b);
    QVERIFY(!b->icon().isNull());
    QCOMPARE(b->text(), QStringLiteral("删除"));
    menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // A child widget counts as visible only while its parents are shown, so this is checked after
    // the popup.
    QVERIFY(b->isVisible());
    QCOMPARE(b->palette().color(QPalette::ButtonText), textColor);
    menu->hide();
}

void TstActionMenu::pressRunsOnceAndCloses()
{
    QWidget host;
    auto* menu = new ActionMenu(&host);
    QAction* edit = menu->addEntry(
        QStringLiteral("edit"), QStringLiteral("编辑"), PosIcons::icon(PosIcons::Kind::Edit, Theme::kText));
    QAction* del = menu->addEntry(QStringLiteral("delete"), QStringLiteral("删除"),
        PosIcons::icon(PosIcons::Kind::Delete, Theme::kError), true);
    // The spies are in place before the press; a trigger that came earlier would not be counted.
    QSignalSpy edits(edit, &QAction::triggered);
    QSignalSpy deletes(del, &QAction::triggered);
    menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu->findChild<QPushButton*>(QStringLiteral("delete_button")), Qt::LeftButton);
    // Polled, so the menu may also close in a later pass of the event loop.
    QTRY_VERIFY(!menu->isVisible());
    // Exactly one: a press wired to the action twice would give 2 and fail.
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(edits.size(), 0);
}

QTEST_MAIN(TstActionMenu)
#include "tst_action_menu.moc"
