/*
 * Turns orders and plain lines into ESC/POS bytes and sends them to the station's current printer
 * through the spooler, a TCP socket or a serial port. The print calls build all bytes first, then
 * pass them with a copy of the current printer to one dispatcher, which picks the transport by
 * type. The printer is read from the stored settings on first access and can be replaced later.
 * The connected flag only records the last test: no job looks at it. Time-outs and the serial port
 * source are kept outside the service object and apply to the whole process.
 */
#include "core/print/print_service.h"

#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/spooler.h"
#include "core/print/escpos_builder.h"
#include "core/print/kitchen_ticket.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>

#include <cmath>

namespace
{
// A function-local static is built on first use, so the time-outs exist even if another static
// object asks for them during start-up.
PrintService::Timeouts& timeoutSetting()
{
    static PrintService::Timeouts t;
    return t;
}

// An empty function means that no source was set; detection then asks the system for its ports.
std::function<QStringList()>& serialSource()
{
    static std::function<QStringList()> s;
    return s;
}

const QString kJobTitle = QStringLiteral("OrvantaReceipt");
const QString kDefaultShopName = QStringLiteral("拓岚饭店");
constexpr quint16 kDefaultPrinterPort = 9100;

// A plain console line of the printing service.
void consoleLine(const QString& line)
{
    qWarning().noquote() << line;
}

// ---- the printer's address ----

struct Endpoint {
    QString host;
    quint16 port = kDefaultPrinterPort;
};

// "host" (port 9100), "host:port" or "[IPv6]:port"; the port must be 1 to 65535.
Endpoint parseEndpoint(const QString& address)
{
    const QString text = address.trimmed();
    QString host;
    QString portText;
    // Kept apart from portText so that "printer:" with nothing after the colon is refused as a bad
    // port instead of quietly falling back to 9100.
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw AppError(QStringLiteral("打印机地址无效: ") + address);
        // For "[::1]:9101" the bracket closes at index 4, so the host is the three characters
        // "::1" and the rest is ":9101".
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                throw AppError(QStringLiteral("打印机地址无效: ") + address);
            hasPort = true;
            portText = rest.mid(1);
        }
    } else {
        // A bare IPv6 address such as fe80::1 splits into three parts and is refused: without
        // brackets its last group could not be told from a port.
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() > 2)
            throw AppError(QStringLiteral("打印机地址无效: ") + address);
        host = parts[0];
        if (parts.size() == 2) {
            hasPort = true;
            portText = parts[1];
        }
    }
    if (host.isEmpty())
        throw AppError(QStringLiteral("打印机地址无效: ") + address);
    Endpoint endpoint { host, kDefaultPrinterPort };
    if (hasPort) {
        // The pattern rules out signs and blanks, which toInt would accept, and five digits cannot
        // overflow an int. Text that fails it becomes 0 and meets the same range test as 70000.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        const int port = digits.match(portText).hasMatch() ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            throw AppError(QStringLiteral("打印机端口无效: ") + portText);
        endpoint.port = quint16(port);
    }
    return endpoint;
}

// ---- values of a receipt record ----

