#pragma once

#include <QList>
#include <QVariantMap>

// A row keyed by column names; the one shape data travels in.
using Record = QVariantMap;
using RecordList = QList<Record>;
