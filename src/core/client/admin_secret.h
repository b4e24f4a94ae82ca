#pragma once

#include <QString>

// The secret shared by a main station and its client stations. It lives in
// config/admin_secret.txt (relative to the working directory) and is read afresh at
// each admin login, on both sides. Never log or show it.
class AdminSecret
{
public:
    // Deployment default used while the file is missing, unreadable or empty.
    static inline const QString kDeploymentDefault = QStringLiteral("marlowe8316");

    static QString filePath();
    // The file's trimmed text, or the deployment default.
    static QString current();
    // True while the deployment default is the secret in force.
    static bool usingDefault();
};