bool isNumberType(const QVariant& v)
{
    // A bool is not among these types, so a true in a record gives an amount of 0 and a quantity
    // of "0", not 1.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isIntegerType(const QVariant& v)
{
    return isNumberType(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float;
}

bool isAbsent(const QVariant& v)
{
    // A missing key gives an invalid variant and a JSON null a null one. Both take the default,
    // while an empty text counts as present.
    return !v.isValid() || v.isNull();
}

// A number of the record: numbers as they are, numeric texts read, anything else 0.
double numberOf(const QVariant& v, double fallback)
{
    // The fallback serves only a missing or null value. Text such as "abc" and a number that is
    // not finite give 0, so that one bad value cannot turn a whole sum into NaN.
    if (isAbsent(v))
        return fallback;
    double d = 0;
    if (isNumberType(v)) {
        d = v.toDouble();
    } else if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            d = 0;
    }
    return std::isfinite(d) ? d : 0;
}

QString textOf(const QVariant& v)
{
    return isAbsent(v) ? QString() : v.toString();
}

// An amount to the fen (halves away from zero): whole yuan without decimals, any other with
// two, so that the receipt's lines add up to what was taken.
QString amountText(double amount)
{
    // The test is negated so that NaN, for which every such comparison is false, also lands here
    // and prints as 0. The limit keeps amount * 100 within the range of llround as well.
    if (!(std::abs(amount) < 1e13)) // beyond any bill; no fen to show
        return QString::number(std::isfinite(amount) ? amount : 0.0, 'f', 0);
    // 38 becomes 3800 fen and prints as "38"; 12.5 becomes 1250 and prints as "12.50".
    const qint64 fen = std::llround(amount * 100.0);
    if (fen % 100 == 0)
        return QString::number(fen / 100);
    // The sign is written by itself because the whole part of an amount below one yuan is 0 and
    // would lose it: -0.05 is -5 fen and prints as "-0.05".
    return (fen < 0 ? QStringLiteral("-") : QString()) + QString::number(std::abs(fen) / 100)
        + QLatin1Char('.') + QString::number(std::abs(fen) % 100).rightJustified(2, QLatin1Char('0'));
}

// A decimal number as the plain number text that keeps its kind: 2.0 stays "2.0".
QString decimalText(double d)
{
    // The shortest text that reads back as the same double, so 0.1 stays "0.1". Text with an
    // exponent is left alone, since ".0" after it would make no number.
    QString s = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

// A quantity's text: an integer as "2", a decimal as "2.0" or "1.5", default 1.
QString quantityText(const QVariant& v)
{
    if (isAbsent(v))
        return QStringLiteral("1");
    if (isIntegerType(v))
        return QString::number(v.toLongLong());
    if (isNumberType(v)) {
        const double d = v.toDouble();
        return std::isfinite(d) ? decimalText(d) : QStringLiteral("0");
    }
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed();
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,18}$"));
        if (integer.match(t).hasMatch())
            return QString::number(t.toLongLong());
        bool ok = false;
        const double d = t.toDouble(&ok);
        return ok && std::isfinite(d) ? decimalText(d) : QStringLiteral("0");
    }
    return QStringLiteral("0");
}

QList<QVariantMap> itemsOf(const QVariant& v)
{
    QList<QVariantMap> items;
    if (isAbsent(v) || !v.canConvert<QVariantList>())
        return items;
    // An entry that is no map becomes an empty map and is not dropped: on the receipt it still
    // takes a row, without a name, with quantity 1 and amount 0.
    for (const QVariant& item : v.toList())
        items << (item.canConvert<QVariantMap>() ? item.toMap() : QVariantMap());
    return items;
}

// Year unpadded, then -MM-dd HH:mm.
QString minuteText(const QDate& date, const QTime& time)
{
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// "2026-12-14T18:30:05.123456" (or with a space) -> "2026-12-14 18:30"; unreadable text unchanged.
QString formatTime(const QString& text)
{
    // The text must match from end to end, so a zone suffix such as "Z" leaves it unchanged. The
    // time is optional: groups that took no part read as 0, and "2026-12-14" prints with 00:00.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?)?$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return text;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits only. Month 13 or hour 25 passes it and is caught here, and the
    // receipt then shows the text as stored.
    if (!date.isValid() || !time.isValid())
        return text;
    return minuteText(date, time);
}
} // namespace

// ---- PrinterInfo ----

QString PrinterInfo::typeName(PrinterType type)
{
    // These names are what typeFromName compares against, so changing one makes a printer stored
    // under the old name read back as usb.
    switch (type) {
    case PrinterType::usb:
        return QStringLiteral("usb");
    case PrinterType::serial:
        return QStringLiteral("serial");
    case PrinterType::network:
        return QStringLiteral("network");
    case PrinterType::windowsDriver:
        return QStringLiteral("windowsDriver");
    }
    return QStringLiteral("usb");
}

