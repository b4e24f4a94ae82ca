/*
 * Keeps one down-or-up state for the program: a failed open reported by DBHelper or a call to
 * setFailed() takes the station down, and setOpen() brings it back. The reason comes from
 * DBHelper's last failure, unless the station retries by itself or no failure is recorded; then
 * the given text stands.
 */
#include "app/shell/file_open_state.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"

FileOpenState& FileOpenState::instance()
{
    static FileOpenState state;
    return state;
}

FileOpenState::FileOpenState()
{
    // Registered on the first instance() call; an open that fails earlier does not reach this
    // object.
    DBHelper::setOpenFailedWatcher([this] { openFailed(); });
}

void FileOpenState::openFailed()
{
    // A client station serves from the main station's file, not from its own.
    if (m_down || !ApiClient::useLocalDb())
        return;
    // Reached only from the up state, so failed retries leave a given reason and the retry flag
    // alone.
    m_down = true;
    m_given.clear();
    m_retriesByItself = false;
    emit changed();
}

QString FileOpenState::reason() const
{
    if (!m_down)
        return {};
    const DbOpenFailure& failure = DBHelper::lastOpenFailure();
    if (m_retriesByItself || failure.isNone())
        return m_given.isEmpty() ? QStringLiteral("数据库文件未能打开") : m_given;
    return failure.text();
}

bool FileOpenState::hasRemedy() const
{
    if (!m_down)
        return false;
    const DbOpenFailure& failure = DBHelper::lastOpenFailure();
    return m_retriesByItself || failure.isNone() ? !m_given.isEmpty() : failure.hasRemedy();
}

bool FileOpenState::offersRestore() const
{
    return m_down && !m_retriesByItself && DBHelper::lastOpenFailure().offersRestore();
}

void FileOpenState::setFailed(const QString& reason, bool retriesByItself)
{
    m_down = true;
    m_given = reason;
    m_retriesByItself = retriesByItself;
    emit changed();
}

void FileOpenState::setOpen()
{
    if (!m_down)
        return;
    m_down = false;
    m_given.clear();
    m_retriesByItself = false;
    emit changed();
}
