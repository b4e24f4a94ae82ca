#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The station's device, payment and delivery-platform settings: one table per screen, each
// key with its type, default and the values its control offers. The settings screens and the
// HTTP server's hardware report read the same table, so they cannot drift apart.
namespace DeviceSettings
{

enum class Kind { Bool, Int, Text };

struct Setting {
    QString key;
    Kind kind = Kind::Text;
    QVariant fallback;
    // The values a chip row or drop-down offers; a stored value outside them reads as the
    // default (it stays stored until the control changes it). Empty: any value.
    QStringList choices;
    int min = 0; // whole numbers with a range (sliders, counters); min == max: no range
    int max = 0;
    bool secret = false; // kept in protected form by SecretStore
};

const QList<Setting>& hardware(); // the 27 hw_ keys
const QList<Setting>& payment(); // the 22 pay_ keys
const QList<Setting>& external(); // the 15 ext_ keys
// The setting of a key from any of the three tables, or nullptr.
const Setting* find(const QString& key);

// The stored value in the key's type; the default when absent or of another type and, for a
// control (`withinChoices`), when outside the values it offers. The hardware report passes
// false: it carries what is stored. Secrets come back decrypted (empty when they do not
// decrypt). Whole numbers are not clamped here: a control clamps for display only.
QVariant read(const Setting& setting, bool withinChoices = true);
inline QVariant read(const QString& key, bool withinChoices = true)
{
    const Setting* s = find(key);
    return s ? read(*s, withinChoices) : QVariant();
}

// Writes the value in the key's form (secrets protected). A value of another kind is not
// written. Answers whether the store took it; a failure is logged with the key only.
bool write(const Setting& setting, const QVariant& value);

// The serial ports this machine has, as device paths (/dev/ttyS0, /dev/ttyUSB0, ...), in
// natural order: what the port drop-downs offer.
QStringList serialPorts();
// Test seam: the ports listed instead of the machine's (an empty function: the machine's).
void setSerialPortSource(std::function<QStringList()> source);

// The open-interface key: "OV-", the milliseconds since the epoch, "-", 16 random bytes from
// the system's secure generator as 32 upper-case hex digits.
QString newOpenApiKey(qint64 msSinceEpoch);
// "OV-••••" and the last four characters: how the key shows on screen.
QString maskedKey(const QString& key);

} // namespace DeviceSettings