PrinterType PrinterInfo::typeFromName(const QString& name)
{
    // Searching through typeName keeps both directions in step without a second table. A new type
    // has to join this list too, or its name reads back as usb.
    for (PrinterType t :
        { PrinterType::usb, PrinterType::serial, PrinterType::network, PrinterType::windowsDriver }) {
        if (typeName(t) == name)
            return t;
    }
    return PrinterType::usb;
}

QVariantMap PrinterInfo::toMap() const
{
    // The keys must stay the same as those fromMap reads; a key renamed on one side only would
    // come back as its default.
    return { { QStringLiteral("name"), name }, { QStringLiteral("type"), typeName(type) },
        { QStringLiteral("address"), address }, { QStringLiteral("paperWidth"), paperWidth } };
}

PrinterInfo PrinterInfo::fromMap(const QVariantMap& map)
{
    // Missing and null values take the fallback, but a present value of another kind raises: a
    // name stored as the number 5 is refused, not turned into "5".
    auto text = [&](const char* key, const QString& fallback) {
        const QVariant v = map.value(QLatin1String(key));
        if (isAbsent(v))
            return fallback;
        if (v.typeId() != QMetaType::QString)
            throw AppError(QStringLiteral("打印机配置的 %1 不是文本").arg(QLatin1String(key)));
        return v.toString();
    };
    PrinterInfo info;
    info.name = text("name", QStringLiteral("未知打印机"));
    info.type = typeFromName(text("type", QString()));
    info.address = text("address", QString());
    const QVariant width = map.value(QStringLiteral("paperWidth"));
    if (!isAbsent(width)) {
        bool integral = isIntegerType(width);
        if (!integral && isNumberType(width)) {
            // JSON numbers may arrive as doubles: a whole one counts as an integer.
            const double d = width.toDouble();
            // Infinity equals its own floor, so it has to be ruled out first. 58.0 passes and 58.5
            // does not.
            integral = std::isfinite(d) && d == std::floor(d);
        }
        const double d = width.toDouble();
        // The range is checked before the narrowing to int, which could otherwise wrap 4294967354
        // round to 58. A width stored as text is refused here as well, because integral stays
        // false for it.
        if (!integral || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
            throw AppError(QStringLiteral("打印机配置的 paperWidth 不是整数"));
        info.paperWidth = int(width.toLongLong());
    }
    return info;
}

// ---- the service ----

PrintService& PrintService::storage()
{
    // Hands out the object without the restore step, so resetInstance can clear it without first
    // loading the stored printer.
    static PrintService service;
    return service;
}

PrintService& PrintService::instance()
{
    PrintService& service = storage();
    // Runs on the first access and again after a reset. The restore sets the flag before it reads
    // anything, so unreadable settings are reported once and not at every access.
    if (!service.m_restored)
        service.restoreStoredPrinter();
    return service;
}

void PrintService::resetInstance()
{
    // The time-outs and the serial port source are not part of the object and keep their values
    // through a reset.
    PrintService& s = storage();
    s.m_currentPrinter.reset();
    s.m_isConnected = false;
    s.m_restored = false;
}

void PrintService::restoreStoredPrinter()
{
    // The printer chosen in the settings survives a restart, so receipts keep printing; whether
    // it answers is only known after the next connection test.
    m_restored = true;
    const QString stored = Prefs::getString(QStringLiteral("printer_info"));
    if (stored.isEmpty())
        return;
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
        // Valid JSON that is an array is refused too, since the fields are read by key. The throw
        // ends in the catch below, which logs it and leaves the station without a printer.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw AppError(QStringLiteral("printer_info 不是 JSON 对象"));
        // fromMap finishes the whole value before the assignment, so a bad field leaves no
        // half-read printer behind.
        m_currentPrinter = PrinterInfo::fromMap(doc.object().toVariantMap());
        m_isConnected = false;
    } catch (const std::exception& e) {
        AppLogger::warning(
            QStringLiteral("已保存的打印机无法读取"), { { QStringLiteral("error"), errorText(e) } });
    }
}

