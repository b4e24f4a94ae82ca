#pragma once

#include <QString>

// One answer of the knowledge base: the text ("\n" breaks lines) and its kind,
// "refuse", "diagnose", "kb" or "fallback".
struct OrvantaReply {
    QString reply;
    QString kind;
};

// Canned answers to staff questions, picked by keywords. Holds no state and never fails.
class OrvantaKnowledge
{
public:
    explicit OrvantaKnowledge(QString product = QStringLiteral("food"))
        : m_product(std::move(product))
    {
    }

    OrvantaReply answer(const QString& question) const;

    static const QString& fallbackReply();

private:
    QString m_product;
};
