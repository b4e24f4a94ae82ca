// Reports, exports, statistics, order queries and call records over the real server on
// 127.0.0.1 and a real database file; the streamed order history byte for byte against the
// answer built whole; and the data client of a client station against these routes.

#include "server_fixture.h"

#include "../client/task_runner.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/server/api_server_http.h"
#include "core/server/api_server_p.h"
#include "core/utils/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// A Wednesday.
const QDateTime kNow(QDate(2026, 12, 16), QTime(15, 0, 0));

// A body that is no JSON object gives an empty object, so the comparisons that follow fail on
// missing values instead of the helper reporting a parse error.
QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// One answer read off a raw connection: Content-Length, chunked or up to the close.
struct Streamed {
    int status = 0;
    Headers headers;
    QByteArray body;
    bool complete = false; // the body's end arrived (length reached or the last chunk)
    // Set only when a wait for more bytes finds the socket no longer connected; an answer framed
    // by length or chunks can be complete while this stays false.
    bool closed = false;
    // The first header of that name wins. A missing header and one with an empty value both give
    // an empty array, and the framing checks below rely on that.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

// Reads the head, then the body as framed; `head`: no body follows.
Streamed readStreamed(RawClient& c, bool head = false, int timeoutMs = 10000)
{
    // Bytes beyond this answer stay in c.buffer, so a second call on the same client reads the
    // next answer of a kept connection. On a timeout, an early close or a broken frame the partly
    // filled result comes back with complete still false.
    Streamed r;
    QDeadlineTimer deadline(timeoutMs);
    // Fetches more bytes and returns false once the connection is gone or the deadline has passed.
    // Even then the last readAll may have brought the missing bytes, which is why each framed read
    // looks at the buffer again before it gives up.
    auto more = [&] {
        if (c.socket.state() != QAbstractSocket::ConnectedState) {
            c.buffer.append(c.socket.readAll());
            r.closed = true;
            return false;
        }
        // Runs whatever is waiting on this thread's event loop; waitForReadyRead alone would serve
        // this one socket and nothing else on the thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        c.socket.waitForReadyRead(5);
        c.buffer.append(c.socket.readAll());
        return !deadline.hasExpired();
    };
    qsizetype end = -1;
    while ((end = c.buffer.indexOf("\r\n\r\n")) < 0)
        if (!more() && (end = c.buffer.indexOf("\r\n\r\n")) < 0)
            return r;
    const QList<QByteArray> lines = c.buffer.left(end).split('\n');
    // "HTTP/1.1 200 OK" splits into three parts and the second is the status. A malformed line
    // gives 0, which no test expects.
    r.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The split at LF leaves a CR at the end of each line, which trimmed() takes off. Only the
        // first colon separates name from value, so a value may hold colons itself.
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        r.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    // Drops the head and the four bytes of the blank line, so the buffer now starts at the first
    // byte of the body or, after a HEAD, of the next answer.
    c.buffer.remove(0, end + 4);
    // An answer to HEAD may announce a length or chunks that never come; reading on would wait for
    // them until the deadline.
    if (head) {
        r.complete = true;
        return r;
    }
    if (r.header("Transfer-Encoding") == "chunked") {
        for (;;) {
            // Each round takes one whole chunk off the front of the buffer or waits for more bytes
            // and starts over, so a chunk split over several reads is never consumed in part.
            const qsizetype eol = c.buffer.indexOf("\r\n");
            if (eol < 0) {
                if (!more() && c.buffer.indexOf("\r\n") < 0)
                    return r;
                continue;
            }
            bool ok = false;
            // Chunk sizes are hexadecimal: "1a" means 26 bytes. Anything that does not parse ends
            // the read as incomplete.
            const qint64 size = c.buffer.left(eol).toLongLong(&ok, 16);
            if (!ok)
                return r;
            // A chunk is its size line, CRLF, the data and CRLF. For "5\r\nhello\r\n" eol is 1, so
            // 1 + 2 + 5 + 2 = 10 bytes must be there before it is taken.
            if (c.buffer.size() < eol + 2 + size + 2) {
                if (!more() && c.buffer.size() < eol + 2 + size + 2)
                    return r;
                continue;
            }
            r.body.append(c.buffer.mid(eol + 2, size));
            c.buffer.remove(0, eol + 2 + size + 2);
            // The chunk of size zero is the only regular end. Its five bytes "0\r\n\r\n" are
            // already removed here, so a following answer starts right at the front of the buffer.
            if (size == 0) {
                r.complete = true;
                return r;
            }
        }
    }
    if (!r.header("Content-Length").isEmpty()) {
        const qint64 length = r.header("Content-Length").toLongLong();
        while (c.buffer.size() < length)
            if (!more() && c.buffer.size() < length)
                break;
        // A short body is still handed back, but marked incomplete, so a test can tell a cut
        // answer from a whole one.
        r.complete = c.buffer.size() >= length;
        r.body = c.buffer.left(length);
        // Removes just this body; with two requests sent together the rest of the buffer belongs
        // to the second answer.
        c.buffer.remove(0, r.body.size());
        return r;
    }
    // With neither chunks nor a length only the close marks the end, as in HTTP/1.0. The loop also
    // stops at the deadline, and then closed is false and the answer counts as incomplete.
    while (more()) { }
    r.body = std::exchange(c.buffer, {});
    r.complete = r.closed;
    return r;
}

// RFC 4180 records; a record ends at LF or CRLF outside quotes.
QList<QStringList> readCsv(const QString& text)
{
    // A small state machine over the characters: quoted tells whether separators are plain text,
    // started whether the current record has begun. For example a,"b ""c""" followed by LF gives
    // one record with the fields a and b "c".
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool started = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes stands for one quote character; the second is
                // skipped, or it would be taken for the closing one.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
            continue;
        }
        // A quote opens a quoted field only as its first character; later in an unquoted field it
        // falls through to the last branch and is kept as text.
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            started = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            // After a comma another field must follow, even an empty one: "a," at the end of the
            // text still yields two fields.
            started = true;
        } else if (c == QLatin1Char('\n')
            || (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))) {
            if (c == QLatin1Char('\r'))
                ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
            // Cleared so that a line end at the very end of the text adds no empty record; the
            // test compares the record count exactly.
            started = false;
        } else {
            field.append(c);
            started = true;
        }
    }
    // Picks up a last record that has no line end after it.
    if (started || !field.isEmpty())
        records << (record << field);
    return records;
}

// The whole answers built the simple way: every order, one line query per order.
QByteArray wholeOrderList()
{
    QVariantList list;
    for (Record order : DBHelper::getOrders()) {
        // An order without an id gets no "items" key at all, which is different from an empty list
        // in the bytes compared.
        if (order.contains(QStringLiteral("id")) && !order.value(QStringLiteral("id")).isNull()) {
            QVariantList items;
            for (const Record& line : DBHelper::getOrderItems(order.value(QStringLiteral("id")).toLongLong()))
                items << line;
            // An order without lines still carries "items" as an empty list.
            order.insert(QStringLiteral("items"), items);
        }
        list << order;
    }
    return JsonWriter::write(QVariantMap { { QStringLiteral("orders"), list } });
}

// A text field as a spreadsheet must read it: formulas defused, RFC 4180 quoting.
QString csvText(QString text)
{
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes:
    // =HYPERLINK("x",1) becomes "'=HYPERLINK(""x"",1)".
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    // A text is quoted only if it holds a comma, a quote, CR or LF. A leading tab alone gets the
    // apostrophe but no quotes.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\r'))
        || text.contains(QLatin1Char('\n')))
        text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

