#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>

class LoadGate;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The skeleton of a list screen (members, employees, stock): a body that shows a spinner
// until the first load has ended, then the list or its empty state; one load at a time
// however often it is asked for; and the delete confirmation. The screen builds its own
// bars around body() and fills the list and the empty state.
class ListPage : public QWidget
{
    Q_OBJECT
public:
    explicit ListPage(const QString& objectName, QWidget* parent = nullptr);

    // Loads again (the spinner only until the first load has ended).
    void reload();
    bool isLoading() const;
    bool loadedOnce() const { return m_loadedOnce; }

signals:
    // A load ended (with or without success) and none follows.
    void loadFinished();

protected:
    // The screen's load: reads and shows; its failures are its own to report.
    virtual QCoro::Task<void> load() = 0;

    // Spinner, list, empty state, in that order.
    QStackedWidget* body() const { return m_body; }
    void setListWidget(QWidget* list);
    void setEmptyWidget(QWidget* empty);
    // A scrolling column of cards (named listName) set as the list; answers its layout.
    QVBoxLayout* makeCardColumn(const QString& listName);
    // After a load: the list when it has something to show, else the empty state.
    void markLoaded(bool hasItems);

    // "确认删除" with the text, 取消 and 删除 (danger); 删除 runs remove once, then closes the
    // dialog, shows doneText and reloads. Object names: <prefix>_dialog, <prefix>_text,
    // <prefix>_cancel, <prefix>_confirm.
    void confirmDelete(const QString& prefix, const QString& text, std::function<QCoro::Task<void>()> remove,
        const QString& doneText);

private:
    QCoro::Task<void> runLoad();

    LoadGate* m_gate = nullptr;
    QStackedWidget* m_body = nullptr;
    bool m_loadedOnce = false;
};
