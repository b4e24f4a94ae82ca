#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

// The print spooler of this machine: CUPS queues, reached through the `lpstat` and `lp` clients.
// Jobs go in raw, so the printer receives exactly the bytes handed over.
class Spooler
{
public:
    struct Listing {
        bool ok = false;
        QStringList queues;
        QString error; // why nothing could be listed
    };
    struct Submission {
        bool ok = false;
        // Set when the spooler could not be asked at all (missing client, time-out); empty when
        // it was asked and refused the job.
        QString error;
    };

    // The names of the queues, one per line of `lpstat -e`.
    static QCoro::Task<Listing> listQueues(std::chrono::milliseconds timeout);
    // One raw job: `lp -d <queue> -o raw -t <title>` with the bytes on standard input.
    static QCoro::Task<Submission> submitRaw(
        QString queue, QByteArray data, QString title, std::chrono::milliseconds timeout);

    // Test seam: the programs run in place of `lp` and `lpstat` (empty: back to those).
    static void setPrograms(const QString& lp, const QString& lpstat);
};
