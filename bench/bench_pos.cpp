// The ordering screen under a large menu: 2,000 dishes (a quarter with pictures in the
// documents folder) and a cart of 200 lines. Prints milliseconds; asserts nothing.
#include "app/pos/pos_cart_view.h"
#include "app/pos/pos_dish_grid.h"
#include "app/pos/pos_page.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

namespace
{
// Runs the loop until the widget has painted once more.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* w)
        : m_w(w)
    {
        // Whoever watches a scroll area must pass its viewport, because that is the widget that
        // gets the paint events.
        w->installEventFilter(this);
    }
    // The flag is cleared on entry, so only a paint after this call counts; the action to be timed
    // must leave its repaint queued. After 5 s the wait gives up without a word, and a figure near
    // 5,000 ms means that no paint came.
    void waitForPaint()
    {
        m_painted = false;
        QElapsedTimer guard;
        guard.start();
        while (!m_painted && guard.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The filter sees the event before the widget does. Returning false lets the painting go
        // on, and it is finished by the time processEvents returns to the waiting loop.
        if (o == m_w && e->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

private:
    QWidget* m_w;
    bool m_painted = false;
};

void line(const char* what, double ms)
{
    std::printf("%-58s %8.2f ms\n", what, ms);
}

// CPU time of this thread: the work itself, whatever else the machine is running.
double cpuMs()
{
    // Work done on other threads is not included, so this can be well below the elapsed time
    // printed beside it.
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is built, which picks its platform then. A value given from
    // outside is kept, so the same run can be made on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    DBHelper::init();

    const QStringList categories = { QStringLiteral("热菜"), QStringLiteral("凉菜"), QStringLiteral("汤类"),
        QStringLiteral("主食"), QStringLiteral("饮品"), QStringLiteral("小吃"), QStringLiteral("海鲜"),
        QStringLiteral("特色") };
    const QString pictures = AppPaths::ensureDir(AppPaths::documentsDir() + QStringLiteral("/dish_images"));
    {
        // Takes the dishes already in the file off sale, so that they do not mix with the 2,000
        // added below.
        DBHelper::exec(QStringLiteral("UPDATE dishes SET is_available = 0"));
        // One transaction for all the dishes, as a separate commit for each would make the setup
        // far slower.
        DBHelper::Transaction tx;
        QImage photo(1024, 768, QImage::Format_RGB32);
        // With 8 categories each gets 250 dishes. Every fourth dish has a picture, which falls on
        // indexes 0 and 4 modulo 8: all dishes of the first and the fifth category have one and
        // the others none. Every 37th dish, 55 in all, is sold out.
        for (int i = 0; i < 2000; ++i) {
            QString image;
            if (i % 4 == 0) {
                photo.fill(QColor::fromHsv((i * 7) % 360, 160, 200));
                // The temporary painter ends with this statement, so it has let go of the image
                // before save reads it.
                QPainter(&photo).drawEllipse(200, 100, 600, 500);
                image = QStringLiteral("dish_%1.jpg").arg(i);
                photo.save(pictures + QLatin1Char('/') + image, "JPG", 85);
            }
            DBHelper::addDish({ { "name", QStringLiteral("菜品%1").arg(i) },
                { "category", categories[i % categories.size()] }, { "price", 10 + (i % 50) * 1.5 },
                { "image_path", image }, { "is_sold_out", i % 37 == 0 ? 1 : 0 } });
        }
        tx.commit();
    }
    std::printf("menu: 2000 dishes, 500 pictures of 1024x768 in the documents folder\n");

    QWidget window;
    window.resize(1366, 850);
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto* nav = new Navigator(&window);
    col->addWidget(nav);
    // An empty page is opened and shown first, so the cost of bringing up the window stays out of
    // the catalogue figure.
    nav->open(new QWidget);
    window.show();
    QApplication::processEvents();

    QElapsedTimer t;
    t.start();
    const double buildCpu = cpuMs();
    auto* page = new PosPage();
    nav->open(page);
    auto* grid = page->findChild<PosDishGrid*>(QStringLiteral("pos_dish_grid"));
    // Watching starts after the page is opened, since the grid does not exist before. The clock
    // has been running since before the page was built, so loading is included.
    PaintWatch gridPaint(grid->viewport());
    gridPaint.waitForPaint();
    line("catalogue: load, categories, model, first painted frame", t.nsecsElapsed() / 1e6);
    line("catalogue, CPU", cpuMs() - buildCpu);
    std::printf(
        "  cards in the first category: %d, columns: %d\n", grid->model()->rowCount(), grid->columns());

    // Pictures on screen decode a few per loop turn; the rest are never read.
    t.restart();
    // Decoding goes on in the event loop, so the loop has to be turned until nothing is pending.
    while (grid->thumbs()->hasPending())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    line("pictures of the visible cards decoded", t.nsecsElapsed() / 1e6);
    std::printf(
        "  pictures decoded: %d of 500 (only cards that were shown)\n", grid->thumbs()->decodedCount());

    double worstSwitch = 0, sumSwitch = 0, sumSwitchCpu = 0;
    // Two rounds over the 8 categories give the 16 switches that the means below divide by. The
    // second round comes back to categories that have already been shown.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < categories.size(); ++i) {
            auto* chip = page->findChild<QAbstractButton*>(QStringLiteral("pos_category_%1").arg(i));
            t.restart();
            const double cpu0 = cpuMs();
            chip->click();
            gridPaint.waitForPaint();
            const double ms = t.nsecsElapsed() / 1e6;
            sumSwitchCpu += cpuMs() - cpu0;
            worstSwitch = qMax(worstSwitch, ms);
            sumSwitch += ms;
        }
    }
    line("category switch, mean of 16", sumSwitch / 16);
    line("category switch, worst", worstSwitch);
    line("category switch, CPU mean", sumSwitchCpu / 16);

    t.restart();
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    gridPaint.waitForPaint();
    line("scroll to the middle of a category and paint", t.nsecsElapsed() / 1e6);

    // A cart of 200 lines, then one more line.
    const QList<CatalogDish>& dishes = page->dishes();
    int added = 0;
    for (int i = 0; added < 200 && i < dishes.size(); ++i) {
        if (dishes[i].soldOut)
            continue;
        // Sends the grid's own signal in place of a tap, so the figures leave out mouse handling.
        // Sold-out dishes are passed over, and each dish is used once, so that each makes a line
        // of its own.
        emit grid->dishTapped(dishes[i]);
        ++added;
    }
    QApplication::processEvents();
    auto* cartView = page->findChild<PosCartView*>(QStringLiteral("pos_cart_view"));
    PaintWatch cartPaint(cartView->viewport());
    double worstAdd = 0, sumAdd = 0, sumAddCpu = 0;
    int rounds = 0;
    // With at most 55 sold-out dishes among those added, the first 200 taps end before index 255.
    // Starting at 300 thus picks dishes not yet in the cart, which add lines instead of raising a
    // quantity. The cart grows from 200 to 220 lines while it is measured.
    for (int i = 300; rounds < 20 && i < dishes.size(); ++i) {
        if (dishes[i].soldOut)
            continue;
        t.restart();
        const double cpu0 = cpuMs();
        emit grid->dishTapped(dishes[i]);
        cartPaint.waitForPaint();
        const double ms = t.nsecsElapsed() / 1e6;
        sumAddCpu += cpuMs() - cpu0;
        worstAdd = qMax(worstAdd, ms);
        sumAdd += ms;
        ++rounds;
    }
    std::printf("cart: %d lines\n", page->cart().size());
    line("one more line in a 200-line cart and repaint, mean of 20", sumAdd / rounds);
    line("one more line in a 200-line cart and repaint, worst", worstAdd);
    line("one more line in a 200-line cart and repaint, CPU mean", sumAddCpu / rounds);
    DBHelper::closeDb();
    return 0;
}
