#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// Finds the assistant's optional local model file. A model found in one of the candidate
// places is copied into the application-support folder once; later searches use that copy.
class OrvantaModelLocator
{
public:
    // A model must be larger than this (50 MiB); a file of exactly this size is ignored.
    static constexpr qint64 kMinModelBytes = 52'428'800;
    static const QString& modelFileName(); // "orvanta-food-ai-model.gguf"

    // The model's path, or a null text when there is none. Never fails; prints its
    // "[LLM-MODEL] ..." lines. A search that starts while another copies waits for it.
    static QCoro::Task<QString> findModel();

    // The per-user application-support folder and the model's place in it.
    static QString appDataDir();
    static QString targetPath();
    static const QStringList& candidates();
    static QString cachedPath();

    // Test seams: the folder, the candidate list, and forgetting what was found.
    static void setAppDataDirForTest(const QString& dir);
    static void setCandidatesForTest(const QStringList& candidates);
    static void resetForTest();

private:
    static QCoro::Task<QString> search();
    static QCoro::Task<void> copyInChunks(QString from, QString to);
};