std::optional<PrinterInfo> PrintService::currentPrinter() const
{
    return m_currentPrinter;
}
bool PrintService::isConnected() const
{
    return m_isConnected;
}

void PrintService::setPrinter(std::optional<PrinterInfo> printer)
{
    // Only the object in memory changes. printer_info is not written here, so a reset brings back
    // whatever is stored there.
    m_currentPrinter = std::move(printer);
    m_isConnected = false;
}

void PrintService::setTimeouts(const Timeouts& timeouts)
{
    timeoutSetting() = timeouts;
}
PrintService::Timeouts PrintService::timeouts()
{
    return timeoutSetting();
}
void PrintService::setSerialPortSource(std::function<QStringList()> source)
{
    serialSource() = std::move(source);
}

bool PrintService::is58mmPrinter(const QString& name)
{
    // The mark may stand anywhere in the name: "POS-58C" counts, and so does a name containing 热敏
    // (thermal).
    const QString lower = name.toLower();
    return lower.contains(QStringLiteral("58")) || lower.contains(QStringLiteral("热敏"));
}

QString PrintService::base64Encode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// ---- detection ----

QCoro::Task<QList<PrinterInfo>> PrintService::detectPrinters()
{
    // Only the spooler listing waits. If it fails it gives no queues and the other entries still
    // follow, so the result is never empty.
    QList<PrinterInfo> printers = co_await detectWindowsPrinters();
    printers += detectSerialPrinters();
    // The address has to be filled in before use: parseEndpoint refuses an empty host, so a test
    // or a job with this entry as it stands ends in false.
    printers << PrinterInfo { QStringLiteral("网络打印机(手动输入IP)"), PrinterType::network, QString(), 58 };
    co_return printers;
}

QCoro::Task<QList<PrinterInfo>> PrintService::detectWindowsPrinters()
{
    QList<PrinterInfo> printers;
    const Spooler::Listing listing = co_await Spooler::listQueues(timeouts().spool);
    if (!listing.ok) {
        consoleLine(QStringLiteral("检测打印机失败: ") + listing.error);
        co_return printers;
    }
    // The queue's name doubles as the address, because the spooler job is later submitted under
    // it.
    for (const QString& queue : listing.queues)
        printers << PrinterInfo { queue, PrinterType::windowsDriver, queue, is58mmPrinter(queue) ? 58 : 80 };
    co_return printers;
}

QList<PrinterInfo> PrintService::detectSerialPrinters()
{
    QStringList ports;
    // A source that is set replaces the system's list entirely, and its ports do not pass the USB
    // filter below.
    if (serialSource()) {
        ports = serialSource()();
    } else {
        // Only adapters on USB: the machine's built-in ports (ttyS*) have no vendor and are
        // no printer.
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            if (info.hasVendorIdentifier())
                ports << info.portName();
    }
    QList<PrinterInfo> printers;
    for (const QString& port : ports) {
        printers << PrinterInfo { QStringLiteral("USB串口 ") + port + QStringLiteral(" (ESC/POS)"),
            PrinterType::serial, port, 58 };
    }
    return printers;
}

// ---- connection test ----

