/*
 * Plays short sounds from the resources through one QSoundEffect per player, created on first use
 * and kept. While the shared recorder is on, play() only notes the call or throws the failure
 * asked for, and touches neither device nor file.
 */
#include "core/platform/sound.h"

#include "core/utils/app_error.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace
{

struct Recorder {
    bool on = false;
    bool fail = false;
    QList<SoundPlayer::Play> plays;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}

// The clock starts at the first call and is shared, so times from different players can be
// compared.
qint64 monotonicMs()
{
    static QElapsedTimer t;
    if (!t.isValid())
        t.start();
    return t.elapsed();
}

} // namespace

SoundPlayer::SoundPlayer(const QString& name)
    : m_name(name)
{
}

// Defaulted here because the header only forward-declares QSoundEffect, and unique_ptr needs the
// full type to delete it.
SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::stop()
{
    if (m_effect)
        m_effect->stop();
}

void SoundPlayer::play(const QString& asset, double volume)
{
    if (recorder().on) {
        if (recorder().fail)
            throw AppError("没有音频输出设备");
        // The volume is recorded as given, before the clamping to 0..1 that real playback applies.
        recorder().plays.append({ m_name, asset, volume, monotonicMs() });
        return;
    }
    // Without an output device QSoundEffect claims to be playing forever; ask first.
    if (QMediaDevices::audioOutputs().isEmpty())
        throw AppError("没有音频输出设备");
    const QString path = QStringLiteral(":/") + asset;
    if (!QFile::exists(path))
        throw AppError(QStringLiteral("找不到声音文件 ") + asset);
    if (!m_effect)
        m_effect = std::make_unique<QSoundEffect>();
    const QUrl url(QStringLiteral("qrc") + path);
    if (m_effect->source() != url)
        m_effect->setSource(url);
    m_effect->setVolume(static_cast<float>(qBound(0.0, volume, 1.0)));
    m_effect->play();
}

void SoundPlayer::useRecorder(bool on)
{
    recorder().on = on;
}

// Drops the plays and the requested failure, but leaves recording switched on or off as it was.
void SoundPlayer::clearRecord()
{
    recorder().plays.clear();
    recorder().fail = false;
}

void SoundPlayer::setRecorderFailure(bool fail)
{
    recorder().fail = fail;
}

QList<SoundPlayer::Play> SoundPlayer::plays()
{
    return recorder().plays;
}