// The expected CSV, built from the same rows without slices: a byte order mark, the heading line,
// then one line per order in the order DBHelper::getOrders gives them, each ended by a single LF.
QByteArray wholeCsv()
{
    QByteArray out
        = "\xEF\xBB\xBF" + QStringLiteral("订单号,桌号,金额,支付方式,支付状态,下单时间\n").toUtf8();
    for (const Record& o : DBHelper::getOrders()) {
        // The keys below must stay in the sequence of the headings above, since nothing else ties
        // a value to its column.
        QStringList fields;
        for (const char* key :
            { "order_no", "table_name", "final_amount", "payment_method", "payment_status", "created_at" }) {
            const QVariant v = o.value(QLatin1String(key));
            // NULL is written as the bare word null. A whole amount gets ".0", so 38.0 reads
            // "38.0" and not "38", while 12.25 keeps its own digits; only strings go through
            // csvText, so a negative amount gets no apostrophe.
            if (v.isNull())
                fields << QStringLiteral("null");
            else if (v.typeId() == QMetaType::Double && v.toDouble() == std::floor(v.toDouble()))
                fields << QString::number(v.toDouble(), 'f', 0) + QStringLiteral(".0");
            else if (v.typeId() == QMetaType::QString)
                fields << csvText(v.toString());
            else
                fields << v.toString();
        }
        out += fields.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    return out;
}

// Stores an order with the given number of lines and returns its id. Unless overridden it is paid
// in cash, finished, for table 1, worth 38.0 and created at noon of the test day, so a test names
// only the fields it depends on.
qint64 addOrder(const Record& fields, int lines = 2)
{
    Record order { { "order_no", "N" }, { "table_id", 1 }, { "table_name", "1号桌" },
        { "total_amount", 38.0 }, { "final_amount", 38.0 }, { "payment_method", "现金" },
        { "payment_status", "已支付" }, { "order_status", "已完成" },
        { "created_at", "2026-12-16T12:00:00.000" } };
    // Inserting under an existing key replaces the default. A field given as QVariant() stays in
    // the record as a null value, which is how the tests store an order without a creation time.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        order.insert(it.key(), it.value());
    const qint64 id = DBHelper::insert(QStringLiteral("orders"), order);
    // The dishes are named 菜0, 菜1 and so on, one portion at 10.0 each and already served. Their
    // subtotals are independent of the order's amounts: two lines make 20.0, not 38.0.
    for (int i = 0; i < lines; ++i)
        DBHelper::insert(QStringLiteral("order_items"),
            { { "order_id", id }, { "dish_name", QStringLiteral("菜%1").arg(i) }, { "price", 10.0 },
                { "quantity", 1 }, { "subtotal", 10.0 }, { "status", "已出餐" } });
    return id;
}

} // namespace

// Qt Test calls init and cleanup around each row of a _data function, so every row gets its own
// fixture and stores its own orders. Rows therefore hold only the request and what is expected of
// it.
class TstApiReportRoutes : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dailyReport_data();
    void dailyReport();
    void weekMonthYear_data();
    void weekMonthYear();
    void orderList_data();
    void orderList();
    void orderListBadParameters_data();
    void orderListBadParameters();
    void paginatedOrders();
    void keptOrderListsShowEveryWrite_data();
    void keptOrderListsShowEveryWrite();
    void pageSizeOutOfRange_data();
    void pageSizeOutOfRange();
    void orderItemsAndNumbers();
    void addedItemsAfter_data();
    void addedItemsAfter();
    void callRecords();
    void callRecordUpdateRefusals_data();
    void callRecordUpdateRefusals();
    void statsShowEveryWrite();
    void bestSellersReusedForAMinute();
    void analysisBesideBestSellers();
    void csvReadsBackFieldForField();
    void streamedHistoryEqualsWholeAnswer_data();
    void streamedHistoryEqualsWholeAnswer();
    void headAndKeepAliveAfterStream();
    void failedSliceCutsTheAnswer_data();
    void failedSliceCutsTheAnswer();
    void clientLeavingMidStream();
    void stalledClientStaysBoundedAndIsDropped();
    void dataClientAgainstTheseRoutes();
    void versionLookupUsesOrderId();

private:
    // With admin false the request carries no Authorization header, which is how the tests act as
    // a phone without the station token.
    HttpReply get(const QByteArray& target, bool admin = true)
    {
        Headers headers;
        if (admin)
            headers.append({ "Authorization", m_f->bearer() });
        return m_f->call(request("GET", target, headers));
    }
    // Sends the request by hand over a connection of its own and reads it with readStreamed, so
    // the framing, the protocol version and the close can be checked as they appear on the wire.
    Streamed stream(
        const QByteArray& target, const QByteArray& version = "HTTP/1.1", const QByteArray& method = "GET")
    {
        RawClient c(m_f->port);
        c.send(method + ' ' + target + ' ' + version
            + "\r\nHost: 127.0.0.1\r\nAuthorization: " + m_f->bearer() + "\r\n\r\n");
        return readStreamed(c, method == "HEAD");
    }
    // An empty type leaves the Content-Type header out altogether, a case the refusal tests need
    // beside that of a wrong type.
    HttpReply put(
        const QByteArray& target, const QByteArray& body, const QByteArray& type = "application/json")
    {
        Headers headers { { "Authorization", m_f->bearer() } };
        if (!type.isEmpty())
            headers.append({ "Content-Type", type });
        return m_f->call(request("PUT", target, headers, body));
    }

    // Made anew in init and destroyed in cleanup; it provides the port and the token used by all
    // requests.
    std::unique_ptr<ServerFixture> m_f;
    // Collects the text of each log entry through the sink set in init. Tests that count entries
    // clear it just before the request they are about.
    QStringList m_log;
};

// The clock, the database, the rate limit and the log sink are all set before the server starts,
// so no request can meet the defaults. The fixed clock makes "today", the current week and the
// generated order numbers predictable. If the start fails, Qt Test skips the test function for
// that row.
void TstApiReportRoutes::init()
{
    m_f = std::make_unique<ServerFixture>();
    Clock::setNow(kNow);
    DBHelper::init();
    ApiServer::setRateLimitForTest(0);
    m_log.clear();
    // The sink captures this object, so the lines land in m_log of the one test object that lives
    // for the whole run.
    AppLogger::setSink([this](AppLogger::Level, const QString& text, const QVariant&) { m_log << text; });
    QVERIFY(m_f->start());
}

// The database is closed while the fixture still exists; the fixture goes last.
void TstApiReportRoutes::cleanup()
{
    DBHelper::closeDb();
    m_f.reset();
}

// ----- reports -----

void TstApiReportRoutes::dailyReport_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("orders");
    // Two, although three orders are made for that day: the third is unpaid and an unpaid order
    // does not count.
    QTest::newRow("today by default") << QByteArray() << "2026-12-16" << 2;
    QTest::newRow("a given day") << QByteArray("?date=2024-01-05") << "2024-01-05" << 1;
    // %25 decodes to a percent sign, which in an SQL LIKE pattern would match any date, as an
    // underscore matches any character. Both must find nothing and come back unchanged as the
    // date.
    QTest::newRow("percent sign") << QByteArray("?date=%25") << "%" << 0;
    QTest::newRow("underscore") << QByteArray("?date=_") << "_" << 0;
    // An empty date is not the same as a missing one: it does not fall back to today.
    QTest::newRow("empty") << QByteArray("?date=") << "" << 0;
    QTest::newRow("month 13") << QByteArray("?date=2024-13") << "2024-13" << 0;
    QTest::newRow("letters") << QByteArray("?date=abcd") << "abcd" << 0;
    // The UTF-8 bytes of four full-width digits. They are digits to Unicode, yet must not find the
    // order of 2024.
    QTest::newRow("full-width digits")
        << QByteArray("?date=%EF%BC%92%EF%BC%90%EF%BC%92%EF%BC%94") << "２０２４" << 0;
}

