#pragma once

#include <QString>
#include <stdexcept>

// An error that "rises" to the caller carrying a plain message meant for people.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    explicit AppError(const char* message)
        : std::runtime_error(message)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// A write the data layer refuses by its own rule (a taken phone or name, the last admin).
// The message is meant for the user as it stands: routes answer it with 400.
class RefusedError : public AppError
{
public:
    using AppError::AppError;
};

// The text of any exception, for notices and logs.
inline QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A raised error as a failure notice shows it after its prefix: "Exception: " and the text.
inline QString shownError(const std::exception& e)
{
    return QStringLiteral("Exception: ") + errorText(e);
}
