/*
 * Hands out speech engines behind one interface: QtEngine drives QTextToSpeech, RecordingEngine
 * writes its calls into a shared recorder. createEngine chooses between them by the recorder's
 * switch at that moment, so engines already handed out keep their kind. Both report refusal by
 * throwing AppError.
 */
#include "core/platform/speech.h"

#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QVoice>

namespace
{

struct Recorder {
    bool on = false;
    QString failStep;
    QString failMessage;
    QStringList spoken;
    QStringList calls;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}

class RecordingEngine : public SpeechEngine
{
public:
    void setLanguage(const QString& tag) override { step(QStringLiteral("language"), tag); }
    void setRate(double rate) override { step(QStringLiteral("rate"), QString::number(rate)); }
    void setVolume(double volume) override { step(QStringLiteral("volume"), QString::number(volume)); }
    void say(const QString& text) override
    {
        step(QStringLiteral("say"), text);
        recorder().spoken << text;
    }

private:
    static void step(const QString& name, const QString& arg)
    {
        // Noted before the failure test, so calls() includes the step that threw, while spoken()
        // gets a text only when "say" did not throw.
        recorder().calls << name + QLatin1Char(' ') + arg;
        if (recorder().failStep == name)
            throw AppError(recorder().failMessage);
    }
};

// Judges by voice name as well as locale. "zh" counts only at the start of the name; the longer
// words count anywhere in it.
bool looksMandarin(const QVoice& v)
{
    const QString n = v.name().toLower();
    return n.contains(QLatin1String("mandarin")) || n.contains(QLatin1String("chinese"))
        || n.contains(QLatin1String("cmn")) || n.startsWith(QLatin1String("zh"))
        || v.locale().language() == QLocale::Chinese;
}

class QtEngine : public SpeechEngine
{
public:
    QtEngine()
    {
        if (QTextToSpeech::availableEngines().isEmpty())
            throw AppError("没有可用的语音引擎");
        m_tts = std::make_unique<QTextToSpeech>();
        checkState();
    }

    void setLanguage(const QString& tag) override
    {
        checkState();
        const QLocale wanted(tag);
        for (const QLocale& l : m_tts->availableLocales()) {
            // Compares the language and not the territory: "zh-CN" accepts the first Chinese
            // locale listed, whichever region it names.
            if (l.language() == wanted.language()) {
                m_tts->setLocale(l);
                return;
            }
        }
        // speech-dispatcher lists its Mandarin voices under the "C" locale, by name only.
        const QLocale original = m_tts->locale();
        m_tts->setLocale(QLocale::c());
        for (const QVoice& v : m_tts->availableVoices()) {
            if (looksMandarin(v)) {
                m_tts->setVoice(v);
                return;
            }
        }
        m_tts->setLocale(original);
        AppLogger::warning(
            QStringLiteral("TTS无中文语音，使用默认语音"), { { QStringLiteral("language"), tag } });
    }

    // Qt's scale runs from -1 to 1 with 0 as normal pace.
    void setRate(double rate) override
    {
        checkState();
        // Maps 0..1 onto Qt's scale: 0 gives -1, 0.5 gives 0, 0.75 gives 0.5. A rate of 2 would
        // give 3 and is held at 1.
        m_tts->setRate(qBound(-1.0, rate * 2.0 - 1.0, 1.0));
    }

    void setVolume(double volume) override
    {
        checkState();
        m_tts->setVolume(qBound(0.0, volume, 1.0));
    }

    void say(const QString& text) override
    {
        checkState();
        m_tts->say(text);
    }

private:
    // QTextToSpeech reports trouble through its state, not by throwing; this turns the error state
    // into an AppError before a step acts on the engine.
    void checkState() const
    {
        if (m_tts->state() == QTextToSpeech::Error) {
            const QString why = m_tts->errorString();
            throw AppError(why.isEmpty() ? QStringLiteral("语音引擎不可用") : why);
        }
    }

    std::unique_ptr<QTextToSpeech> m_tts;
};

} // namespace

std::unique_ptr<SpeechEngine> Speech::createEngine()
{
    if (recorder().on) {
        recorder().calls << QStringLiteral("create");
        if (recorder().failStep == QLatin1String("create"))
            throw AppError(recorder().failMessage);
        return std::make_unique<RecordingEngine>();
    }
    // The constructor throws when no engine is available or the new one is already in its error
    // state, so a caller never receives such an object.
    return std::make_unique<QtEngine>();
}

void Speech::useRecorder(bool on)
{
    recorder().on = on;
}

// Keeps the recorder on and leaves the failure message, which is unused until a failing step is
// set again.
void Speech::clearRecord()
{
    recorder().spoken.clear();
    recorder().calls.clear();
    recorder().failStep.clear();
}

void Speech::setRecorderFailure(const QString& step, const QString& message)
{
    recorder().failStep = step;
    recorder().failMessage = message;
}

QStringList Speech::spoken()
{
    return recorder().spoken;
}
QStringList Speech::calls()
{
    return recorder().calls;
}
