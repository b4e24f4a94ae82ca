#pragma once

#include <QString>
#include <QStringList>
#include <memory>

// One text-to-speech engine. Every step throws AppError when the engine refuses it.
class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;
    // A BCP-47 tag such as "zh-CN"; falls back to the engine's default voice when it has none.
    virtual void setLanguage(const QString& tag) = 0;
    // 0..1, where 0.5 is the engine's normal pace.
    virtual void setRate(double rate) = 0;
    // 0..1
    virtual void setVolume(double volume) = 0;
    // Starts speaking and returns; a newer text interrupts the one being spoken.
    virtual void say(const QString& text) = 0;
};

// Where speech engines come from. Creating the system engine can block for seconds on a
// wedged speech daemon, so callers create it lazily, on first use, never during start-up.
class Speech
{
public:
    // Throws AppError when no engine can be had.
    static std::unique_ptr<SpeechEngine> createEngine();

    // Test seams: a recording engine in place of the system's. It keeps every call it got.
    static void useRecorder(bool on);
    static void clearRecord();
    // The step at which the recorder throws: "create", "language", "rate", "volume" or "say";
    // empty for none.
    static void setRecorderFailure(const QString& step, const QString& message = QStringLiteral("no engine"));
    // Texts handed to say(), oldest first.
    static QStringList spoken();
    // Every call, e.g. "create", "language zh-CN", "rate 0.5", "volume 1", "say 你好".
    static QStringList calls();
};
