#pragma once

#include "core/utils/record.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The member operations, the same on every road: the main station's member routes and a
// station with its own file both come here. Each checks its input, writes in one transaction
// and throws RefusedError (nothing written) when a rule refuses it. No member operation is
// logged or announced.
class MemberService
{
public:
    // The most one top-up may add.
    static constexpr double kMaxTopUp = 100000;

    // A new member from `member` (columns of `members`): the name must be a non-empty text;
    // balance and points start at 0 and created_at is now, whatever `member` says. A phone
    // another member holds is refused. Answers the new id.
    static qint64 addMember(Record member);
    // Refuses a missing or blank name ("会员姓名不能为空"); a name of another kind passes here
    // and is refused as a text by addMember.
    static void checkName(const QVariant& name);

    // Writes `fields` to the member (balance and points included). A phone that changes to
    // one another member holds is refused; the member's own, unchanged, passes. Answers the
    // rows changed (0 for no such member).
    static qint64 updateMember(qint64 memberId, const Record& fields);
    // Answers the rows deleted (0 for no such member).
    static qint64 deleteMember(qint64 memberId);

    // How a top-up may be paid, the drawer's cash first (what a top-up without a method is).
    static const QStringList& topUpMethods();

    // Adds `amount` (above 0, at most kMaxTopUp) to the member's balance and books it in the
    // cash book (income "会员充值" with its method and the operator, as a payment's income is
    // booked) in one transaction: a cash top-up is money in the drawer, one paid another way
    // stays out of it. Refuses any other amount (not finite included), a method outside
    // topUpMethods() ("参数错误: payment_method"), and a member that does not exist (404): the
    // cashier has taken the money, so a top-up that reached no one must not read as done.
    // Answers the rows changed (1).
    static qint64 recharge(qint64 memberId, double amount, const QString& method = QStringLiteral("现金"),
        std::optional<qint64> operatorId = std::nullopt, const QString& operatorName = {});
};
