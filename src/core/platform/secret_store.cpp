/*
 * Encrypts settings values with AES-256-GCM and decrypts them again. storeSecret and readSecret
 * wrap protect and unprotect around Prefs; both of those get the key from loadKey, which reads the
 * key file on each call and may create it only for protect. The two directions treat failure
 * differently: protect throws, so a secret is never stored in plain form instead, while unprotect
 * warns on stderr and answers an empty string.
 */
#include "core/platform/secret_store.h"

#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A secret of n bytes becomes n + 28 bytes before Base64: "hello" gives 12 + 5 + 16 = 33 bytes, 44
// Base64 characters, 49 with the prefix.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const QString kPrefix = QStringLiteral("enc1:");

void warn(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// Reads to end of file, or until more than a key's length has arrived. A short or long file also
// returns true; the caller's exact size check refuses it.
bool readAll(int fd, QByteArray& out)
{
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, n);
        if (out.size() > kKeyBytes)
            return true; // too long: damaged, no need to read on
    }
}

// The key, made on first use. The file is created owner-only from its first byte (0600 at
// open, so no window where another user could read it); one found open to others is
// tightened before it is read.
QByteArray loadKey(bool create)
{
    const QString path = SecretStore::keyFilePath();
    const QByteArray native = QFile::encodeName(path);
    // With O_NOFOLLOW a symbolic link at this path fails with an error other than ENOENT, so it
    // leads to the throw below and not to a new key.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        // The preferences file may not have been written yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QByteArray key(kKeyBytes, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1)
            throw AppError(QStringLiteral("无法生成密钥"));
        // O_EXCL keeps an existing key from being overwritten, which would make the values
        // encrypted under it unreadable. If another process made the file first, EEXIST leads to
        // reading that one.
        const int wfd
            = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (wfd >= 0) {
            ::fchmod(wfd, 0600);
            // The key is flushed to disk before anything is encrypted under it. A short write
            // counts as failure, and the partial file is removed, since later calls would refuse
            // it as damaged.
            const bool ok = ::write(wfd, key.constData(), kKeyBytes) == kKeyBytes && ::fsync(wfd) == 0;
            ::close(wfd);
            if (!ok) {
                ::unlink(native.constData());
                throw AppError(QStringLiteral("无法写入密钥文件: ") + path);
            }
            return key;
        }
        if (errno != EEXIST)
            throw AppError(QStringLiteral("无法创建密钥文件: ") + path);
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        throw AppError(QStringLiteral("无法读取密钥文件: ") + path);
    }
    struct stat st {
    };
    // Mode 0640 & 077 is 040, so it is tightened to 0600; 0600 & 077 is 0 and stays.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    QByteArray key;
    const bool ok = readAll(fd, key);
    ::close(fd);
    if (!ok || key.size() != kKeyBytes)
        throw AppError(QStringLiteral("密钥文件已损坏: ") + path);
    return key;
}

// Frees the context on each way out, throws included. A failed allocation leaves ctx null, which
// callers test first and the free function accepts.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

QString SecretStore::keyFilePath()
{
    return QFileInfo(Prefs::storePath()).absolutePath() + QStringLiteral("/orvanta_secret.key");
}

bool SecretStore::isProtected(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

QString SecretStore::protect(const QString& key, const QString& secret)
{
    // No key file is made for an empty secret, and the empty result has no prefix, so unprotect
    // hands it back as it is.
    if (secret.isEmpty())
        return {};
    const QByteArray k = loadKey(true);
    const QByteArray aad = key.toUtf8();
    const QByteArray plain = secret.toUtf8();
    // GCM must not see the same nonce twice under one key, so each call draws a new one. The same
    // secret stored twice therefore gives different texts.
    QByteArray nonce(kNonceBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceBytes) != 1)
        throw AppError(QStringLiteral("无法生成随机数"));
    QByteArray out(kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(o, nonce.constData(), kNonceBytes);
    CipherCtx c;
    int len = 0, fin = 0;
    // GCM fixes this order: the associated data goes in first, with a null output, then the text;
    // the tag exists only after the final step.
    const bool ok = c.ctx
        && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(k), bytes(nonce)) == 1
        && EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(aad), int(aad.size())) == 1
        && EVP_EncryptUpdate(c.ctx, o + kNonceBytes, &len, bytes(plain), int(plain.size())) == 1
        && EVP_EncryptFinal_ex(c.ctx, o + kNonceBytes + len, &fin) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, o + kNonceBytes + plain.size()) == 1;
    if (!ok)
        throw AppError(QStringLiteral("加密失败"));
    return kPrefix + QString::fromLatin1(out.toBase64());
}

QString SecretStore::unprotect(const QString& key, const QString& stored)
{
    if (!isProtected(stored))
        return stored;
    const auto fail = [&key](const QString& why) {
        warn(QStringLiteral("无法解密设置 %1 (%2)，按空值处理").arg(key, why));
        return QString();
    };
    // Invalid Base64 decodes to an empty array here, which the length check below then rejects.
    const QByteArray raw = QByteArray::fromBase64(
        stored.mid(kPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Also keeps ctLen from going negative: 27 bytes would give -1, while 28 is an empty
    // ciphertext.
    if (raw.size() < kNonceBytes + kTagBytes)
        return fail(QStringLiteral("格式错误"));
    QByteArray k;
    try {
        // Never creates a key: a new one could not decrypt a value written under the old one.
        k = loadKey(false);
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    if (k.isEmpty())
        return fail(QStringLiteral("缺少密钥文件"));
    const QByteArray aad = key.toUtf8();
    const int ctLen = int(raw.size()) - kNonceBytes - kTagBytes;
    QByteArray plain(ctLen, Qt::Uninitialized);
    QByteArray tag = raw.right(kTagBytes);
    CipherCtx c;
    int len = 0, fin = 0;
    const auto* r = bytes(raw);
    // The final call checks the tag, so the tag must be set before it. Until it returns 1 the
    // bytes in plain are unverified and must not be used.
    const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(k), r) == 1
        && EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(aad), int(aad.size())) == 1
        && EVP_DecryptUpdate(
               c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, r + kNonceBytes, ctLen)
            == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1
        && EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    if (!ok)
        return fail(QStringLiteral("校验失败"));
    return QString::fromUtf8(plain);
}

void SecretStore::storeSecret(const QString& key, const QString& secret)
{
    // protect runs before setString is entered, so when it throws the old stored value stays.
    Prefs::setString(key, protect(key, secret));
}

QString SecretStore::readSecret(const QString& key, const QString& fallback)
{
    // The fallback is for an absent key only; a value that is empty or does not decrypt gives an
    // empty string.
    if (!Prefs::contains(key))
        return fallback;
    return unprotect(key, Prefs::getString(key));
}
