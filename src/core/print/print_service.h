#pragma once

#include "core/utils/record.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

// How a printer is reached. The order is the stored order; the name is what is stored.
enum class PrinterType { usb, serial, network, windowsDriver };

struct PrinterInfo {
    QString name;
    PrinterType type = PrinterType::usb;
    // Spooler queue (usb, windowsDriver), host or host:port (network), port name or path (serial).
    QString address;
    int paperWidth = 58; // mm; shown and stored, the layout is always 58 mm

    QVariantMap toMap() const;
    // Missing keys take their defaults; a value of the wrong kind raises AppError.
    static PrinterInfo fromMap(const QVariantMap& map);

    static QString typeName(PrinterType type);
    // The type whose name is `name`, else usb.
    static PrinterType typeFromName(const QString& name);

    bool operator==(const PrinterInfo&) const = default;
};

// The station's one printing service: the current printer, detection, the connection test, the
// transports (spooler, TCP, serial) and the ESC/POS documents. No operation throws, and every
// job ends within its time-out, so a dead printer never holds up the cashier.
class PrintService
{
public:
    static PrintService& instance();

    std::optional<PrinterInfo> currentPrinter() const;
    bool isConnected() const;

    // Spooler queues, then serial ports, then the manual network entry (always last).
    QCoro::Task<QList<PrinterInfo>> detectPrinters();
    // The printer every later job goes to; clears the connected flag.
    void setPrinter(std::optional<PrinterInfo> printer);
    // Tests the current printer and keeps the answer in isConnected.
    QCoro::Task<bool> connect();

    // The receipt of an order; the payment method "后厨单" makes it the kitchen ticket.
    QCoro::Task<bool> printReceipt(Record order);
    // One printed line per text.
    QCoro::Task<bool> printText(QStringList lines);
    QCoro::Task<bool> printTestPage();

    // The documents' bytes, as printReceipt and printText send them.
    static QByteArray receiptBytes(const Record& order);
    static QByteArray textBytes(const QStringList& lines);

    // Whether a printer's name marks it as a 58 mm model.
    static bool is58mmPrinter(const QString& name);
    // Standard Base64 with "=" padding.
    static QString base64Encode(const QByteArray& bytes);

    // Time-outs of the transports; each ends its job in false.
    struct Timeouts {
        std::chrono::milliseconds spool { 15000 }; // one lp / lpstat process
        std::chrono::milliseconds probe { 3000 }; // TCP connection test
        std::chrono::milliseconds connect { 5000 }; // TCP connect of a job
        std::chrono::milliseconds write { 10000 }; // TCP write of a job
        std::chrono::milliseconds serial { 10000 }; // serial open and write
        std::chrono::milliseconds settle { 500 }; // pause after the last byte, before closing
    };
    // Test seams.
    static void setTimeouts(const Timeouts& timeouts);
    static Timeouts timeouts();
    // The serial ports detection lists (default: the system's serial ports).
    static void setSerialPortSource(std::function<QStringList()> source);
    // Forgets the printer and the flag; the next instance() restores printer_info again.
    static void resetInstance();

private:
    PrintService() = default;
    PrintService(const PrintService&) = delete;
    PrintService& operator=(const PrintService&) = delete;

    static PrintService& storage();
    void restoreStoredPrinter();

    QCoro::Task<bool> sendBytes(QByteArray bytes);
    static QCoro::Task<bool> sendBytesTo(QByteArray bytes, std::optional<PrinterInfo> printer);
    static QCoro::Task<bool> sendToWindowsDriverEx(QByteArray bytes, PrinterInfo printer);
    static QCoro::Task<bool> sendToNetworkEx(QByteArray bytes, PrinterInfo printer);
    static QCoro::Task<bool> sendToSerialEx(QByteArray bytes, PrinterInfo printer);
    static QCoro::Task<bool> testNetwork(QString address);
    static QCoro::Task<bool> testSerial(QString port);
    static QCoro::Task<QList<PrinterInfo>> detectWindowsPrinters();
    static QList<PrinterInfo> detectSerialPrinters();

    std::optional<PrinterInfo> m_currentPrinter;
    bool m_isConnected = false;
    bool m_restored = false;
};
