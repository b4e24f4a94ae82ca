/*
 * Keeps cards that were just pressed as served in their place on the screen for a while, even when
 * a new load no longer holds them. press records the card and its places, answered takes the
 * result of each press and starts the hold time once none is open, and place merges the held cards
 * into a freshly loaded list. A card is known by its order and station together. The released
 * signal tells that a held card was let go and the view may change.
 */
#include "core/kitchen/kitchen_holds.h"

#include "core/kitchen/kitchen_status.h"

#include <QTimer>

#include <algorithm>

namespace
{
bool sameCard(const KitchenOrder& a, const KitchenOrder& b)
{
    return a.orderId == b.orderId && a.station == b.station;
}
} // namespace

KitchenHolds::KitchenHolds(QObject* parent, int holdMs)
    : QObject(parent)
    , m_holdMs(holdMs)
{
}

// Joins the lines of the presses still recorded. A failed press is removed by answered, so its
// lines stop counting as served.
QSet<qint64> KitchenHolds::Held::served() const
{
    QSet<qint64> out;
    for (const Press& p : presses)
        for (qint64 id : p.served)
            out.insert(id);
    return out;
}

bool KitchenHolds::Held::whole() const
{
    return std::any_of(presses.cbegin(), presses.cend(), [](const Press& p) { return p.whole; });
}

quint64 KitchenHolds::press(const KitchenOrder& card, const QList<qint64>& served, bool wholeCard,
    const QHash<int, qsizetype>& places)
{
    auto it
        = std::find_if(m_held.begin(), m_held.end(), [&](const Held& h) { return sameCard(h.card, card); });
    if (it == m_held.end()) {
        m_held.append(Held {});
        it = m_held.end() - 1;
        // Set only at the first press: later presses on a held card leave it where it stands, even
        // if the places passed in differ by then.
        it->places = places;
    }
    it->card = card;
    it->presses.append(Press { ++m_lastPress, served, wholeCard, false });
    // A hold running out meanwhile would let the card go under a press still on its way.
    it->generation = ++m_generation;
    return m_lastPress;
}

void KitchenHolds::answered(quint64 press, bool ok)
{
    const auto it = std::find_if(m_held.begin(), m_held.end(), [&](const Held& h) {
        return std::any_of(
            h.presses.cbegin(), h.presses.cend(), [&](const Press& p) { return p.id == press; });
    });
    // The answer may concern a press that is no longer held; it is then ignored.
    if (it == m_held.end())
        return;
    const auto pressed
        = std::find_if(it->presses.begin(), it->presses.end(), [&](const Press& p) { return p.id == press; });
    if (ok) {
        pressed->answered = true;
    } else {
        it->presses.erase(pressed);
        // With no press left there is nothing to show as served, so the card is let go at once,
        // without the hold time.
        if (it->presses.isEmpty()) {
            m_held.erase(it);
            emit released();
            return;
        }
    }
    if (std::any_of(it->presses.cbegin(), it->presses.cend(), [](const Press& p) { return !p.answered; }))
        return;
    // The new number makes earlier timers of this card stale. If press 1 is answered and press 2
    // follows before its timer ends, that timer finds another generation and does nothing; the
    // answer to press 2 starts a full hold again.
    const quint64 generation = it->generation = ++m_generation;
    const qint64 orderId = it->card.orderId;
    const QString station = it->card.station;
    // The timer keeps the card's key, not the iterator, since m_held may change before it fires.
    // With `this` as context the call is dropped when the object is destroyed.
    QTimer::singleShot(m_holdMs, this, [this, generation, orderId, station] {
        const auto ended = std::find_if(m_held.begin(), m_held.end(),
            [&](const Held& h) { return h.card.orderId == orderId && h.card.station == station; });
        // A later press on the card holds it on.
        if (ended == m_held.end() || ended->generation != generation)
            return;
        m_held.erase(ended);
        emit released();
    });
}

// The check for lines is needed because all_of is true for an empty list, which would make a card
// without lines count as served.
bool KitchenHolds::isServed(const KitchenOrder& card)
{
    return !card.items.isEmpty()
        && std::all_of(card.items.cbegin(), card.items.cend(),
            [](const KitchenItem& i) { return i.status == KitchenStatus::Done; });
}

// A whole-card press, or a card gone from the load, shows the card as pressed with each line done.
// Otherwise the loaded card is the base, so new dishes appear, and only the pressed lines are
// marked or put back.
KitchenOrder KitchenHolds::shown(const Held& held, const KitchenOrder* loaded) const
{
    if (held.whole() || !loaded) {
        KitchenOrder out = held.card;
        for (KitchenItem& item : out.items)
            item.status = KitchenStatus::Done;
        return out;
    }
    KitchenOrder out = *loaded;
    const QSet<qint64> served = held.served();
    for (qsizetype j = 0; j < held.card.items.size(); ++j) {
        const KitchenItem& was = held.card.items.at(j);
        if (!served.contains(was.id))
            continue;
        auto line = std::find_if(
            out.items.begin(), out.items.end(), [&](const KitchenItem& i) { return i.id == was.id; });
        if (line != out.items.end()) {
            line->status = KitchenStatus::Done; // a load that began before the press
            continue;
        }
        KitchenItem kept = was;
        kept.status = KitchenStatus::Done;
        // Puts a line that the load dropped back at its old index, or at the end if the card has
        // become shorter.
        out.items.insert(std::min(j, out.items.size()), kept);
    }
    return out;
}

// `cards` is a copy, so the caller's list stays as it was. Held cards that had a place in this
// view are taken out of the list first and put back at that place afterwards.
QList<KitchenOrder> KitchenHolds::place(int view, QList<KitchenOrder> cards) const
{
    QList<std::pair<qsizetype, KitchenOrder>> pinned;
    for (const Held& held : m_held) {
        const auto loaded = std::find_if(
            cards.begin(), cards.end(), [&](const KitchenOrder& c) { return sameCard(c, held.card); });
        const auto at = held.places.constFind(view);
        if (at == held.places.cend()) {
            // Not in this view at the press: nothing of it stands under the finger here.
            if (loaded == cards.end())
                continue;
            if (held.whole())
                cards.erase(loaded);
            else
                *loaded = shown(held, &*loaded);
            continue;
        }
        if (loaded == cards.end()) {
            pinned.append({ *at, shown(held, nullptr) });
        } else {
            pinned.append({ *at, shown(held, &*loaded) });
            cards.erase(loaded);
        }
    }
    // Ascending order matters, as each insertion shifts what follows. With A and B loaded and pins
    // P at 0 and Q at 2, the result is P, A, Q, B; inserting Q first would end in P, A, B, Q.
    std::sort(pinned.begin(), pinned.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, card] : pinned)
        cards.insert(std::min(index, cards.size()), std::move(card));
    return cards;
}
