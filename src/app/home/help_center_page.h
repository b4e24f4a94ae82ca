#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include "app/home/home_icons.h"

class QLineEdit;
class QToolButton;
class FaqCard;

// One question of the help centre.
struct FaqItem {
    HomeIcons::Kind icon;
    QColor color;
    QString question;
    QString answer;
};

// A read-only screen of fixed questions and answers with a search field, a disclaimer and a
// short help card. Opened from the home screen's sheet and by the assistant ("food.help").
// Object names: help_search, help_clear, help_faq_heading, faq_<n> (n = 1..15, the
// question's number; its answer faq_<n>_answer), help_disclaimer, help_contact.
class HelpCenterPage : public QWidget
{
    Q_OBJECT
public:
    explicit HelpCenterPage(QWidget* parent = nullptr);

    // The search text in lower case.
    QString query() const { return m_query; }
    // Numbers of the questions shown, in order.
    QList<int> shownFaqs() const;

private:
    static QList<FaqItem> getAllFaqs();
    // Numbers (1-based) of the questions that match the query.
    QList<int> getFilteredFaqs() const;
    QWidget* buildFaqItem(int number, const FaqItem& item);
    QWidget* buildDisclaimer();
    QWidget* buildContact();
    QWidget* buildContactRow(HomeIcons::Kind icon, const QString& title, const QString& line);
    void applyQuery(const QString& text);

    QString m_query;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QList<FaqCard*> m_cards;
};
