#pragma once

#include <QString>

// Where the station keeps its files. Business data lives next to the executable,
// configuration in the working directory's folder `config` (or the one beside the executable,
// see configDir), exports in the documents folder.
class AppPaths
{
public:
    static QString exeDir();
    static QString dataDir(); // <exe>/data
    static QString backupsDir(); // <exe>/backups
    static QString updateDir(); // <exe>/update
    static QString workDir();
    // <work>/config when the working folder has one; else <exe>/config when that exists (a
    // station started at sign-in or by the update script may run in the user's home folder);
    // else <work>/config.
    static QString configDir();
    // Empty when the configuration folder is absent or readable; otherwise the warning that
    // names the folder, or the files in it, that cannot be read.
    static QString configProblem();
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
