#pragma once

#include <QByteArray>
#include <QStringView>

// GBK for the Chinese runs of receipt printers (characters above U+00FF, two bytes each). Each
// character GBK has no two-byte code for is sent as the full-width "？" (A3 BF), which keeps the
// two cells the layout counted for it.
class GbkEncoder
{
public:
    static QByteArray encode(QStringView text);
};