QCoro::Task<bool> PrintService::connect()
{
    if (!m_currentPrinter)
        co_return false;
    // The test works on a copy, so replacing the printer during the wait cannot change the address
    // it is using.
    const PrinterInfo printer = *m_currentPrinter;
    bool ok = false;
    try {
        switch (printer.type) {
        case PrinterType::usb:
        case PrinterType::windowsDriver:
            // Nothing is probed for a spooler queue: true here says that a printer is set, not
            // that the device answers.
            ok = true;
            break;
        case PrinterType::serial:
            ok = co_await testSerial(printer.address);
            break;
        case PrinterType::network:
            ok = co_await testNetwork(printer.address);
            break;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    // The service lives as long as the program, so the flag can be written after the wait.
    m_isConnected = ok;
    co_return ok;
}

QCoro::Task<bool> PrintService::testNetwork(QString address)
{
    Endpoint endpoint;
    try {
        endpoint = parseEndpoint(address);
    } catch (const std::exception&) {
        co_return false;
    }
    QTcpSocket socket;
    // The result is false for a refused connection as well as when the probe time runs out.
    const bool opened = co_await qCoro(socket).connectToHost(
        endpoint.host, endpoint.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol, timeouts().probe);
    // Nothing was written, so there is nothing to flush. Aborting also ends an attempt that is
    // still under way after a time-out.
    socket.abort();
    co_return opened;
}

QCoro::Task<bool> PrintService::testSerial(QString port)
{
    QSerialPort serial;
    serial.setPortName(port);
    // These line settings match those of sendToSerialEx. Change both together, or the test would
    // open the port differently from a job.
    serial.setBaudRate(QSerialPort::Baud9600);
    serial.setParity(QSerialPort::NoParity);
    serial.setDataBits(QSerialPort::Data8);
    serial.setStopBits(QSerialPort::OneStop);
    // Opening the port is the whole test. No byte is sent, so success shows that the port can be
    // opened, not that a printer is listening on it.
    if (!serial.open(QIODevice::ReadWrite))
        co_return false;
    serial.close();
    co_return true;
}

// ---- sending ----

QCoro::Task<bool> PrintService::sendBytes(QByteArray bytes)
{
    // The current printer is copied into the dispatcher's parameter, so a change of printer during
    // the wait affects later jobs and not this one.
    co_return co_await sendBytesTo(std::move(bytes), m_currentPrinter);
}

// The parameters come by value because a coroutine can outlive its caller's arguments; a reference
// might dangle after the first suspension.
QCoro::Task<bool> PrintService::sendBytesTo(QByteArray bytes, std::optional<PrinterInfo> printer)
{
    if (!printer)
        co_return false;
    try {
        switch (printer->type) {
        case PrinterType::serial:
            co_return co_await sendToSerialEx(std::move(bytes), *printer);
        case PrinterType::network:
            co_return co_await sendToNetworkEx(std::move(bytes), *printer);
        case PrinterType::usb:
        case PrinterType::windowsDriver:
            co_return co_await sendToWindowsDriverEx(std::move(bytes), *printer);
        }
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("发送打印数据失败: ") + errorText(e));
    }
    // Reached after a caught exception, or with a type value that matches no case.
    co_return false;
}

QCoro::Task<bool> PrintService::sendToWindowsDriverEx(QByteArray bytes, PrinterInfo printer)
{
    const Spooler::Submission job
        = co_await Spooler::submitRaw(printer.address, bytes, kJobTitle, timeouts().spool);
    // The error text only goes to the console; job.ok alone decides the result.
    if (!job.error.isEmpty())
        consoleLine(QStringLiteral("Windows驱动打印失败: ") + job.error);
    co_return job.ok;
}

QCoro::Task<bool> PrintService::sendToNetworkEx(QByteArray bytes, PrinterInfo printer)
{
    // One copy serves the whole job, so a call of setTimeouts during a wait does not change its
    // limits halfway.
    const Timeouts t = timeouts();
    QString failure;
    try {
        // Parsed inside the try block, so a malformed address becomes the failure text and ends in
        // false like a lost connection.
        const Endpoint endpoint = parseEndpoint(printer.address);
        QTcpSocket socket;
        if (!co_await qCoro(socket).connectToHost(endpoint.host, endpoint.port, QIODevice::ReadWrite,
                QAbstractSocket::AnyIPProtocol, t.connect)) {
            // A wait that merely ran out leaves the socket without an error of its own, which Qt
            // reports as UnknownSocketError. The message then names host and port; a refusal
            // brings its own text.
            failure = socket.error() == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("连接超时 (%1:%2)").arg(endpoint.host).arg(endpoint.port)
                : socket.errorString();
        } else {
            // write() only fills the socket's buffer. The bytes go out while the loop below waits,
            // and bytesToWrite() falls to 0 when all have been passed to the system.
            socket.write(bytes);
            // A printer that takes the connection but never reads must not hold the job for ever.
            const QDeadlineTimer deadline(t.write);
            while (failure.isEmpty() && socket.bytesToWrite() > 0) {
                // Each wait gets what is left of one common deadline, not a fresh period: with 10
                // s allowed and 4 s spent, the next gets 6 s. The expiry itself is tested
                // separately, before the wait starts.
                const auto left = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 1));
                if (deadline.hasExpired() || !co_await qCoro(socket).waitForBytesWritten(left)) {
                    // If the connection still stands, the printer has stopped taking data; if it
                    // was lost, the socket has an error text of its own.
                    failure = socket.state() == QAbstractSocket::ConnectedState
                        ? QStringLiteral("写入超时 (%1 字节未发出)").arg(socket.bytesToWrite())
                        : socket.errorString();
                }
            }
            if (failure.isEmpty()) {
                // An empty buffer means that the system took the bytes, not that the printer has
                // handled them. The pause gives it time before the connection closes, and true
                // promises no more than that.
                co_await QCoro::sleepFor(t.settle);
                socket.disconnectFromHost();
                co_return true;
            }
            // Aborting drops the unsent bytes. disconnectFromHost would first wait for them to be
            // written, which is just what has failed.
            socket.abort();
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    consoleLine(QStringLiteral("网络打印失败: ") + failure);
    co_return false;
}

QCoro::Task<bool> PrintService::sendToSerialEx(QByteArray bytes, PrinterInfo printer)
{
    const Timeouts t = timeouts();
    QSerialPort serial;
    serial.setPortName(printer.address);
    serial.setBaudRate(QSerialPort::Baud9600);
    serial.setParity(QSerialPort::NoParity);
    serial.setDataBits(QSerialPort::Data8);
    serial.setStopBits(QSerialPort::OneStop);
    QString failure;
    if (!serial.open(QIODevice::ReadWrite)) {
        failure = serial.errorString();
    } else {
        // The deadline starts once the port is open and covers the writing alone.
        const QDeadlineTimer deadline(t.serial);
        serial.write(bytes);
        while (failure.isEmpty() && serial.bytesToWrite() > 0) {
            const auto left = std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 1));
            // The cast selects QCoro's wrapper for a QIODevice, whose wait suspends this
            // coroutine; QSerialPort's own waitForBytesWritten would block the thread.
            if (deadline.hasExpired()
                || !co_await qCoro(static_cast<QIODevice*>(&serial)).waitForBytesWritten(left))
                failure = serial.error() == QSerialPort::NoError
                    ? QStringLiteral("写入超时 (%1 字节未发出)").arg(serial.bytesToWrite())
                    : serial.errorString();
        }
        if (failure.isEmpty()) {
            // The driver may still be shifting bytes out after the buffer is empty. At 9600 baud,
            // with ten bits on the line per byte, about 960 leave each second, so the default 500
            // ms covers some 480 of them.
            co_await QCoro::sleepFor(t.settle);
            serial.close();
            co_return true;
        }
        serial.close();
    }
    consoleLine(QStringLiteral("串口打印失败: ") + failure);
    co_return false;
}

