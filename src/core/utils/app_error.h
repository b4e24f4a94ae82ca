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

// The one refusal: an operation refused by a rule (bad input, a missing record, a taken name,
// a stale version). The message is meant for the user as it stands. Services and the data
// layer throw it; the HTTP pipeline answers it in one place with its status (400 unless
// said) in the error envelope {code -1, message, data null}, or as {code -1, message}
// without data where a route answers so; screens show it like any AppError. A refused
// operation has written nothing: it throws before its transaction commits.
class RefusedError : public AppError
{
public:
    enum class Body { Envelope, Bare };
    explicit RefusedError(const QString& message, int status = 400, Body body = Body::Envelope)
        : AppError(message)
        , m_status(status)
        , m_body(body)
    {
    }
    int status() const { return m_status; }
    Body body() const { return m_body; }

    // Input that cannot be read: a field that is missing or of the wrong kind, an id that is no
    // whole number. Every road says the same: "参数错误: " and the field's name.
    static RefusedError badInput(const QString& field)
    {
        return RefusedError(QStringLiteral("参数错误: ") + field);
    }

private:
    int m_status;
    Body m_body;
};

// The text of any exception, for notices and logs.
inline QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A raised error as a failure notice shows it: its message alone, never the kind of error.
inline QString shownError(const std::exception& e)
{
    return errorText(e);
}