void TstApiReportRoutes::dailyReport()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, date);
    QFETCH(int, orders);
    addOrder({ { "created_at", "2026-12-16T09:00:00.000" }, { "final_amount", 20.0 },
        { "payment_method", "微信" } });
    addOrder({ { "created_at", "2026-12-16T10:00:00.000" }, { "final_amount", 30.5 },
        { "payment_method", "会员" } });
    // Unpaid at the default 38.0: if it were counted, the day's amount would be 88.5 instead of
    // 50.5.
    addOrder({ { "created_at", "2026-12-16T11:00:00.000" }, { "payment_status", "未支付" } });
    addOrder({ { "created_at", "2024-01-05T11:00:00.000" }, { "final_amount", 7.0 } });
    const HttpReply r = get("/api/report/daily" + query);
    QCOMPARE(r.status, 200);
    const QJsonObject o = jsonOf(r.body);
    QCOMPARE(o.value("code").toInt(), 0);
    const QJsonObject d = o.value("data").toObject();
    QCOMPARE(d.value("date").toString(), date);
    QCOMPARE(d.value("orders").toInt(), orders);
    if (date == QLatin1String("2026-12-16")) {
        // 20.0 by 微信 and 30.5 by 会员 make 50.5. Each payment belongs to a named method, so nothing
        // is left for other_amount.
        QCOMPARE(d.value("amount").toDouble(), 50.5);
        QCOMPARE(d.value("wechat").toDouble(), 20.0);
        QCOMPARE(d.value("member_amount").toDouble(), 30.5);
        QCOMPARE(d.value("member_balance_amount").toDouble(), 30.5);
        QCOMPARE(d.value("other_amount").toDouble(), 0.0);
    } else if (orders == 0) {
        // Shows that a date that matches nothing does not bring the totals of all days.
        QCOMPARE(d.value("amount").toDouble(), 0.0);
    }
}

void TstApiReportRoutes::weekMonthYear_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("entries"); // list length, or the months of a year
    QTest::addColumn<QString>("first"); // first date or the year
    // The week starts on Monday the 14th and ends with the current day: 14, 15 and 16 December
    // make three entries, not seven.
    QTest::newRow("week on a Wednesday") << QByteArray("/api/report/weekly") << 3 << "2026-12-14";
    QTest::newRow("February of a leap year")
        << QByteArray("/api/report/monthly?month=2024-02") << 29 << "2024-02-01";
    // Unlike the week, the current month is listed to its end: 31 entries, although the clock
    // stands on the 16th.
    QTest::newRow("this month by default") << QByteArray("/api/report/monthly") << 31 << "2026-12-01";
    // A month that cannot be read gives status 200 with an empty list, not a refusal.
    QTest::newRow("month 13") << QByteArray("/api/report/monthly?month=2024-13") << 0 << "";
    QTest::newRow("month of letters") << QByteArray("/api/report/monthly?month=abcd") << 0 << "";
    QTest::newRow("month percent") << QByteArray("/api/report/monthly?month=%25") << 0 << "";
    QTest::newRow("month empty") << QByteArray("/api/report/monthly?month=") << 0 << "";
    QTest::newRow("year by default") << QByteArray("/api/report/yearly") << 12 << "2026";
    // A year that cannot be read still gives its twelve months and is repeated in the answer, but
    // its totals must be zero.
    QTest::newRow("year percent") << QByteArray("/api/report/yearly?year=%25") << 12 << "%";
    QTest::newRow("year of letters") << QByteArray("/api/report/yearly?year=abcd") << 12 << "abcd";
}

void TstApiReportRoutes::weekMonthYear()
{
    QFETCH(QByteArray, target);
    QFETCH(int, entries);
    QFETCH(QString, first);
    // One order lies on the Monday of the current week, the other on the leap day of 2024. Each
    // valid range in the rows takes in exactly one of them, so the daily counts must add up to 1.
    addOrder({ { "created_at", "2026-12-14T09:00:00.000" }, { "final_amount", 20.0 } });
    addOrder({ { "created_at", "2024-02-29T09:00:00.000" }, { "final_amount", 5.0 } });
    const HttpReply r = get(target);
    QCOMPARE(r.status, 200);
    const QJsonObject o = jsonOf(r.body);
    QCOMPARE(o.value("code").toInt(), 0);
    if (target.startsWith("/api/report/yearly")) {
        const QJsonObject y = o.value("data").toObject();
        QCOMPARE(y.value("year").toString(), first);
        QCOMPARE(y.value("months").toArray().size(), entries);
        // Never all-time totals for a year that is no year.
        QCOMPARE(y.value("total_orders").toInt(), first == QLatin1String("2026") ? 1 : 0);
        return;
    }
    // The weekly and monthly answers are plain lists of days; only the yearly one, dealt with
    // above, is an object.
    const QJsonArray list = o.value("data").toArray();
    QCOMPARE(list.size(), entries);
    if (entries) {
        QCOMPARE(list.first().toObject().value("date").toString(), first);
        int orders = 0;
        for (const auto& v : list)
            orders += v.toObject().value("orders").toInt();
        QCOMPARE(orders, 1);
    }
}

// ----- order lists -----

void TstApiReportRoutes::orderList_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QList<int>>("orders"); // indexes into the orders made, in answer order
    QTest::newRow("all, newest first") << QByteArray() << QList<int> { 3, 2, 1, 0 };
    QTest::newRow("empty table_id lists all") << QByteArray("?table_id=") << QList<int> { 3, 2, 1, 0 };
    // Table 3 has the orders 0, 1 and 2, but 1 is paid, so the table filter leaves 2 and 0, newest
    // first.
    QTest::newRow("table 3, unpaid only") << QByteArray("?table_id=3") << QList<int> { 2, 0 };
    // A negative number is accepted as a table that has no orders; only text that is no number is
    // refused.
    QTest::newRow("negative table") << QByteArray("?table_id=-3") << QList<int> {};
    // The marker #1 is replaced by the real id once the orders exist, as a row is built before any
    // of them. Order 1 is paid, so this also shows that a lookup by id is not limited to unpaid
    // orders.
    QTest::newRow("one order by id") << QByteArray("?id=#1") << QList<int> { 1 };
    // The table filter alone would leave out the paid order 1, so finding it proves that id
    // decides.
    QTest::newRow("id wins over table_id") << QByteArray("?table_id=3&id=#1") << QList<int> { 1 };
    QTest::newRow("unknown id") << QByteArray("?id=999999") << QList<int> {};
}

void TstApiReportRoutes::orderList()
{
    QFETCH(QByteArray, query);
    QFETCH(QList<int>, orders);
    QList<qint64> ids;
    // The four orders get 1, 3, 2 and 0 lines, so lines attached to the wrong order show up in the
    // count as well as in their order_id.
    ids << addOrder(
        { { "table_id", 3 }, { "payment_status", "未支付" }, { "created_at", "2026-12-16T10:00:00.000" } },
        1);
    ids << addOrder({ { "table_id", 3 }, { "created_at", "2026-12-16T11:00:00.000" } }, 3);
    ids << addOrder(
        { { "table_id", 3 }, { "payment_status", "未支付" }, { "created_at", "2026-12-16T12:00:00.000" } },
        2);
    ids << addOrder(
        { { "table_id", 4 }, { "payment_status", "未支付" }, { "created_at", "2026-12-16T13:00:00.000" } },
        0);
    query.replace("#1", QByteArray::number(ids[1]));
    const Streamed r = stream("/api/order" + query);
    QCOMPARE(r.status, 200);
    QVERIFY(r.complete);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject o = jsonOf(r.body);
    // This route answers with the bare "orders" object, without the code, message and data around
    // it that the other routes use.
    QCOMPARE(o.keys(), QStringList { "orders" });
    const QJsonArray list = o.value("orders").toArray();
    QCOMPARE(list.size(), orders.size());
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const QJsonObject order = list[i].toObject();
        const qint64 id = ids[orders[i]];
        QCOMPARE(order.value("id").toInteger(), id);
        QCOMPARE(order.value("items").toArray().size(), DBHelper::getOrderItems(id).size());
        for (const auto& line : order.value("items").toArray())
            QCOMPARE(line.toObject().value("order_id").toInteger(), id);
    }
    // The same orders as the paginated list carries them.
    if (query.contains("id=")) {
        // The condition also holds for "table_id=", so the rows for a table are compared too. An
        // order found on the page must equal the first listed one in all fields, its lines
        // included.
        const QJsonArray page = jsonOf(get("/api/orders/paginated?page=1&pageSize=10").body)
                                    .value("data")
                                    .toObject()
                                    .value("list")
                                    .toArray();
        for (const auto& p : page)
            if (!list.isEmpty() && p.toObject().value("id") == list[0].toObject().value("id"))
                QCOMPARE(p.toObject(), list[0].toObject());
    }
}