// ---- documents ----

QByteArray PrintService::receiptBytes(const Record& order)
{
    const PosStyle normal;
    PosStyle bold;
    bold.bold = true;
    PosStyle heading;
    heading.align = PosStyle::Align::Center;
    heading.bold = true;
    heading.width = heading.height = 2;
    PosStyle underlined;
    underlined.underline = true;
    PosStyle centredBold;
    centredBold.align = PosStyle::Align::Center;
    centredBold.bold = true;
    PosStyle centred;
    centred.align = PosStyle::Align::Center;

    // The rules are 32 characters wide whatever the printer's paperWidth says: this static method
    // gets the order and knows no printer.
    const QString dashes(32, QLatin1Char('-'));
    const QString shopName = textOf(order.value(QStringLiteral("shop_name")));
    const QString orderType = textOf(order.value(QStringLiteral("order_type")));
    const QString createdAt = textOf(order.value(QStringLiteral("created_at")));
    const QString payment = textOf(order.value(QStringLiteral("payment_method")));

    EscPosBuilder b;
    b.initialize();
    // A record without shop_name and order_type, such as the one KitchenTicket::of builds, gets
    // the default name here and 堂食 (dine-in) below.
    b.textLine(isAbsent(order.value(QStringLiteral("shop_name"))) ? kDefaultShopName : shopName, heading);
    b.textLine(dashes);
    b.textLine(QStringLiteral("单号: ") + textOf(order.value(QStringLiteral("order_no"))));
    b.textLine(QStringLiteral("桌台: ") + textOf(order.value(QStringLiteral("table_name")))
        + QStringLiteral("  类型: ")
        + (isAbsent(order.value(QStringLiteral("order_type"))) ? QStringLiteral("堂食") : orderType));
    if (!createdAt.isEmpty())
        b.textLine(QStringLiteral("时间: ") + formatTime(createdAt));
    b.textLine(dashes);
    // The column widths add up to 12 in each row of this document, 6 + 2 + 4 or 6 + 6. Item rows
    // must use the same split as this header to stay under it.
    b.row({ { QStringLiteral("菜品"), 6, bold }, { QStringLiteral("数量"), 2, bold },
        { QStringLiteral("小计"), 4, bold } });

    double sum = 0;
    for (const QVariantMap& item : itemsOf(order.value(QStringLiteral("items")))) {
        const double subtotal = numberOf(item.value(QStringLiteral("subtotal")), 0);
        // The printed total grows from these subtotals. The record's total_amount is not read, so
        // the total follows the rows shown here.
        sum += subtotal;
        QString name = textOf(item.value(QStringLiteral("dish_name")));
        const QString spec = textOf(item.value(QStringLiteral("spec_name")));
        if (!spec.isEmpty())
            name += QLatin1Char('(') + spec + QLatin1Char(')');
        b.row({ { name, 6, normal },
            { QStringLiteral("x") + quantityText(item.value(QStringLiteral("quantity"))), 2, normal },
            { QStringLiteral("¥") + amountText(subtotal), 4, normal } });
        const QString remark = textOf(item.value(QStringLiteral("remark")));
        if (!remark.isEmpty())
            b.textLine(QStringLiteral("  备注: ") + remark, underlined);
    }

    b.textLine(QString(32, QLatin1Char('=')));
    b.row({ { QStringLiteral("合计:"), 6, bold }, { QStringLiteral("¥") + amountText(sum), 6, bold } });
    // A kitchen ticket's only amount is the sum of its lines, whatever record it was handed.
    const bool kitchen = payment == KitchenTicket::PaymentWord;
    const double discount = kitchen ? 0.0 : numberOf(order.value(QStringLiteral("discount_amount")), 0);
    const double rounding = kitchen ? 0.0 : numberOf(order.value(QStringLiteral("rounding_amount")), 0);
    // Compared in whole fen, so a remnant of floating-point arithmetic such as 0.001 prints no
    // line, while -0.64 gives -64 and does.
    const bool rounded = std::llround(rounding * 100.0) != 0;
    // The discount is held as a positive amount and gets its minus sign here; zero or a negative
    // value prints no line.
    if (discount > 0)
        b.row({ { QStringLiteral("优惠:"), 6, normal },
            { QStringLiteral("-¥") + amountText(discount), 6, normal } });
    // The rounding with its sign: 抹零 -¥0.64 after rounding down, +¥0.36 after rounding up.
    if (rounded)
        b.row({ { QStringLiteral("抹零:"), 6, normal },
            { (rounding < 0 ? QStringLiteral("-¥") : QStringLiteral("+¥")) + amountText(std::abs(rounding)),
                6, normal } });
    // The amount taken appears only when a discount or rounding sets it apart from the total.
    // Items of 88.64 with rounding -0.64 and final_amount 88 print ¥88.64, -¥0.64 and ¥88.
    // final_amount is printed as recorded, not recalculated; the sum stands in if it is missing.
    if (discount > 0 || rounded) {
        const double finalAmount = numberOf(order.value(QStringLiteral("final_amount")), sum);
        b.row({ { QStringLiteral("实收:"), 6, bold },
            { QStringLiteral("¥") + amountText(finalAmount), 6, bold } });
    }
    // On a kitchen ticket this line carries the word 后厨单, which tells it from a bill.
    if (!payment.isEmpty())
        b.textLine(QStringLiteral("支付: ") + payment);
    b.textLine(dashes);
    b.textLine(QStringLiteral("谢谢惠顾！欢迎再次光临！"), centredBold);
    b.textLine(QStringLiteral("Powered by 拓岚饭店管理系统"), centred);
    b.feedAndCut();
    return b.bytes();
}

