#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// Staff passwords at rest: libsodium's Argon2id string (its own random salt and cost inside),
// so a copied database file does not give the passwords away and two accounts with the same
// password store different texts. The older form, the lower-case hex SHA-256 of the password,
// is still accepted so that existing files keep working; callers replace it by a new hash
// after a successful check.
//
// A hash or a check takes a noticeable time and memory on purpose. On the event loop use the
// awaitable forms: they run on a small pool of worker threads (at most two at a time) that
// touch nothing but their arguments.
class PasswordHash
{
public:
    struct Check {
        bool matches = false;
        bool oldForm = false; // matched the old unsalted digest: store a new hash
    };

    // Synchronous; only where no loop is serving yet. Throws AppError when the library cannot
    // compute it (out of memory): nothing must be stored then.
    static QString hash(const QString& password);
    // Synchronous; a stored text of neither form, or an empty one, never matches.
    static Check verify(const QString& password, const QString& stored);
    static bool isOldDigest(const QString& stored);

    // The same on the worker pool, resumed on the awaiting thread.
    static QCoro::Task<QString> hashLater(QString password);
    static QCoro::Task<Check> verifyLater(QString password, QString stored);

    // Tests only: the library's smallest cost instead of the interactive one, so that the many
    // seeded files of a test run stay quick. The stored form is the same.
    static void setLightCostForTest(bool light);
};