void TstApiReportRoutes::orderListBadParameters_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("message");
    // Numbers are read strictly: no leading blank, no exponent, and nothing beyond 64 bits.
    // 12345678901234567890 is above the largest signed value, 9223372036854775807.
    QTest::newRow("table_id x") << QByteArray("?table_id=x") << QStringLiteral("参数错误: table_id");
    QTest::newRow("table_id blank 3") << QByteArray("?table_id=%203") << QStringLiteral("参数错误: table_id");
    QTest::newRow("table_id 1e3") << QByteArray("?table_id=1e3") << QStringLiteral("参数错误: table_id");
    QTest::newRow("table_id 20 digits")
        << QByteArray("?table_id=12345678901234567890") << QStringLiteral("参数错误: table_id");
    QTest::newRow("id x") << QByteArray("?id=x") << QStringLiteral("参数错误: id");
    // An id is held to more than a table_id: zero, negative and empty values are refused here,
    // whereas an empty or negative table_id is accepted.
    QTest::newRow("id zero") << QByteArray("?id=0") << QStringLiteral("参数错误: id");
    QTest::newRow("id negative") << QByteArray("?id=-2") << QStringLiteral("参数错误: id");
    QTest::newRow("id empty") << QByteArray("?id=") << QStringLiteral("参数错误: id");
    QTest::newRow("id blank 3") << QByteArray("?id=%203") << QStringLiteral("参数错误: id");
    QTest::newRow("id 1e3") << QByteArray("?id=1e3") << QStringLiteral("参数错误: id");
    QTest::newRow("id 20 digits") << QByteArray("?id=12345678901234567890") << QStringLiteral("参数错误: id");
}

void TstApiReportRoutes::orderListBadParameters()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, message);
    addOrder({});
    const HttpReply r = get("/api/order" + query);
    QCOMPARE(r.status, 400);
    const QJsonObject o = jsonOf(r.body);
    QCOMPARE(o.value("code").toInt(), -1);
    QCOMPARE(o.value("message").toString(), message);
    // A refusal still carries "data", as an explicit null, so a client can read the same three
    // keys as in a success.
    QVERIFY(o.contains("data") && o.value("data").isNull());
}

void TstApiReportRoutes::paginatedOrders()
{
    QList<qint64> ids; // oldest first
    // Creation times run from 10:00 to 10:24, all different, so the newest-first order of the
    // pages is fixed. The orders have 0, 1 or 2 lines in turn.
    for (int i = 0; i < 25; ++i)
        ids << addOrder(
            { { "created_at", QStringLiteral("2026-12-16T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')) } },
            i % 3);
    // Without parameters the route takes page 1 with 20 orders a page, while total counts all 25.
    const QJsonObject first = jsonOf(get("/api/orders/paginated").body).value("data").toObject();
    QCOMPARE(first.value("page").toInt(), 1);
    QCOMPARE(first.value("pageSize").toInt(), 20);
    QCOMPARE(first.value("total").toInt(), 25);
    QCOMPARE(first.value("list").toArray().size(), 20);

    const QJsonObject second
        = jsonOf(get("/api/orders/paginated?page=2&pageSize=10").body).value("data").toObject();
    QCOMPARE(second.value("page").toInt(), 2);
    QCOMPARE(second.value("pageSize").toInt(), 10);
    QCOMPARE(second.value("total").toInt(), 25);
    const QJsonArray list = second.value("list").toArray();
    QCOMPARE(list.size(), 10);
    for (int i = 0; i < 10; ++i) {
        const QJsonObject order = list[i].toObject();
        // The list is oldest first and the answer newest first. For i = 0 this is ids[14], the
        // 11th newest, and for i = 9 it is ids[5], the 20th.
        const qint64 id = ids[24 - 10 - i]; // the 11th to the 20th newest
        QCOMPARE(order.value("id").toInteger(), id);
        QCOMPARE(order.value("items").toArray().size(),
            int(id % 3 == 0 ? 0 : 0) + DBHelper::getOrderItems(id).size());
    }
}

// The table's unpaid orders and the history's pages are answered as kept while nothing changed;
// each kind of write shows in the very next answer.
void TstApiReportRoutes::keptOrderListsShowEveryWrite_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("write");
    QTest::addColumn<int>("orders");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("unpaid");
    // Both targets start from two unpaid orders of table 3 with 1 and 2 lines, read as 2 orders, 3
    // lines, 2 unpaid. The rows give the same three counts after the write.
    for (const QByteArray& target :
        { QByteArray("/api/order?table_id=3"), QByteArray("/api/orders/paginated") }) {
        const bool table = target.contains("table_id");
        QTest::newRow(target + " new order") << target << "order" << 3 << 5 << 3;
        // Paying the first order takes it off the table's list, leaving 1 order with 2 lines. The
        // history keeps both orders and all 3 lines, and only its unpaid count falls to 1.
        QTest::newRow(target + " paid") << target << "pay" << (table ? 1 : 2) << (table ? 2 : 3) << 1;
        QTest::newRow(target + " added line") << target << "line" << 2 << 4 << 2;
        QTest::newRow(target + " other connection") << target << "apart" << 2 << 4 << 2;
    }
}

void TstApiReportRoutes::keptOrderListsShowEveryWrite()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, write);
    QFETCH(int, orders);
    QFETCH(int, lines);
    QFETCH(int, unpaid);
    const auto open
        = Record { { "table_id", 3 }, { "payment_status", "未支付" }, { "order_status", "进行中" } };
    const qint64 first = addOrder(open, 1);
    addOrder(open, 2);
    // Turns either answer into the number of orders, lines and unpaid orders. The table list has
    // its array at the top under "orders", the history has it in "data" under "list".
    const auto read = [&] {
        const QJsonValue data
            = jsonOf(get(target).body).value(target.contains("table_id") ? "orders" : "data");
        const QJsonArray list = data.isArray() ? data.toArray() : data.toObject().value("list").toArray();
        int n = 0;
        int open = 0;
        for (const QJsonValue& o : list) {
            n += int(o.toObject().value("items").toArray().size());
            open += o.toObject().value("payment_status").toString() == "未支付" ? 1 : 0;
        }
        return QList<int> { int(list.size()), n, open };
    };
    // The first read must come before the write, as it gives the server an answer to keep; without
    // it a stale one could never show.
    QCOMPARE(read(), (QList<int> { 2, 3, 2 }));
    QCOMPARE(read(), (QList<int> { 2, 3, 2 })); // kept

    if (write == "order") {
        addOrder(open, 2);
    } else if (write == "pay") {
        // Written as plain SQL, whereas the other two writes on the application's own connection
        // go through DBHelper::insert, so both ways of changing data are covered.
        DBHelper::exec("UPDATE orders SET payment_status = '已支付' WHERE id = ?", { first });
    } else if (write == "line") {
        DBHelper::insert(
            "order_items", { { "order_id", first }, { "dish_name", "加菜" }, { "quantity", 1 } });
    } else {
        // Another program on the same file: only the file's data version tells.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "apart");
        // A second connection under its own name to the same file, so the write does not pass
        // through DBHelper at all.
        other.setDatabaseName(DBHelper::dbPath());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec(
            QStringLiteral("INSERT INTO order_items (order_id, dish_name, quantity) VALUES (%1, '加菜', 1)")
                .arg(first)));
        // The query is finished and the connection closed so that neither holds the file during
        // the read below.
        q.finish();
        other.close();
    }
    // Done outside the block above, because Qt requires that no QSqlDatabase or QSqlQuery object
    // still uses a connection when it is removed.
    if (QSqlDatabase::contains("apart"))
        QSqlDatabase::removeDatabase("apart");
    QCOMPARE(read(), (QList<int> { orders, lines, unpaid }));
}

