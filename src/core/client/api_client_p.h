#pragma once

#include <QObject>

// Raised when a token refresh ends, so that requests that needed one while it ran wait
// for its result instead of going on with the old token.
class ApiClientRefreshSignal : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

// Raised once when the application object is going: pauses between attempts end at once.
class ApiClientEnding : public QObject
{
    Q_OBJECT
signals:
    void ended();
};
