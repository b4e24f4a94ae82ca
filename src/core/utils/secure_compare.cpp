#include "core/utils/secure_compare.h"

#include <algorithm>

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Every byte of the longer text is visited, so the time tells nothing about the place
    // of the first difference.
    const qsizetype n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}
