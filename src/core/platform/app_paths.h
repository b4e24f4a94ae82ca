#pragma once

#include <QString>

// Where the station keeps its files. Business data lives next to the executable,
// configuration relative to the working directory, exports in the documents folder.
class AppPaths
{
public:
    static QString exeDir();
    static QString dataDir(); // <exe>/data
    static QString backupsDir(); // <exe>/backups
    static QString updateDir(); // <exe>/update
    static QString workDir();
    static QString configDir(); // <work>/config
    static QString documentsDir();
    static QString tempDir();

    // Creates the folder if needed; throws AppError naming it when it cannot.
    static QString ensureDir(const QString& path);

    // Test seams. setRoot puts exe, work and documents folders under one root.
    static void setRoot(const QString& root);
    static void setExeDir(const QString& dir);
    static void setWorkDir(const QString& dir);
    static void setDocumentsDir(const QString& dir);
    static void reset();
};
