#pragma once

#include <QList>
#include <QString>
#include <memory>

class QSoundEffect;

// One audio player for short sounds shipped in the program's resources. Stopping one
// player leaves the others playing. The audio device is looked up on the first play only.
class SoundPlayer
{
public:
    explicit SoundPlayer(const QString& name);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    void stop();
    // asset: a path inside the resources, e.g. "sounds/ding.wav"; volume 0..1. Starts the sound
    // and returns. Throws AppError when there is no audio output or no such sound.
    void play(const QString& asset, double volume);

    // Test seams: record plays in place of playing them (the test machine has no speaker).
    struct Play {
        QString player;
        QString asset;
        double volume = 0;
        qint64 atMs = 0; // monotonic milliseconds
    };
    static void useRecorder(bool on);
    static void clearRecord();
    static void setRecorderFailure(bool fail);
    static QList<Play> plays();

private:
    QString m_name;
    std::unique_ptr<QSoundEffect> m_effect;
};