void TstApiReportRoutes::pageSizeOutOfRange_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("message");
    for (const char* path :
        { "/api/orders/paginated?page=1&pageSize=", "/api/call-records?page=1&pageSize=" }) {
        // Five bad sizes for each of the two paths make ten rows. 1001 is refused outright instead
        // of being cut down to a permitted size.
        for (const char* size : { "0", "-1", "1001", "x", "1e3" })
            QTest::addRow("%s%s", path, size)
                << QByteArray(path) + size << QStringLiteral("参数错误: pageSize");
    }
    QTest::newRow("page x") << QByteArray("/api/orders/paginated?page=x") << QStringLiteral("参数错误: page");
    QTest::newRow("page 20 digits") << QByteArray("/api/orders/paginated?page=12345678901234567890")
                                    << QStringLiteral("参数错误: page");
}

void TstApiReportRoutes::pageSizeOutOfRange()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, message);
    addOrder({});
    const HttpReply r = get(target);
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r.body).value("message").toString(), message);
}

void TstApiReportRoutes::orderItemsAndNumbers()
{
    const qint64 id = addOrder({}, 3);
    // Open to phones: no token.
    HttpReply r = get("/api/order/items", false);
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r.body).value("message").toString(), QStringLiteral("缺少order_id"));
    r = get("/api/order/items?order_id=" + QByteArray::number(id), false);
    QCOMPARE(r.status, 200);
    QCOMPARE(jsonOf(r.body).value("data").toObject().value("items").toArray().size(), 3);
    r = get("/api/order/items?order_id=x", false);
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r.body).value("message").toString(), QStringLiteral("参数错误: order_id"));

    const QString a
        = jsonOf(get("/api/order/gen-no").body).value("data").toObject().value("order_no").toString();
    const QString b
        = jsonOf(get("/api/order/gen-no").body).value("data").toObject().value("order_no").toString();
    // The clock stands at 15:00:00 on 16 December 2026, which gives the 14 digits after OV. Two
    // numbers asked for at that same time must differ in what follows them.
    QVERIFY(a.startsWith(QStringLiteral("OV20261216150000")));
    QVERIFY(a != b);
    // Every other route of the group needs the admin token.
    QCOMPARE(get("/api/order/gen-no", false).status, 401);
    QCOMPARE(get("/api/export/orders", false).status, 401);
}

void TstApiReportRoutes::addedItemsAfter_data()
{
    QTest::addColumn<QByteArray>("afterId");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("admin");
    QTest::newRow("0") << QByteArray("0") << 200 << true;
    // Every table's lines: a phone's request without the station token is refused.
    QTest::newRow("no token") << QByteArray("0") << 401 << false;
    // No line lies above 999, and that is still a valid question: the answer is an empty list and
    // not a refusal.
    QTest::newRow("above the newest") << QByteArray("999") << 200 << true;
    // The values are put into the address as they stand; %201 is a blank followed by 1. None of
    // them may be read as some nearby number.
    for (const char* bad : { "x", "-1", "1.5", "1e3", "+1", "%201", "12345678901234567890" })
        QTest::addRow("after_id %s", bad) << QByteArray(bad) << 400 << true;
}

// Without order_id, after_id names the line above which added lines are listed.
void TstApiReportRoutes::addedItemsAfter()
{
    QFETCH(QByteArray, afterId);
    QFETCH(int, status);
    QFETCH(bool, admin);
    addOrder({}, 3);
    const HttpReply r = get("/api/order/items?after_id=" + afterId, admin);
    QCOMPARE(r.status, status);
    const QJsonObject answer = jsonOf(r.body);
    // Without the token the request is turned away before any line is listed, so there is no data
    // to look at.
    if (status == 401) {
        QCOMPARE(answer.value("message").toString(), QStringLiteral("需要管理员权限"));
        return;
    }
    if (status == 400) {
        QCOMPARE(answer.value("message").toString(), QStringLiteral("参数错误: after_id"));
        return;
    }
    const QJsonObject data = answer.value("data").toObject();
    QVERIFY(data.value("items").isArray());
    QVERIFY(data.value("items").toArray().isEmpty()); // an order's own lines are no additions
    // latest_id is the greatest id stored, whatever after_id was: asked with 999 the route still
    // names the real newest line and does not repeat the 999.
    QCOMPARE(data.value("latest_id").toInteger(),
        DBHelper::scalar(QStringLiteral("SELECT MAX(id) FROM order_items")).toLongLong());
}

// ----- call records -----

void TstApiReportRoutes::callRecords()
{
    // Table 3 calls last, at 12:00, so it must come first in the newest-first list.
    for (int i = 0; i < 3; ++i)
        DBHelper::createCallRecord(
            { { "table_id", i + 1 }, { "table_name", QStringLiteral("%1号桌").arg(i + 1) },
                { "status", "待处理" }, { "created_at", QStringLiteral("2026-12-16T1%1:00:00").arg(i) } });
    QJsonObject data = jsonOf(get("/api/call-records").body).value("data").toObject();
    QCOMPARE(data.keys(), QStringList { "records" });
    QCOMPARE(data.value("records").toArray().first().toObject().value("table_id").toInt(), 3);

    // With page parameters the same route changes its shape: "list" with total, page and pageSize
    // in place of the single "records".
    data = jsonOf(get("/api/call-records?page=1&pageSize=2").body).value("data").toObject();
    QCOMPARE(data.value("total").toInt(), 3);
    QCOMPARE(data.value("page").toInt(), 1);
    QCOMPARE(data.value("pageSize").toInt(), 2);
    QCOMPARE(data.value("list").toArray().size(), 2);

    const qint64 id = DBHelper::scalar("SELECT id FROM call_records WHERE table_id = 2").toLongLong();
    // The status is free text; a word the application does not use itself is stored as it came.
    HttpReply r = put("/api/call-record/" + QByteArray::number(id), R"({"status":"自定义状态"})");
    QCOMPARE(r.status, 200);
    // The id is returned as text, the way it stood in the path, and not as a JSON number.
    QCOMPARE(jsonOf(r.body).value("data").toObject().value("id").toString(), QString::number(id));
    QCOMPARE(DBHelper::scalar("SELECT status FROM call_records WHERE id = ?", { id }).toString(),
        QStringLiteral("自定义状态"));
    // No such record: still success.
    r = put("/api/call-record/99999", R"({"status":"已处理"})");
    QCOMPARE(r.status, 200);
    QCOMPARE(jsonOf(r.body).value("data").toObject().value("id").toString(), QStringLiteral("99999"));
}

void TstApiReportRoutes::callRecordUpdateRefusals_data()
{
    // A "#" stands for the id of the record the test creates, so such a row fails for its body or
    // type and not for an unknown record.
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("status a number") << QByteArray("#") << QByteArray(R"({"status":1})")
                                     << QByteArray("application/json") << 400
                                     << QStringLiteral("参数错误: status");
    QTest::newRow("status null") << QByteArray("#") << QByteArray(R"({"status":null})")
                                 << QByteArray("application/json") << 400
                                 << QStringLiteral("参数错误: status");
    QTest::newRow("no status") << QByteArray("#") << QByteArray(R"({})") << QByteArray("application/json")
                               << 400 << QStringLiteral("参数错误: status");
    QTest::newRow("body a list") << QByteArray("#") << QByteArray(R"(["已处理"])")
                                 << QByteArray("application/json") << 400
                                 << QStringLiteral("请求体必须为JSON对象");
    QTest::newRow("body not JSON") << QByteArray("#") << QByteArray("status=1")
                                   << QByteArray("application/json") << 400
                                   << QStringLiteral("请求体必须为JSON对象");
    // The body is valid here and in the next row, so only the type can be the reason for the 415.
    QTest::newRow("form type") << QByteArray("#") << QByteArray(R"({"status":"已处理"})")
                               << QByteArray("application/x-www-form-urlencoded") << 415
                               << QStringLiteral("Content-Type必须为application/json");
    QTest::newRow("no type") << QByteArray("#") << QByteArray(R"({"status":"已处理"})") << QByteArray() << 415
                             << QStringLiteral("Content-Type必须为application/json");
    QTest::newRow("id x") << QByteArray("x") << QByteArray(R"({"status":"已处理"})")
                          << QByteArray("application/json") << 400 << QStringLiteral("参数错误: id");
    QTest::newRow("id 1e3") << QByteArray("1e3") << QByteArray(R"({"status":"已处理"})")
                            << QByteArray("application/json") << 400 << QStringLiteral("参数错误: id");
}

