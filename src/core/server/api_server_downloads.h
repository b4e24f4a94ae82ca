#pragma once

// Private to the update and download routes (api_server_updates.cpp) and their tests.

#include <QObject>

// Wakes the requests that wait for one MD5 computation of a file.
class Md5Pending : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

// Test hooks of the update and download routes.
namespace DownloadsForTest
{
// Forgets the digests, the offers broadcast and warned about, and the counters below.
void reset();
// The most unsent bytes seen queued on a download's socket since the last reset.
qint64 maxQueuedBytes();
// MD5 computations started since the last reset.
int md5Computations();
// Downloads whose socket is still open.
int openDownloads();
// From this byte offset on, reading a served file fails (-1: never).
void setReadFailureAt(qint64 offset);
} // namespace DownloadsForTest
