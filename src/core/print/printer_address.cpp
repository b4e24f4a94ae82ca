/*
 * Decides whether a typed printer address is well formed. The trimmed text is split at its one
 * optional colon, and the port and host halves are checked apart. A host made only of digits and
 * dots has to be a full IPv4 address; any other host is checked label by label as a name. Nothing
 * is resolved or contacted.
 */
#include "core/print/printer_address.h"

#include <QRegularExpression>
#include <QStringList>

namespace PrinterAddress
{

namespace
{
bool isIpv4(const QStringList& parts)
{
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        // The size limit refuses padded parts such as "0001", which toInt() would read as 1.
        if (!ok || p.isEmpty() || p.size() > 3 || n < 0 || n > 255)
            return false;
    }
    return true;
}

bool isHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QStringList parts = host.split(QLatin1Char('.'));
    bool allDigits = true;
    for (const QString& p : parts) {
        if (!label.match(p).hasMatch())
            return false;
        allDigits = allDigits && digits.match(p).hasMatch();
    }
    // Only digits and dots: it must be a whole IPv4 address, not a host name.
    return !allDigits || isIpv4(parts);
}
} // namespace

bool isValid(const QString& address)
{
    const QString text = address.trimmed();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return isHost(text);
    // A second colon refuses the text, so an IPv6 address does not pass.
    if (text.indexOf(QLatin1Char(':'), colon + 1) >= 0)
        return false;
    const QString port = text.mid(colon + 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch())
        return false;
    const int n = port.toInt();
    return n >= 1 && n <= 65535 && isHost(text.left(colon));
}

} // namespace PrinterAddress