void TstApiReportRoutes::callRecordUpdateRefusals()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, message);
    const qint64 record = DBHelper::createCallRecord(
        { { "table_id", 1 }, { "status", "待处理" }, { "created_at", "2026-12-16T10:00:00" } });
    id.replace("#", QByteArray::number(record));
    const HttpReply r = put("/api/call-record/" + id, body, type);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r.body).value("message").toString(), message);
    // A refused request must leave the stored status alone; checking the answer by itself would
    // not show a write made before the refusal.
    QCOMPARE(DBHelper::scalar("SELECT status FROM call_records WHERE id = ?", { record }).toString(),
        QStringLiteral("待处理"));
}

// ----- dashboard and best sellers -----

void TstApiReportRoutes::statsShowEveryWrite()
{
    // An unpaid, still running order from almost two years before the test day: it must be missing
    // from today's figures and present in the counters.
    addOrder({ { "created_at", "2025-01-01T10:00:00.000" }, { "order_status", "进行中" },
        { "payment_status", "未支付" } });
    // Both lines of the order now wait for the kitchen, yet pending_kitchen_count is expected to
    // be 1: it counts the order once and not its lines.
    DBHelper::exec("UPDATE order_items SET status = '待制作'");
    DBHelper::createCallRecord(
        { { "table_id", 1 }, { "status", "待处理" }, { "created_at", "2025-01-01T10:00:00" } });
    // No orders today: today's figures are zeros, the counters run over all days.
    QJsonObject d = jsonOf(get("/api/stats").body).value("data").toObject();
    QCOMPARE(d.keys().size(), 8);
    QCOMPARE(d.value("orders").toInt(), 0);
    QCOMPARE(d.value("amount").toDouble(), 0.0);
    QCOMPARE(d.value("active_order_count").toInt(), 1);
    QCOMPARE(d.value("pending_kitchen_count").toInt(), 1);
    QCOMPARE(d.value("pending_call_count").toInt(), 1);
    QCOMPARE(d.value("served_unpaid_count").toInt(), 1);
    // Compared as bytes, because a QJsonObject sorts its keys and would hide a change in their
    // order. The prefix also fixes that a zero amount is written 0 and not 0.0.
    const QByteArray firstBody = get("/api/stats").body;
    QVERIFY(firstBody.startsWith(
        R"({"code":0,"message":"success","data":{"orders":0,"amount":0,"wechat":0,"alipay":0,"active_order_count":1,)"));

    // Within a second and with nothing written, the same answer; a write shows at once, as
    // the stations ask right after the event that follows it.
    Clock::advance(999);
    QCOMPARE(get("/api/stats").body, firstBody);
    addOrder({ { "created_at", "2026-12-16T14:00:00.000" }, { "final_amount", 12.5 } });
    d = jsonOf(get("/api/stats").body).value("data").toObject();
    QCOMPARE(d.value("orders").toInt(), 1);
    QCOMPARE(d.value("amount").toDouble(), 12.5);
}

void TstApiReportRoutes::bestSellersReusedForAMinute()
{
    addOrder({}, 2);
    const QJsonArray before = jsonOf(get("/api/report/dish-analysis").body).value("data").toArray();
    QCOMPARE(before.size(), 2);
    // Nine portions against one each of the other two dishes put the new dish at the top of the
    // list once it is counted.
    DBHelper::insert("order_items",
        { { "order_id", 1 }, { "dish_name", "新菜" }, { "quantity", 9 }, { "subtotal", 90.0 } });
    // One millisecond short of the minute the old list still stands although a line was added. The
    // next advance makes it 60000 and the list is built anew, so here it is time that counts and
    // not writes, unlike with the statistics.
    Clock::advance(59999);
    QCOMPARE(jsonOf(get("/api/report/dish-analysis").body).value("data").toArray(), before);
    Clock::advance(1);
    const QJsonArray after = jsonOf(get("/api/report/dish-analysis").body).value("data").toArray();
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.first().toObject().value("dish_name").toString(), QStringLiteral("新菜"));
}

void TstApiReportRoutes::analysisBesideBestSellers()
{
    addOrder({}, 2);
    // Without the parameter the answer stays the best-seller list; with it, both lists.
    QVERIFY(jsonOf(get("/api/report/dish-analysis").body).value("data").isArray());
    const QJsonObject data
        = jsonOf(get("/api/report/dish-analysis?analysis=1").body).value("data").toObject();
    // QJsonObject gives its keys sorted, so this compares the set of keys and not their order in
    // the answer.
    QCOMPARE(data.keys(), (QStringList { "analysis", "top_dishes" }));
    QCOMPARE(data.value("top_dishes").toArray().size(), 2);
    const QJsonArray analysis = data.value("analysis").toArray();
    QCOMPARE(analysis.size(), 2);
    QVERIFY(analysis.first().toObject().contains("category"));
    QVERIFY(analysis.first().toObject().contains("total_quantity"));
}

// ----- the orders CSV -----

