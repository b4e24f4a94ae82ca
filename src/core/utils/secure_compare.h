#pragma once

#include <QByteArray>

// Equality of secrets (tokens, password digests) in a time that does not depend on where the
// first difference lies.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
