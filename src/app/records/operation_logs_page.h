#pragma once

#include "core/utils/record.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QWidget>

class LoadGate;
class QListView;
class QPushButton;
class QStackedWidget;

// The operation log's rows for the list view: one delegate paints them all.
class LogListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ActionRole = Qt::UserRole + 1, // the stored action word
        SubtitleRole, // "<employee> · <time>"
        ColorRole, // the action's colour
        GlyphRole, // the badge's sign (a HomeIcons kind, or a text glyph)
    };
    using QAbstractListModel::QAbstractListModel;

    void setRows(const RecordList& rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    RecordList m_rows;
};

// The newest 200 entries of the operation log, all or of one action (read only).
class OperationLogsPage : public QWidget
{
    Q_OBJECT
public:
    explicit OperationLogsPage(QWidget* parent = nullptr);

    // The action chips in their order; an empty word is "全部".
    static const QStringList& actions();
    // The colour of an action's badge (dark grey for any word outside the table).
    static QColor actionColor(const QString& action);

    QString filter() const { return m_filter; }
    bool isLoading() const;
    const RecordList& logs() const { return m_logs; }
    // Chooses a chip (empty = 全部) and loads again, also when it was already chosen.
    void choose(const QString& action);

signals:
    void loadEnded();

private:
    QCoro::Task<void> loadLogs();
    void showState();

    LoadGate* m_gate = nullptr;
    RecordList m_logs;
    QString m_filter;
    bool m_refused = false;
    LogListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QStackedWidget* m_stack = nullptr;
    QList<QPushButton*> m_chips;
};
