#pragma once

#include <QCoroTask>
#include <QFrame>

// A card of the settings screen that reads data of its own (shift, cash book, data tools,
// version). The screen starts every card's load together in its one load sequence and waits
// for all of them, so a refresh never overlaps an older load. A card shows its own failures
// (in red, keeping what it showed) and never lets an exception out of load().
class SettingsCard : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;

    virtual QCoro::Task<void> load() = 0;

signals:
    // The card changed what the screen shows elsewhere (a hand-over, a restore): the screen
    // answers with its load sequence, which reloads this card too.
    void reloadRequested();
};
