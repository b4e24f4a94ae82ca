// Printing figures: how long a large receipt and a large text take to build, and how long until
// a local network printer has the last byte (the fixed pause before closing is not counted).

#include "core/platform/prefs.h"
#include "core/print/print_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

namespace
{
// Odd, so the sorted times have a true middle one, at index 7.
constexpr int kRounds = 15;

Record bigReceipt()
{
    QVariantList items;
    for (int i = 0; i < 200; ++i) {
        items << QVariantMap { { "dish_name", QString("招牌红烧牛肉面第%1号").arg(i) },
            { "spec_name", i % 2 ? "大份加辣" : "小份" }, { "quantity", qint64(1 + i % 3) },
            { "subtotal", 18.5 * (1 + i % 3) },
            { "remark", i % 4 ? QString() : QString("少盐少油，不要香菜 #%1").arg(i) } };
    }
    return { { "order_no", "20261214-0001" }, { "table_name", "大厅 12 号桌" },
        { "created_at", "2026-12-14T18:30:05.123" }, { "discount_amount", 12.5 }, { "final_amount", 3000.0 },
        { "payment_method", "微信" }, { "items", items } };
}

QStringList bigText()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QString("桌台 %1 扫码点餐: http://192.0.2.1:8080/order?table=%1 ¥%2").arg(i).arg(i * 3);
    return lines;
}

struct Stats {
    double median = 0, max = 0;
};
// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; with an
// even count the upper of the two middle values is taken.
Stats stats(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return { v[v.size() / 2], v.last() };
}

// Besides the times it hands back the byte count of the last build through `size`. main() passes
// that count to lastByteTimes() as the number of bytes to wait for, so building has to be measured
// before sending.
template <typename Build> Stats buildTimes(Build build, qsizetype* size)
{
    QList<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        *size = build().size();
        ms << t.nsecsElapsed() / 1e6;
    }
    return stats(ms);
}

// From the start of the job until the listener holds `expected` bytes.
template <typename Job> Stats lastByteTimes(QTcpServer& server, qsizetype expected, Job job)
{
    QList<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        qsizetype received = 0;
        // Below zero means the bytes are not all here yet. The first time the count reaches
        // `expected` is kept, and data arriving later does not move it.
        double lastByte = -1;
        QElapsedTimer t;
        auto conn = QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                    received += s->readAll().size();
                    if (received >= expected && lastByte < 0)
                        lastByte = t.nsecsElapsed() / 1e6;
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Started before job() is called, so building the bytes and connecting are part of the
        // time.
        t.start();
        // waitFor() runs an event loop while the job is under way, which is what lets the
        // listener's handlers above run in the same thread.
        const bool ok = QCoro::waitFor(job()); // includes the pause before closing
        // Without this the next round would have two handlers on the server, the older one writing
        // to variables of a round that is over.
        QObject::disconnect(conn);
        // One failed round gives up the whole measurement and returns zeros.
        if (!ok || lastByte < 0) {
            std::printf(
                "job failed (received %lld of %lld bytes)\n", qlonglong(received), qlonglong(expected));
            return {};
        }
        ms << lastByte;
    }
    return stats(ms);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Prefs::setStorePath(dir.filePath("prefs.ini"));

    const Record receipt = bigReceipt();
    const QStringList text = bigText();
    qsizetype receiptSize = 0, textSize = 0;
    const Stats buildReceipt = buildTimes([&] { return PrintService::receiptBytes(receipt); }, &receiptSize);
    const Stats buildText = buildTimes([&] { return PrintService::textBytes(text); }, &textSize);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::printf("cannot listen on 127.0.0.1\n");
        return 1;
    }
    PrintService& printing = PrintService::instance();
    printing.setPrinter(PrinterInfo {
        "bench", PrinterType::network, "127.0.0.1:" + QString::number(server.serverPort()), 58 });
    const Stats sendReceipt
        = lastByteTimes(server, receiptSize, [&] { return printing.printReceipt(receipt); });
    const Stats sendText = lastByteTimes(server, textSize, [&] { return printing.printText(text); });

    std::printf("printing, %d rounds each (median / max, ms)          target\n", kRounds);
    std::printf("build 200-line receipt (%6lld bytes)  %7.3f / %7.3f  < 10\n", qlonglong(receiptSize),
        buildReceipt.median, buildReceipt.max);
    std::printf("build 200-line text    (%6lld bytes)  %7.3f / %7.3f  < 10\n", qlonglong(textSize),
        buildText.median, buildText.max);
    std::printf(
        "receipt: last byte at the listener     %7.3f / %7.3f  < 50\n", sendReceipt.median, sendReceipt.max);
    std::printf(
        "text: last byte at the listener        %7.3f / %7.3f  < 50\n", sendText.median, sendText.max);
    return 0;
}
