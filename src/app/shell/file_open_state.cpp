#include "app/shell/file_open_state.h"

FileOpenState& FileOpenState::instance()
{
    static FileOpenState state;
    return state;
}

void FileOpenState::setFailed(const QString& reason, bool retriesByItself)
{
    m_reason = reason.isEmpty() ? QStringLiteral("数据库文件未能打开") : reason;
    m_retriesByItself = retriesByItself;
    emit changed();
}

void FileOpenState::setOpen()
{
    if (m_reason.isEmpty())
        return;
    m_reason.clear();
    m_retriesByItself = false;
    emit changed();
}