void TstApiReportRoutes::csvReadsBackFieldForField()
{
    // The two texts differ where a leading character could start a formula, and for NULL, which is
    // shown as the word null.
    struct Case {
        QVariant name; // as stored
        QString shown; // as a spreadsheet reads it back
    };
    // Covers the characters that force quotes, those that get the apostrophe, both together, a
    // character outside the basic plane and NULL. The position in the list also gives the order
    // number, the amount and the creation minute.
    const QList<Case> cases {
        { QStringLiteral("A,B"), QStringLiteral("A,B") },
        { QStringLiteral("say \"hi\""), QStringLiteral("say \"hi\"") },
        { QStringLiteral("two\nlines"), QStringLiteral("two\nlines") },
        { QStringLiteral("cr\r\nlf"), QStringLiteral("cr\r\nlf") },
        { QStringLiteral("=HYPERLINK(\"x\",1)"), QStringLiteral("'=HYPERLINK(\"x\",1)") },
        { QStringLiteral("+1"), QStringLiteral("'+1") },
        { QStringLiteral("-2"), QStringLiteral("'-2") },
        { QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)") },
        { QStringLiteral("\tTab"), QStringLiteral("'\tTab") },
        { QStringLiteral("\rCR"), QStringLiteral("'\rCR") },
        { QStringLiteral("雅间🍜"), QStringLiteral("雅间🍜") },
        { QVariant(), QStringLiteral("null") },
    };
    // Oldest first, so the newest-first CSV lists them in reverse.
    for (int i = 0; i < cases.size(); ++i)
        addOrder({ { "table_name", cases[i].name }, { "order_no", QStringLiteral("N%1").arg(i) },
            { "final_amount", i == 0 ? QVariant(-3.0) : QVariant(38.0 + i * 0.25) },
            { "payment_method", i == 1 ? QVariant() : QVariant(QStringLiteral("微,信")) },
            { "created_at", QStringLiteral("2026-12-16T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')) } });
    const Streamed r = stream("/api/export/orders");
    QCOMPARE(r.status, 200);
    QVERIFY(r.complete);
    QCOMPARE(r.header("Content-Type"), QByteArray("text/csv; charset=utf-8"));
    QCOMPARE(r.header("Content-Disposition"), QByteArray("attachment; filename=orders.csv"));
    QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QVERIFY(r.body.startsWith("\xEF\xBB\xBF"));
    // The file's own line ends are single LFs; a CRLF occurs only inside a quoted field, where it
    // belongs to the stored text.
    QVERIFY(r.body.endsWith("\n") && !r.body.endsWith("\r\n"));
    // Skips the three bytes of the byte order mark, which would otherwise become part of the first
    // heading.
    const QList<QStringList> records = readCsv(QString::fromUtf8(r.body.mid(3)));
    QCOMPARE(records.size(), cases.size() + 1);
    QCOMPARE(
        records[0].join(QLatin1Char('|')), QStringLiteral("订单号|桌号|金额|支付方式|支付状态|下单时间"));
    for (int i = 0; i < cases.size(); ++i) {
        // Record 0 is the heading and the newest order follows it. With twelve cases, case 11 is
        // record 1 and case 0 is record 12.
        const QStringList& rec = records[cases.size() - i];
        QCOMPARE(rec.size(), 6);
        QCOMPARE(rec[0], QStringLiteral("N%1").arg(i));
        QCOMPARE(rec[1], cases[i].shown);
        // The amount is a number: never prefixed, whole amounts with ".0".
        QCOMPARE(rec[2],
            i == 0
                ? QStringLiteral("-3.0")
                : QString::number(38.0 + i * 0.25, 'g', 16).replace(QRegularExpression("^(\\d+)$"), "\\1.0"));
        // The comma in the payment method forces quotes in this column too, and the order without
        // a method shows null.
        QCOMPARE(rec[3], i == 1 ? QStringLiteral("null") : QStringLiteral("微,信"));
        QCOMPARE(rec[4], QStringLiteral("已支付"));
    }
}

// ----- streaming -----

void TstApiReportRoutes::streamedHistoryEqualsWholeAnswer_data()
{
    QTest::addColumn<int>("slice");
    QTest::addColumn<QByteArray>("version");
    // Slices of 2 and of 3 put the borders at different places among the nine orders, and 500
    // takes them all in one. HTTP/1.0 has no chunks, so it needs the other way of ending the body.
    QTest::newRow("slices of 2, HTTP/1.1") << 2 << QByteArray("HTTP/1.1");
    QTest::newRow("slices of 3, HTTP/1.1") << 3 << QByteArray("HTTP/1.1");
    QTest::newRow("slices of 500, HTTP/1.1") << 500 << QByteArray("HTTP/1.1");
    QTest::newRow("slices of 2, HTTP/1.0") << 2 << QByteArray("HTTP/1.0");
}

void TstApiReportRoutes::streamedHistoryEqualsWholeAnswer()
{
    QFETCH(int, slice);
    QFETCH(QByteArray, version);
    ApiServer::setOrderSliceForTest(slice);
    // Equal creation times across slice borders, orders without a creation time, one without
    // lines, texts that need escaping.
    for (int i = 0; i < 4; ++i)
        addOrder({ { "created_at", "2026-12-16T10:00:00.000" },
                     { "table_name", QStringLiteral("桌\"%1\"\n").arg(i) } },
            i % 3);
    // Five orders share the time 10:00, more than a slice of 2 or 3 can hold, so a border always
    // falls among equal times. Going on by time alone would lose or repeat orders there; the two
    // without any time test the same for NULL.
    addOrder({ { "created_at", "2026-12-16T11:00:00.000" }, { "payment_method", QVariant() } }, 1);
    addOrder({ { "created_at", QVariant() } }, 2);
    addOrder({ { "created_at", "2026-12-15T09:00:00.000" }, { "final_amount", 12.25 } }, 1);
    addOrder({ { "created_at", QVariant() } }, 0);
    addOrder({ { "created_at", "2026-12-16T10:00:00.000" } }, 1);

    const Streamed list = stream("/api/order", version);
    QCOMPARE(list.status, 200);
    QVERIFY(list.complete);
    // Compares bytes, so a missing comma between slices, a repeated order or a different escape
    // all fail.
    QCOMPARE(list.body, wholeOrderList());
    const Streamed csv = stream("/api/export/orders", version);
    QVERIFY(csv.complete);
    QCOMPARE(csv.body, wholeCsv());
    // An HTTP/1.0 client cannot read chunks: the body must come unframed, with the close as its
    // end and the header announcing it.
    if (version == "HTTP/1.0") {
        QVERIFY(list.header("Transfer-Encoding").isEmpty());
        QVERIFY(list.closed);
        QCOMPARE(list.header("Connection"), QByteArray("close"));
    } else {
        QCOMPARE(list.header("Transfer-Encoding"), QByteArray("chunked"));
        QCOMPARE(list.header("X-Frame-Options"), QByteArray("SAMEORIGIN"));
    }
    // The request log has its line for each.
    QVERIFY(m_log.filter(QStringLiteral("GET /api/order [200]")).size() >= 1);
}

void TstApiReportRoutes::headAndKeepAliveAfterStream()
{
    // Five orders in slices of 2 make the answers below span several slices.
    ApiServer::setOrderSliceForTest(2);
    for (int i = 0; i < 5; ++i)
        addOrder({ { "created_at", QStringLiteral("2026-12-16T10:0%1:00.000").arg(i) } });
    RawClient c(m_f->port);
    const QByteArray auth = "Authorization: " + m_f->bearer() + "\r\n";
    c.send("HEAD /api/export/orders HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n");
    // If the server sent a body after this head, its bytes would stay in the buffer and be read as
    // the start of the next answer.
    const Streamed head = readStreamed(c, true);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Transfer-Encoding"), QByteArray("chunked"));
    QCOMPARE(head.header("Content-Type"), QByteArray("text/csv; charset=utf-8"));
    // The same connection serves a streamed GET and then a plain one.
    c.send("GET /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
        + "\r\nGET /api/order?id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n");
    // Both GET requests went out in one write. The first answer must end exactly at its last chunk
    // for the second to be read from the same buffer.
    const Streamed list = readStreamed(c);
    QVERIFY(list.complete);
    QCOMPARE(list.body, wholeOrderList());
    const Streamed one = readStreamed(c);
    QCOMPARE(one.status, 200);
    QCOMPARE(jsonOf(one.body).value("orders").toArray().size(), 1);
    // Nothing may be left over after the last answer, such as a stray line end or a second final
    // chunk.
    QVERIFY(c.buffer.isEmpty());
}

void TstApiReportRoutes::failedSliceCutsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("order list") << QByteArray("/api/order") << QStringLiteral("服务器内部错误");
    QTest::newRow("orders CSV") << QByteArray("/api/export/orders") << QStringLiteral("服务器内部错误");
}

void TstApiReportRoutes::failedSliceCutsTheAnswer()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, message);
    ApiServer::setOrderSliceForTest(2);
    for (int i = 0; i < 5; ++i)
        addOrder({ { "created_at", QStringLiteral("2026-12-16T10:0%1:00.000").arg(i) } });

    // Before the first byte: the route's failure answer.
    ApiServer::setOrderSliceFaultForTest(1);
    // The first slice is read before the status line goes out, so a failure there can still become
    // an ordinary answer with status 500.
    const Streamed early = stream(target);
    QCOMPARE(early.status, 500);
    QCOMPARE(jsonOf(early.body).value("message").toString(), message);

    // After the headers: the connection ends without the last chunk, and one line says so.
    ApiServer::setOrderSliceFaultForTest(2);
    m_log.clear();
    // The status 200 has already been sent when the second slice fails and cannot be taken back.
    // Only the missing last chunk tells the client that the list is cut short.
    const Streamed cut = stream(target);
    QCOMPARE(cut.status, 200);
    QVERIFY(!cut.complete);
    QVERIFY(cut.closed);
    // The first slice did arrive, which proves that the failure struck in the middle and not
    // before the body.
    QVERIFY(!cut.body.isEmpty());
    QCOMPARE(m_log.filter(QStringLiteral("流式响应中断")).size(), 1);
    // The server goes on serving.
    ApiServer::setOrderSliceFaultForTest(0);
    // With the fault switched off the same request must succeed in full, on a new connection.
    QVERIFY(stream(target).complete);
}

void TstApiReportRoutes::clientLeavingMidStream()
{
    // Fifty orders with names of 2000 characters, one to a slice, make over 100 KB in many steps,
    // so the client leaves while the answer is still being produced.
    ApiServer::setOrderSliceForTest(1);
    for (int i = 0; i < 50; ++i)
        addOrder({ { "table_name", QString(2000, QLatin1Char('x')) } }, 3);
    {
        RawClient c(m_f->port);
        c.send("GET /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_f->bearer() + "\r\n\r\n");
        // Waits for the first bytes, so that the abort hits a running answer and not a request
        // still unread.
        QVERIFY(!c.readRaw(200).isEmpty());
        c.socket.abort();
    }
    auto* gate = ApiServerPrivate::s().gate;
    // The count must fall to zero, so an answer with no reader may not hold on to its connection.
    // The macro keeps the event loop running while it waits.
    QTRY_COMPARE(gate->connectionCount(), 0);
    QVERIFY(stream("/api/order?id=1").complete);
}

void TstApiReportRoutes::stalledClientStaysBoundedAndIsDropped()
{
    // The 2500 orders below have names of 10000 characters each, so a slice of 20 is about 200 KB
    // and the whole history about 25 MB.
    ApiServer::setOrderSliceForTest(20);
    ApiServer::setTimeoutsForTest(30000, 1000);
    // About 25 MB of answer: more than the loopback buffers take.
    DBHelper::exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)"
        " INSERT INTO orders (order_no, table_name, final_amount, created_at)"
        " SELECT 'S' || i, printf('%.10000c', 'r'), 1.5, printf('2026-12-%02d', i % 28 + 1) FROM n");
    ApiServer::streamQueuePeakForTest(true);
    RawClient c(m_f->port);
    // Qt stops reading from the socket at this limit; the kernel's buffers then fill up and the
    // server can write no further.
    c.socket.setReadBufferSize(4096); // takes almost nothing off the kernel
    c.send("GET /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_f->bearer() + "\r\n\r\n");
    auto* gate = ApiServerPrivate::s().gate;
    // First waits until the queue has reached its limit. Without this the check of the upper bound
    // below would also pass if the queue had hardly been used.
    QTRY_VERIFY_WITH_TIMEOUT(
        ApiServer::streamQueuePeakForTest() >= ApiHttp::settings().streamQueueLimit, 10000);
    // One slice is about 200 KB: the queue never holds more than the limit and one slice.
    QVERIFY2(ApiServer::streamQueuePeakForTest() < ApiHttp::settings().streamQueueLimit + 300 * 1024,
        QByteArray::number(ApiServer::streamQueuePeakForTest()));
    // Taking nothing for the idle time drops the client and its queue.
    QTRY_COMPARE_WITH_TIMEOUT(gate->connectionCount(), 0, 10000);
}

// ----- the data client on a client station -----

void TstApiReportRoutes::dataClientAgainstTheseRoutes()
{
    // The id is kept because the client is asked for this order by its table and for its lines by
    // its id.
    const qint64 a = addOrder(
        { { "table_id", 5 }, { "payment_status", "未支付" }, { "created_at", "2026-12-16T10:00:00.000" } },
        2);
    addOrder({ { "created_at", "2026-12-16T11:00:00.000" }, { "final_amount", 10.0 },
                 { "payment_method", "微信" } },
        1);
    DBHelper::createCallRecord(
        { { "table_id", 1 }, { "status", "待处理" }, { "created_at", "2026-12-16T10:00:00" } });
    ApiClient::setTimeScaleForTests(0.01);
    // Mode, address and token have to be set before the first call below, or it would not go to
    // this server with a valid token.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_f->port));
    ApiClient::setAuthToken(QString::fromUtf8(m_f->token()));

    QCOMPARE(run(ApiClient::getOrders()).size(), 2);
    // Looks the order up by table: it is the only unpaid one there, and it must arrive with both
    // of its lines.
    const RecordList table = run(ApiClient::getOrdersByTableId(5));
    QCOMPARE(table.size(), 1);
    QCOMPARE(table.first().value("id").toLongLong(), a);
    QCOMPARE(table.first().value("items").toList().size(), 2);
    const PagedResult page = run(ApiClient::getOrdersPaginated(1));
    QCOMPARE(page.total, 2);
    QCOMPARE(page.list.size(), 2);
    QCOMPARE(run(ApiClient::getOrderItems(a)).size(), 2);
    QVERIFY(run(ApiClient::genOrderNo()).startsWith(QStringLiteral("OV")));
    const TodayStats stats = run(ApiClient::getStats());
    // Of the two orders of the day only the paid one counts, with its 10.0 by 微信. The daily and
    // yearly reports below show 1 for the same reason.
    QCOMPARE(stats.orders, 1);
    QCOMPARE(stats.wechat, 10.0);
    QCOMPARE(run(ApiClient::getPendingCallCount()), 1);
    QCOMPARE(run(ApiClient::getServedUnpaidCount()), 0);
    QCOMPARE(run(ApiClient::getDailyReport(QStringLiteral("2026-12-16"))).orders, 1);
    QCOMPARE(run(ApiClient::getWeeklyReport()).size(), 3);
    QCOMPARE(run(ApiClient::getMonthlyReport(QStringLiteral("2024-02"))).size(), 29);
    QCOMPARE(run(ApiClient::getYearlyReport(QStringLiteral("2026"))).total_orders, 1);
    // The best sellers of the day: the paid order's one line, not the unpaid order's two.
    QCOMPARE(run(ApiClient::getTopDishes(QDate(2026, 12, 16), QDate(2026, 12, 16))).size(), 1);
    QCOMPARE(run(ApiClient::getCallRecordsPaginated(1)).total, 1);
    // The mode belongs to ApiClient as a whole and not to this test object, so it is set back for
    // the tests that follow.
    ApiClient::setMode(QStringLiteral("standalone"));
}

void TstApiReportRoutes::versionLookupUsesOrderId()
{
    // The order to pay is older than the newest page.
    const qint64 old = addOrder(
        { { "created_at", "2026-01-01T10:00:00.000" }, { "payment_status", "未支付" }, { "version", 7 } }, 1);
    // With 60 newer orders this one is the 61st, beyond the first page of the history at the
    // route's default of 20.
    for (int i = 0; i < 60; ++i)
        addOrder({ { "created_at", "2026-12-16T10:00:00.000" } }, 0);
    // The whole history fails at once: a lookup through it would find no version.
    ApiServer::setOrderSliceFaultForTest(1);
    // The handler below writes into this variable by reference while run() waits for the payment,
    // so it must live until that call has returned.
    QVariantMap paid;
    ApiServer::setHandlerForTest(
        "PUT", QStringLiteral("/api/order/pay"), [&paid](ApiRequest request) -> QCoro::Task<ApiResponse> {
            // Takes the place of the real payment route: it records the body the client sent and
            // answers with success, so the order itself is not changed.
            paid = QJsonDocument::fromJson(request.body).object().toVariantMap();
            co_return ApiServer::successResponse();
        });
    ApiClient::setTimeScaleForTests(0.01);
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_f->port));
    ApiClient::setAuthToken(QString::fromUtf8(m_f->token()));
    m_log.clear();
    // The client has to find the version itself, as the call names only the order and the payment
    // method.
    QCOMPARE(run(ApiClient::payOrder(old, QStringLiteral("现金"))), old);
    QCOMPARE(paid.value("version").toLongLong(), 7);
    // The blank after the path matters: it matches a failed request for the whole history, but not
    // one for "/api/order?id=" with a number.
    QCOMPARE(m_log.filter(QStringLiteral("← ✗ GET /api/order ")).size(), 0);
    ApiClient::setMode(QStringLiteral("standalone"));
}

// Gives the tests a QCoreApplication, whose event loop the sockets and timers need, without any
// window system. The moc include after it is required because the class with Q_OBJECT is declared
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TstApiReportRoutes)
#include "tst_api_report_routes.moc"
