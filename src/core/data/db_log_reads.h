#pragma once

// Private to the data layer: the remembered per-action reads of the operation log.
namespace DbLogReads
{
// Forgets every remembered read (the handle closed: restore, reset, another file).
void forget();
} // namespace DbLogReads

// True while a write transaction of the data layer is open.
bool dbInTransaction();
