#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class JsonObject;

// One thing the assistant can open for the user: a screen of the system, named by its id
// ("food." and a key). The icon is a Material icon name; the screen maps it to a picture.
struct OrvantaAction {
    QString id;
    QString label;
    QString route;
    QString hint;
    QVariant autoFill; // null in every catalogue entry
    bool autoSubmit = false;
    QString icon;

    // id, label, route, hint, autoFill, autoSubmit, in this order; the icon stays out.
    JsonObject toJson() const;
};

namespace OrvantaActions
{
// The 19 actions in their fixed order: lookups take the first that fits.
const QList<OrvantaAction>& catalogue();
// The first catalogue entry whose id contains the key; nullptr when none does.
const OrvantaAction* firstContaining(const QString& key);
const OrvantaAction* byId(const QString& id);
// The seven questions offered above the conversation.
const QStringList& quickQuestions();
} // namespace OrvantaActions

// The actions that fit a question (exact, case-sensitive keywords), each once, in rule order.
QList<OrvantaAction> suggestActions(const QString& question);
