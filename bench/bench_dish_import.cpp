// Figures of the dish import: a generated 5,000-row workbook (shared strings, and libxlsxwriter's
// constant-memory mode with inline strings) read and checked, imported locally and from a
// client station over loopback, a zip bomb refused, and the template written.

#include "../tests/menu/xlsx_fixtures.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/menu/dish_import_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdio>

namespace
{
// Drops Qt's log messages so that they neither mix with the figures nor cost time on output. The
// results go through printf and are not affected.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Returns a field of Linux's process status in kB, or -1 if the file cannot be opened or the field
// is absent. The name must include its colon: for "VmRSS:" the rest of the line, "  12345 kB", is
// trimmed and split to give 12345.
qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The peak resident size is reset, so the next peak belongs to what runs next.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 sets VmHWM back to the current resident size. If the file cannot be opened the old
    // peak stays, and the growth printed later includes earlier work.
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

QList<QStringList> menuRows()
{
    QList<QStringList> rows { { "菜品名称", "价格", "分类", "描述" } };
    static const QStringList categories { "热菜", "凉菜", "汤类", "主食", "饮品", "小吃", "海鲜" };
    // Names are unique, while descriptions repeat after 300 rows and categories after 7, so the
    // shared-strings workbook has real repeats to share. Prices run from 10 to 99: row 95 gets 15.
    for (int i = 0; i < 5000; ++i)
        rows << QStringList { QStringLiteral("菜品%1").arg(i), QString::number(10 + i % 90),
            categories[i % 7], QStringLiteral("招牌菜品%1，精选食材").arg(i % 300) };
    return rows;
}

// Empties the tables so that an import never meets the dishes of the one before. dishes goes last,
// an order that also holds if the other tables refer to it.
void clearDishes()
{
    for (const char* t :
        { "dish_specs", "dish_spec_items", "dish_spec_groups", "dish_ingredients", "dish_reviews", "dishes" })
        DBHelper::exec(QStringLiteral("DELETE FROM ") + QLatin1String(t));
}

// A zip of about 1 MiB whose sheet inflates to 1 GiB of blanks.
bool writeBomb(const QString& path)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    // Writes one small part at the highest compression level. The && chain stops at the first step
    // that fails.
    auto add = [zf](const char* name, const QByteArray& bytes) {
        zip_fileinfo info {};
        return zipOpenNewFileInZip64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1)
            == ZIP_OK
            && zipWriteInFileInZip(zf, bytes.constData(), unsigned(bytes.size())) == ZIP_OK
            && zipCloseFileInZip(zf) == ZIP_OK;
    };
    // These parts lead a reader to the sheet, so it gets as far as the oversized data.
    bool ok = add("xl/workbook.xml", xlsxfx::workbookXml())
        && add("xl/_rels/workbook.xml.rels", xlsxfx::relsXml(QStringLiteral("worksheets/sheet1.xml")));
    zip_fileinfo info {};
    ok = ok
        && zipOpenNewFileInZip64(
               zf, "xl/worksheets/sheet1.xml", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1)
            == ZIP_OK;
    // Keeps the sheet's XML up to and including the <sheetData> tag; 11 is the length of that tag.
    const QByteArray head = xlsxfx::sheetXml({}).left(xlsxfx::sheetXml({}).indexOf("<sheetData>") + 11);
    ok = ok && zipWriteInFileInZip(zf, head.constData(), unsigned(head.size())) == ZIP_OK;
    // One 1 MiB block written 1,024 times makes 1 GiB, so building the file never needs the whole
    // sheet in memory.
    const QByteArray blanks(1 << 20, ' ');
    for (int i = 0; ok && i < 1024; ++i)
        ok = zipWriteInFileInZip(zf, blanks.constData(), unsigned(blanks.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
    // zipClose stands first so that it runs even when an earlier step failed; the other way round,
    // a false ok would skip it and leave the archive open.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Line buffering shows each result as it is ready, even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qInstallMessageHandler(quiet);
    AppLogger::setFilterOverride(false);

    QTemporaryDir dir;
    // The folders, preferences and mode are set before the database is opened, so the run works on
    // its own temporary data.
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();

    const QList<QStringList> rows = menuRows();
    const QString shared = dir.filePath(QStringLiteral("menu_shared.xlsx"));
    const QString inlined = dir.filePath(QStringLiteral("menu_inline.xlsx"));
    // Both files hold the same rows, so a difference in their figures comes from how the strings
    // are stored.
    xlsxfx::writeWithXlsxWriter(shared, rows, false);
    xlsxfx::writeWithXlsxWriter(inlined, rows, true);
    std::printf("workbooks: 5,000 rows, shared strings %lld KiB, inline strings %lld KiB\n",
        QFileInfo(shared).size() / 1024, QFileInfo(inlined).size() / 1024);

    for (const QString& file : { shared, inlined }) {
        const char* kind = file == shared ? "shared strings" : "inline strings";
        double best = 1e9;
        qint64 growth = 0;
        for (int i = 0; i < 5; ++i) {
            // Taken before the peak is reset, as the base for the growth: a peak of 81920 kB over
            // a base of 61440 kB prints as 20.0 MB.
            const qint64 before = statusKb("VmRSS:");
            resetPeak();
            QElapsedTimer t;
            t.start();
            const auto checked = DishImportService::checkRows(XlsxReader::readFirstSheet(file, 4));
            // Time keeps the best of five runs, to shed noise from other load, while memory keeps
            // the worst, since one high peak is enough to break the limit.
            best = std::min(best, t.nsecsElapsed() / 1e6);
            growth = std::max(growth, statusKb("VmHWM:") - before);
            // A run that loses rows would look fast, so anything but 5,000 accepted rows ends the
            // benchmark. The header row is not among them.
            if (checked.records.size() != 5000) {
                std::printf("unexpected: %lld rows accepted\n", qint64(checked.records.size()));
                return 1;
            }
        }
        std::printf("read and check (%s): best of 5 %.1f ms, peak memory growth %.1f MB  (targets <= 300 ms, "
                    "<= 50 MB)\n",
            kind, best, growth / 1024.0);
    }

    for (const QString& file : { shared, inlined }) {
        // Cleared before the clock starts, so the deletes are not part of the import time.
        clearDishes();
        QElapsedTimer t;
        t.start();
        // waitFor runs an event loop until the coroutine finishes, so the time covers the whole
        // import.
        const ImportResult r = QCoro::waitFor(DishImportService::importFromExcel(file));
        std::printf("local import (%s), file to result: %.1f ms, %d added  (target <= 1000 ms)\n",
            file == shared ? "shared strings" : "inline strings", t.nsecsElapsed() / 1e6, r.successCount);
    }

    // These settings come before start. Port 0 asks the system for a free port, which is why the
    // client's address below is built from boundPort once the server is up.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        std::printf("server did not start\n");
        return 1;
    }
    // From here the import takes the client path to the server in this same process. Mode, address
    // and token must all be set before it is called.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    {
        clearDishes();
        // The main station shares this loop here: a 1 ms ticker shows its longest turn.
        QElapsedTimer tick;
        double longestTurn = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // The gap between two ticks shows how long the loop was held: a 40 ms write appears as one
        // gap of about 40 ms. An idle loop still shows about 1 ms, the timer's interval.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestTurn = std::max(longestTurn, tick.nsecsElapsed() / 1e6);
            tick.restart();
        });
        // Started before the ticker, so the first tick has a starting point to measure from.
        tick.start();
        ticker.start();
        QElapsedTimer t;
        t.start();
        const ImportResult r = QCoro::waitFor(DishImportService::importFromExcel(shared));
        const double ms = t.nsecsElapsed() / 1e6;
        ticker.stop();
        std::printf(
            "client station import over loopback, file to result: %.1f ms, %d added  (target <= 2000 ms)\n",
            ms, r.successCount);
        std::printf(
            "  longest event-loop turn meanwhile (the main station writing): %.1f ms  (target <= 300 ms)\n",
            longestTurn);
    }
    // Stops serving and returns to standalone mode, so the remaining measurements run as the local
    // ones did.
    ApiServer::resetForTest();
    ApiClient::setMode(QStringLiteral("standalone"));

    {
        const QString bomb = dir.filePath(QStringLiteral("bomb.xlsx"));
        QElapsedTimer make;
        make.start();
        // The file is made before the memory base and the clock are taken, so only reading it is
        // measured.
        writeBomb(bomb);
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        QString error;
        // A refusal arrives as an exception, and its text is printed. If the file were read
        // through, error would stay empty and the line would show "".
        try {
            XlsxReader::readFirstSheet(bomb, 4);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        std::printf(
            "zip bomb of %lld KiB inflating to 1 GiB: \"%s\" after %.1f ms, memory growth %.1f MB  (targets "
            "<= 1000 ms, <= 100 MB)\n",
            QFileInfo(bomb).size() / 1024, qPrintable(error), t.nsecsElapsed() / 1e6,
            (statusKb("VmHWM:") - before) / 1024.0);
    }

    {
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            QCoro::waitFor(DishImportService::exportTemplate());
            best = std::min(best, t.nsecsElapsed() / 1e6);
        }
        std::printf("writing the template: best of 5 %.1f ms  (target <= 200 ms)\n", best);
    }
    return 0;
}
