#pragma once

#include <QJsonObject>
#include <QString>

// One version offered by a station's check-update route.
struct UpdateInfo {
    QString version;
    QString downloadUrl;
    qint64 fileSize = 0; // bytes
    QString releaseNotes;
    bool forceUpdate = false;
    QString md5; // hexadecimal digest of the file

    // From the answer's `data`: the version under `latest_version` (the route's key), else
    // `version`. An absent key keeps its default; a present value of another type raises
    // AppError.
    static UpdateInfo fromJson(const QJsonObject& data);

    // "0 B", "1.0 KB", "1.0 MB": below 1,024 bytes, below 1,048,576, from there on.
    QString fileSizeText() const;

    // Carries what a download must be checked against: a 32-digit hexadecimal MD5 and a size
    // above 0.
    bool isVerifiable() const;
};
