#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>

// The search of the LAN for a main station: a host answers when it accepts a TCP connection
// on the port and its GET /api/health answers a JSON object whose "code" is 0. The prefix
// and the port are parameters: tests and benchmarks search 127.0.0.x on an ephemeral port.
namespace LanSearch
{
struct Options {
    QString prefix = QStringLiteral("192.168.31"); // the first three parts of the address
    quint16 port = 8080;
    std::chrono::milliseconds firstPassConnect { 1000 };
    std::chrono::milliseconds batchConnect { 800 };
    std::chrono::milliseconds healthConnect { 2000 };
    std::chrono::milliseconds healthTotal { 3000 };
    qint64 maxBody = 64 * 1024;
};

struct Stats {
    int attempts = 0; // TCP connection attempts started
    int maxOpen = 0; // the most attempts open at once
    int healthRequests = 0;
};

// The prefix of the last interface (in the given order) whose first 192.168. address there
// is: "192.168.x". IPv6, loopback and link-local addresses are left out; none: "192.168.31".
QString prefixFrom(const QList<QList<QHostAddress>>& interfaces);
// The same over this machine's interfaces that are up.
QString systemPrefix();

// The hosts of the first pass, one at a time, and the batches tried together after it.
const QList<int>& firstPass();
QList<QList<int>> batches();

// "http://<prefix>.<host>:<port>" of the first station found, or empty. Failures of a host
// are silent; `stats` (optional) counts the attempts.
QCoro::Task<QString> search(Options options, Stats* stats = nullptr);

// Whether the host's health route answers as a station does.
QCoro::Task<bool> answersHealth(QString host, quint16 port, Options options);
} // namespace LanSearch
