#pragma once

#include "core/utils/record.h"

#include <QCoroTask>

// The table screen's reads, strict: on a client station a failed read raises with the main station's message
// (or the network error), so that an unreachable main station shows as a failure and never as an empty floor.
namespace TableData
{
QCoro::Task<RecordList> tables();
QCoro::Task<RecordList> areas();
} // namespace TableData
