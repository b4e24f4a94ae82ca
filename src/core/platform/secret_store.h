#pragma once

#include <QString>

// Keeps secret-bearing preferences encrypted at rest: the stand-in for per-user data
// protection. AES-256-GCM under a 32-byte random key in a file beside the preferences
// file, readable by its owner only; the preference key is bound in as associated data,
// so a value copied under another key does not decrypt.
//
// Stored form: "enc1:" + Base64(nonce[12] + ciphertext + tag[16]). A value without the
// prefix (written before protection, or by hand) reads back unchanged. A protected value
// that does not decrypt reads as empty, with a console warning naming the key only.
class SecretStore
{
public:
    // Writes `secret` under preference `key` in protected form (empty stays empty).
    // Throws AppError when the key file cannot be made or read.
    static void storeSecret(const QString& key, const QString& secret);
    // The secret under preference `key`, decrypted; `fallback` when the key is absent.
    static QString readSecret(const QString& key, const QString& fallback = {});

    // The same for values kept inside another setting (a field of a JSON preference):
    // `key` is the preference key the value is stored under.
    static QString protect(const QString& key, const QString& secret);
    static QString unprotect(const QString& key, const QString& stored);
    static bool isProtected(const QString& stored);

    // The key file: beside Prefs::storePath().
    static QString keyFilePath();
};
