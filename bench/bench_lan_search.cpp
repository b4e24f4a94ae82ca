// Figures of the LAN search over 127.0.0.0/24 on one ephemeral port: every host refusing;
// every host silent (a listener per address with a full backlog, so connection attempts
// hang); the same with a station at host 37; and three more hosts that accept and never
// answer. Prints each time and the most connection attempts open at once.

#include "core/station/lan_search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace
{
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// A listening socket with a backlog of one that nobody accepts from, already holding
// connections: further connection attempts to it hang.
struct FullListener {
    int fd = -1;
    std::vector<int> fillers;
    FullListener(int host, quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl((127u << 24) | unsigned(host));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
    }
    ~FullListener()
    {
        for (int c : fillers)
            ::close(c);
        if (fd >= 0)
            ::close(fd);
    }
};

void run(const QString& label, const LanSearch::Options& options, const QString& target)
{
    LanSearch::Stats stats;
    QElapsedTimer t;
    t.start();
    const QString found = QCoro::waitFor(LanSearch::search(options, &stats));
    out() << label << ": " << QString::number(t.elapsed() / 1000.0, 'f', 2) << " s, found "
          << (found.isEmpty() ? QStringLiteral("none") : found) << ", " << stats.attempts
          << " attempts, at most " << stats.maxOpen << " open at once  (target " << target
          << "; at most 30 open)\n";
    out().flush();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.254")), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    LanSearch::Options options;
    options.prefix = QStringLiteral("127.0.0");
    options.port = port;

    run(QStringLiteral("every host refusing"), options, QStringLiteral("≤ 1 s"));

    std::vector<std::unique_ptr<FullListener>> silent;
    for (int host = 1; host <= 254; ++host)
        if (host != 37)
            silent.push_back(std::make_unique<FullListener>(host, port));
    {
        FullListener at37(37, port);
        run(QStringLiteral("every host silent"), options, QStringLiteral("≤ 14.5 s"));
    }

    QTcpServer station;
    station.listen(QHostAddress(QStringLiteral("127.0.0.37")), port);
    QObject::connect(&station, &QTcpServer::newConnection, &station, [&station] {
        while (QTcpSocket* s = station.nextPendingConnection())
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                const QByteArray body(R"({"code":0,"message":"ok"})");
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
    });
    run(QStringLiteral("silent hosts, a station at host 37"), options, QStringLiteral("found within 8 s"));

    // Three hosts before 37 that accept and never answer: each costs the health limit.
    std::vector<std::unique_ptr<QTcpServer>> mute;
    silent.clear();
    for (int host = 1; host <= 254; ++host)
        if (host != 37 && host != 33 && host != 34 && host != 35)
            silent.push_back(std::make_unique<FullListener>(host, port));
    for (int host : { 33, 34, 35 }) {
        auto server = std::make_unique<QTcpServer>();
        server->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)), port);
        mute.push_back(std::move(server));
    }
    run(QStringLiteral("silent hosts, three mute hosts, a station at host 37"), options,
        QStringLiteral("at most 3 s more each"));
    return 0;
}
