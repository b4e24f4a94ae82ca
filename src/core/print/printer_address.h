#pragma once

#include <QString>

// The address typed for a network printer: a host name or an IPv4 address, optionally ':'
// and a port from 1 to 65535 (9100 when none is given). Blanks around it are ignored.
namespace PrinterAddress
{
bool isValid(const QString& address);
// The address as it is stored: trimmed.
inline QString normalized(const QString& address)
{
    return address.trimmed();
}
} // namespace PrinterAddress