QByteArray PrintService::textBytes(const QStringList& lines)
{
    EscPosBuilder b;
    b.initialize();
    for (const QString& line : lines)
        b.textLine(line);
    b.feedAndCut();
    return b.bytes();
}

QCoro::Task<bool> PrintService::printReceipt(Record order)
{
    // Without a printer nothing is sent: the bytes need not be built (every phone order of a
    // station without a printer asks for a kitchen ticket).
    if (!m_currentPrinter)
        co_return false;
    QByteArray bytes;
    try {
        // The document is complete before anything is sent, so an error while building it cannot
        // leave half a receipt on the paper.
        bytes = receiptBytes(order);
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("打印小票失败: ") + errorText(e));
        co_return false;
    }
    co_return co_await sendBytes(std::move(bytes));
}

QCoro::Task<bool> PrintService::printText(QStringList lines)
{
    QByteArray bytes;
    try {
        // The bytes are built even without a printer; the dispatcher then answers false.
        bytes = textBytes(lines);
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("文本打印失败: ") + errorText(e));
        co_return false;
    }
    co_return co_await sendBytes(std::move(bytes));
}

QCoro::Task<bool> PrintService::printTestPage()
{
    const QString rule(24, QLatin1Char('='));
    // Taken once, so name, type and width describe the same printer. Without one the page is still
    // built, with 未设置 and dashes, and the job ends in false.
    const std::optional<PrinterInfo> printer = m_currentPrinter;
    // One reading gives both date and time, so they cannot fall on different sides of midnight.
    const QDateTime now = Clock::now();
    // The closing line calls the configuration correct without checking anything: that it can be
    // read on paper is the proof.
    const QStringList lines {
        rule,
        QStringLiteral("   拓岚饭店管理系统"),
        QStringLiteral("     打印测试页"),
        rule,
        QString(),
        QStringLiteral("打印机: ") + (printer ? printer->name : QStringLiteral("未设置")),
        QStringLiteral("类型: ") + (printer ? PrinterInfo::typeName(printer->type) : QStringLiteral("-")),
        QStringLiteral("纸宽: ") + (printer ? QString::number(printer->paperWidth) : QStringLiteral("-"))
            + QStringLiteral("mm"),
        QStringLiteral("时间: ") + minuteText(now.date(), now.time()),
        QString(),
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        QStringLiteral("0123456789"),
        QString(),
        QStringLiteral("中文字体测试:"),
        QStringLiteral("菜品       单价  数量  小计"),
        QStringLiteral("宫保鸡丁   38    x2    76"),
        QString(),
        rule,
        QStringLiteral("  打印机配置正确！"),
        rule,
        QString(),
        QString(),
        QString(),
    };
    // Going through printText puts the page on the same dispatcher and transport as a receipt, so
    // it tests the path that real jobs take.
    co_return co_await printText(lines);
}
