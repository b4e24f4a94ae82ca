#pragma once

#include "core/kitchen/kitchen_board.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

// Cards the cook's own press moved: kept where they stood for a moment.
//
// A press that serves a card (or the card's last dish) takes it off the board, one that serves a
// dish takes the dish's row off its card, and a rush moves the card to the front: each moves
// another card, or another row, under the finger that just pressed. A second tap, common on a
// touch screen in a hurry, would then serve another order that nobody cooked. So the card keeps
// its cell from the press until kHoldMs after the press has been answered, whatever the loads
// meanwhile say (on a client station the main station's event can reload the board before the
// press's own answer comes): a card or a row that left shows as served (status "已出餐") and
// takes no press; a card still on the board shows its loaded lines in that cell. Then the board
// closes the gap.
class KitchenHolds : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHoldMs = 1500;

    explicit KitchenHolds(QObject* parent = nullptr, int holdMs = kHoldMs);

    // A press on `card` went out: the lines `served` are going out, and with `wholeCard` all of
    // the card's lines; they show served from now on. `places`: the card's position in each view
    // that listed it (view -> index). A card held already keeps its first places and its served
    // lines add up. Answers the press's number for answered().
    quint64 press(const KitchenOrder& card, const QList<qint64>& served, bool wholeCard,
        const QHash<int, qsizetype>& places);
    // The press's answer came. Taken (`ok`): the hold's time starts (again) once no press on the
    // card waits for its answer. Refused: what the press showed served is taken back, and a
    // card with no press left is let go at once.
    void answered(quint64 press, bool ok);
    // A press and its answer at once.
    void hold(const KitchenOrder& card, const QList<qint64>& served, bool wholeCard,
        const QHash<int, qsizetype>& places)
    {
        answered(press(card, served, wholeCard, places), true);
    }
    // A view's cards as loaded, with each held card at its place (or at the end, if fewer cards
    // come before it now): a served card as it was with every line served, else its loaded self
    // with the served rows where they stood. A served card is shown in no other view.
    QList<KitchenOrder> place(int view, QList<KitchenOrder> cards) const;
    bool isEmpty() const { return m_held.isEmpty(); }
    // True when every line of the card is served: it takes no press.
    static bool isServed(const KitchenOrder& card);

signals:
    // A hold has ended: the views close the gap.
    void released();

private:
    struct Press {
        quint64 id = 0;
        QList<qint64> served;
        bool whole = false;
        bool answered = false;
    };
    struct Held {
        KitchenOrder card;
        QList<Press> presses;
        QHash<int, qsizetype> places;
        quint64 generation = 0;
        QSet<qint64> served() const;
        bool whole() const;
    };
    KitchenOrder shown(const Held& held, const KitchenOrder* loaded) const;

    int m_holdMs;
    quint64 m_generation = 0;
    quint64 m_lastPress = 0;
    QList<Held> m_held;
};
