#pragma once

#include "core/update/update_info.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Asks a station's server whether a newer version is offered, downloads the package with
// its size and MD5 checked as it arrives, and prepares it: the ZIP archive, laid out as the
// program's folder, is unpacked into update/staging beside the executable and the script
// update/apply_update.sh is written, which a restart applies. Static members only; all on
// the event loop, no threads.
class UpdateService
{
public:
    static constexpr qint64 kCheckIntervalMs = 14'400'000; // 4 hours

    // True when more than 4 hours have passed since `update_last_check`.
    static bool shouldCheckUpdate();

    // GET <base>/api/check-update?version=&platform=windows. The offer, or nothing (logged)
    // for a failed request, a status other than 200, a body that is not a UTF-8 JSON object
    // of at most 1 MiB, a `code` other than 0, a `data` that is not an object or holds a key of
    // the wrong type, or an answer not complete within 15 s. Every answer with `code` 0 writes
    // `update_last_check`. Never raises.
    static QCoro::Task<std::optional<UpdateInfo>> checkUpdate(QString currentVersion, QString baseUrl);

    // The base address of this station's own server (loopback, the port it serves on).
    static QString ownBaseUrl();

    // > 0 when a is newer, 0 when equal, < 0 when older; parts split at ".", a part that is
    // not a whole number (or does not fit 64 bits) counts 0, a missing part too.
    static int compareVersion(const QString& a, const QString& b);

    // The offer's address resolved against the base; nothing unless http or https.
    static std::optional<QUrl> resolveDownloadUrl(const QString& downloadUrl, const QString& baseUrl);

    // Streams the file into a fresh owner-only folder inside the temporary folder, named
    // "update_" and the address's last segment (ASCII letters, digits, ".", "-", "_" kept),
    // reporting received ÷ announced length when a length is announced. The path, or nothing
    // (logged) when the status is not 200, the announced length is not `expectedSize`, more
    // or fewer bytes arrive, the MD5 differs, or nothing arrives for 30 s; the partial file
    // is deleted then. Never raises.
    static QCoro::Task<std::optional<QString>> downloadUpdate(
        QUrl url, qint64 expectedSize, QString md5, std::function<void(double)> progress);

    // Unpacks the package into update/staging.partial, a few entries or MiB per loop turn,
    // renames it to update/staging once complete (replacing an older one only then), and
    // writes update/apply_update.sh. An entry with an absolute name, a drive letter, a
    // backslash or a ".." component, a link or other special file, a CRC error, an archive
    // without a file, with too many entries or too many bytes unpacked: false, the partial
    // folder removed and nothing else under update changed. Never raises.
    static QCoro::Task<bool> prepareUpdate(QString packagePath);

    // Writes update/apply_update.sh for the staging folder and the running executable; the
    // script starts the program again from the program's folder, wherever it is run from.
    static bool writeApplyScript();

    static QString stagingDir();
    static QString scriptPath();
    static QString executablePath();

    // Test seams.
    static void setExecutablePathForTests(const QString& path); // empty: the running program
    static void setCheckLimitsForTests(int answerMs, qint64 maxBytes);
    static void setStallTimeoutForTests(int ms);
    static void setArchiveLimitsForTests(qint64 maxEntries, qint64 maxUnpackedBytes);
    static void resetLimitsForTests();
};
