/*
 * Writes a zip from a list of in-memory entries, and reads a file back and takes its MD5 so that a
 * test can state the size and checksum of the exact bytes written.
 */
#pragma once

// Update packages built at test time with minizip's writer: UTF-8 names, Unix modes (so a
// link entry can be made), and an entry stored with a wrong CRC.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QString>

#include <zip.h>
#include <zlib.h>

struct ZipEntry {
    QByteArray name;
    QByteArray data;
    unsigned mode = 0100644; // Unix type and permission bits
    bool wrongCrc = false;
};

inline bool writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info {};
        // The upper 16 bits carry the Unix mode: 0100755 becomes 0x81ED0000.
        info.external_fa = uLong(e.mode) << 16;
        // Raw mode makes minizip take the CRC from the caller at closing instead of computing it;
        // the data is then written as it is, hence method 0, stored.
        const int raw = e.wrongCrc ? 1 : 0;
        const int method = e.wrongCrc ? 0 : Z_DEFLATED;
        // Host 3 (Unix) in the version field makes readers take the upper attribute bits as a
        // mode, and flag bit 11 marks the name as UTF-8.
        ok = ok
            && zipOpenNewFileInZip4_64(zf, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                   Z_DEFAULT_COMPRESSION, raw, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                   (3 << 8) | 20, 1 << 11, 0)
                == ZIP_OK;
        if (!e.data.isEmpty())
            ok = ok && zipWriteInFileInZip(zf, e.data.constData(), unsigned(e.data.size())) == ZIP_OK;
        if (e.wrongCrc) {
            const uLong crc
                = crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size()));
            ok = ok && zipCloseFileInZipRaw64(zf, ZPOS64_T(e.data.size()), crc ^ 0x5A5A5A5Au) == ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
        }
    }
    // zipClose comes first so that the archive is closed even after a failed entry.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
