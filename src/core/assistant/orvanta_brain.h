#pragma once

#include "core/assistant/orvanta_actions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the brain answers to one question.
struct OrvantaAnswer {
    QString kind; // "diagnose", "wizard", "query", "refuse", "kb" or "fallback"
    QString reply;
    QStringList steps;
    QList<OrvantaAction> actions;
    std::optional<QStringList> needInput; // absent on self-check answers
    std::optional<QString> diagnosisWhich; // self-check answers only
};

// Turns a free-text question into an answer: self-checks, set-up wizards and the takings
// query by fixed keyword rules, in order; anything else goes to the knowledge base with
// suggested actions. Pure string matching, no state, never fails.
class OrvantaBrain
{
public:
    explicit OrvantaBrain(QString product = QStringLiteral("food"))
        : m_product(std::move(product))
    {
    }

    OrvantaAnswer handle(const QString& question) const;

private:
    static OrvantaAnswer diagnose(const QString& which);
    static OrvantaAnswer wizard(const QString& key);
    static QList<OrvantaAction> wizardActions(const QString& key);
    static QList<OrvantaAction> acts(const QStringList& keys);
    static QList<OrvantaAction> suggest(const QString& question);

    QString m_product;
};
